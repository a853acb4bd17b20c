#!/usr/bin/env bash
# The main job end to end: builds the tool and updates the emulated RPX-650 of
# demo/drives.txt. The drive's state lives in out/drive-state/ and is kept
# between runs: the first run updates it from RA6K to RA7D, the next one
# finds it current.
#
# Usage: scripts/run.sh [--reset] [--headless]
#   --reset     forget the drive's state first (it is RA6K again)
#   --headless  run without the window even when a display is there
#
# With a display the window opens and you click UPDATE. Without one (or with
# --headless) the tool runs "/au" in a virtual display of its own and saves
# pictures of the window before, during and after the update in out/.
set -euo pipefail
cd "$(dirname "$0")/.."

reset=0 headless=0
for argument in "$@"; do
  case $argument in
    --reset) reset=1 ;;
    --headless) headless=1 ;;
    *) sed -n '8,10p' "$0"; exit 2 ;;
  esac
done
[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && headless=1

if [ $headless = 1 ]; then scripts/setup.sh demo; else scripts/setup.sh; fi
cmake -S . -B build -G Ninja >/dev/null
# The demo's programs, and everything `cmake --install` and cpack take
# (the real-drive layer, varnok-recovery, the manual pages), so that the
# README's install commands work after this script.
cmake --build build --target varnok_installed aspi_emulated varnok-pack

out=$PWD/out
state=$out/drive-state
[ $reset = 1 ] && rm -rf "$state" && echo "Drive state reset: the drive carries RA6K again."
mkdir -p "$state"
chmod go-w "$state"  # the emulated layer takes no state folder that others may write to
# The demo drive, with its state folder. Each flash write answers a second
# late, as a slow drive would, so that the bar is seen moving: the bar steps
# once for each second a request keeps the tool waiting (about a minute).
config=$out/drives.txt
{ cat demo/drives.txt; echo "fault dvd delay write-flash 1050"; echo "state $state"; } >"$config"
export VARNOK_EMU_CONFIG=$config
# The demo's attempts go into a history of its own, never the machine's
# (as root that would be /var/lib/varnok/history).
export VARNOK_HISTORY_FILE=$out/history
export XDG_RUNTIME_DIR=$(mktemp -d)  # a private single-instance socket for this run
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
tool=build/emu/varnok

# Without "/au" and without a display the tool prints its drive list.
revision() { QT_QPA_PLATFORM=offscreen "$tool" 2>/dev/null | sed -n 's/^[0-9].*revision \([^ ]*\) .*/\1/p' | tail -1; }

echo
before=$(revision)
echo "Drive revision before: $before"
status=0
if [ $headless = 0 ]; then
  echo "The window is open: click UPDATE (or CANCEL)."
  "$tool" || status=$?
else
  xvfb-run -a -s "-screen 0 640x400x24" bash -c '
    shot() { import -window root "$1"; echo "Saved $1"; }
    waitwindow() {
      for _ in $(seq 100); do xwininfo -root -tree 2>/dev/null | grep -q "Firmware Update Tool" && return 0; sleep 0.1; done
      return 1
    }
    QT_QPA_PLATFORM=xcb "$1" /au & tool=$!
    waitwindow; sleep 0.5; shot "$2/before.png"   # three ticks before the update starts
    sleep 32; shot "$2/during.png"                 # after the eject, while the chunks are written
    status=0; wait $tool || status=$?
    # The window of a new start shows the revision the drive has now.
    QT_QPA_PLATFORM=xcb "$1" & tool=$!
    waitwindow; sleep 0.5; shot "$2/after.png"
    kill $tool; wait $tool 2>/dev/null || true
    exit $status
  ' bash "$tool" "$out" || status=$?
fi
echo "Exit status: $status"
echo "History of the demo's attempts: out/history"
after=$(revision)
echo "Drive revision after: $after"
case $status in
  0) [ "$before" = "$after" ] && echo "The drive already carried $after: nothing was written. (scripts/run.sh --reset starts again from RA6K.)" ;;
  *) echo "See docs/endings.md for what status $status means." ;;
esac
exit $status
