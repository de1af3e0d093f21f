#!/bin/bash
# `make bench`: the benchmark of the 32-bit and the 64-bit release builds
# on the files of bench/make-bench-files.sh, then one table of both (with
# wuffs when the builds have it: make bench WUFFS=/path/to/wuffs-v0.3.c).
#
#   scripts/bench.sh                       the run behind bench/README.md
#   BENCH_BUILDS="build/linux64" scripts/bench.sh
#   BENCH_ARGS="--benchmark_filter=plasma-256.gif" scripts/bench.sh
#
# Each build's full Google Benchmark output goes to BUILD/bench.log and its
# table to BUILD/bench-summary.md. Speeds are medians of 25 repetitions.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
builds=${BENCH_BUILDS:-"build/linux32 build/linux64"}
data=${BENCH_DATA:-$root/bench/data}

bash bench/make-bench-files.sh "$data"

for b in $builds; do
  exe=$b/bench/gf_bench
  if [ ! -x "$exe" ]; then
    echo "bench: $exe missing; is Google Benchmark installed (make deps)?" >&2
    exit 1
  fi
done

for b in $builds; do
  echo "== $b"
  # shellcheck disable=SC2086 # BENCH_ARGS is a list of flags
  # Repetitions of all benchmarks interleaved at random, a fifth of a
  # second each, so a burst of other load, or the machine's speed drifting,
  # spreads over all decoders alike. Five repetitions of a second each let
  # the ratios of two runs of one library differ by up to 48 %; twenty-five
  # short ones, in the same time, kept them within 8 %.
  "$b/bench/gf_bench" --benchmark_repetitions=25 \
    --benchmark_report_aggregates_only=true \
    --benchmark_enable_random_interleaving=true --benchmark_min_time=0.2 \
    --gf_summary="$b/bench-summary.md" ${BENCH_ARGS:-} "$data" 2>&1 |
    tee "$b/bench.log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "bench: $b failed" >&2; exit 1; }
done

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
echo
echo "Median of 25 repetitions; output megapixels per second; ratios = the filter's"
echo "speed over the peer's (above 1: the filter is faster); peak heap of one whole"
echo "decode (of a set: its largest). CPU: ${cpu:-unknown}"
# One table while the builds have the same columns (wuffs in both or in
# neither); a new header where they change.
header=
for b in $builds; do
  name=$(basename "$b")
  h=$(grep '^| file ' "$b/bench-summary.md")
  if [ "$h" != "$header" ]; then
    header=$h
    echo
    echo "| build $h"
    echo "|---$(grep '^|---' "$b/bench-summary.md")"
  fi
  grep '^| ' "$b/bench-summary.md" | grep -v '^| file ' |
    sed "s/^| /| $name | /"
done
