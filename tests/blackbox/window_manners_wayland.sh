#!/usr/bin/env bash
# The window on a Wayland compositor: weston's headless one, drawing with
# pixman, where Qt draws its own title bar. The tool comes up on Qt's Wayland
# platform, UPDATE ("/au") locks the window and the update runs to its end
# (status 0). A picture of the screen while the drive is written goes into
# OUTPUT (weston's screenshooter, which --debug allows).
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
fail() { echo "$*"; [ -f "$work/err" ] && cat "$work/err"; [ -f "$work/weston.log" ] && tail -n 20 "$work/weston.log"; exit 1; }

until_true() {  # a minute at most
  local what=$1; shift
  for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
  fail "$what"
}

weston --backend=headless-backend.so --use-pixman --width=640 --height=400 --socket=varnok-test --idle-time=0 \
  --debug >"$work/weston.log" 2>&1 &
weston_pid=$!
until_true "weston did not start" test -S "$work/varnok-test"
export WAYLAND_DISPLAY=varnok-test

# shoot NAME: the compositor's picture of its whole screen.
shoot() {
  mkdir -p "$work/shots"
  (cd "$work/shots" && weston-screenshooter >/dev/null 2>&1) || fail "no picture of the screen"
  mv "$work/shots"/wayland-screenshot*.png "$out/$1"
}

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
echo "the update ran in a window on Wayland; pictures in $out"
