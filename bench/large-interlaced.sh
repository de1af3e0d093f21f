#!/bin/bash
# Times the Windows DLL under wine on two tall images, 4096 x 32767 at 8
# bits (256-entry global table), every pixel 0: one interlaced, one not.
# They decode the same codes, so the gap between them is what the
# InterlaceStore costs: its creation, its growths and the row copies.
#
#   bench/large-interlaced.sh                    the DLL of build/win32
#   bench/large-interlaced.sh --against COMMIT   also COMMIT's DLL, built
#                                                in build/large-base/COMMIT
#   RUNS=5 bench/large-interlaced.sh ...         runs per file (default 3)
#
# Needs build/linux32 (the fixture writer's gf_make_large) and build/win32
# (make build-linux32 build-win32), and wine. Each DLL is run through the
# reference host built with it, giffilter.exe info FILE, and timed from
# start to exit; the table shows medians, and a start-up column (the same
# host's --version, which loads the DLL and decodes nothing). The files
# go to bench/data/large/ (ignored by git), the table to stdout and to
# build/large-base/large-interlaced.md.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${RUNS:-3}
against=()
while [ $# -gt 0 ]; do
  case $1 in
  --against)
    against+=("${2:?--against needs a commit}")
    shift 2
    ;;
  *)
    echo "usage: $0 [--against COMMIT]..." >&2
    exit 2
    ;;
  esac
done

command -v wine >/dev/null || { echo "$0: wine missing (make deps)" >&2; exit 1; }
for b in build/linux32 build/win32; do
  [ -f "$b/CMakeCache.txt" ] || {
    echo "$0: $b is not configured (make build-linux32 build-win32)" >&2
    exit 1
  }
done
cmake --build build/linux32 --target gf_make_large >/dev/null
cmake --build build/win32 --target giffilter giffilter_cli >/dev/null

data=bench/data/large
mkdir -p "$data"
plain=$data/zero-4096x32767.gif
inter=$data/zero-4096x32767-interlaced.gif
maker=build/linux32/tests/gf_make_large
# Made again whenever the maker is newer.
if [ ! -s "$plain" ] || [ "$maker" -nt "$plain" ]; then
  "$maker" 4096 32767 plain "$plain"
fi
if [ ! -s "$inter" ] || [ "$maker" -nt "$inter" ]; then
  "$maker" 4096 32767 interlaced "$inter"
fi

work=build/large-base
mkdir -p "$work"
export WINEDEBUG=-all
export WINEPREFIX=$root/$work/wineprefix

# A commit's DLL and host, from its own sources.
build_commit() { # COMMIT -> build directory on stdout
  local c dir
  c=$(git rev-parse --short "$1^{commit}")
  dir=$work/$c
  if [ ! -f "$dir/win32/giffilter.dll" ]; then
    rm -rf "$dir"
    mkdir -p "$dir/src"
    git archive "$c" | tar -x -C "$dir/src"
    cmake -S "$dir/src" -B "$dir/win32" -DGF_TESTS=OFF \
      -DCMAKE_TOOLCHAIN_FILE="$root/$dir/src/cmake/mingw32.cmake" >/dev/null
    cmake --build "$dir/win32" -j 8 --target giffilter giffilter_cli >/dev/null
  fi
  echo "$dir/win32"
}

seconds() { # COMMAND... -> wall seconds of one run on stdout
  local t0 t1
  t0=$(date +%s%N)
  "$@" >"$work/last.out" 2>&1 || {
    echo "$0: failed: $*" >&2
    cat "$work/last.out" >&2
    exit 1
  }
  t1=$(date +%s%N)
  awk -v n=$((t1 - t0)) 'BEGIN { printf "%.2f\n", n / 1e9 }'
}

median() { # COMMAND... -> median of $runs runs
  local i
  for ((i = 0; i < runs; ++i)); do seconds "$@"; done |
    sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

row() { # LABEL BUILD_DIR
  local exe=$2/giffilter.exe start p i f
  wine "$exe" --version >/dev/null 2>&1 # a fresh prefix takes a while
  start=$(median wine "$exe" --version)
  for f in "$plain" "$inter"; do
    wine "$exe" info "$f" >"$work/info.out" 2>&1 || true
    grep -q "rows 32767, 4096 bytes each, breaks 8 x 32766, 2$" "$work/info.out" || {
      echo "$0: $1 does not deliver $f whole:" >&2
      cat "$work/info.out" >&2
      exit 1
    }
  done
  p=$(median wine "$exe" info "$plain")
  i=$(median wine "$exe" info "$inter")
  awk -v l="$1" -v s="$start" -v p="$p" -v i="$i" 'BEGIN {
    printf "| %s | %.2f | %.2f | %.2f | %.1f | %.1f |\n", l, s, p, i, i / p,
      (p - s > 0 ? (i - s) / (p - s) : 0) }'
}

{
  echo "| DLL | start-up s | plain s | interlaced s | interlaced / plain | the same less start-up |"
  echo "|---|---:|---:|---:|---:|---:|"
  for c in "${against[@]}"; do
    row "$(git rev-parse --short "$c^{commit}")" "$(build_commit "$c")"
  done
  tree=$(git rev-parse --short HEAD)
  git diff --quiet HEAD -- src || tree="$tree + changes"
  row "build/win32 ($tree)" build/win32
  echo
  echo "Medians of $runs runs, wine $(wine --version | sed 's/^wine-//'), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end."
  echo "Files: $(stat -c %s "$plain") and $(stat -c %s "$inter") bytes."
} | tee "$work/large-interlaced.md"
