# Command-line conventions of giffilter: usage errors and help, per-file
# failures that do not stop the other files, inputs that cannot seek, the
# order of output and diagnostics, and where and how convert writes.
. "$(dirname "$0")/lib.sh"
: "${GFT_CHECK:?}"

find_im || { echo "ImageMagick is not installed: cannot make test GIFs"; exit $SKIP; }
fresh_work

# Inputs: two good GIFs (one of two frames), and the bad kinds of input.
"$IM" -size 21x13 gradient:red-blue -colors 16 good.gif
"$IM" -size 8x8 xc:red -size 8x8 xc:blue two.gif
cp good.gif my.pic.gif
mkdir -p d1 d2 adir
cp good.gif d1/same.gif
cp two.gif d2/same.gif
echo "plain text, not an image" >notgif.txt
: >empty.gif
head -c 60 two.gif >cut.gif
# The signature, then the file ends within the logical screen; and one that
# ends within its global colour table (16 colours, 48 bytes from offset 13).
head -c 8 good.gif >short.gif
head -c 20 good.gif >short-table.gif

# ---- usage errors: exit 2, a message on stderr, nothing on stdout ----------
# args | message on stderr
usage_cases=(
  "|no command given"
  "frobnicate good.gif|unknown command 'frobnicate'"
  "info|info: no input files"
  "convert -o outdir|convert: no input files"
  "convert --bogus good.gif|unknown option '--bogus' for convert"
  "info --force good.gif|unknown option '--force' for info"
  "verify --json good.gif|unknown option '--json' for verify"
  "convert good.gif -o|--output: 1 required DIR missing"
  "verify --max-restores many good.gif|--max-restores: needs a count, not 'many'"
  "verify --max-restores -1 good.gif|--max-restores: needs a count, not '-1'"
  "convert --section 2,x good.gif|--section: needs a count, not 'x'"
  "info -j many good.gif|--jobs: needs a count, not 'many'"
  "info -j 0 good.gif|--jobs: needs a count of at least 1, not '0'"
  "info --jobs=00 good.gif|--jobs: needs a count of at least 1, not '00'"
  "info good.gif --library|--library: 1 required PATH missing"
  "info --pipe-limit 5X -|--pipe-limit: needs a size such as 4096, 64K, 512M or 1G, not '5X'"
  "info --pipe-limit 4G -|--pipe-limit: needs a size from 1 byte to less than 4 GiB, not '4G'"
  "--bogus info good.gif|unknown option '--bogus'"
)
for case in "${usage_cases[@]}"; do
  args=${case%%|*}
  want=${case#*|}
  # shellcheck disable=SC2086
  run $args
  if [ "$rc" -ne 2 ] || [ -n "$out" ] || [[ "$err" != *"giffilter: $want"* ]]; then
    fail "'$args': exit $rc, stdout '$out', stderr '$err'; want exit 2 and '$want'"
  else
    pass
  fi
done

# ---- help and version: stdout, exit 0 ---------------------------------------
# Every command's help lists every option it takes.
# args | options the help must list
help_cases=(
  "--help|--library -j,--jobs -q,--quiet -v,--verbose --version convert info verify"
  "-h|--library -j,--jobs -q,--quiet -v,--verbose --version convert info verify"
  "convert --help|-o,--output -f,--force --section"
  "--help|--pipe-limit"
  "info --help|--json"
  "verify --help|--max-restores"
  "--help-all|-o,--output -f,--force --section --json --max-restores -j,--jobs"
)
for case in "${help_cases[@]}"; do
  args=${case%%|*}
  # shellcheck disable=SC2086
  run $args
  if [ "$rc" -ne 0 ] || ! grep -q "^Usage: giffilter" <<<"$out" || [ -n "$err" ]; then
    fail "'$args': exit $rc, stdout '$out', stderr '$err'"
    continue
  fi
  for opt in ${case#*|}; do
    grep -qE "^ +$opt( |$)" <<<"$out" && pass || fail "'$args' does not list $opt: $out"
  done
done
run --version
[ "$rc" -eq 0 ] && grep -q "^giffilter [0-9]" <<<"$out" && [ -z "$err" ] && pass ||
  fail "--version: exit $rc, stdout '$out', stderr '$err'"
# convert's help says what a PNG holds and what it lacks.
run convert --help
for words in "oFFs chunk" "Transparency, frame delays" "are not in the PNGs"; do
  grep -q "$words" <<<"$(tr '\n' ' ' <<<"$out" | tr -s ' ')" && pass ||
    fail "convert --help does not say '$words': $out"
done

run --library "$GFT_WORK/nonexistent.so" info good.gif
[ "$rc" -eq 1 ] && [[ "$err" == *"cannot load library"* ]] && pass ||
  fail "--library to a missing file: exit $rc, '$err'"

# ---- bad inputs: one line each, exit 1, the good files still done --------
# file | words of its message
bad_cases=(
  "missing.gif|cannot open: No such file or directory"
  "adir|is a directory"
  "notgif.txt|not a GIF file"
  "empty.gif|file is empty"
  "short.gif|file ends within its header (8 of 13 bytes)"
  "short-table.gif|file ends within its global colour table (7 of 48 bytes)"
  # Every row of the cut image arrives; the line says where the data failed.
  "cut.gif|image data ends early: section 1 (8x8, 8 rows, reported at row [0-9]*)"
)
# Root reads every file whatever its mode, so only others can test this.
if [ "$(id -u)" -ne 0 ]; then
  cp good.gif locked.gif && chmod 000 locked.gif
  bad_cases+=("locked.gif|cannot open: Permission denied")
fi
bad_files=()
bad_pattern=
for case in "${bad_cases[@]}"; do
  bad_files+=("${case%%|*}")
  bad_pattern+="${bad_pattern:+\\|}${case%%|*}"
done

for cmd in info "info --json" convert verify; do
  rm -rf out && mkdir out
  extra=()
  [ "$cmd" = convert ] && extra=(-o out)
  # shellcheck disable=SC2086
  run $cmd good.gif "${bad_files[@]}" two.gif "${extra[@]}"
  [ "$rc" -eq 1 ] && pass || fail "$cmd with bad files: exit $rc, want 1"
  for case in "${bad_cases[@]}"; do
    f=${case%%|*}
    want=${case#*|}
    lines=$(grep -c "^giffilter: $f: " <<<"$err")
    if [ "$lines" -ne 1 ] || ! grep -q "^giffilter: $f: .*$want" <<<"$err"; then
      fail "$cmd: $f: want one line with '$want', stderr was: $err"
    else
      pass
    fi
  done
  # Nothing on stderr but those lines.
  others=$(grep -vc "^giffilter: \($bad_pattern\): " <<<"$err")
  [ "$others" -eq 0 ] && pass || fail "$cmd: unexpected stderr: $err"
  case $cmd in
    info)
      grep -q "^\* good.gif 1 section$" <<<"$out" && grep -q "^\* two.gif 2 sections$" <<<"$out" &&
        pass || fail "info did not describe the good files: $out" ;;
    "info --json")
      # Files the filter could not take say so: "opened" is false and
      # "error" holds the reason.
      python3 -c '
import json, sys
doc = json.loads(sys.stdin.read())
files = {f["file"]: f for f in doc["files"]}
ok = {name: f["ok"] for name, f in files.items()}
want = {"good.gif": True, "two.gif": True}
want.update((name, False) for name in sys.argv[1:])
if ok != want:
    sys.exit("ok flags %s" % ok)
for name, reason in (("notgif.txt", "not a GIF file"), ("empty.gif", "file is empty")):
    if files[name]["opened"] or files[name]["error"] != reason:
        sys.exit("%s: %s" % (name, files[name]))
if not files["good.gif"]["opened"]:
    sys.exit("good.gif not opened")' "${bad_files[@]}" <<<"$out" && pass ||
        fail "info --json: $out" ;;
    convert)
      [ -f out/good-1.png ] && [ -f out/two-1.png ] && [ -f out/two-2.png ] &&
        pass || fail "convert skipped good files: $(ls out)" ;;
    verify)
      grep -q "^good.gif: ok " <<<"$out" && grep -q "^two.gif: ok " <<<"$out" &&
        pass || fail "verify: $out" ;;
  esac
