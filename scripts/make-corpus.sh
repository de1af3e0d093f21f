#!/bin/bash
# Regenerates tests/corpus/: GIF files written by two independent encoders,
# ImageMagick's convert and gifsicle, and tests/corpus/README.md, one line
# per file. Every random source has a fixed seed and convert runs on one
# thread, so a rerun with the same tool versions gives the same bytes. The
# files are committed; tests never need the tools.
#
#   scripts/make-corpus.sh          # rewrites tests/corpus/*.gif and README
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in convert gifsicle; do
  command -v "$tool" >/dev/null || {
    echo "make-corpus: $tool is missing (scripts/install-deps.sh)" >&2
    exit 1
  }
done

out=tests/corpus
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export MAGICK_THREAD_LIMIT=1 # quantising on several threads may differ
mkdir -p "$out"
rm -f "$out"/*.gif

lines=()
doc() { lines+=("- \`$1\`: $2"); }

# im NAME DESCRIPTION CONVERT-ARGS...: convert ARGS... tests/corpus/NAME
im() {
  local name=$1 desc=$2
  shift 2
  convert "$@" "$out/$name"
  doc "$name" "$desc"
}

# plasma W H COLOURS SEED: photo-like pixels
plasma() { echo -seed "$4" -size "$1x$2" plasma:fractal -colors "$3"; }

# ---- photo-like single images, heights 1 to 9 and larger -------------------
# shellcheck disable=SC2046 # plasma's words are separate arguments
{
  im plasma-1x1.gif "1x1, 2-entry table" $(plasma 1 1 2 1)
  im plasma-3x1-c4.gif "3x1, 4 colours" $(plasma 3 1 4 2)
  im plasma-64x1-c256.gif "64x1, a 64-entry table (as many colours as pixels)" $(plasma 64 1 256 3)
  im plasma-5x2-c2.gif "5x2, 2 colours: 1-bit table" $(plasma 5 2 2 4)
  im plasma-33x3-c16.gif "33x3, 16 colours" $(plasma 33 3 16 5)
  im plasma-100x4-c32.gif "100x4, 32 colours: 5-bit table" $(plasma 100 4 32 6)
  im plasma-7x5-c4.gif "7x5, 4 colours" $(plasma 7 5 4 7)
  im plasma-255x6-c256.gif "255x6, 256 colours" $(plasma 255 6 256 8)
  im plasma-256x7-c16.gif "256x7, 16 colours" $(plasma 256 7 16 9)
  im plasma-257x8-c2.gif "257x8, 2 colours: rows of 33 bytes at 1 bit" $(plasma 257 8 2 10)
  im plasma-129x9-c32.gif "129x9, 32 colours" $(plasma 129 9 32 11)
  im plasma-320x240-c256.gif "320x240, 256 colours: many table resets" $(plasma 320 240 256 12)
  im plasma-4096x3-c256.gif "4096x3, the widest row the filter takes, 256 colours" $(plasma 4096 3 256 13)

  # ---- interlaced: every height of 1 to 9, whose passes are partly empty,
  # and a larger one
  colours=(2 4 16 32 256 2 4 16 256)
  for h in 1 2 3 4 5 6 7 8 9; do
    c=${colours[h - 1]}
    w=$((h * 7 + 3))
    im "plasma-i-${w}x${h}-c$c.gif" "${w}x$h interlaced, $c colours" \
      $(plasma "$w" "$h" "$c" $((20 + h))) -interlace GIF
  done
  im plasma-i-200x150-c256.gif "200x150 interlaced, 256 colours" \
    $(plasma 200 150 256 30) -interlace GIF
  im plasma-i-17x33-c16.gif "17x33 interlaced, 16 colours" \
    $(plasma 17 33 16 31) -interlace GIF
}

# ---- flat images, one per table size -----------------------------------
im flat-1x1-red.gif "1x1 of one colour" -size 1x1 xc:red
im flat-checker-31x9-1bit.gif "31x9 checkerboard, 1-bit table" \
  -size 31x9 pattern:checkerboard -dither None -colors 2
im flat-bands-64x16-4bit.gif "64x16 of 16 vertical bands, 4-bit table" \
  -size 1x16 gradient:navy-orange -rotate 90 -scale '6400%x1600%' \
  -dither None -colors 16
im flat-gray-256x4-8bit.gif "256x4 of 256 greys, 8-bit table" \
  -size 4x256 gradient:black-white -rotate 90 -dither None -colors 256
im flat-i-gray-1024x300-8bit.gif "1024x300 interlaced top-to-bottom grey ramp: its 150 even rows need more than 128 KB of read-ahead" \
  -size 1024x300 gradient:black-white -dither None -colors 256 \
  -interlace GIF
im flat-white-400x9.gif "400x9 of one colour: long runs, few codes" \
  -size 400x9 xc:white
im flat-i-stripes-48x17-c2.gif "48x17 horizontal stripes, interlaced: a row out of place shows" \
  -size 48x17 pattern:hs_horizontal -dither None -colors 2 -interlace GIF

# ---- several images --------------------------------------------------------
# Frames that share one palette: a global table only.
convert -seed 40 -size 48x32 plasma:fractal -colors 64 "$tmp/map.gif"
# shellcheck disable=SC2046
convert $(plasma 48 32 256 41) $(plasma 48 32 256 42) $(plasma 48 32 256 43) \
  $(plasma 48 32 256 44) -dither None -remap "$tmp/map.gif" -delay 10 \
  -loop 0 "$out/anim-global-4frames.gif"
doc anim-global-4frames.gif "4 frames of 48x32, one global table, loop and graphic control extensions"

# Frames quantised apart: local tables of 8, 64 and 256 entries.
convert \( -seed 50 -size 40x30 plasma:fractal -colors 8 \) \
  \( -seed 51 -size 40x30 plasma:fractal -colors 64 \) \
  \( -seed 52 -size 40x30 plasma:fractal -colors 256 \) \
  -delay 20 "$out/anim-local-3frames.gif"
doc anim-local-3frames.gif "3 frames of 40x30, local tables after the first"

# Frames of different sizes and places on the screen.
convert -size 60x40 xc:navy \
  \( -seed 60 -size 20x10 plasma:fractal -colors 16 -set page +5+3 \) \
  \( -seed 61 -size 33x7 plasma:fractal -colors 32 -set page +20+30 \) \
  -delay 10 "$out/anim-offsets-3frames.gif"
doc anim-offsets-3frames.gif "3 frames of different sizes and offsets on a 60x40 screen"

# A moving ball that gifsicle -O2 cuts down to changed rectangles with
# transparency.
frames=()
for i in 0 1 2 3 4 5; do
  f="$tmp/ball$i.gif"
  convert -size 64x24 gradient:skyblue-white -fill red -stroke black \
    -draw "circle $((8 + i * 9)),12 $((8 + i * 9)),4" -dither None \
    -colors 32 "$f"
  frames+=("$f")
done
convert -delay 8 -loop 0 "${frames[@]}" "$tmp/ball.gif"
gifsicle -O2 "$tmp/ball.gif" -o "$out/anim-gifsicle-O2.gif"
doc anim-gifsicle-O2.gif "6 frames of a moving ball optimised by gifsicle -O2: small offset frames, transparency"

gifsicle -w "$out/anim-local-3frames.gif" --comment "first frame" "#0" \
  --comment "second frame, a longer comment to span one sub-block of its own" "#1" \
  --comment "third" "#2" --loopcount=3 -o "$out/anim-gifsicle-comments.gif"
doc anim-gifsicle-comments.gif "anim-local-3frames rewritten by gifsicle (a global table, one local), a comment before every frame, loop count 3"

gifsicle -i "$out/anim-global-4frames.gif" -o "$out/anim-gifsicle-interlaced.gif"
doc anim-gifsicle-interlaced.gif "anim-global-4frames interlaced by gifsicle -i"

gifsicle -w -i "$out/anim-offsets-3frames.gif" "#0" \
  --comment "between images" "#1" "#2" -o "$out/anim-gifsicle-interlaced-offsets.gif"
doc anim-gifsicle-interlaced-offsets.gif "anim-offsets-3frames interlaced by gifsicle -i, a comment before the second frame"

gifsicle -i "$out/plasma-255x6-c256.gif" -o "$out/gifsicle-i-255x6-c256.gif"
doc gifsicle-i-255x6-c256.gif "plasma-255x6-c256 interlaced by gifsicle -i"

{
  echo "# Test corpus"
  echo
  echo "GIF files from two independent encoders, ImageMagick's \`convert\` and"
  echo "\`gifsicle\`, made by \`scripts/make-corpus.sh\` (fixed seeds; rerun it"
  echo "to regenerate this directory and this file). Names: \`plasma\` is"
  echo "photo-like (\`plasma:fractal\`), \`flat\` has few colours, \`-i-\` is"
  echo "interlaced, \`-cN\` asks for N colours, \`anim\` has several images."
  echo
  printf '%s\n' "${lines[@]}"
} >"$out/README.md"

total=$(du -cb "$out"/*.gif | tail -1 | cut -f1)
echo "make-corpus: ${#lines[@]} files, $total bytes in $out"
