#!/bin/bash
# Line and branch coverage of the filter's sources by corpora: replays them
# through a coverage build of the fuzz target (clang, in the libFuzzer build
# directory) and prints llvm-cov's report for src/.
#
#   fuzz/coverage.sh [--build-dir DIR] [--html OUTDIR] CORPUS...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$root/build/fuzz
html=
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --html) html=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || set -- "$here/seeds" "$here/regressions"
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$here/libfuzzer" -B "$build" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target gif_fuzz_coverage -j "$(nproc)" >/dev/null
prof=$(mktemp -d)
trap 'rm -rf "$prof"' EXIT
LLVM_PROFILE_FILE="$prof/replay.profraw" "$build/gif_fuzz_coverage" --quiet \
  --known-open "$here/known-open.txt" "$@"
llvm-profdata merge -sparse "$prof/replay.profraw" -o "$prof/replay.profdata"
llvm-cov report "$build/gif_fuzz_coverage" -instr-profile="$prof/replay.profdata" \
  "$root/src"
if [ -n "$html" ]; then
  llvm-cov show "$build/gif_fuzz_coverage" -instr-profile="$prof/replay.profdata" \
    -format=html -output-dir="$html" "$root/src"
  echo "coverage.sh: HTML report in $html"
fi
