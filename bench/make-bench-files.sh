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
SERIF=/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf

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

# An 800x600 flat drawing in 16 colours: a stacked bar chart with grid and
# labels, a legend of boxes and a plan of task bars, drawn without
# antialiasing so the GIF keeps exactly the 16 colours drawn. Its rows are
# long strings of mixed indices, and the same row comes again tens of
# times over. draw_drawing OUT
draw_drawing() {
  local d=() i j x y h c w
  local pal=('#d03030' '#f08020' '#f0d020' '#30a040' '#20b0c0' '#2060c0'
    '#8040a0' '#e070a0' '#805020' '#106030')
  d+=(-fill black -pointsize 18 -annotate +30+32 'Output by line and month, units')
  d+=(-fill '#f0e6c8' -draw 'rectangle 40,50 520,540')
  for ((y = 90; y <= 490; y += 50)); do
    d+=(-fill '#c0c0c0' -draw "line 41,$y 519,$y")
    d+=(-fill '#404040' -pointsize 11 -annotate +8+$((y + 4)) "$(((540 - y) * 2))")
  done
  d+=(-fill black -draw 'line 40,50 40,540' -draw 'line 40,540 520,540')
  for ((i = 0; i < 24; i++)); do
    x=$((48 + i * 20))
    h=$(((i * 149 + 61) % 300 + 150))
    y=540
    for j in 0 1 2; do
      w=$(((h * (j + 2)) / 9))
      c=${pal[(i + j * 3) % 10]}
      d+=(-fill "$c" -stroke black -draw "rectangle $x,$((y - w)) $((x + 13)),$y"
          -stroke none)
      y=$((y - w))
    done
    d+=(-fill '#404040' -pointsize 10 -annotate +$((x - 1))+556 "$(printf '%02d' $((i + 1)))")
  done
  for ((i = 0; i < 10; i++)); do
    y=$((60 + i * 22))
    d+=(-fill "${pal[i]}" -stroke black -draw "rectangle 545,$y 561,$((y + 14))" -stroke none
        -fill black -pointsize 12
        -annotate +570+$((y + 12)) "Line $((i + 1)) - $(((i * 37) % 90 + 10)) %")
  done
  d+=(-fill white -stroke black -draw 'rectangle 540,300 790,580' -stroke none)
  for ((i = 0; i < 8; i++)); do
    y=$((310 + i * 32))
    d+=(-fill '#102050' -pointsize 11 -annotate +546+$((y + 16)) "T$((i + 1))")
    x=570
    for ((j = 0; j < 4; j++)); do
      w=$(((i * 31 + j * 17) % 40 + 12))
      d+=(-fill "${pal[(i * 3 + j) % 10]}" -draw "rectangle $x,$y $((x + w)),$((y + 23))")
      x=$((x + w + 6))
    done
  done
  d+=(-fill '#404040' -pointsize 12 -annotate +40+590
      'Figure 3. Units by line, first two years; plan of tasks T1 to T8 at right.')
  convert -size 800x600 xc:white +antialias -font "$FONT" "${d[@]}" -depth 8 "$1"
}

