#!/bin/bash
# How much -j speeds up the giffilter command on a folder of many GIFs:
# writes 200 GIFs of 320x240 to 800x600 pixels (ImageMagick, fixed seed;
# plasma and gradients, 16 to 256 colours, every fourth interlaced) once,
# then times `giffilter -q convert` and `giffilter info` over the folder
# with -j 1, 2, 4, 8 and one per processor, the best of REPEATS runs each.
#   scripts/giffilter-jobs.sh [BUILD_DIR [REPEATS]]   (default build/linux32, 5)
set -euo pipefail
BUILD=${1:-build/linux32}
REPEATS=${2:-5}
tool=$BUILD/giffilter
[ -x "$tool" ] || { echo "no $tool: build it first (make build-linux32)" >&2; exit 1; }
IM=convert-im6.q16
command -v "$IM" >/dev/null || IM=convert

dir=$BUILD/jobs-bench
gifs=$dir/gifs
if [ "$(ls "$gifs" 2>/dev/null | wc -l)" -ne 200 ]; then
  rm -rf "$gifs"
  mkdir -p "$gifs"
  echo "writing 200 GIFs into $gifs ..."
  for i in $(seq -w 1 200); do
    w=$((320 + (10#$i * 37) % 481))
    h=$((240 + (10#$i * 53) % 361))
    colours=$((16 << (10#$i % 5)))
    [ "$colours" -gt 256 ] && colours=256
    args=(-seed "$i" -size "${w}x$h")
    if [ $((10#$i % 3)) -eq 0 ]; then
      args+=(gradient:red-blue)
    else
      args+=(plasma:fractal)
    fi
    args+=(-colors "$colours")
    [ $((10#$i % 4)) -eq 0 ] && args+=(-interlace GIF)
    "$IM" "${args[@]}" "$gifs/g$i.gif"
  done
fi

cores=$(nproc)
# Seconds of the best of REPEATS runs of the command.
best() {
  local best_ms= t0 t1 ms
  for _ in $(seq "$REPEATS"); do
    rm -rf "$dir/out"
    t0=$(date +%s%N)
    "$@" >/dev/null
    t1=$(date +%s%N)
    ms=$(((t1 - t0) / 1000000))
    if [ -z "$best_ms" ] || [ "$ms" -lt "$best_ms" ]; then best_ms=$ms; fi
  done
  echo "$best_ms"
}

echo "$(ls "$gifs" | wc -l) files, $(du -sh "$gifs" | cut -f1), $cores processors, best of $REPEATS runs"
printf '%-8s %14s %10s %14s %10s\n' "-j" "convert (ms)" "speed-up" "info (ms)" "speed-up"
base_c= base_i=
for j in 1 2 4 8 "$cores"; do
  c=$(best "$tool" -j "$j" -q convert "$gifs"/*.gif -o "$dir/out")
  i=$(best "$tool" -j "$j" info "$gifs"/*.gif)
  [ -z "$base_c" ] && base_c=$c base_i=$i
  printf '%-8s %14d %9.1fx %14d %9.1fx\n' "$j" "$c" "$(echo "$base_c / $c" | bc -l)" \
    "$i" "$(echo "$base_i / $i" | bc -l)"
done
rm -rf "$dir/out"
