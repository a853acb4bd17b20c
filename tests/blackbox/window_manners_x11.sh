#!/usr/bin/env bash
# The window under a window manager (jwm) on a virtual X display. It offers no
# maximise (it has one size). When UPDATE locks it, the window manager takes
# its close box and minimise away, and the window stays where it was: it is
# never withdrawn and shown again, which would let the window manager place it
# anew. Pictures of the screen before and after the lock go into OUTPUT.
# Usage: window_manners_x11.sh PATH/TO/emu/varnok PATH/TO/grab_screen OUTPUT
set -euo pipefail
tool=$(realpath "$1") grab=$(realpath "$2") out=$3
mkdir -p "$out"
work=$(mktemp -d)
chmod 700 "$work"
xvfb= wm= tool_pid= spy=
trap 'for p in $xvfb $wm $tool_pid $spy; do kill -KILL "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
trap 'exit 1' TERM INT
export XDG_RUNTIME_DIR=$work VARNOK_HISTORY_FILE=$work/history QT_QPA_PLATFORM=xcb
# Without a system bus the tool says so when the flash writing begins.
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-system-bus
unset WAYLAND_DISPLAY
title="Firmware Update Tool ver 5.4_C3 for Norvik"
fail() { echo "$*"; [ -f "$work/err" ] && cat "$work/err"; exit 1; }

# until_true WHAT COMMAND...: a minute at most; the tool and the window
# manager answer within a second or two, far less on an idle machine.
until_true() {
  local what=$1; shift
  for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
  fail "$what"
}

Xvfb -displayfd 3 -screen 0 640x400x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
until [ -s "$work/display" ] && DISPLAY=:$(head -n1 "$work/display") xwininfo -root >/dev/null 2>&1; do
  kill -0 "$xvfb" 2>/dev/null || fail "Xvfb did not start"
  sleep 0.05
done
export DISPLAY=:$(head -n1 "$work/display")
HOME=$work jwm >"$work/jwm.log" 2>&1 &
wm=$!
wm_up() {
  kill -0 "$wm" 2>/dev/null || fail "the window manager ended: $(cat "$work/jwm.log")"
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"
}
until_true "the window manager did not start" wm_up

printf 'adapter 0 targets 8\ndrive d 0 0 revision RA6K new-revision RA7D\nfault d delay write-flash 100\n' >"$work/drives.txt"
VARNOK_EMU_CONFIG=$work/drives.txt "$tool" 2>"$work/err" >/dev/null &
tool_pid=$!
until_true "no window named '$title'" xwininfo -name "$title" >/dev/null 2>&1
wid=$(xwininfo -name "$title" | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')

actions() { xprop -id "$wid" _NET_WM_ALLOWED_ACTIONS 2>/dev/null || true; }
place() { xwininfo -id "$wid" | sed -n 's/ *Absolute upper-left [XY]: *\(-*[0-9]*\)/\1/p' | tr '\n' ' '; }
until_true "the window manager offers no close box" sh -c "xprop -id $wid _NET_WM_ALLOWED_ACTIONS 2>/dev/null | grep -q _NET_WM_ACTION_CLOSE"
before=$(actions)
grep -q _NET_WM_ACTION_MINIMIZE <<<"$before" || fail "no minimise before the lock: $before"
if grep -q _NET_WM_ACTION_MAXIMIZE <<<"$before"; then fail "a window of one size offers maximise: $before"; fi
if grep -q _NET_WM_ACTION_RESIZE <<<"$before"; then fail "a window of one size offers resizing: $before"; fi
place_before=$(place)

# Every change of the window's state from here on is noted; a property the
# test sets (again, until it is seen) shows when the noting has begun; xev
# writes each line at once.
stdbuf -oL xev -id "$wid" -event structure -event property >"$work/events" 2>/dev/null &
spy=$!
noted() {
  xprop -id "$wid" -f _VARNOK_TEST 8s -set _VARNOK_TEST 1
  grep -q '(_VARNOK_TEST)' "$work/events"
}
until_true "the window's events are not seen" noted
"$grab" "$out/x11-before-lock.png" || fail "no picture of the screen"

# UPDATE, clicked: x 8 + 8 + 50, y 150 + 8 + 15 inside the window.
xdotool mousemove --window "$wid" 66 173 click 1
until_true "the flash writing did not begin" grep -q 'sleep and shutdown are not blocked' "$work/err"
until_true "the close box stayed: $(actions)" sh -c "! xprop -id $wid _NET_WM_ALLOWED_ACTIONS | grep -qE '_NET_WM_ACTION_(CLOSE|MINIMIZE)'"
place_after=$(place)
"$grab" "$out/x11-locked.png" || fail "no picture of the screen"
[ "$place_after" = "$place_before" ] || fail "the window moved when it locked: from $place_before to $place_after"
if grep -qE '^(UnmapNotify|MapNotify|ReparentNotify)' "$work/events"; then
  fail "the window was withdrawn and shown again when it locked: $(grep -E '^(Unmap|Map|Reparent)Notify' "$work/events")"
fi
echo "the window keeps its place when it locks; pictures in $out"