# 30 frames of 320x240 like a small cartoon: a figure (head, hair, eye,
# mouth, shirt, swinging arms and legs, shoes, shadow) walks left to right
# over a white ground with a grey ground line, antialiased, mapped without
# dither (about 180 colours a frame) and written whole. draw_cartoon OUT
draw_cartoon() {
  local frames=() i x y s a
  for ((i = 0; i < 30; i++)); do
    x=$((30 + i * 9))            # hips, moving right
    s=$(((i % 8) - 4)) s=${s#-}  # 0..4: the phase of the stride
    a=$(((s - 2) * 6))           # feet and hands swinging
    y=$((150 - (s % 2) * 2))     # a small bob
    frames+=(\( -clone 0
      -fill '#d8d8d8' -draw "ellipse $x,203 22,5 0,360"
      -stroke '#1a3a8a' -strokewidth 6 -draw "line $x,$((y + 12)) $((x + a)),200"
      -draw "line $x,$((y + 12)) $((x - a)),200"
      -stroke '#202020' -strokewidth 4 -draw "line $((x + a)),200 $((x + a + 8)),200"
      -draw "line $((x - a)),200 $((x - a + 8)),200"
      -stroke '#c03020' -strokewidth 1 -fill '#e04030'
      -draw "roundrectangle $((x - 10)),$((y - 30)) $((x + 10)),$((y + 14)) 6,6"
      -stroke '#f0c090' -strokewidth 5
      -draw "line $((x - 9)),$((y - 24)) $((x - 9 - a)),$((y + 2))"
      -draw "line $((x + 9)),$((y - 24)) $((x + 9 + a)),$((y + 2))"
      -stroke '#a06a40' -strokewidth 1 -fill '#f5cf9f'
      -draw "circle $x,$((y - 44)) $((x + 13)),$((y - 44))"
      -stroke none -fill '#5a3210' -draw "ellipse $x,$((y - 53)) 14,6 180,360"
      -fill white -draw "circle $((x + 5)),$((y - 46)) $((x + 9)),$((y - 46))"
      -fill black -draw "circle $((x + 6)),$((y - 46)) $((x + 8)),$((y - 46))"
      -stroke '#802020' -strokewidth 2 -fill none
      -draw "arc $((x + 1)),$((y - 40)) $((x + 11)),$((y - 34)) 20,160"
      -stroke none \))
  done
  convert -size 320x240 xc:white -fill '#b0b0b0' -draw 'line 0,206 319,206' \
    "${frames[@]}" -delete 0 +dither +remap -set delay 8 -loop 0 "$1"
}

# A 1700x2200 page of text as a scanner at 200 dpi gives it in two colours:
# a heading, five paragraphs of serif text (words of a fixed-seed linear
# congruential sequence, lines of about 75 letters) and a page number,
# turned by 0.4 degrees, blurred, with seeded noise (ragged letter edges,
# a few specks), then thresholded. draw_page OUT
draw_page() {
  local d=() words i y line r=7
  words=(the of filter and a to in is that image each row for as it with
    which stream by host table code on be are this from or at its when
    not an palette string width section break record place later read
    every file output packed pixel colour decoder entry clear interlaced)
  d+=(-pointsize 34 -annotate +200+250 '4.2  Reading the rows of an image')
  y=340
  for ((i = 0; i < 45; i++)); do
    # Paragraphs of nine lines, the last one shorter, and a blank line.
    if [ $((i % 10)) -eq 9 ]; then y=$((y + 36)); continue; fi
    line=
    while [ ${#line} -lt $((i % 10 == 8 ? 30 : 72)) ]; do
      r=$(((r * 1103515245 + 12345) % 2147483648))
      line="$line ${words[(r >> 16) % 50]}"
    done
    d+=(-annotate "+200+$y" "${line# }")
    y=$((y + 36))
  done
  d+=(-pointsize 24 -annotate +830+2080 '- 17 -')
  # With a seed, ImageMagick adds the noise in one thread: the same bytes
  # on every run.
  convert -size 1700x2200 xc:white -font "$SERIF" -fill black -pointsize 25 \
    "${d[@]}" -background white -rotate 0.4 -gravity center \
    -crop 1700x2200+0+0 +repage -blur 0x0.8 -seed "$SEED" -attenuate 2.2 \
    +noise Gaussian -colorspace gray -threshold 55% -type bilevel "$1"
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
       anim-screen-100.gif screen-800x600.gif drawing-16.gif anim-cartoon-30.gif
       page-2.gif)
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
for f in "$FONT" "$SERIF"; do
  [ -f "$f" ] || { echo "$0: $f missing (fonts-dejavu-core; make deps)" >&2; exit 1; }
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

# The flat drawing, its 16 colours kept exactly.
draw_drawing "$tmp/drawing.ppm"
convert "$tmp/drawing.ppm" +dither -colors 16 "$tmp/drawing-16.gif"

# The cartoon as an optimising encoder writes it: one global table of 256
# colours, frame 1 whole, then of each frame the rectangle that changed
# (about 55x120), transparent where nothing did.
draw_cartoon "$tmp/cartoon-full.gif"
gifsicle --no-warnings --colors 256 -O2 "$tmp/cartoon-full.gif" \
  >"$tmp/anim-cartoon-30.gif"

# The scanned page, 1-bit rows.
draw_page "$tmp/page-2.gif"

# The sets of small files, each decoded whole many times a measurement.
mkdir "$tmp/icons" "$tmp/interlaced-small"
make_icons "$tmp/small.ppm" "$tmp/icons" 60
make_interlaced "$tmp/small.ppm" "$tmp/interlaced-small" 40

for f in "${files[@]}"; do mv "$tmp/$f" "$dir/$f"; done
for s in "${sets[@]}"; do rm -rf "${dir:?}/$s"; mv "$tmp/$s" "$dir/$s"; done
echo "$stamp" >"$dir/.stamp"
