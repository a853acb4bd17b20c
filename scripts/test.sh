#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
# A private runtime folder: the tests' single-instance sockets never meet a
# running copy of the tool, or another test run on the same machine.
export XDG_RUNTIME_DIR=$(mktemp -d)
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
# Nor do they reach the machine's system bus or write its update history.
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/no-system-bus
export VARNOK_HISTORY_FILE=$XDG_RUNTIME_DIR/history
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j2

# The whole suite again under ASan+UBSan (with the fuzz targets' regression
# runs) and under TSan: see scripts/sanitize.sh. VARNOK_SANITIZERS narrows
# it for a quick local run ("asan", "tsan", or "" for none); CI runs both.
sanitizers=${VARNOK_SANITIZERS-asan tsan}
[ -z "$sanitizers" ] || scripts/sanitize.sh $sanitizers
