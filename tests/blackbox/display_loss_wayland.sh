#!/usr/bin/env bash
# The run on a Wayland compositor (weston's headless back end), against a
# compositor that goes away. The window comes up on Wayland, whether
# QT_QPA_PLATFORM asks for it or WAYLAND_DISPLAY alone is set. A compositor
# killed while the drive is written: the update goes on to its ending, its
# box goes to stderr, and the run ends with the ending's status. The drive
# stops the tool (SIGSTOP) just before its 10th flash write; the compositor
# is killed then, and the tool let go on. A compositor killed while an
# ending's box waits: the box is closed and printed. A compositor gone
# before the flash writing: the tool ends at once with 1, as the toolkit
# does, with nothing written.
# A weston that is missing or does not start fails the test.
# Usage: display_loss_wayland.sh PATH/TO/emu/varnok
set -euo pipefail
tool=$(realpath "$1")
work=$(mktemp -d)
chmod 700 "$work"
weston= tool_pid=
trap 'for p in $weston $tool_pid; do kill -KILL "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
trap 'exit 1' TERM INT
export XDG_RUNTIME_DIR=$work DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-system-bus
export VARNOK_HISTORY_FILE=$work/history
unset DISPLAY
readonly title="Firmware Update Tool ver 5.4_C3 for Norvik"
command -v weston >/dev/null || { echo "weston is not installed (scripts/setup.sh installs it)"; exit 1; }

fail() { echo "$name: $1"; for f in err history; do [ -f "$work/$f" ] && { echo "-- $f:"; cat "$work/$f"; }; done; exit 1; }

# start_weston: a compositor of its own, in WAYLAND_DISPLAY once its socket
# is there. Its log has the protocol, which shows the tool's windows. Each
# gets a socket name of its own: a killed one leaves its socket behind.
starts=0
start_weston() {
  starts=$((starts + 1))
  rm -f "$work/weston.log"
  weston --backend=headless-backend.so --no-config --socket="wayland-$starts" \
    --log="$work/weston.log" --logger-scopes=log,proto >"$work/weston.out" 2>&1 &
  weston=$!
  until [ -S "$work/wayland-$starts" ]; do
    kill -0 "$weston" 2>/dev/null || { cat "$work/weston.out" "$work/weston.log" 2>/dev/null || true; fail "weston did not start"; }
    sleep 0.05
  done
  export WAYLAND_DISPLAY=wayland-$starts
}

kill_weston() {
  kill -KILL "$weston"
  wait "$weston" 2>/dev/null || true
  weston=
}

