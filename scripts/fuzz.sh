#!/usr/bin/env bash
# Runs the libFuzzer targets (fuzz/) long, in the ASan+UBSan build that
# scripts/sanitize.sh makes with Debian's clang (build-asan/). The suite runs
# each of them briefly; this is for the long runs.
#   scripts/fuzz.sh [RUNS]            every target to RUNS runs (default 10000000), one after another
#   scripts/fuzz.sh TARGET [RUNS]     one of: package release emu_config emu_state evaluation bus_message
# Inputs that add coverage go to build-asan/fuzz-corpus/<target>/ (the seeds in
# tests/fuzz/<target>/ stay as they are) and a later run goes on from them; a
# crash leaves its input in build-asan/fuzz-crash-<target>-* and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

targets=(package release emu_config emu_state evaluation bus_message)
chosen=("${targets[@]}")
if [ $# -gt 0 ] && [[ ! $1 =~ ^[0-9]+$ ]]; then
  [[ " ${targets[*]} " == *" $1 "* ]] || { echo "usage: $0 [TARGET] [RUNS]" >&2; exit 2; }
  chosen=("$1")
  shift
fi
runs=${1:-10000000}

scripts/setup.sh clang
if [ ! -e build-asan/CMakeCache.txt ]; then
  CC=clang CXX=clang++ cmake --preset asan -DVARNOK_FUZZ=ON >/dev/null
fi
grep -q '^VARNOK_FUZZ:BOOL=ON' build-asan/CMakeCache.txt ||
  { echo "fuzz: build-asan/ was made without clang; remove it and run again" >&2; exit 1; }
cmake --build build-asan --target fuzzers

for t in "${chosen[@]}"; do
  corpus=build-asan/fuzz-corpus/$t
  mkdir -p "$corpus"
  options=(-runs="$runs" -max_len=4096 -timeout=60 -rss_limit_mb=4096 -print_final_stats=1
           -artifact_prefix="build-asan/fuzz-crash-$t-")
  # Qt keeps caches for the life of the program; they are not leaks of one input.
  [ "$t" = evaluation ] && options+=(-detect_leaks=0)
  echo "== fuzz $t: $runs runs (log build-asan/fuzz-$t.log)"
  # In the tests' environment (tests/run_in_test_environment.cmake), as their regression runs.
  if ! cmake -P tests/run_in_test_environment.cmake build-asan -- "build-asan/fuzz/${t}_fuzz" "${options[@]}" "$corpus" "$root/tests/fuzz/$t" >"build-asan/fuzz-$t.log" 2>&1; then
    tail -n 40 "build-asan/fuzz-$t.log"
    echo "fuzz $t: FAILED" >&2
    exit 1
  fi
  grep -E "^Done [0-9]+ runs" "build-asan/fuzz-$t.log" | tail -n 1
done
