#!/bin/bash
# Makes the benchmark's GIF files from one fixed-seed plasma picture, so
# every run and every machine decodes the same bytes.
#
#   bench/make-bench-files.sh [DIR]      the six large files (default bench/data)
#   bench/make-bench-files.sh --smoke F  the small file of the ctest smoke run
#
# The large files are tens of megabytes and stay out of git; DIR/.stamp
# holds a hash of this script, and the files are made again when it
# changes (or when one is missing).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
SEED=1

# One picture for everything: the big files are its quantisations, the
# animation's frames are its tiles.
plasma() { # WIDTHxHEIGHT OUT
  convert -seed "$SEED" -size "$1" plasma:fractal -depth 8 "$2"
}

if [ "${1:-}" = "--smoke" ]; then
  out=${2:?usage: $0 --smoke OUT.gif}
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  plasma 96x64 "$tmp/base.ppm"
  # Three images at 8, 4 and 1 bits, the middle one interlaced, each with
  # its own colour table: every path of the filter's row delivery.
  convert "$tmp/base.ppm" -colors 256 "$tmp/a.gif"
  convert "$tmp/base.ppm" -crop 61x37+5+3 +repage -colors 16 "$tmp/b.gif"
  convert "$tmp/base.ppm" -crop 45x29+20+9 +repage -colors 2 "$tmp/c.gif"
  gifsicle --no-warnings --no-interlace "$tmp/a.gif" --interlace "$tmp/b.gif" \
    --no-interlace "$tmp/c.gif" >"$out"
  exit 0
fi

dir=${1:-$here/data}
mkdir -p "$dir"
files=(plasma-256.gif plasma-256-interlaced.gif plasma-16.gif plasma-2.gif
       plasma-256-nodither.gif anim-120.gif)
stamp=$(sha256sum "$0" | cut -d' ' -f1)
fresh=1
[ "$(cat "$dir/.stamp" 2>/dev/null || true)" = "$stamp" ] || fresh=0
for f in "${files[@]}"; do [ -s "$dir/$f" ] || fresh=0; done
if [ $fresh -eq 1 ]; then
  exit 0
fi

for tool in convert gifsicle; do
  command -v $tool >/dev/null || { echo "$0: $tool missing (make deps)" >&2; exit 1; }
done
echo "making benchmark files in $dir (about a minute)"
rm -f "$dir/.stamp"
tmp=$(mktemp -d "$dir/tmp.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

plasma 4000x3000 "$tmp/base.ppm"
# ImageMagick's default dither (Riemersma) gives photo-like noise, the
# hard case for LZW: short strings, codes reach 12 bits quickly.
convert "$tmp/base.ppm" -colors 256 "$tmp/plasma-256.gif"
convert "$tmp/base.ppm" -colors 256 -interlace GIF "$tmp/plasma-256-interlaced.gif"
convert "$tmp/base.ppm" -colors 16 "$tmp/plasma-16.gif"
convert "$tmp/base.ppm" -colors 2 "$tmp/plasma-2.gif"
# Without dither the plasma's smooth areas become long runs of one index.
convert "$tmp/base.ppm" +dither -colors 256 "$tmp/plasma-256-nodither.gif"

# 120 frames of 400x250, each quantised on its own; gifsicle keeps each
# frame's table, so every frame after the first has a local colour table.
mkdir "$tmp/frames"
convert "$tmp/base.ppm" -crop 400x250 +repage -colors 256 "$tmp/frames/f_%03d.gif"
gifsicle --no-warnings --delay 4 --loopcount=forever "$tmp"/frames/f_*.gif \
  >"$tmp/anim-120.gif"

for f in "${files[@]}"; do mv "$tmp/$f" "$dir/$f"; done
echo "$stamp" >"$dir/.stamp"