done

# A cut file is described as far as it goes: its first section is there,
# marked as ending early.
run info cut.gif
grep -q "+ section #1 8x8" <<<"$out" &&
  grep -q "rows 8 (image data ends early)" <<<"$out" && pass ||
  fail "info on a cut file: $out"

# A name that is not UTF-8 still gives a readable JSON document.
bad_name=$'bad\xffname.gif'
cp good.gif "$bad_name"
run info --json "$bad_name"
python3 -c '
import json, sys
doc = json.loads(sys.stdin.buffer.read().decode("utf-8"))
sys.exit(0 if doc["files"][0]["ok"] else 1)' <<<"$out" && pass ||
  fail "info --json with a name that is not UTF-8: $(od -c <<<"$out" | head -3)"

# ---- output and diagnostics in one stream keep their order -----------------
for cmd in info verify convert; do
  rm -rf out
  extra=()
  [ "$cmd" = convert ] && extra=(-o out)
  "$GIFFILTER" $cmd good.gif missing.gif two.gif "${extra[@]}" >mixed 2>&1
  order=$(grep -n "good\|missing\|two" mixed | sed -n 's/^\([0-9]*\):.*\(good\|missing\|two\).*/\2/p' | uniq | tr '\n' ' ')
  [ "$order" = "good missing two " ] && pass || fail "$cmd: lines out of order: $(cat mixed)"
