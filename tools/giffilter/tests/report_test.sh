# Every OutFatalError report belongs to the call in progress: reports during
# VwStreamSection or while VwStreamRead hands out a section's rows say that
# the section's image data ends early; reports at the open, or after an
# image's last row and before its break (the search for the next image), do
# not. A stand-in library delivers the scripted reports, so the attribution
# is shown apart from the real filter. Every command must say the same.
. "$(dirname "$0")/lib.sh"
FAKE=${1:?fake library}
fresh_work
# The stand-in ignores the file's contents past its first byte.
printf ',0123456789012345678901234567890123456789' >in.gif

# sections | reports (see fake_filter.c) | stderr lines, '^' between them |
# damaged flag of each section (1/0)
cases=(
  "1|||0"
  "2|||00"
  # The stand-in's input has no GIF signature: that is what a report at
  # the open then says.
  "1|open|not a GIF file|"
  "2|start:2|image data ends early: section 2 (4x3, 3 rows, reported at section start)|01"
  "2|before:1:1|image data ends early: section 1 (4x3, 3 rows, reported at row 1)|10"
  "2|after:1:1|image data ends early: section 1 (4x3, 3 rows, reported at row 2)|10"
  "2|before:1:2|image data ends early: section 1 (4x3, 3 rows, reported at row 2)|10"
  # After the last row's OutScanLine, before its break: the search's.
  "2|after:1:2|bad data after section 1: fatal error 1 in the blocks that follow its image data (all 3 rows came)|00"
  "2|after:2:2|bad data after section 2: fatal error 1 in the blocks that follow its image data (all 3 rows came)|00"
  "1|after:1:2 after:1:2|bad data after section 1: fatal error 1 in the blocks that follow its image data (all 3 rows came; 2 fatal reports)|0"
  # The read-ahead's code 2 reports and the image's own one: one line.
  "2|2@start:1 2@start:1 before:1:0|image data ends early: section 1 (4x3, 3 rows, reported at section start, 3 reports)|10"
  "3|before:1:2 start:3|image data ends early: section 1 (4x3, 3 rows, reported at row 2)^image data ends early: section 3 (4x3, 3 rows, reported at section start)|101"
  # The search after a damaged image joins its line; after a sound one it
  # has its own.
  "2|before:1:2 after:1:2|image data ends early: section 1 (4x3, 3 rows, reported at row 2; 1 more report after its last row)|10"
  "2|after:1:2 before:2:0|image data ends early: section 2 (4x3, 3 rows, reported at row 0)^bad data after section 1: fatal error 1 in the blocks that follow its image data (all 3 rows came)|01"
)

for case in "${cases[@]}"; do
  IFS='|' read -r sections reports want flags <<<"$case"
  label="$sections section(s), reports '$reports'"
  want_rc=0
  [ -n "$want" ] && want_rc=1
  want_lines=
  [ -n "$want" ] && want_lines=$(tr '^' '\n' <<<"$want")
  export GFT_FAKE_SECTIONS=$sections GFT_FAKE_FATALS=$reports
  for cmd in info "info --json" convert verify; do
    rm -rf out
    extra=()
    [ "$cmd" = convert ] && extra=(-o out)
    # shellcheck disable=SC2086
    run --library "$FAKE" $cmd in.gif "${extra[@]}"
    # convert adds what it did with the rows to each line.
    got_lines=$(sed -e 's/^giffilter: in\.gif: //' -e 's/; PNGs hold the rows received$//' <<<"$err")
    if [ "$rc" -ne "$want_rc" ] || [ "$got_lines" != "$want_lines" ]; then
      fail "$label: $cmd: exit $rc, stderr:
$err
want exit $want_rc and:
$want_lines"
      continue
    fi
    pass
    # Every section is still described, converted, checked.
    n=${#flags}
    case $cmd in
      info)
        for ((k = 1; k <= n; k++)); do
          grep -q "^  + section #$k 4x3" <<<"$out" || fail "$label: info lacks section $k: $out"
        done
        marked=$(grep -c "rows 3 (image data ends early)" <<<"$out")
        want_marked=$(tr -cd 1 <<<"$flags" | wc -c)
        [ "$marked" -eq "$want_marked" ] && pass ||
          fail "$label: info marks $marked sections damaged, want $want_marked: $out" ;;
      "info --json")
        if command -v python3 >/dev/null; then
          python3 -c '
import json, sys
f = json.loads(sys.stdin.read())["files"][0]
got = "".join("1" if s["damaged"] else "0" for s in f["sections"])
sys.exit(0 if got == sys.argv[1] and f["ok"] == (sys.argv[2] == "0") else 1)' \
            "$flags" "$want_rc" <<<"$out" && pass || fail "$label: info --json: $out"
        fi ;;
      convert)
        for ((k = 1; k <= n; k++)); do
          [ -f "out/in-$k.png" ] || fail "$label: convert did not write in-$k.png"
        done
        [ ! -e "out/in-$((n + 1)).png" ] && pass || fail "$label: convert wrote too much" ;;
      verify)
        word=ok
        [ "$want_rc" -ne 0 ] && word=failed
        grep -q "^in.gif: $word ($n section" <<<"$out" && pass || fail "$label: verify: $out" ;;
    esac
  done
done

finish
