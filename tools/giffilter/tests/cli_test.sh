# Command-line conventions of giffilter: usage errors, per-file failures
# that do not stop the other files, and the overwrite rule of convert.
. "$(dirname "$0")/lib.sh"

find_im || { echo "ImageMagick is not installed: cannot make test GIFs"; exit $SKIP; }
fresh_work

# Inputs: two good GIFs (one of two frames), and the bad kinds of input.
"$IM" -size 21x13 gradient:red-blue -colors 16 good.gif
"$IM" -size 8x8 xc:red -size 8x8 xc:blue two.gif
cp good.gif my.pic.gif
mkdir -p d1 d2 adir
cp good.gif d1/same.gif
cp good.gif d2/same.gif
echo "plain text, not an image" >notgif.txt
: >empty.gif
head -c 60 two.gif >cut.gif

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
  "convert good.gif -o|option '-o' needs a directory"
  "verify --max-restores many good.gif|option '--max-restores' needs a count"
  "info good.gif --library|option '--library' needs a path"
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
for args in "--help" "-h" "info --help" "--version"; do
  # shellcheck disable=SC2086
  run $args
  case $args in
    --version) want="giffilter [0-9]" ;;
    *) want="Usage: giffilter" ;;
  esac
  if [ "$rc" -ne 0 ] || ! grep -q "^$want" <<<"$out" || [ -n "$err" ]; then
    fail "'$args': exit $rc, stdout '$out', stderr '$err'"
  else
    pass
  fi
done

run --library "$GFT_WORK/nonexistent.so" info good.gif
[ "$rc" -eq 1 ] && [[ "$err" == *"cannot load library"* ]] && pass ||
  fail "--library to a missing file: exit $rc, '$err'"

# ---- bad inputs: one line each, exit 1, the good files still done --------
# file | words of its message
bad_cases=(
  "missing.gif|cannot open"
  "adir|is a directory"
  "notgif.txt|fatal error 1 while opening"
  "empty.gif|fatal error 1 while opening"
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
      if command -v python3 >/dev/null; then
        python3 -c '
import json, sys
doc = json.loads(sys.stdin.read())
ok = {f["file"]: f["ok"] for f in doc["files"]}
want = {"good.gif": True, "two.gif": True}
want.update((name, False) for name in sys.argv[1:])
sys.exit(0 if ok == want else 1)' "${bad_files[@]}" <<<"$out" && pass || fail "info --json: $out"
      fi ;;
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

# ---- convert: names, and nothing overwritten without --force ---------------
rm -rf out
run convert my.pic.gif two.gif -o out
[ "$rc" -eq 0 ] && [ -f out/my.pic-1.png ] && [ -f out/two-1.png ] && [ -f out/two-2.png ] &&
  [ ! -e out/two-3.png ] && pass || fail "convert names: exit $rc, $(ls out)"
[ "$out" = "$(printf 'out/my.pic-1.png\nout/two-1.png\nout/two-2.png')" ] && pass ||
  fail "convert should list what it wrote: $out"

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

# Two inputs of the same name: the second would overwrite the first's PNG.
rm -rf out
run convert d1/same.gif d2/same.gif -o out
[ "$rc" -eq 1 ] && [ -f out/same-1.png ] && [ "$(grep -c exists <<<"$err")" -eq 1 ] &&
  [[ "$err" == "giffilter: d2/same.gif: "* ]] && pass ||
  fail "same names: exit $rc, '$err'"

# The default output directory is the current one.
mkdir -p cwd && (cd cwd && "$GIFFILTER" convert ../good.gif >/dev/null 2>&1)
[ -f cwd/good-1.png ] && pass || fail "convert without -o wrote elsewhere"

# ---- the command finds its library beside itself, from any directory ------
(cd / && "$GIFFILTER" info "$GFT_WORK/good.gif" >/dev/null 2>&1) && pass ||
  fail "the command did not find its library from another directory"

finish