done

# ---- inputs that cannot seek: read into memory first ------------------------
"$GIFFILTER" info --json two.gif >file.json
"$GIFFILTER" convert two.gif -o from-file >/dev/null
mkfifo fifo.gif
# how the bytes come | the name the command is given
pipe_cases=(
  "pipe|-"
  "pipe|/dev/stdin"
  "fifo|fifo.gif"
)
for case in "${pipe_cases[@]}"; do
  how=${case%%|*}
  name=${case#*|}
  for cmd in "info --json" verify convert; do
    rm -rf from-pipe
    extra=()
    [ "$cmd" = convert ] && extra=(-o from-pipe)
    if [ "$how" = pipe ]; then
      # shellcheck disable=SC2086
      cat two.gif | "$GIFFILTER" $cmd "$name" "${extra[@]}" >.out 2>.err
    else
      cat two.gif >fifo.gif &
      # shellcheck disable=SC2086
      "$GIFFILTER" $cmd "$name" "${extra[@]}" >.out 2>.err
      wait
    fi
    rc=$?
    if [ "$rc" -ne 0 ] || [ -s .err ]; then
      fail "$how as $name: $cmd: exit $rc: $(cat .err)"
      continue
    fi
    case $cmd in
      "info --json")
        # The same document as for the file, but for the name.
        cmp -s <(sed "s#\"file\":\"[^\"]*\"#\"file\":\"two.gif\"#" .out) file.json && pass ||
          fail "$how as $name: info --json differs: $(cat .out)" ;;
      verify)
        grep -q "^$name: ok (2 sections" .out && pass || fail "$how as $name: verify: $(cat .out)" ;;
      convert)
        base=$(basename "$name" .gif)
        [ "$base" = - ] && base=stdin
        cmp -s from-pipe/"$base"-1.png from-file/two-1.png &&
          cmp -s from-pipe/"$base"-2.png from-file/two-2.png && pass ||
          fail "$how as $name: convert wrote $(ls from-pipe)" ;;
    esac
  done
done

