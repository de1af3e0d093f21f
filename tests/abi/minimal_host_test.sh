#!/bin/bash
# The minimal host of examples/ over the corpus, built as a host builds it:
# for every file, each section's line must agree with what the giffilter
# command's own host reports for it (rows and zlib's CRC-32 of the rows,
# `info --json`), and the return to the place after the first row must
# give the second row again. A file that is not a GIF is not opened, and a
# GIF without images has none.
#   minimal_host_test.sh HOST GIFFILTER CORPUS WORK [RUNNER]
set -uo pipefail
host=${1:?} giffilter=${2:?} corpus=${3:?} work=${4:?} runner=${5:-}
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failures=0 files=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# shellcheck disable=SC2086 # the runner is a command word or nothing
run() { $runner "$@" 2>&1 | tr -d '\r'; }

for f in "$corpus"/*.gif; do
  files=$((files + 1))
  out=$(run "$host" "$f")
  json=$(run "$giffilter" info --json "$f")
  got=$(sed -n 's/^section [0-9]*: .*, \([0-9]*\) rows, crc \([0-9a-f]*\), .*/\1 \2/p' <<<"$out")
  want=$(paste -d' ' <(grep -o '"rows":[0-9]*' <<<"$json" | cut -d: -f2) \
    <(grep -o '"rowsCrc32":"[0-9a-f]*"' <<<"$json" | cut -d'"' -f4))
  [ -n "$got" ] && [ "$got" = "$want" ] ||
    fail "$(basename "$f"): the minimal host says '$got', the command '$want'"
  height=$(grep -o '"height":[0-9]*' <<<"$json" | head -1 | cut -d: -f2)
  if [ "${height:-0}" -ge 2 ]; then
    tail -1 <<<"$out" | grep -qx 'returned after row 1 of section 1: row 2 again' ||
      fail "$(basename "$f"): the return: $(tail -1 <<<"$out")"
  fi
done
[ "$files" -gt 0 ] || fail "no GIFs in $corpus"

printf 'not a GIF at all\n' >text.gif
printf 'GIF89a\001\000\001\000\000\000\000;' >noimage.gif
for c in "text.gif|not opened: not a GIF, or its header is cut" "noimage.gif|no image"; do
  out=$(run "$host" "${c%%|*}")
  [ "$out" = "${c#*|}" ] || fail "${c%%|*}: the minimal host says '$out'"
done

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "the minimal host agrees with the command on $files files"
