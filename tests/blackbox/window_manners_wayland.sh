#!/usr/bin/env bash
# The window on a Wayland compositor: weston's headless one, drawing with
# pixman, which draws no title bars. The tool comes up on Qt's Wayland
# platform with the title bar it draws itself, UPDATE ("/au") locks the window
# and the update runs to its end (status 0). Pictures of the screen go into
# OUTPUT (weston's screenshooter, which --debug allows): the window as offered,
# and while the drive is written. The compositor's protocol log shows that the window asked for no
# frame: every buffer it showed, and its geometry, are the client area (448 x
# 280 with the status line) and the title strip (24) exactly, with no margins
# of Qt's own title bar around them, and it asked for no server-side one.
# Usage: window_manners_wayland.sh PATH/TO/emu/varnok OUTPUT
set -euo pipefail
tool=$(realpath "$1") out=$(realpath -m "$2")
mkdir -p "$out"
work=$(mktemp -d)
chmod 700 "$work"
weston_pid= tool_pid=
trap 'for p in $weston_pid $tool_pid; do kill -KILL "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
trap 'exit 1' TERM INT
export XDG_RUNTIME_DIR=$work VARNOK_HISTORY_FILE=$work/history
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-system-bus
unset DISPLAY
title="Firmware Update Tool ver 5.4_C3 for Norvik"
fail() { echo "$*"; [ -f "$work/err" ] && cat "$work/err"; [ -f "$work/weston.out" ] && tail -n 20 "$work/weston.out"; exit 1; }

until_true() {  # a minute at most
  local what=$1; shift
  for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
  fail "$what"
}

# No fading in: a window's first frame is shown as drawn.
printf '[shell]\nanimation=none\nstartup-animation=none\nfocus-animation=none\n' >"$work/weston.ini"
weston --backend=headless-backend.so --use-pixman --width=640 --height=400 --socket=varnok-test --idle-time=0 \
  --config="$work/weston.ini" --debug --log="$work/weston.log" --logger-scopes=log,proto >"$work/weston.out" 2>&1 &
weston_pid=$!
until_true "weston did not start" test -S "$work/varnok-test"
export WAYLAND_DISPLAY=varnok-test

# shoot NAME: the compositor's picture of its whole screen.
shoot() {
  mkdir -p "$work/shots"
  (cd "$work/shots" && weston-screenshooter >/dev/null 2>&1) || fail "no picture of the screen"
  mv "$work/shots"/wayland-screenshot*.png "$out/$1"
}

# asked: what the tool's windows asked of the compositor, from the protocol
# log, a line each: the window geometries of the surface behind an
# xdg_toplevel that took the title ("geometry X,Y,W,H"), the sizes of the
# buffers attached to it ("buffer WxH"), and "server-side frame" if the tool
# asked for one.
asked() {
  awk -v title="$title" '
    function id(pattern, s) {
      if (!match($0, pattern)) return ""
      s = substr($0, RSTART, RLENGTH); sub(/.*@/, "", s); sub(/[^0-9].*/, "", s); return s
    }
    function args(s) { s = $0; sub(/^[^(]*\(/, "", s); sub(/\)$/, "", s); return s }
    { client = $0; sub(/.* client /, "", client); sub(/ .*/, "", client) }
    / rq xdg_wm_base@[0-9]+\.get_xdg_surface\(/ { surface[client, id("new id xdg_surface@[0-9]+")] = id("wl_surface@[0-9]+") }
    / rq xdg_surface@[0-9]+\.get_toplevel\(/ { toplevel[client, id("new id xdg_toplevel@[0-9]+")] = id("xdg_surface@[0-9]+") }
    / rq xdg_toplevel@[0-9]+\.set_title\(/ && index($0, ".set_title(\"" title "\")") {
      xdg = toplevel[client, id("xdg_toplevel@[0-9]+")]
      titled[client, xdg] = 1; titledSurface[client, surface[client, xdg]] = 1; tool = client
    }
    / rq wl_shm_pool@[0-9]+\.create_buffer\(/ {
      split(args(), a, /, */); size[client, id("new id wl_buffer@[0-9]+")] = a[3] "x" a[4]
    }
    / rq xdg_surface@[0-9]+\.set_window_geometry\(/ && titled[client, id("xdg_surface@[0-9]+")] {
      gsub(/ /, ""); print "geometry " args()
    }
    / rq wl_surface@[0-9]+\.attach\(wl_buffer@/ && titledSurface[client, id("wl_surface@[0-9]+")] {
      print "buffer " size[client, id("wl_buffer@[0-9]+")]
    }
    / rq [a-z_0-9]+@[0-9]+\.get_toplevel_decoration\(/ { decorating[client] = 1 }
    END { if (tool != "" && decorating[tool]) print "server-side frame" }
  ' "$work/weston.log"
}

# The window as offered, before UPDATE: the title bar's minimise and close.
# Shot once a frame of the window is on the screen, then ended from outside.
printf 'adapter 0 targets 8\ndrive d 0 0 revision RA6K new-revision RA7D\n' >"$work/offered.txt"
VARNOK_EMU_CONFIG=$work/offered.txt QT_QPA_PLATFORM=wayland "$tool" 2>"$work/err" >/dev/null &
tool_pid=$!
drawn() { kill -0 "$tool_pid" 2>/dev/null || fail "the tool ended before its window was drawn"; grep -q '^buffer ' <<<"$(asked)"; }
until_true "no window titled '$title' was drawn" drawn
shoot wayland-offered.png
kill -TERM "$tool_pid"
wait "$tool_pid" || true
tool_pid=

mkdir "$work/state"
printf 'adapter 0 targets 8\ndrive d 0 0 revision RA6K new-revision RA7D\nfault d delay write-flash 100\nstate %s\n' \
  "$work/state" >"$work/drives.txt"
VARNOK_EMU_CONFIG=$work/drives.txt QT_QPA_PLATFORM=wayland "$tool" /au 2>"$work/err" >/dev/null &
tool_pid=$!
until_true "the flash writing did not begin" grep -q 'sleep and shutdown are not blocked' "$work/err"
shoot wayland-writing.png
status=0
wait "$tool_pid" || status=$?
tool_pid=
[ "$status" = 0 ] || fail "status $status, not 0"
grep -aqx 'revision RA7D' "$work/state/0_0.state" || fail "the drive does not run RA7D"

asked=$(asked)
expected_size="448x$((280 + 24))"
grep -qx "geometry 0,0,${expected_size/x/,}" <<<"$asked" || fail "no window geometry of $expected_size: $asked"
grep -qx "buffer $expected_size" <<<"$asked" || fail "no buffer of $expected_size shown: $asked"
if grep -vxE "geometry 0,0,${expected_size/x/,}|buffer $expected_size" <<<"$asked"; then
  fail "the window asked for a frame around its own title bar"
fi
echo "the update ran in a window with its own title bar on Wayland; pictures in $out"
