#!/usr/bin/env bash
# Builds the whole suite with sanitizers and runs it.
#   scripts/sanitize.sh            both runs
#   scripts/sanitize.sh asan       AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)
#   scripts/sanitize.sh tsan       ThreadSanitizer (build-tsan/)
# The ASan build uses Debian's clang (installed where missing) and then also
# builds the libFuzzer targets (fuzz/), whose short regression runs are part
# of its suite; without clang it uses g++ and leaves them out.
# The first report of ASan or UBSan stops the test program; a TSan report
# fails it. Reports from inside Qt, which is not instrumented, are suppressed
# by tests/sanitizers/tsan.supp.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(asan tsan)

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# die_after_fork=0: tests fork children (the history writers, the private bus) from a
# process whose threads Qt started; the children never touch the parent's threads.
export TSAN_OPTIONS=suppressions=$root/tests/sanitizers/tsan.supp:halt_on_error=0:second_deadlock_stack=1:print_suppressions=0:die_after_fork=0

# Runs every test program of a build whole, two at a time (one process per
# program rather than per test: Qt starts once, which the sanitizers make
# slow), in the environment ctest gives its tests, then whatever else the
# build's ctest holds (the fuzz regression runs).
run_suite() {
  local dir=$1 failed=0 program
  local -a running=()
  # Test programs only: the probes and the screen grabber beside them are
  # started by the tests themselves.
  for program in "$dir"/tests-bin/*_tests; do
    [ -f "$program" ] && [ -x "$program" ] || continue
    # The black-box runs wait on the tool's one-second tick: ctest runs
    # them side by side below.
    [ "$(basename "$program")" = blackbox_tests ] && continue
    if [ ${#running[@]} -ge 2 ]; then
      wait -n || failed=1
      running=($(jobs -pr))
    fi
    ( cmake -P tests/run_in_test_environment.cmake "$dir" -- "$program" --gtest_brief=1 >"$program.log" 2>&1 ||
        { cat "$program.log"; echo "FAILED: $program (log $program.log)"; exit 1; } ) &
    running=($(jobs -pr))
  done
  while [ ${#running[@]} -gt 0 ]; do
    wait -n || failed=1
    running=($(jobs -pr))
  done
  [ $failed -eq 0 ] || return 1
  # The tool as a process of its own, sanitized too; the X11 and Wayland
  # scripts and the packaging tests (label plain_only) run in the plain
  # build only.
  ctest --test-dir "$dir" --output-on-failure -j3 -L blackbox -LE '^plain_only$'
  if [[ $(ctest --test-dir "$dir" -N -R '^fuzz_') == *"Test "*"#"* ]]; then
    ctest --test-dir "$dir" --output-on-failure -j2 -R '^fuzz_'
  fi
}

for kind in "${kinds[@]}"; do
  case $kind in
    asan)
      scripts/setup.sh clang || echo "sanitize: clang could not be installed, building with g++" >&2
      if [ ! -e build-asan/CMakeCache.txt ] && command -v clang++ >/dev/null; then
        CC=clang CXX=clang++ cmake --preset asan -DVARNOK_FUZZ=ON >/dev/null
      else
        cmake --preset asan >/dev/null
      fi ;;
    tsan) cmake --preset tsan >/dev/null ;;
    *) echo "usage: $0 [asan] [tsan]" >&2; exit 2 ;;
  esac
  echo "== $kind: build"
  cmake --build "build-$kind"
  echo "== $kind: tests"
  run_suite "build-$kind"
done
