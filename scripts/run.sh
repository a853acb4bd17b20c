#!/usr/bin/env bash
# Builds the tool and runs it against the emulated RPX-650 drive of
# demo/drives.txt in a virtual display; saves a picture of the window in
# out/varnok.png and prints what the tool found.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh demo
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
mkdir -p out
scripts/screenshot.sh demo/drives.txt out/varnok.png
echo
echo "Package carried by build/bin/varnok:"
build/bin/varnok-pack --show build/bin/varnok
