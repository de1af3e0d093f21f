#!/bin/bash
# Wall time of two builds of the shared library on one file or set, each
# library in K copies of its own: on the machines this was measured on, the
# same bytes in another file decoded narrow rows up to 5 % faster or slower
# (the copies differ only in where the system placed them), which is as
# much as most changes to the row loop move. So each copy is timed ROUNDS
# times, the copies of both builds in turn, and each copy's best run
# counts; the table gives each build's median and spread over its copies.
#
#   bench/compare-libs.sh [-b BUILD] [-n N] [-r ROUNDS] [-k K] [-c CPU] \
#     OLD.so NEW.so FILE.gif|DIR...
#
# BUILD (default build/linux64) gives gf_profile, which loads either
# library through LD_LIBRARY_PATH; both must be of its word size. Each run
# is N decodes (default 2000 for a set or a file under a million pixels,
# else 10), on core CPU (default 14); ROUNDS 3 and K 6 by default. The
# ratio is NEW's median over OLD's (below 1: NEW is faster).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/linux64
n=
rounds=3
k=6
cpu=14
while getopts b:n:r:k:c: opt; do
  case $opt in
  b) build=$(cd "$OPTARG" && pwd) ;;
  n) n=$OPTARG ;;
  r) rounds=$OPTARG ;;
  k) k=$OPTARG ;;
  c) cpu=$OPTARG ;;
  *) sed -n '2,17p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 3 ] || { sed -n '2,17p' "$0" >&2; exit 2; }
# shellcheck disable=SC2034 # read through ${!which} below
old=$1 new=$2
shift 2
profile=$build/bench/gf_profile
[ -x "$profile" ] || { echo "$0: $profile missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

copies=()
for i in $(seq "$k"); do
  for which in old new; do
    mkdir -p "$work/$which$i"
    cp "${!which}" "$work/$which$i/libgiffilter.so.0"
    copies+=("$which$i")
  done
done

# Microseconds of one run of n decodes.
run() { # COPY FILE N
  local s e
  s=$(date +%s%N)
  LD_LIBRARY_PATH=$work/$1 taskset -c "$cpu" "$profile" --no-check "$2" "$3" \
    >/dev/null
  e=$(date +%s%N)
  echo $(((e - s) / 1000))
}

echo "| file | old median (us) | old spread | new median (us) | new spread | new/old |"
echo "|---|---:|---:|---:|---:|---:|"
for f in "$@"; do
  count=$n
  if [ -z "$count" ]; then
    count=2000
    if [ -f "$f" ] && [ "$(stat -c %s "$f")" -gt 1000000 ]; then count=10; fi
  fi
  declare -A best=()
  for _ in $(seq "$rounds"); do
    for c in "${copies[@]}"; do
      t=$(run "$c" "$f" "$count")
      if [ -z "${best[$c]:-}" ] || [ "$t" -lt "${best[$c]}" ]; then best[$c]=$t; fi
    done
  done
  for which in old new; do
    for i in $(seq "$k"); do echo "${best[$which$i]}"; done | sort -n >"$work/$which.times"
  done
  awk -v f="$(basename "$f")" -v n="$count" -v ofile="$work/old.times" -v nfile="$work/new.times" '
    function load(file, a,   m, x) { m = 0; while ((getline x < file) > 0) a[++m] = x / n; return m }
    function median(a, m) { return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2 }
    BEGIN {
      mo = load(ofile, o); mn = load(nfile, w)
      printf "| %s | %.2f | %.2f-%.2f | %.2f | %.2f-%.2f | %.3f |\n", f, median(o, mo), o[1], o[mo],
        median(w, mn), w[1], w[mn], median(w, mn) / median(o, mo)
    }'
  unset best
done
