#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with Debian's clang into build-fuzz/
# and runs them from their seed corpora in tests/fuzz/<target>/.
#   scripts/fuzz.sh                   regression: each target a short fixed number of runs (CI)
#   scripts/fuzz.sh long [RUNS]       each target to RUNS runs (default 10000000), one after another
#   scripts/fuzz.sh TARGET [RUNS]     one target (package, release, emu_config, emu_state, evaluation)
# New inputs found by a run go to build-fuzz/corpus/<target>/, the seeds stay as
# they are; a crash leaves its input in build-fuzz/crash-<target>-* and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

targets=(package release emu_config emu_state evaluation)
# Runs per target in the regression: a few seconds each on one core.
declare -A regression=([package]=200000 [release]=50000 [emu_config]=20000 [emu_state]=20000 [evaluation]=5000)

mode=${1:-regression}
case $mode in
  regression) runs_for() { echo "${regression[$1]}"; }; chosen=("${targets[@]}") ;;
  long) runs_for() { echo "${2:-10000000}"; }; chosen=("${targets[@]}") ;;
  *)
    [[ " ${targets[*]} " == *" $mode "* ]] || { echo "usage: $0 [regression | long [RUNS] | TARGET [RUNS]]" >&2; exit 2; }
    runs_for() { echo "${2:-10000000}"; }; chosen=("$mode") ;;
esac
runs_arg=${2:-}

# Debian's clang and its libFuzzer runtime, installed only where missing.
need=(clang libclang-rt-dev)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
if ! command -v clang++ >/dev/null; then
  echo "fuzz: no clang, the fuzz targets are not built" >&2
  exit 0
fi

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVARNOK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target fuzzers

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=$(mktemp -d)
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
for t in "${chosen[@]}"; do
  runs=$(runs_for "$t" "$runs_arg")
  corpus=build-fuzz/corpus/$t
  mkdir -p "$corpus"
  options=(-runs="$runs" -max_len=4096 -timeout=20 -rss_limit_mb=3072 -print_final_stats=1
           -artifact_prefix="build-fuzz/crash-$t-")
  [ "$mode" = regression ] && options+=(-seed=1)
  # Qt keeps caches for the life of the program; they are not leaks of a run.
  [ "$t" = evaluation ] && options+=(-detect_leaks=0)
  echo "== fuzz $t: $runs runs"
  "build-fuzz/fuzz-bin/${t}_fuzz" "${options[@]}" "$corpus" "$root/tests/fuzz/$t" 2>"build-fuzz/$t.log" ||
    { tail -n 40 "build-fuzz/$t.log"; echo "fuzz $t: FAILED (log build-fuzz/$t.log)" >&2; exit 1; }
  grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "build-fuzz/$t.log" | tail -n 1
done
