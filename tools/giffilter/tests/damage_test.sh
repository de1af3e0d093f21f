# Damaged GIFs made with the project's fixture writer, read through the real
# filter: every command says which section's image data ends early, and
# only for reports about that image's rows; a report at the open or in the
# search for the next image is not one. The PNGs hold what an undamaged
# twin of the file shows (giflib's decode of it): the pixels the data
# holds, index 0 for the rest.
# An image whose data runs out or whose end code comes early still delivers
# all its rows and is reported once ("once" cases: exactly one report of
# code 1 for each damaged section). An image larger than the filter hands
# out rows for is said to be so, and gets no PNG.
. "$(dirname "$0")/lib.sh"
: "${GFT_CHECK:?}" "${GFT_MAKE_FIXTURE:?}"
fresh_work

full='rows 40 \(image data ends early\), 20 bytes each, breaks 8 x 39, 3'
second='rows 30, 20 bytes each, breaks 8 x 29, 2'
# reports (any/once) | fixture kind | stderr lines (regular expressions, '^' between
# them) | info's rows lines (the same) | damaged flag of each section |
# compare the PNGs with the twin (1/0) | the sections convert writes
too_large='section 1: image %s is larger than the filter supports \(4096 x 32767\)'
odd_size="warning: section 1: LZW minimum code size %s, outside the 2 to 9 the filter expects \\(reported at the section's start\\); all 40 rows came from the image data"
whole='rows 40, 20 bytes each, breaks 8 x 39, 3'
cases=(
  "any|clean||rows 40, 20 bytes each, breaks 8 x 39, 3^$second|00|1|12"
  "any|bad-signature|not a GIF file|||0|"
  # The search after the whole image meets the end of the file.
  "any|scan-cut|bad data after section 1: fatal error 1 in the blocks that follow its image data \(all 40 rows came\)|rows 40, 20 bytes each, breaks 8 x 39, 2|0|1|1"
  # The data stops after 24 of 40 rows; a second image follows.
  "once|cut-rows|image data ends early: section 1 \(40x40, 40 rows, reported at row 2[45]\)|$full^$second|10|1|12"
  "once|end-code-mid|image data ends early: section 1 \(40x40, 40 rows, reported at row 2[45]\)|$full^$second|10|1|12"
  # The damaged row is the last: the report must come before its
  # OutScanLine, where it cannot be taken for the search's.
  "once|end-code-last|image data ends early: section 1 \(40x40, 40 rows, reported at row 39\)|$full^$second|10|1|12"
  # The data, and the file, end in the middle of the only image's last row.
  "once|cut-last-row|image data ends early: section 1 \(40x40, 40 rows, reported at row 39\)|rows 40 \(image data ends early\), 20 bytes each, breaks 8 x 39, 2|1|1|1"
  # The read-ahead of an interlaced image finds rows missing: its reports
  # (code 2, one for each stored row) are the image's only ones.
  "any|cut-interlaced|image data ends early: section 1 \(40x40, 40 rows, reported at section start, [0-9]+ reports\)|$full^$second|10|1|12"
  # Too large for rows: no rows, no PNG, and the next image still follows.
  "any|too-wide|$(printf "$too_large" 4097x8)|rows 0 of 8 \(larger than the filter supports\), 2049 bytes each, breaks 3^$second|00|0|2"
  "any|too-tall|$(printf "$too_large" 8x32768)|rows 0 of 32768 \(larger than the filter supports\), 4 bytes each, breaks 3^$second|00|0|2"
  "any|huge|$(printf "$too_large" 65535x65535)|rows 0 of 65535 \(larger than the filter supports\), 32768 bytes each, breaks 2|0|0|"
  # A minimum code size outside 2..9, whole data: the filter's report at
  # the section's start is a warning, every pixel is right, exit 0.
  "any|code-size-1|$(printf "$odd_size" 1)|$whole^$second|00|1|12"
  "any|code-size-11|$(printf "$odd_size" 11)|$whole^$second|00|1|12"
  "any|code-size-10-interlaced|$(printf "$odd_size" 10)|$whole^$second|00|1|12"
  # The same size with data that ends early is damage as before.
  "any|code-size-11-cut|image data ends early: section 1 \(40x40, 40 rows, reported at section start\); LZW minimum code size 11|$full^$second|10|1|12"
  # Bytes after the last image: a stray zero byte before the second image,
  # another GIF after the trailer. Warned about with their count (checked
  # against the file's size below), exit 0.
  "any|stray-zero|warning: ([0-9]+) bytes after the last image, from offset ([0-9]+), not read: byte 0x00 there starts no block|rows 40, 20 bytes each, breaks 8 x 39, 2|0|1|1"
  "any|joined|warning: ([0-9]+) bytes after the last image, from offset ([0-9]+), not read: they follow the trailer|rows 40, 20 bytes each, breaks 8 x 39, 2|0|1|1"
)