# ---- info: labelled fields, checked against ImageMagick's reading ----------
"$IM" -size 8x8 xc:red \( -size 9x3 xc:blue -set page +2+5 \) -set dispose none placed.gif
"$IM" -size 20x10 gradient:red-blue -colors 16 -interlace GIF interlaced.gif
for f in placed.gif interlaced.gif; do
  run info "$f"
  [ "$rc" -eq 0 ] || fail "info $f: exit $rc: $err"
  got=$(sed -n 's/^    width \([0-9]*\), height \([0-9]*\), left \([0-9]*\), top \([0-9]*\), interlaced \(yes\|no\)$/\1 \2 \3 \4 \5/p' <<<"$out")
  want=$(identify -format "%w %h %X %Y %[interlace]\n" "$f" | sed -e 's/+//g' -e 's/ None$/ no/' -e 's/ GIF$/ yes/')
  [ "$got" = "$want" ] && pass || fail "info $f: fields '$got', ImageMagick reads '$want': $out"
  grep -qE "^    colours [0-9]+ \((global|local)\), kind 8 \(palette\), bits [148]$" <<<"$out" && pass ||
    fail "info $f: no colours line: $out"
  w=$(identify -format "%W %H\n" "$f" | head -1 | tr ' ' x)
  grep -q "^  screen $w, version 89a, global colours" <<<"$out" && pass || fail "info $f: screen: $out"
  # The raw header only with -v.
  ! grep -q "^    header " <<<"$out" && pass || fail "info $f: raw header without -v"
  # Each raw field under its own name.
  run -v info "$f"
  grep -qE "^    header headerSize 40, kind 8, width [0-9]+, height [0-9]+, widthAgain [0-9]+, oneA 1, outBits [148], oneB 1, zeroA 0, zeroB 0$" <<<"$out" &&
    pass || fail "info -v $f: $out"
done

# ---- convert: names, and nothing overwritten without --force ---------------
rm -rf out
run convert my.pic.gif two.gif -o out
[ "$rc" -eq 0 ] && [ -f out/my.pic-1.png ] && [ -f out/two-1.png ] && [ -f out/two-2.png ] &&
  [ ! -e out/two-3.png ] && pass || fail "convert names: exit $rc, $(ls out)"
[ "$out" = "$(printf 'out/my.pic-1.png\nout/two-1.png\nout/two-2.png')" ] && pass ||
  fail "convert should list what it wrote: $out"
# -q: nothing on stdout.
rm -rf out
run -q convert two.gif -o out
[ "$rc" -eq 0 ] && [ -z "$out" ] && [ -f out/two-2.png ] && pass || fail "convert -q: exit $rc, '$out'"
# verify -q: only the files that failed.
run verify -q two.gif notgif.txt
[ "$rc" -eq 1 ] && [[ "$out" == "notgif.txt: failed "* ]] && [ "$(grep -c . <<<"$out")" -eq 1 ] &&
  [[ "$err" == *"notgif.txt: not a GIF file"* ]] && pass ||
  fail "verify -q: exit $rc, '$out', '$err'"

# An existing second target refuses the whole file: the first is not
# written either, and the existing one is kept byte for byte.
rm -f out/two-1.png
echo keep >out/two-2.png
run convert two.gif -o out
[ "$rc" -eq 1 ] && [[ "$err" == *"out/two-2.png exists"* ]] && [ ! -e out/two-1.png ] &&
  [ "$(cat out/two-2.png)" = keep ] && pass ||
  fail "convert over an existing file: exit $rc, '$err', $(ls out)"
run convert --force two.gif -o out
[ "$rc" -eq 0 ] && [ -f out/two-1.png ] && head -c 4 out/two-2.png | grep -q PNG &&
  pass || fail "convert --force: exit $rc, '$err'"

