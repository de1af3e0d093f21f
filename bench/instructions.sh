#!/bin/bash
# Instructions per output pixel of each decoder, counted by callgrind: only
# the timed decode itself (gfbench::FilterDecode, GiflibDecode,
# WuffsDecode), not the check decodes gf_profile runs before it.
#
#   bench/instructions.sh [-b BUILD] [-n N] [FILE.gif | DIR]...
#
# BUILD defaults to build/linux32; wuffs is counted when that build has it
# (make bench WUFFS=...). A DIR is a set: every GIF in it, each decoded
# whole. Without files: plasma-256.gif, screen-800x600.gif and icons/ of
# bench/data. Each file (or set) is decoded N times (default: 1 for files
# of a million pixels or more, else as often as makes a million pixels).
# The table goes to stdout and to BUILD/instructions.md; callgrind's files
# stay in BUILD/callgrind/ for callgrind_annotate.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/linux32
n=
while getopts b:n: opt; do
  case $opt in
  b) build=$(cd "$OPTARG" && pwd) ;;
  n) n=$OPTARG ;;
  *) sed -n '2,14p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -eq 0 ]; then
  set -- "$root/bench/data/plasma-256.gif" "$root/bench/data/screen-800x600.gif" \
    "$root/bench/data/icons"
fi

profile=$build/bench/gf_profile
[ -x "$profile" ] || { echo "$0: $profile missing (make build-linux32)" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "$0: valgrind missing (make deps)" >&2; exit 1; }
decoders=(filter giflib)
if grep -q '^GIFFILTER_BENCH_WUFFS:[A-Z]*=.' "$build/CMakeCache.txt"; then
  decoders+=(wuffs)
fi

out=$build/callgrind
mkdir -p "$out"
# Symbols bound at start: lazy binding would put the dynamic linker's
# first-call work inside the counted decode.
export LD_BIND_NOW=1

# The instructions callgrind counted inside the toggled function, into
# ir, and the pixels gf_profile decoded, into px.
count() { # DECODER FILE N
  local flag='' fn=FilterDecode cg
  cg=$out/cg.$1.$(basename "$2").out
  case $1 in
  giflib) flag=--giflib fn=GiflibDecode ;;
  wuffs) flag=--wuffs fn=WuffsDecode ;;
  esac
  # shellcheck disable=SC2086 # flag is empty or one word
  if ! valgrind --tool=callgrind --callgrind-out-file="$cg" \
    --toggle-collect="gfbench::$fn(*" "$profile" $flag "$2" "$3" \
    >"$cg.log" 2>&1; then
    cat "$cg.log" >&2
    echo "$0: gf_profile $flag $2 failed under callgrind" >&2
    exit 1
  fi
  ir=$(sed -n 's/^totals: //p' "$cg")
  px=$(sed -n 's/.*images, \([0-9]*\) pixels.*/\1/p' "$cg.log")
}

table=$build/instructions.md
{
  echo "Instructions per output pixel (callgrind, one timed decode path each;"
  echo "$(basename "$build"), $(git -C "$root" rev-parse --short HEAD))"
  echo
  printf '| file | pixels | decodes |'
  for d in "${decoders[@]}"; do printf ' %s Ir/px |' "$d"; done
  echo
  printf '|---|---:|---:|'
  for d in "${decoders[@]}"; do printf -- '---:|'; done
  echo
} >"$table"

for f in "$@"; do
  name=$(basename "$f")
  [ -d "$f" ] && name="$name/ ($(find "$f" -maxdepth 1 -name '*.gif' | wc -l) files)"
  times=$n
  if [ -z "$times" ]; then
    # One plain run for the pixel count, outside valgrind.
    px=$("$profile" "$f" 1 | sed -n 's/.*images, \([0-9]*\) pixels.*/\1/p')
    times=$(((1000000 + px - 1) / px))
  fi
  row="| $name |"
  pixels=
  for d in "${decoders[@]}"; do
    count "$d" "$f" "$times"
    # The output pixels are the filter's (wuffs counts only what lies on
    # the canvas; for these files the same).
    [ -n "$pixels" ] || pixels=$px
    row="$row $(awk -v i="$ir" -v p="$pixels" 'BEGIN { printf "%.1f", i / p }') |"
  done
  echo "| $name | $((pixels / times)) | $times |${row#"| $name |"}" >>"$table"
done
cat "$table"
