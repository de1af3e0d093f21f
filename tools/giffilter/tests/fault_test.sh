# A library that breaks the call protocol is reported, file by file, and
# never hangs the command: every loop of the host is bounded.
. "$(dirname "$0")/lib.sh"
FAKE=${1:?fake library}
fresh_work
# The stand-in ignores the file's contents past its first byte.
printf ',0123456789012345678901234567890123456789' >input.gif

# fault | command | words of the message (empty: must succeed)
cases=(
  "|info|"
  "|verify|"
  "fileinfo-overrun|info|VwStreamOpen wrote past the 12-byte FileInfo"
  "file-loop|info|more file calls than the file can need"
  "no-break|info|VwStreamRead returned without a break"
  "rows-forever|info|break 8 after the image's last row"
  "rows-forever|verify|break 8 after the image's last row"
  "sections-forever|info|more sections than the file can hold"
  "palette-flood|info|more than 256 palette entries"
  "bad-user|info|user values never set"
  "savedata-overrun|verify|VwGetData wrote past the 12-byte SaveData"
  "piecewise-drift|verify|piecewise read: section 1 row 1 differs"
  "bad-restore|verify|return to section 1 row 0: section 1 row 0 differs"
  "table-overrun|info|wrote past the end of the routine table"
  "missing-entry|info|routine table entry 14 is empty"
)
for case in "${cases[@]}"; do
  IFS='|' read -r fault cmd want <<<"$case"
  GFT_FAKE_FAULT=$fault timeout 120 "$GIFFILTER" --library "$FAKE" "$cmd" input.gif \
    >.out 2>.err
  rc=$?
  err=$(cat .err)
  if [ "$rc" -eq 124 ]; then
    fail "$fault/$cmd: the command hung"
  elif [ -z "$want" ]; then
    [ "$rc" -eq 0 ] && pass || fail "$fault/$cmd: exit $rc: $err"
  elif [ "$rc" -ne 1 ] || [[ "$err" != *"$want"* ]]; then
    fail "$fault/$cmd: exit $rc, stderr '$err'; want exit 1 and '$want'"
  else
    pass
  fi
done

finish
