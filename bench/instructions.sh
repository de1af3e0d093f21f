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
#
# An aarch64 build (build/aarch64) runs under qemu-aarch64, which valgrind
# cannot: there the plugin bench/qemu_insn_count.c counts every
# instruction of gf_profile, once for 1 decode and once for 1 + N, and the
# difference is the count of N decodes (the check decodes, start and exit
# are in both runs alike). So the first decode, with its cold start, is
# left out there; callgrind counts all N.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/linux32
n=
while getopts b:n: opt; do
  case $opt in
  b) build=$(cd "$OPTARG" && pwd) ;;
  n) n=$OPTARG ;;
  *) sed -n '2,21p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -eq 0 ]; then
  set -- "$root/bench/data/plasma-256.gif" "$root/bench/data/screen-800x600.gif" \
    "$root/bench/data/icons"
fi

profile=$build/bench/gf_profile
[ -x "$profile" ] || { echo "$0: $profile missing (make build-linux32)" >&2; exit 1; }
emulated=
if LC_ALL=C readelf -h "$profile" | grep -q 'Machine: *AArch64'; then
  emulated=qemu-aarch64
  command -v qemu-aarch64 >/dev/null || { echo "$0: qemu-aarch64 missing (make deps)" >&2; exit 1; }
  plugin=$build/qemu_insn_count.so
  cc -shared -fPIC -O2 -Wall -Wextra -o "$plugin" "$root/bench/qemu_insn_count.c"
else
  command -v valgrind >/dev/null || { echo "$0: valgrind missing (make deps)" >&2; exit 1; }
fi
decoders=(filter giflib)
if grep -q '^GIFFILTER_BENCH_WUFFS:[A-Z]*=.' "$build/CMakeCache.txt"; then
  decoders+=(wuffs)
fi

out=$build/callgrind
[ -z "$emulated" ] || out=$build/insn-count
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

# The same under qemu: the instructions and pixels of 1 + N decodes less
# those of 1 decode.
count_emulated() { # DECODER FILE N
  local flag='' k log i1 i2 p1 p2
  case $1 in
  giflib) flag=--giflib ;;
  wuffs) flag=--wuffs ;;
  esac
  for k in 1 $((1 + $3)); do
    log=$out/$1.$(basename "$2").$k
    # shellcheck disable=SC2086 # flag is empty or one word
    if ! "$emulated" -plugin "$plugin" -d plugin -D "$log.count" \
      "$profile" $flag "$2" "$k" >"$log.log" 2>&1; then
      cat "$log.log" >&2
      echo "$0: gf_profile $flag $2 $k failed under $emulated" >&2
      exit 1
    fi
  done
  i1=$(sed -n 's/^instructions //p' "$out/$1.$(basename "$2").1.count")
  i2=$(sed -n 's/^instructions //p' "$log.count")
  p1=$(sed -n 's/.*images, \([0-9]*\) pixels.*/\1/p' "$out/$1.$(basename "$2").1.log")
  p2=$(sed -n 's/.*images, \([0-9]*\) pixels.*/\1/p' "$log.log")
  ir=$((i2 - i1))
  px=$((p2 - p1))
}

table=$build/instructions.md
{
  if [ -n "$emulated" ]; then
    echo "Instructions per output pixel ($emulated with bench/qemu_insn_count.c,"
    echo "decodes 2 to N + 1; $(basename "$build"), $(git -C "$root" rev-parse --short HEAD))"
  else
    echo "Instructions per output pixel (callgrind, one timed decode path each;"
    echo "$(basename "$build"), $(git -C "$root" rev-parse --short HEAD))"
  fi
  echo
  printf '| file | pixels | decodes |'
  unit=Ir/px
  [ -z "$emulated" ] || unit=insn/px
  for d in "${decoders[@]}"; do printf ' %s %s |' "$d" "$unit"; done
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
    px=$(${emulated:+"$emulated"} "$profile" "$f" 1 | sed -n 's/.*images, \([0-9]*\) pixels.*/\1/p')
    times=$(((1000000 + px - 1) / px))
  fi
  row="| $name |"
  pixels=
  for d in "${decoders[@]}"; do
    if [ -n "$emulated" ]; then
      count_emulated "$d" "$f" "$times"
    else
      count "$d" "$f" "$times"
    fi
    # The output pixels are the filter's (wuffs counts only what lies on
    # the canvas; for these files the same).
    [ -n "$pixels" ] || pixels=$px
    row="$row $(awk -v i="$ir" -v p="$pixels" 'BEGIN { printf "%.1f", i / p }') |"
  done
  echo "| $name | $((pixels / times)) | $times |${row#"| $name |"}" >>"$table"
done
cat "$table"
