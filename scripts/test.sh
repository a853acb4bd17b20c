#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the suite
# with the kernel test, the console-only build's black-box runs, the cross build for Windows with its tests under
# Wine (and the kernel test's machine under Wine), then the suite again under ASan+UBSan and TSan.
#   VARNOK_CROSS=""       leaves the cross builds out (default "x86_64 i686")
#   VARNOK_SANITIZERS=""  leaves the sanitizer runs out (default "asan tsan")
# CI runs it whole. Each step prints its time.
set -euo pipefail
cd "$(dirname "$0")/.."
step() { echo "== $1: $((SECONDS - started))s"; started=$SECONDS; }
started=$SECONDS
scripts/setup.sh
# build/ as the preset "dev" makes it (CMakePresets.json).
cmake --preset dev >/dev/null
cmake --build --preset dev
# The tool alone configures without GoogleTest and Google Benchmark.
alone=$(mktemp -d)
cmake --no-warn-unused-cli -S . -B "$alone" -G Ninja -DVARNOK_TESTS=OFF -DVARNOK_BENCH=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
rm -rf "$alone"
step "build"
# Every test with the kernel test, two at a time. ctest gives them their
# environment (a private runtime folder, no system bus, a history of their
# own): tests/CMakeLists.txt.
ctest --preset all
step "tests"

# Without the window the tool is console-only (Qt Core and D-Bus): the
# black-box runs pass against it as they do against the full tool. The other
# options stay at their defaults, so the benchmarks that need no window are
# built too.
# --fresh: an older configuration's options do not linger in the folder.
cmake --fresh -S . -B build-console -G Ninja -DVARNOK_WINDOW=OFF >/dev/null
cmake --build build-console --target varnok blackbox_tests benchmarks
ctest --test-dir build-console --output-on-failure -j2 -L blackbox
step "console-only build and its black-box tests"

# The cross build for Windows and its tests under Wine (scripts/cross-windows.sh),
# wherever mingw-w64 and Wine can be installed; where they cannot, it says so
# and the rest goes on.
# i686 runs its tests only where the kernel starts 32-bit programs, and says so.
for cross in ${VARNOK_CROSS-x86_64 i686}; do
  if scripts/setup.sh "cross-$cross"; then
    scripts/cross-windows.sh "$cross"
    step "cross build and Wine tests ($cross)"
    if [ "$cross" = x86_64 ]; then
      # The Windows program through the pass-through layer, under Wine in the
      # kernel test's virtual machine, against its drives and the emulated
      # drive behind the kernel's SCSI target.
      VARNOK_KERNEL_WINE_TEST=1 ctest --test-dir build --output-on-failure -R '^kernel_wine$'
      step "kernel test under Wine"
    fi
  else
    echo "test: mingw-w64 and Wine could not be installed: no cross build for Windows ($cross)" >&2
  fi
done

# The whole suite again under ASan+UBSan (with the fuzz targets' regression
# runs) and under TSan: see scripts/sanitize.sh. CI runs both.
sanitizers=${VARNOK_SANITIZERS-asan tsan}
if [ -n "$sanitizers" ]; then
  scripts/sanitize.sh $sanitizers
  step "sanitizers ($sanitizers)"
fi
echo "== whole command: ${SECONDS}s"
