#!/usr/bin/env bash
# The titles a person reads on an X display: the main window's caption, a
# "VuDizud" box and a box without caption, each exactly as the program sets
# them, with nothing added by the toolkit; and the main window's icon.
# Usage: window_titles.sh PATH/TO/emu/varnok
set -euo pipefail
tool=$(realpath "$1")

if [ "${2:-}" != --on-display ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  WORK=$work xvfb-run -a -s "-screen 0 640x400x24 -noreset" "$0" "$tool" --on-display
  echo "window titles as set"
  exit 0
fi

work=$WORK
# The /au attempt below goes into a history of this run's own.
export XDG_RUNTIME_DIR=$work VARNOK_HISTORY_FILE=$work/history

# Waits until a top-level window with exactly this name exists (a minute at
# most: the tool shows it within a second or two, far less on an idle machine).
expect_window() {
  local name=$1 names=""
  for _ in $(seq 600); do
    names=$(xwininfo -root -tree | sed -n 's/^ *0x[0-9a-f]* "\(.*\)": (.*/\1/p')
    if grep -E '. (—|-) VEM Varnok$' <<<"$names"; then echo "a title carries the application name"; exit 1; fi
    grep -qxF -- "$name" <<<"$names" && return 0
    sleep 0.1
  done
  echo "no window named '$name'; the windows are:"; printf '%s\n' "$names"; exit 1
}

# Waits until the window with this name carries the tool's icon for the
# window manager, at each of the seven sizes drawn when it was built.
expect_icon() {
  local name=$1 sizes=""
  for _ in $(seq 600); do
    sizes=$(xprop -len 1000000 -name "$name" _NET_WM_ICON 2>/dev/null | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ' || true)
    [ "$sizes" = "Icon (16 x 16) Icon (24 x 24) Icon (32 x 32) Icon (48 x 48) Icon (64 x 64) Icon (128 x 128) Icon (256 x 256) " ] && return 0
    sleep 0.1
  done
  echo "the window '$name' carries no complete icon: '$sizes'"; exit 1
}

run() {  # run CONFIG ARGS...: starts the tool in the background
  printf '%b' "$1" >"$work/drives.txt"; shift
  VARNOK_EMU_CONFIG=$work/drives.txt QT_QPA_PLATFORM=xcb "$tool" "$@" &
  pid=$!
}
stop() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }

# A drive of another family with /au: the window, then after three ticks
# "The device does not match with the FW!" in a box without caption.
run "adapter 0 targets 8\ndrive d 0 0 revision BA6K\n" /au
expect_window "Firmware Update Tool ver 5.4_C3 for Norvik"
expect_icon "Firmware Update Tool ver 5.4_C3 for Norvik"
expect_window " "
stop
# No drive at all: the "VuDizud" box of the start.
run "adapter 0 targets 8\n"
expect_window "VuDizud"
stop
