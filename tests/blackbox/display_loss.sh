#!/usr/bin/env bash
# The run on an X display, against what comes from outside. An X server that
# goes away while the drive is written: the update goes on to its ending, its
# box goes to stderr, and the run ends with the ending's status (the server
# is ended when the tool says that the flash writing begins: the
# sleep-inhibitor notice, which a missing system bus brings). SIGTERM while
# a box waits for OK: the box counts as confirmed. SIGKILL while the ending's
# box waits: the history already has the ending's line.
# Usage: display_loss.sh PATH/TO/emu/varnok
set -euo pipefail
tool=$(realpath "$1")
work=$(mktemp -d)
chmod 700 "$work"
xvfb= tool_pid=
# The tool takes SIGTERM as a request; a run left behind is killed outright.
trap 'for p in $xvfb $tool_pid; do kill -KILL "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
trap 'exit 1' TERM INT
export XDG_RUNTIME_DIR=$work DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-system-bus
export VARNOK_HISTORY_FILE=$work/history QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

# start_xvfb NAME: a virtual display of its own, in DISPLAY once a client
# can reach it (the tool gives up at once on a display it cannot reach).
start_xvfb() {
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 640x400x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  xvfb=$!
  until [ -s "$work/display" ] && DISPLAY=:$(head -n1 "$work/display") xwininfo -root >/dev/null 2>&1; do
    kill -0 "$xvfb" 2>/dev/null || { echo "$1: Xvfb did not start"; exit 1; }
    sleep 0.05
  done
  export DISPLAY=:$(head -n1 "$work/display")
}

# check NAME EXTRA-CONFIG STATUS BOX
check() {
  local name=$1 extra=$2 want=$3 box=$4
  rm -rf "$work/state"; mkdir "$work/state"
  start_xvfb "$name"
  printf 'adapter 0 targets 8\ndrive d 0 0 revision RA6K new-revision RA7D\nfault d delay write-flash 50\n%bstate %s\n' \
    "$extra" "$work/state" >"$work/drives.txt"
  rm -f "$work/stderr"; mkfifo "$work/stderr"
  VARNOK_EMU_CONFIG=$work/drives.txt "$tool" /au 2>"$work/stderr" >/dev/null &
  tool_pid=$!
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$work/err"
    case $line in *"sleep and shutdown are not blocked"*) kill "$xvfb" ;; esac
  done <"$work/stderr"
  local status=0
  wait "$tool_pid" || status=$?
  tool_pid=
  wait "$xvfb" 2>/dev/null || true
  xvfb=
  if [ "$status" != "$want" ]; then echo "$name: status $status, not $want"; cat "$work/err"; exit 1; fi
  if [ -n "$box" ] && ! grep -qxF -- "$box" "$work/err"; then echo "$name: no line '$box' on stderr"; cat "$work/err"; exit 1; fi
  if ! grep -qF "the display went away" "$work/err"; then echo "$name: the display stayed"; cat "$work/err"; exit 1; fi
  rm -f "$work/err"
}

# box_then_term NAME CONFIG ARGS STATUS: SIGTERM once a box is up.
box_then_term() {
  local name=$1 config=$2 args=$3 want=$4
  start_xvfb "$name"
  printf '%b' "$config" >"$work/drives.txt"
  VARNOK_EMU_CONFIG=$work/drives.txt "$tool" $args 2>"$work/err" >/dev/null &
  tool_pid=$!
  # A box: a window titled "VuDizud" or " ".
  until xwininfo -root -tree 2>/dev/null | grep -qE '^ *0x[0-9a-f]+ "( |VuDizud)": '; do
    kill -0 "$tool_pid" 2>/dev/null || { echo "$name: ended before its box"; cat "$work/err"; exit 1; }
    sleep 0.05
  done
  kill -TERM "$tool_pid"
  local status=0
  wait "$tool_pid" || status=$?
  tool_pid=
  kill "$xvfb"; wait "$xvfb" 2>/dev/null || true
  xvfb=
  if [ "$status" != "$want" ]; then echo "$name: status $status, not $want"; cat "$work/err"; exit 1; fi
  rm -f "$work/err"
}

# box_then_kill NAME CONFIG HISTORY: SIGKILL once the ending's box is up; the
# history's lines then read HISTORY (revision after, ending, status).
box_then_kill() {
  local name=$1 config=$2 want=$3
  rm -f "$work/history"
  start_xvfb "$name"
  printf '%b' "$config" >"$work/drives.txt"
  VARNOK_EMU_CONFIG=$work/drives.txt "$tool" /au 2>"$work/err" >/dev/null &
  tool_pid=$!
  until xwininfo -root -tree 2>/dev/null | grep -qE '^ *0x[0-9a-f]+ "( |VuDizud)": '; do
    kill -0 "$tool_pid" 2>/dev/null || { echo "$name: ended before its box"; cat "$work/err"; exit 1; }
    sleep 0.05
  done
  kill -KILL "$tool_pid"
  wait "$tool_pid" 2>/dev/null || true
  tool_pid=
  kill "$xvfb"; wait "$xvfb" 2>/dev/null || true
  xvfb=
  local got
  got=$(cut -f5-7 "$work/history" 2>/dev/null | tr '\t\n' '|;')
  if [ "$got" != "$want" ]; then echo "$name: history '$got', not '$want'"; cat "$work/err"; exit 1; fi
  rm -f "$work/err" "$work/history"
}

box_then_term "no drive: the start-up box" "adapter 0 targets 8\n" "" 0
box_then_term "another family: the ending's box" "adapter 0 targets 8\ndrive d 0 0 revision BA6K\n" /au 10

box_then_kill "a failed write: the ending's box" \
  "adapter 0 targets 8\ndrive d 0 0 revision RA6K new-revision RA7D\nfault d fail write-flash nth 3 status err\n" \
  "?|started|-;?|flash write failed|20;"

check updated "" 0 ""
check "write fails after the display went away" "fault d fail write-flash nth 40 status err\n" 20 \
  "Error 911! Please contact your vendor!"
echo "the update outlives its display; a box takes SIGTERM as its OK; the ending is in the history before its box"