# shown TITLE: the compositor has put the surface of a window so titled on
# its output (its log: the surface behind the xdg_toplevel that took the
# title, then that surface's enter event).
shown() {
  awk -v title="$1" '
    function id(pattern, s) {
      if (!match($0, pattern)) return ""
      s = substr($0, RSTART, RLENGTH); sub(/.*@/, "", s); sub(/[^0-9].*/, "", s); return s
    }
    { client = $0; sub(/.* client /, "", client); sub(/ .*/, "", client) }
    / rq xdg_wm_base@[0-9]+\.get_xdg_surface\(/ {
      surface[client, id("new id xdg_surface@[0-9]+")] = id("wl_surface@[0-9]+")
    }
    / rq xdg_surface@[0-9]+\.get_toplevel\(/ { toplevel[client, id("new id xdg_toplevel@[0-9]+")] = id("xdg_surface@[0-9]+") }
    / rq xdg_toplevel@[0-9]+\.set_title\(/ && index($0, ".set_title(\"" title "\")") {
      titled[client, surface[client, toplevel[client, id("xdg_toplevel@[0-9]+")]]] = 1
    }
    / ev wl_surface@[0-9]+\.enter\(/ && titled[client, id("wl_surface@[0-9]+")] { found = 1; exit }
    END { exit !found }
  ' "$work/weston.log"
}

# wait_shown TITLE: while the tool runs, or is stopped.
wait_shown() {
  until shown "$1"; do
    kill -0 "$tool_pid" 2>/dev/null || fail "ended before a window titled '$1' came up on the compositor"
    sleep 0.05
  done
}

stopped() { [ "$(sed 's/.*) \(.\).*/\1/' "/proc/$tool_pid/stat" 2>/dev/null)" = T ]; }

# start PLATFORM EXTRA-CONFIG ARGS: the tool against one drive (RA6K, to take
# RA7D), its flash writes 50 ms late; PLATFORM is QT_QPA_PLATFORM's value,
# or empty to leave it unset.
start() {
  local platform=$1 extra=$2 args=$3
  rm -rf "$work/state" "$work/history" "$work/err"
  mkdir "$work/state"
  printf 'adapter 0 targets 8\ndrive d 0 0 revision RA6K new-revision RA7D\nfault d delay write-flash 50\n%bstate %s\n' \
    "$extra" "$work/state" >"$work/drives.txt"
  if [ -n "$platform" ]; then export QT_QPA_PLATFORM=$platform; else unset QT_QPA_PLATFORM; fi
  VARNOK_EMU_CONFIG=$work/drives.txt "$tool" $args 2>"$work/err" >/dev/null &
  tool_pid=$!
}

finish() {  # finish STATUS
  local status=0
  wait "$tool_pid" || status=$?
  tool_pid=
  [ -n "$weston" ] && kill_weston
  [ "$status" = "$1" ] || fail "status $status, not $1"
}

expect_line() { grep -qxF -- "$1" "$work/err" || fail "no line '$1' on stderr"; }

# The history's last line: revision after, ending and status.
expect_ending() {
  [ "$(tail -n1 "$work/history" 2>/dev/null | cut -f5-7)" = "$1" ] || fail "the history does not end with '$1'"
}

# lost_at_write_10 NAME PLATFORM EXTRA-CONFIG STATUS: the compositor killed
# while the tool waits before its 10th flash write.
lost_at_write_10() {
  name=$1
  start_weston
  start "$2" "fault d signal write-flash nth 10 19\n$3" /au
  until stopped; do
    kill -0 "$tool_pid" 2>/dev/null || fail "ended before its 10th flash write"
    sleep 0.05
  done
  wait_shown "$title"
  kill_weston
  kill -CONT "$tool_pid"
  finish "$4"
  expect_line "varnok: the display went away; the update goes on, boxes are printed here"
}

lost_at_write_10 "updated, on QT_QPA_PLATFORM=wayland" wayland "" 0
expect_line "varnok: writing the firmware: 52 of 52 chunks (100 %)"
expect_line "varnok: result: updated, exit status 0"
expect_ending $'RA7D\tupdated\t0'
grep -qx "revision RA7D" "$work"/state/*.state || fail "the drive does not run RA7D"

lost_at_write_10 "write 20 fails, on WAYLAND_DISPLAY alone" "" "fault d fail write-flash nth 20 status err\n" 20
expect_line "Error 911! Please contact your vendor!"
expect_ending $'?\tflash write failed\t20'

# The ending's box of a failed write waits for OK on the compositor.
name="a box waits"
start_weston
start wayland "fault d fail write-flash nth 20 status err\n" /au
wait_shown " "
kill_weston
finish 20
expect_line "varnok: the display went away; the update goes on, boxes are printed here"
expect_line "Error 911! Please contact your vendor!"
expect_ending $'?\tflash write failed\t20'

# Before the flash writing the toolkit's own ending stands.
name="before the flash writing"
start_weston
start "" "" ""
wait_shown "$title"
kill_weston
finish 1
[ ! -e "$work/history" ] || fail "an update was attempted"
! grep -qF "the display went away" "$work/err" || fail "the loss was held before the flash writing"
echo "the update outlives its compositor; before the flash writing the toolkit ends the run"