# Two inputs of the same name would write the same PNGs: the later one is
# refused, --force or not, and the first one's PNGs stay.
for force in "" --force; do
  rm -rf out
  run convert $force d1/same.gif d2/same.gif -o out
  if [ "$rc" -eq 1 ] && [ "$(grep -c . <<<"$err")" -eq 1 ] &&
    [[ "$err" == "giffilter: d2/same.gif: "*"d1/same.gif"* ]] && [ ! -e out/same-2.png ] &&
    "$GFT_CHECK" gif d1/same.gif out/same >/dev/null; then
    pass
  else
    fail "same names $force: exit $rc, '$err', $(ls out)"
  fi
done

# Numbers are padded to the digits of the section count; --section picks.
"$IM" $(for i in $(seq 12); do echo "-size 4x4 xc:gray$((i * 8))"; done) twelve.gif
rm -rf out
run convert twelve.gif -o out
want=$(for i in $(seq -w 1 12); do echo "twelve-$i.png"; done)
[ "$rc" -eq 0 ] && [ "$(ls out)" = "$want" ] && pass || fail "padded names: $(ls out)"
"$GFT_CHECK" gif twelve.gif out/twelve >/dev/null && pass || fail "padded PNGs differ from giflib's decode"
rm -rf out
run convert --section 11,2 twelve.gif --section 2 -o out
[ "$rc" -eq 0 ] && [ "$(ls out | tr '\n' ' ')" = "twelve-02.png twelve-11.png " ] && pass ||
  fail "--section 11,2: exit $rc, $(ls out), $err"
run convert --section 13 twelve.gif -o out
[ "$rc" -eq 1 ] && [[ "$err" == *"section 13 does not exist (the file has 12 sections)"* ]] && pass ||
  fail "--section 13: exit $rc, $err"

# The output folder is made with its parents; a file in its way is named.
run convert good.gif -o nest/ed/dir
[ "$rc" -eq 0 ] && [ -f nest/ed/dir/good-1.png ] && pass || fail "-o nest/ed/dir: exit $rc, $err"
: >afile
for dir in afile afile/sub; do
  run convert good.gif -o "$dir"
  [ "$rc" -eq 1 ] && [ "$err" = "giffilter: afile: is not a directory" ] && pass ||
    fail "-o $dir: exit $rc, '$err'"
done

# The default output directory is the current one.
mkdir -p cwd && (cd cwd && "$GIFFILTER" convert ../good.gif >/dev/null 2>&1)
[ -f cwd/good-1.png ] && pass || fail "convert without -o wrote elsewhere"

# ---- a write that fails leaves what was there -------------------------------
# Noise compresses badly: its PNG is far larger than the 8 KiB the write
# may take.
"$IM" -size 300x300 xc: +noise Random -colors 256 noise.gif
rm -rf out
run convert noise.gif -o out
cp out/noise-1.png kept.png
for force in --force ""; do
  [ -z "$force" ] && rm out/noise-1.png
  # The file size limit makes the write fail with EFBIG; its signal is
  # ignored so that the write reports the error instead.
  (trap '' XFSZ; ulimit -f 8; "$GIFFILTER" convert $force noise.gif -o out >.out 2>.err)
  rc=$?
  err=$(cat .err)
  [ "$rc" -eq 1 ] && [ "$err" = "giffilter: out/noise-1.png: cannot write: File too large" ] && pass ||
    fail "failed write $force: exit $rc, '$err'"
  if [ -n "$force" ]; then
    cmp -s out/noise-1.png kept.png && pass || fail "failed write --force replaced the PNG"
  else
    [ ! -e out/noise-1.png ] && pass || fail "failed write left a partial PNG"
  fi
  [ -z "$(ls -A out | grep -v '^noise-1.png$')" ] && pass || fail "failed write left $(ls -A out)"
done