# match LINES PATTERNS: every line matches its pattern ('^' between them).
match() {
  local -a lines pats
  mapfile -t lines <<<"$1"
  [ -z "$1" ] && lines=()
  IFS='^' read -r -a pats <<<"$2"
  [ "${#lines[@]}" -eq "${#pats[@]}" ] || return 1
  local i
  for i in "${!pats[@]}"; do
    [[ "${lines[$i]}" =~ ^${pats[$i]}$ ]] || return 1
  done
}

for case in "${cases[@]}"; do
  IFS='|' read -r reports kind want rows flags twin written <<<"$case"
  f=$kind.gif
  if [ "$twin" = 1 ]; then
    "$GFT_MAKE_FIXTURE" "$kind" "$f" "twin-$f"
  else
    "$GFT_MAKE_FIXTURE" "$kind" "$f"
  fi || { fail "$kind: the fixture writer failed"; continue; }
  # Warnings alone do not fail.
  want_rc=0
  IFS='^' read -r -a want_lines <<<"$want"
  warnings=0
  for w in "${want_lines[@]}"; do
    if [[ "$w" == warning:* ]]; then
      warnings=$((warnings + 1))
    else
      want_rc=1
    fi
  done
  for cmd in info "info --json" convert verify; do
    rm -rf out
    extra=()
    [ "$cmd" = convert ] && extra=(-o out)
    # shellcheck disable=SC2086
    run $cmd "$f" "${extra[@]}"
    got=$(sed -e "s/^giffilter: $f: //" -e 's/; PNGs hold the rows received$//' \
      -e 's/; no PNG written$//' <<<"$err")
    if [ "$rc" -ne "$want_rc" ] || ! match "$got" "$want"; then
      fail "$kind: $cmd: exit $rc, stderr:
$err
want exit $want_rc and: $want"
      continue
    fi
    pass
    # The count of bytes left: from the offset to the file's end, and for
    # the joined file they begin with another GIF's signature.
    if [ "$kind" = stray-zero ] || [ "$kind" = joined ]; then
      [[ "$got" =~ ([0-9]+)\ bytes.*offset\ ([0-9]+) ]]
      count=${BASH_REMATCH[1]} offset=${BASH_REMATCH[2]}
      sig=$(tail -c +$((offset + 1)) "$f" | head -c 3)
      first=$(tail -c +$((offset + 1)) "$f" | head -c 1 | od -An -tx1 | tr -d ' ')
      if [ $((count + offset)) -ne "$(stat -c %s "$f")" ] ||
        { [ "$kind" = joined ] && [ "$sig" != GIF ]; } ||
        { [ "$kind" = stray-zero ] && [ "$first" != 00 ]; }; then
        fail "$kind: $cmd: $count bytes from offset $offset in a file of $(stat -c %s "$f")"
      fi
    fi
    case $cmd in
      info)
        if [ -n "$rows" ]; then
          got=$(sed -n 's/^    \(rows .*\)/\1/p' <<<"$out")
          match "$got" "$rows" && pass || fail "$kind: info: $out
want rows: $rows"
        fi ;;
      "info --json")
        command -v python3 >/dev/null || continue
        # The damaged flags, the warnings, and (for the "once" cases) one
        # report of code 1 for each damaged section.
        python3 -c '
import json, re, sys
f = json.loads(sys.stdin.read())["files"][0]
flags, once = sys.argv[1], sys.argv[2] == "once"
got = "".join("1" if s["damaged"] else "0" for s in f["sections"])
if not re.fullmatch(flags, got):
    sys.exit("damaged flags %s, want %s" % (got, flags))
if len(f["warnings"]) != int(sys.argv[3]) or f["ok"] != (sys.argv[4] == "0"):
    sys.exit("warnings %s, ok %s" % (f["warnings"], f["ok"]))
for s in f["sections"]:
    ones = [e for e in f["fatalErrors"] if e["section"] == s["section"] and e["code"] == 1]
    if once and len(ones) != (1 if s["damaged"] else 0):
        sys.exit("section %d: %d reports of code 1" % (s["section"], len(ones)))' \
          "$flags" "$reports" "$warnings" "$want_rc" <<<"$out" && pass || fail "$kind: info --json: $out" ;;
      convert)
        # A PNG for every section with rows, none for the others.
        got=$(ls out 2>/dev/null | sed -n "s/^$kind-\([0-9]*\)\.png$/\1/p" | tr -d '\n')
        [ "$got" = "$written" ] && pass || fail "$kind: convert wrote sections '$got', want '$written'"
        if [ "$twin" = 1 ]; then
          msg=$("$GFT_CHECK" gif "twin-$f" "out/$kind") && pass || fail "$kind: $msg"
        fi ;;
      verify)
        word=ok
        [ "$want_rc" -ne 0 ] && word=failed
        grep -q "^$f: $word " <<<"$out" && pass || fail "$kind: verify: $out" ;;
    esac
  done
done

finish
