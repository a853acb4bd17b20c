#!/usr/bin/env bash
# Usage: scripts/screenshot.sh DRIVES.txt OUT.png [ARGS...]
# Starts ${VARNOK_BUILD:-build}/emu/varnok (the tool beside the emulated layer) with the given
# emulated drives in a virtual X display, waits until its window is up, saves
# a picture of the screen and ends the tool. Needs a build and `setup.sh demo`.
set -euo pipefail
cd "$(dirname "$0")/.."
drives=$(realpath "$1"); out=$2; shift 2
export VARNOK_EMU_CONFIG=$drives
export XDG_RUNTIME_DIR=$(mktemp -d)  # a private single-instance socket for this run
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT

xvfb-run -a -s "-screen 0 640x400x24" bash -c '
  set -e
  QT_QPA_PLATFORM=xcb ${VARNOK_BUILD:-build}/emu/varnok "$@" &
  tool=$!
  for i in $(seq 50); do
    xwininfo -root -tree 2>/dev/null | grep -q "Firmware Update Tool" && break
    sleep 0.2
  done
  sleep 1   # let it paint
  import -window root "'"$out"'"
  kill $tool 2>/dev/null || true
  wait $tool 2>/dev/null || true
' bash "$@"
echo "Saved a picture of the window in $out"