# ---- inputs that cannot seek: only what is needed is read --------------------
# Not a GIF: refused on its first three bytes, whatever follows (an endless
# stream included), from a pipe and from a device.
# how | name | the one line on stderr
stream_cases=(
  "yes|-|-: not a GIF file"
  "zeros|-|-: not a GIF file"
  "none|/dev/zero|/dev/zero: not a GIF file"
  # A GIF followed by more than the limit: the limit is named.
  "overlong|-|-: more than 64 KiB from a pipe or device, the most the command keeps in memory (--pipe-limit)"
)
for case in "${stream_cases[@]}"; do
  IFS='|' read -r how name want <<<"$case"
  case $how in
    yes) yes | timeout 60 "$GIFFILTER" info "$name" >.out 2>.err ;;
    zeros) head -c 3000000 /dev/zero | timeout 60 "$GIFFILTER" info "$name" >.out 2>.err ;;
    none) timeout 60 "$GIFFILTER" info "$name" >.out 2>.err ;;
    overlong) { cat good.gif; head -c 100000 /dev/zero; } |
      timeout 60 "$GIFFILTER" --pipe-limit 64K info "$name" >.out 2>.err ;;
  esac
  rc=$?
  [ "$rc" -eq 1 ] && [ "$(cat .err)" = "giffilter: $want" ] && pass ||
    fail "$how as $name: exit $rc, stderr '$(head -c 300 .err)', want exit 1 and '$want'"
done
# Within the limit a pipe reads as the file does.
cat two.gif | "$GIFFILTER" --pipe-limit "$(stat -c %s two.gif)" info --json - >.out 2>.err
cmp -s <(sed 's#"file":"-"#"file":"two.gif"#' .out) file.json && pass ||
  fail "a pipe of exactly the limit: $(cat .err)"
# Standard input redirected from a regular file is that file, not a pipe:
# no limit holds it, also with two "-" read at once, and every command
# reads it as it reads the file by name.
for cmd in "info --json" "verify" "convert -o from-redirect"; do
  rm -rf from-redirect
  # shellcheck disable=SC2086
  "$GIFFILTER" --pipe-limit 16 -j 2 $cmd - - <two.gif >.out 2>.err
  rc=$?
  case $cmd in
    info*) sed 's#"file":"-"#"file":"two.gif"#g' .out >.got
      "$GIFFILTER" info --json two.gif two.gif >.want ;;
    verify) sed 's#^-: #two.gif: #' .out >.got
      "$GIFFILTER" verify two.gif two.gif >.want ;;
    convert*) ls from-redirect >.got; printf 'stdin-1.png\nstdin-2.png\n' >.want ;;
  esac
  if [ "$cmd" = "convert -o from-redirect" ]; then
    # The second "-" has the first one's name: refused, as two files of one
    # name are.
    [ "$rc" -eq 1 ] && cmp -s .got .want && pass ||
      fail "convert - - < two.gif: exit $rc, wrote $(tr '\n' ' ' <.got): $(cat .err)"
  else
    [ "$rc" -eq 0 ] && [ ! -s .err ] && cmp -s .got .want && pass ||
      fail "$cmd - - < two.gif: exit $rc: $(head -c 300 .err) $(head -c 300 .out)"
  fi
done

