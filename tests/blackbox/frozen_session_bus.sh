#!/usr/bin/env bash
# The run on an X display with a session bus that hangs from before the start
# (its dbus-daemon stopped, as `kill -STOP` would): the toolkit would wait
# for it without a bound as the window is made. The tool keeps the bus from
# the toolkit, says so, and the update runs to its ending with its history.
# Usage: frozen_session_bus.sh PATH/TO/emu/varnok
set -euo pipefail
tool=$(realpath "$1")
work=$(mktemp -d)
chmod 700 "$work"
xvfb= bus= tool_pid=
# A stopped bus takes no SIGTERM; a run left behind is killed outright.
trap 'for p in $xvfb $bus $tool_pid; do kill -KILL "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
trap 'exit 1' TERM INT
export XDG_RUNTIME_DIR=$work DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-system-bus
export VARNOK_HISTORY_FILE=$work/history QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

Xvfb -displayfd 3 -screen 0 640x400x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
until [ -s "$work/display" ] && DISPLAY=:$(head -n1 "$work/display") xwininfo -root >/dev/null 2>&1; do
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb did not start"; exit 1; }
  sleep 0.05
done
export DISPLAY=:$(head -n1 "$work/display")

cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=$work/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*" eavesdrop="true"/>
<allow eavesdrop="true"/></policy></busconfig>
CONF
mkfifo "$work/address"
# In a session of its own: a stopped process in a process group that loses
# its last link outside (a caller's shell ending) gets SIGHUP from the kernel.
setsid dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=1 >"$work/address" 2>/dev/null &
bus=$!
read -r address <"$work/address"
[ "$(cat "/proc/$bus/comm")" = dbus-daemon ] || { echo "the bus is not the process started"; exit 1; }
kill -STOP "$bus"

mkdir "$work/state"
printf 'adapter 0 targets 8\ndrive d 0 0 revision RA6K new-revision RA7D\nstate %s\n' "$work/state" >"$work/drives.txt"
status=0
DBUS_SESSION_BUS_ADDRESS=$address VARNOK_EMU_CONFIG=$work/drives.txt "$tool" /au 2>"$work/err" >/dev/null &
tool_pid=$!
wait "$tool_pid" || status=$?
tool_pid=
fail() { echo "$1"; cat "$work/err"; exit 1; }
[ "$status" = 0 ] || fail "status $status, not 0"
grep -qxF "varnok: the session bus did not answer within 3 s: the window runs without it" "$work/err" ||
  fail "no line about the session bus on stderr"
endings=$(cut -f6 "$work/history" | tr '\n' ' ')
[ "$endings" = "started updated " ] || fail "history: $endings"
echo "a hung session bus costs the window its bound, not the run"
