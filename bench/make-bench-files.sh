#!/bin/bash
# Makes the benchmark's GIF files from fixed-seed plasma pictures and drawn
# shapes and text, with nothing random left, so every machine with the
# same ImageMagick, gifsicle and DejaVu font decodes the same bytes.
#
#   bench/make-bench-files.sh [DIR]          the benchmark set (default bench/data)
#   bench/make-bench-files.sh --smoke F      the small file of the ctest smoke run
#   bench/make-bench-files.sh --smoke-set D  the few small files of the smoke set
#
# The files (tens of megabytes) stay out of git; DIR/.stamp holds a hash of
# this script, and the files are made again when it changes (or when one
# is missing).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
SEED=1
FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf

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

# Small icons, square, 16 to 48 pixels, 2 to 256 colours: pieces of a
# 400x300 plasma (PPM) scaled down; every third one a disc on a
# transparent ground, every other one without dither. make_icons SRC DIR
# COUNT
make_icons() {
  local sizes=(16 20 24 32 48) colours=(2 4 8 16 32 64 128 256)
  local i s c x y opts
  for ((i = 0; i < $3; i++)); do
    s=${sizes[i % 5]}
    c=${colours[i % 8]}
    x=$(((i * 137) % 350))
    y=$(((i * 71) % 250))
    opts=(-colors "$c")
    [ $((i % 2)) -eq 0 ] && opts=(+dither "${opts[@]}")
    if [ $((i % 3)) -eq 0 ]; then
      convert "$1" -crop 48x48+$x+$y +repage -resize "${s}x${s}!" -alpha set \
        \( -size "${s}x${s}" xc:black -fill white \
           -draw "circle $((s / 2)),$((s / 2)) $((s / 2)),1" \) \
        -alpha off -compose CopyOpacity -composite "${opts[@]}" \
        "$(printf '%s/icon-%02d-%dx%d-%d.gif' "$2" "$i" "$s" "$s" "$c")"
    else
      convert "$1" -crop 48x48+$x+$y +repage -resize "${s}x${s}!" "${opts[@]}" \
        "$(printf '%s/icon-%02d-%dx%d-%d.gif' "$2" "$i" "$s" "$s" "$c")"
    fi
  done
}

# Small interlaced images, 1 to 63 pixels each way (below 8 rows some of
# the four passes are empty), 2 to 256 colours. make_interlaced SRC DIR COUNT
make_interlaced() {
  local colours=(2 16 256 4 64 8 128 32)
  local i w h c
  for ((i = 0; i < $3; i++)); do
    w=$((1 + (i * 23 + 7) % 63))
    h=$((1 + (i * 29 + 3) % 63))
    c=${colours[i % 8]}
    convert "$1" -crop ${w}x${h}+$(((i * 53) % 330))+$(((i * 31) % 230)) +repage \
      -colors "$c" -interlace GIF \
      "$(printf '%s/interlaced-%02d-%dx%d-%d.gif' "$2" "$i" "$w" "$h" "$c")"
  done
}

