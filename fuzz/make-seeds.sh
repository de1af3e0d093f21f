#!/bin/bash
# Regenerates fuzz/seeds/: small GIFs from convert and gifsicle, the fixture
# writer's damaged and unusual files, and host behaviours for them, each
# in the fuzz target's input layout (GIF bytes, control bytes, their count).
#
#   fuzz/make-seeds.sh [BUILD_DIR]
#
# BUILD_DIR (default build/linux64) is a project build with the tests; it is
# configured if it does not exist, and the generator is built in it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build/linux64}
out=$here/seeds

for tool in convert gifsicle cmake; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "make-seeds.sh: $tool is missing (scripts/install-deps.sh)" >&2
    exit 1
  fi
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DGF_SANITIZE=ON >/dev/null
fi
cmake --build "$build" --target gif_fuzz_seedgen -j "$(nproc)" >/dev/null
seedgen=$build/fuzz/gif_fuzz_seedgen

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
im() { convert -seed 7 "$@"; }

# convert: every output depth, interlaced, widest row, tall and thin, an
# animation with offsets and local tables, comment, transparency.
im -size 1x1 xc:red "$tmp/im-1x1.gif"
im -size 33x7 gradient:red-blue -colors 2 "$tmp/im-33x7-c2.gif"
im -size 16x16 gradient:yellow-navy -colors 16 "$tmp/im-16x16-c16.gif"
im -size 40x30 plasma:fractal -colors 256 "$tmp/im-40x30-c256.gif"
im -size 23x17 plasma:fractal -colors 64 -interlace GIF "$tmp/im-i-23x17-c64.gif"
im -size 4096x2 gradient:black-white -colors 4 "$tmp/im-4096x2-c4.gif"
im -size 1x300 gradient:white-black -colors 2 "$tmp/im-1x300-c2.gif"
im -size 9x70 plasma:fractal -colors 8 -interlace GIF "$tmp/im-i-9x70-c8.gif"
im -size 12x10 plasma:fractal -colors 8 \
   \( -size 8x6 plasma:fractal -colors 4 -repage +3+2 \) \
   \( -size 12x10 gradient:green-red -colors 32 \) \
   -loop 0 -delay 5 "$tmp/im-anim-3.gif"
im -size 10x10 plasma:fractal -colors 16 -comment "seed comment" \
   -transparent "$(convert -size 1x1 xc:white -format '%[pixel:p]' info:)" \
   "$tmp/im-comment-transparent.gif"

# gifsicle: optimised frames, interlacing, comments and names, fewer
# colours, cropped offsets, lossy data.
gifsicle -O2 "$tmp/im-anim-3.gif" > "$tmp/gs-O2.gif"
gifsicle --interlace "$tmp/im-anim-3.gif" > "$tmp/gs-interlace.gif"
gifsicle --comment "a comment" --name "frame" "$tmp/im-16x16-c16.gif" > "$tmp/gs-comment.gif"
gifsicle --colors 2 "$tmp/im-40x30-c256.gif" > "$tmp/gs-colors2.gif"
gifsicle --crop 3,4+20x9 "$tmp/im-40x30-c256.gif" > "$tmp/gs-crop.gif"
gifsicle --lossy=80 "$tmp/im-40x30-c256.gif" > "$tmp/gs-lossy.gif"
gifsicle -U "$tmp/gs-O2.gif" > "$tmp/gs-unoptimized.gif"
gifsicle --no-interlace --careful "$tmp/im-i-23x17-c64.gif" > "$tmp/gs-careful.gif"

rm -rf "$out"
mkdir -p "$out"
"$seedgen" controls "$out" "$tmp"/*.gif
"$seedgen" hostile "$out"

total=$(du -cb "$out"/* | tail -1 | cut -f1)
echo "make-seeds.sh: $(ls "$out" | wc -l) seeds, $total bytes in $out"
if [ "$total" -ge 1048576 ]; then
  echo "make-seeds.sh: the seeds should stay below 1 MiB" >&2
  exit 1
fi
