#!/bin/bash
# Where each decoder's time goes, sampled by perf: the LZW loop, the rest of
# the decoder, the filter's calls into the host, the host's own routines and
# the allocator, in microseconds per decode of the file (or of the whole
# set, for a folder).
#
#   bench/time-split.sh [-b BUILD] [-n N] [-r R] [-c CPU] [FILE.gif | DIR]...
#
# BUILD defaults to build/linux64; wuffs is sampled when that build has it
# (make bench WUFFS=...). Each file is decoded N times (default: enough for
# about two seconds of the filter) by gf_profile --no-check on core CPU
# (default 14), after one checked decode. Each decoder is sampled R times
# (default 3), the two in turn, and the run with the least total counts:
# other work on the machine only ever adds time. Without files: icons/,
# interlaced-small/ and anim-cartoon-30.gif of bench/data. perf must be
# able to sample user code (perf_event_paranoid 2 or lower); the software
# clock is used, since virtual machines often have no hardware counters.
#
# The groups, by symbol: "LZW loop" is the filter's row loop (LaneSteps,
# and ExactRow for damaged data) or wuffs' LZW decoder (its transform_io);
# "host" is every routine of the benchmark's host (gfbench::, the output
# routines, the file object, the fold of the pixels; for the filter all of
# gf_profile, its PIC thunks included, since no decoder code lives there);
# "host calls" is the filter's i386 call thunks (gf_call_host_*, which let
# a routine of either 32-bit convention be called; none in 64-bit);
# "allocator" is malloc and free; "decoder, rest" is everything else the
# decode ran, memcpy and memset included.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/linux64
n=
runs=3
cpu=14
while getopts b:n:r:c: opt; do
  case $opt in
  b) build=$(cd "$OPTARG" && pwd) ;;
  n) n=$OPTARG ;;
  r) runs=$OPTARG ;;
  c) cpu=$OPTARG ;;
  *) sed -n '2,27p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -eq 0 ]; then
  set -- "$root/bench/data/icons" "$root/bench/data/interlaced-small" \
    "$root/bench/data/anim-cartoon-30.gif"
fi

profile=$build/bench/gf_profile
[ -x "$profile" ] || { echo "$0: $profile missing (make build-linux64)" >&2; exit 1; }
command -v perf >/dev/null || { echo "$0: perf missing (linux-tools)" >&2; exit 1; }
decoders=(filter)
if grep -q '^GIFFILTER_BENCH_WUFFS:[A-Z]*=.' "$build/CMakeCache.txt"; then
  decoders+=(wuffs)
fi
freq=10000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Microseconds per decode in each group: "lzw rest calls host alloc total".
split() { # DECODER FILE N
  local flag=''
  [ "$1" = wuffs ] && flag=--wuffs
  # shellcheck disable=SC2086 # flag is empty or one word
  perf record -q -e cpu-clock -F $freq -o "$work/perf.data" \
    taskset -c "$cpu" "$profile" --no-check $flag "$2" "$3" >/dev/null 2>&1
  perf report -i "$work/perf.data" -n --no-children --sort dso,sym --stdio \
    2>/dev/null | awk -v n="$3" -v f=$freq -v d="$1" '
    /^#/ || NF < 4 { next }
    {
      s = $2; dso = $3; sym = $0; sub(/^[^]]*\] /, "", sym)
      if (sym ~ /LaneSteps|DecodeAhead|ExactRow|ExactSteps|wuffs_lzw__decoder__transform_io/)
        g = "lzw"
      else if (sym ~ /^gfbench::/ || (d == "filter" && dso == "gf_profile"))
        g = "host"
      else if (sym ~ /^gf_call_host/)
        g = "calls"
      else if (sym ~ /^(_int_malloc|_int_free|malloc|free|cfree|unlink_chunk|malloc_consolidate|systrim)/)
        g = "alloc"
      else
        g = "rest"
      t[g] += s; all += s
    }
    END {
      us = 1e6 / f / n
      printf "%.2f %.2f %.2f %.2f %.2f %.2f\n", t["lzw"] * us, t["rest"] * us,
        t["calls"] * us, t["host"] * us, t["alloc"] * us, all * us
    }'
}

printf '| file | decoder | LZW loop | decoder, rest | host calls | host | allocator | total (us per decode) |\n'
printf '|---|---|---:|---:|---:|---:|---:|---:|\n'
declare -A best # each decoder's least-total row of the file at hand
for f in "$@"; do
  reps=$n
  if [ -z "$reps" ]; then
    # About two seconds of the filter, from a timed run of 20 decodes.
    start=$(date +%s%N)
    taskset -c "$cpu" "$profile" --no-check "$f" 20 >/dev/null
    ns=$(($(date +%s%N) - start))
    reps=$((2000000000 * 20 / (ns > 0 ? ns : 1)))
    [ "$reps" -ge 20 ] || reps=20
  fi
  # One checked decode first: a split of wrong output is worthless.
  "$profile" "$f" 1 >/dev/null
  best=()
  for ((i = 0; i < runs; ++i)); do
    for d in "${decoders[@]}"; do
      row=$(split "$d" "$f" "$reps")
      if [ -z "${best[$d]:-}" ] ||
        awk -v a="${row##* }" -v b="${best[$d]##* }" 'BEGIN { exit !(a < b) }'; then
        best[$d]=$row
      fi
    done
  done
  for d in "${decoders[@]}"; do
    read -r lzw rest calls host alloc total <<<"${best[$d]}"
    printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$(basename "$f")" \
      "$d" "$lzw" "$rest" "$calls" "$host" "$alloc" "$total"
  done
done