# An 800x600 picture like a screenshot: a window with title and menu bar,
# toolbar, a folder list, a table, a bar chart, a column of text and a
# status bar. Flat colours, antialiased text; no dither anywhere, so the
# quantised GIF keeps its large areas of one index. draw_screen OUT
draw_screen() {
  local d=() i x y c r t line
  d+=(-fill '#3a6ea5' -draw 'rectangle 0,0 799,599')
  d+=(-fill '#f3f3f3' -stroke '#7a7a7a' -draw 'rectangle 12,10 787,575' -stroke none)
  d+=(-fill '#2b579a' -draw 'rectangle 13,11 786,38')
  d+=(-fill white -pointsize 14 -annotate +24+30 'Quarterly report - Sheet view')
  for i in 0 1 2; do
    d+=(-fill '#e8e8e8' -draw "rectangle $((720 + i * 22)),16 $((736 + i * 22)),32")
  done
  x=24
  for t in File Edit View Insert Format Tools Window Help; do
    d+=(-fill '#202020' -pointsize 12 -annotate "+$x+56" "$t")
    x=$((x + 12 + ${#t} * 8))
  done
  d+=(-fill '#d0d0d0' -draw 'line 13,64 786,64')
  for i in $(seq 0 15); do
    x=$((20 + i * 30))
    c=$(printf '#%02x%02x%02x' $(((i * 53) % 200 + 40)) $(((i * 97) % 200 + 40)) \
      $(((i * 31) % 200 + 40)))
    d+=(-fill '#fafafa' -stroke '#b8b8b8' -draw "rectangle $x,70 $((x + 24)),94"
        -stroke none -fill "$c" -draw "rectangle $((x + 6)),76 $((x + 18)),88")
  done
  d+=(-fill '#e9eef5' -draw 'rectangle 13,100 190,550')
  d+=(-fill '#c5cfdc' -draw 'line 190,100 190,550')
  d+=(-fill '#cde0f7' -draw 'rectangle 14,159 189,177')
  for i in $(seq 0 23); do
    y=$((118 + i * 18))
    if [ $((i % 4)) -eq 0 ]; then
      d+=(-fill '#203050' -pointsize 12 -annotate "+24+$y" "Folder $((i / 4 + 1))")
    else
      d+=(-fill '#203050' -pointsize 12 -annotate "+38+$y" "document-$i.txt")
    fi
  done
  for r in $(seq 0 12); do
    y=$((110 + r * 20))
    if [ "$r" -eq 0 ]; then
      d+=(-fill '#dde3ea' -draw "rectangle 200,$y 600,$((y + 19))")
    elif [ $((r % 2)) -eq 1 ]; then
      d+=(-fill '#f9fbfd' -draw "rectangle 200,$y 600,$((y + 19))")
    fi
    d+=(-fill '#c8c8c8' -draw "line 200,$((y + 19)) 600,$((y + 19))")
    for c in 0 1 2 3; do
      if [ "$r" -eq 0 ]; then
        t=$(echo Region Units Revenue Margin | cut -d' ' -f$((c + 1)))
      elif [ "$c" -eq 0 ]; then
        t="Region $r"
      else
        t=$(((r * 7919 + c * 104729) % 90000 + 1000))
      fi
      d+=(-fill '#111111' -pointsize 12 -annotate +$((206 + c * 100))+$((y + 14)) "$t")
    done
  done
  for c in 0 1 2 3 4; do
    d+=(-fill '#c8c8c8' -draw "line $((200 + c * 100)),110 $((200 + c * 100)),369")
  done
  d+=(-fill white -stroke '#a0a0a0' -draw 'rectangle 200,385 600,545' -stroke none)
  for i in $(seq 0 11); do
    r=$(((i * 37 + 11) % 120 + 15))
    x=$((215 + i * 32))
    c='#4472c4'
    [ $((i % 2)) -eq 1 ] && c='#ed7d31'
    d+=(-fill "$c" -draw "rectangle $x,$((540 - r)) $((x + 20)),540")
  done
  d+=(-fill white -stroke '#a0a0a0' -draw 'rectangle 612,110 780,545' -stroke none)
  local words=(lorem ipsum dolor sit amet consectetur adipiscing elit sed "do"
    eiusmod tempor incididunt ut labore et dolore magna aliqua enim ad minim
    veniam quis nostrud)
  for i in $(seq 0 22); do
    line="${words[(i * 3) % 25]} ${words[(i * 3 + 7) % 25]} ${words[(i * 3 + 14) % 25]}"
    d+=(-fill '#333333' -pointsize 11 -annotate +618+$((128 + i * 18)) "$line")
  done
  d+=(-fill '#e4e4e4' -draw 'rectangle 13,552 786,574' -fill '#404040' -pointsize 11
      -annotate +20+567 'Ready    Sheet 1 of 3    Sum: 418,502    100%')
  convert -size 800x600 xc:white -font "$FONT" "${d[@]}" -depth 8 "$1"
}

if [ "${1:-}" = "--smoke-set" ]; then
  out=${2:?usage: $0 --smoke-set DIR}
  mkdir -p "$out"
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  plasma 400x300 "$tmp/base.ppm"
  make_icons "$tmp/base.ppm" "$out" 3
  make_interlaced "$tmp/base.ppm" "$out" 2
  exit 0
fi

dir=${1:-$here/data}
mkdir -p "$dir"
files=(plasma-256.gif plasma-256-interlaced.gif plasma-16.gif plasma-2.gif
       plasma-256-nodither.gif anim-120.gif anim-delta-300.gif
       anim-screen-100.gif screen-800x600.gif)
sets=(icons interlaced-small)
stamp=$(sha256sum "$0" | cut -d' ' -f1)
fresh=1
[ "$(cat "$dir/.stamp" 2>/dev/null || true)" = "$stamp" ] || fresh=0
for f in "${files[@]}"; do [ -s "$dir/$f" ] || fresh=0; done
for s in "${sets[@]}"; do [ -d "$dir/$s" ] || fresh=0; done
if [ $fresh -eq 1 ]; then
  exit 0
fi

for tool in convert gifsicle; do
  command -v $tool >/dev/null || { echo "$0: $tool missing (make deps)" >&2; exit 1; }
done
[ -f "$FONT" ] || { echo "$0: $FONT missing (fonts-dejavu-core; make deps)" >&2; exit 1; }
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

# 300 frames of 400x300 in which only a small ball and the hand it carries
# move over a still plasma: every frame is mapped to the first one's table
# without dither, so gifsicle -O3 keeps of each later frame only the small
# rectangle that changed (transparent where nothing did).
plasma 400x300 "$tmp/small.ppm"
convert "$tmp/small.ppm" +dither -colors 256 "$tmp/bg.gif"
frames=()
bx=40 by=60 dx=3 dy=2
handx=(0 10 14 10 0 -10 -14 -10) handy=(-14 -10 0 10 14 10 0 -10)
for ((i = 0; i < 300; i++)); do
  # The ball bounces inside the picture; the hand turns an eighth a frame.
  frames+=(\( -clone 0 -fill '#f0d020' -stroke '#202020'
           -draw "circle $bx,$by $((bx + 9)),$by"
           -draw "line $bx,$by $((bx + handx[i % 8])),$((by + handy[i % 8]))"
           -stroke none \))
  bx=$((bx + dx)) by=$((by + dy))
  if [ $bx -le 16 ] || [ $bx -ge 383 ]; then dx=$((-dx)); fi
  if [ $by -le 16 ] || [ $by -ge 283 ]; then dy=$((-dy)); fi
done
convert "$tmp/bg.gif" "${frames[@]}" -delete 0 +dither -remap "$tmp/bg.gif" \
  -set delay 4 "$tmp/delta-full.gif"
gifsicle --no-warnings -O3 --loopcount=forever "$tmp/delta-full.gif" \
  >"$tmp/anim-delta-300.gif"

# The screen picture, quantised without dither.
draw_screen "$tmp/screen.ppm"
convert "$tmp/screen.ppm" +dither -colors 256 "$tmp/screen-800x600.gif"

# 100 full frames of 480x360 from the screen's top left, like a screen
# recording: a clock in the title bar, a highlighted table cell that moves
# down every ten frames and a mouse pointer change; all the rest repeats
# from frame to frame. One table for all, every frame stored whole.
frames=()
for ((i = 0; i < 100; i++)); do
  x=$((60 + i * 4)) y=$((120 + (i * 3) % 200)) r=$(((i / 10) % 12))
  frames+=(\( -clone 0 -fill '#cde0f7' -draw "rectangle 189,$((120 + r * 20)) 288,$((139 + r * 20))"
           -fill '#111111' -pointsize 12 -annotate +194+$((134 + r * 20)) "Region $((r + 1))"
           -fill white -pointsize 12
           -annotate +330+20 "$(printf '00:%02d.%02d' $((i / 25)) $(((i % 25) * 4)))"
           -fill black -stroke white
           -draw "polygon $x,$y $x,$((y + 17)) $((x + 4)),$((y + 13)) $((x + 8)),$((y + 20)) $((x + 10)),$((y + 19)) $((x + 7)),$((y + 12)) $((x + 12)),$((y + 12))"
           -stroke none \))
done
convert "$tmp/screen-800x600.gif" -crop 480x360+12+10 +repage -font "$FONT" \
  "${frames[@]}" -delete 0 +dither -remap "$tmp/screen-800x600.gif" \
  -set delay 4 -loop 0 "$tmp/anim-screen-100.gif"

# The sets of small files, each decoded whole many times a measurement.
mkdir "$tmp/icons" "$tmp/interlaced-small"
make_icons "$tmp/small.ppm" "$tmp/icons" 60
make_interlaced "$tmp/small.ppm" "$tmp/interlaced-small" 40

for f in "${files[@]}"; do mv "$tmp/$f" "$dir/$f"; done
for s in "${sets[@]}"; do rm -rf "${dir:?}/$s"; mv "$tmp/$s" "$dir/$s"; done
echo "$stamp" >"$dir/.stamp"