# ---- no image, and bytes the filter did not read: a warning, exit 0 --------
# 13 bytes of header without a colour table, then a comment of 5 bytes and
# a stray zero at offset 18; or the trailer at 13 and one byte after it.
printf 'GIF89a\001\000\001\000\000\000\000!\376\001x\000\000' >noimage-stray.gif
printf 'GIF89a\001\000\001\000\000\000\000;X' >noimage-after.gif
noimage_cases=(
  "noimage-stray.gif|no image, and 1 byte from offset 18 not read: byte 0x00 there starts no block"
  "noimage-after.gif|no image, and 1 byte from offset 14 not read: it follows the trailer"
)
for case in "${noimage_cases[@]}"; do
  f=${case%%|*}
  want=${case#*|}
  run info "$f"
  [ "$rc" -eq 0 ] && [ "$err" = "giffilter: $f: warning: $want" ] && grep -q "^  no image$" <<<"$out" &&
    pass || fail "info $f: exit $rc, '$err', want exit 0 and the warning '$want'"
done

# ---- convert: an input that is not there is not a name clash ----------------
for order in "d1/same.gif missing/same.gif" "missing/same.gif d1/same.gif"; do
  rm -rf out
  # shellcheck disable=SC2086
  run convert $order -o out
  [ "$rc" -eq 1 ] && [ "$err" = "giffilter: missing/same.gif: cannot open: No such file or directory" ] &&
    [ -f out/same-1.png ] && pass || fail "convert $order: exit $rc, '$err', $(ls out 2>&1)"
done

# ---- convert: no output folder when nothing is written -----------------------
# args (the output folder is new-out)
nothing_cases=(
  "missing.gif"
  "notgif.txt empty.gif"
  "--section 5 good.gif"
)
for args in "${nothing_cases[@]}"; do
  rm -rf new-out
  # shellcheck disable=SC2086
  run convert $args -o new-out/sub
  [ "$rc" -eq 1 ] && [ ! -e new-out ] && pass || fail "convert $args: exit $rc, made $(ls -R new-out 2>&1)"
done

# ---- convert: each PNG has its image's place in an oFFs chunk ---------------
# ImageMagick reads the chunk as the PNG's page offset.
rm -rf out
run convert placed.gif -o out
want=$(identify -format "%X %Y\n" placed.gif)
got=$(for f in out/placed-1.png out/placed-2.png; do identify -format "%X %Y\n" "$f"; done)
[ "$rc" -eq 0 ] && [ "$got" = "$want" ] && [ "$want" = "$(printf '+0 +0\n+2 +5')" ] && pass ||
  fail "PNG offsets '$got', the GIF's '$want'"
grep -c oFFs out/placed-1.png >/dev/null && pass || fail "no oFFs chunk in out/placed-1.png"

# ---- convert: stopped by a signal ----------------------------------------------
# The command is stopped while a PNG is being written (its temporary file is
# there): it exits with 128 + the signal, leaves no temporary file, and every
# PNG it left is whole. Noise compresses slowly, so the write takes a while.
"$IM" -size 1500x1500 xc: +noise Random -colors 256 big.gif
for i in 1 2 3 4 5 6; do cp big.gif "big$i.gif"; done
# signal | exit status
signal_cases=("TERM|143" "INT|130" "HUP|129")
for case in "${signal_cases[@]}"; do
  sig=${case%%|*}
  want=${case#*|}
  rm -rf sig && mkdir sig
  # Job control on: a background job's SIGINT is not ignored then.
  set -m
  "$GIFFILTER" -j 2 convert big[1-6].gif -o sig >/dev/null 2>sig.err &
  pid=$!
  set +m
  # Watched until a temporary file is there or the command has ended (or
  # only waits to be reaped: state Z).
  seen=0
  while read -r _ _ state _ 2>/dev/null <"/proc/$pid/stat" && [ "$state" != Z ]; do
    if compgen -G "sig/.*.tmp" >/dev/null; then
      seen=1
      break
    fi
  done
  kill -"$sig" "$pid" 2>/dev/null
  wait "$pid"
  rc=$?
  if [ "$seen" -eq 0 ]; then
    fail "SIG$sig: no temporary file was seen before the command ended (exit $rc)"
    continue
  fi
  left=$(ls -A sig | grep -v '^big[1-6]-1\.png$')
  [ "$rc" -eq "$want" ] && [ -z "$left" ] && pass ||
    fail "SIG$sig: exit $rc (want $want), left '$left': $(cat sig.err)"
  for png in sig/*.png; do
    [ -e "$png" ] || continue
    "$GFT_CHECK" png "$png" "$png" >/dev/null && pass || fail "SIG$sig: $png is not whole"
  done
done

# ---- the command finds its library beside itself, from any directory ------
(cd / && "$GIFFILTER" info "$GFT_WORK/good.gif" >/dev/null 2>&1) && pass ||
  fail "the command did not find its library from another directory"

finish
