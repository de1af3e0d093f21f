# The Windows build of the command, run under wine, reports and writes what
# the Linux build of the same word size does (win32 against linux32, win64
# against linux64): the same info --json bytes, the same verify results,
# and PNGs with the same pixels and palettes, at most 10% larger than the
# Linux build's.
. "$(dirname "$0")/lib.sh"
: "${GFT_CHECK:?}"
WIN_BUILD=${1:?Windows build directory}
WIN_EXE=$WIN_BUILD/giffilter.exe

[ -f "$WIN_EXE" ] || { echo "skipped: no Windows build at $WIN_EXE (make build-win32 or build-win64 first)"; exit $SKIP; }
command -v wine >/dev/null || { echo "skipped: wine is not installed"; exit $SKIP; }
corpus_files
inputs=("${CORPUS[@]}")
if [ ${#inputs[@]} -eq 0 ] && find_im; then
  # Until the corpus exists, a few GIFs from an independent encoder.
  mkdir -p "$GFT_WORK.gen"
  "$IM" -size 37x23 gradient:red-blue -colors 16 "$GFT_WORK.gen/grad.gif"
  "$IM" -size 64x40 plasma:fractal -colors 200 -interlace GIF "$GFT_WORK.gen/plasma.gif"
  "$IM" -size 8x8 xc:red -size 9x3 xc:blue "$GFT_WORK.gen/two.gif"
  inputs=("$GFT_WORK.gen"/*.gif)
fi
if [ -n "${GFT_MAKE_FIXTURE:-}" ]; then
  # Damaged files, so that both builds also report the same damage.
  mkdir -p "$GFT_WORK.fix"
  for kind in cut-rows cut-interlaced end-code-mid end-code-last scan-cut bad-signature \
    code-size-1 code-size-11 code-size-11-cut stray-zero joined; do
    "$GFT_MAKE_FIXTURE" "$kind" "$GFT_WORK.fix/fixture-$kind.gif" &&
      inputs+=("$GFT_WORK.fix/fixture-$kind.gif")
  done
fi
[ ${#inputs[@]} -gt 0 ] || { echo "skipped: no GIFs to compare"; exit $SKIP; }

# A private prefix beside the work directory, kept between runs: the first
# start of wine takes a while. No display, so that a dialog wine would open
# fails the run instead of waiting, and no offer to install .NET or a
# browser engine into a new prefix.
export WINEDEBUG=-all
export WINEPREFIX=${GFT_WORK%/*}/wineprefix
export WINEDLLOVERRIDES=mscoree,mshtml=
unset DISPLAY WAYLAND_DISPLAY
fresh_work
mkdir in
cp "${inputs[@]}" in/
cd in
names=(*.gif)
first_name=${names[0]}

win() { wine "$WIN_EXE" "$@"; }

# The command needs no DLL that Windows does not have (zlib is linked in).
dlls=$({ x86_64-w64-mingw32-objdump -p "$WIN_EXE" || i686-w64-mingw32-objdump -p "$WIN_EXE"; } 2>/dev/null |
  sed -n 's/^\tDLL Name: //p' | tr '\n' ' ')
[ "$dlls" = "KERNEL32.dll msvcrt.dll " ] && pass || fail "giffilter.exe imports $dlls"

# The command's own diagnostics (wine may add lines of its own) must be
# the same: what a damaged file is reported as, too.
same_diagnostics() {
  if ! cmp -s <(grep '^giffilter: ' ../linux.err) <(grep '^giffilter: ' ../wine.err); then
    fail "$1: diagnostics differ"
    diff <(grep '^giffilter: ' ../linux.err) <(grep '^giffilter: ' ../wine.err) | head -20
  else
    pass
  fi
}

# -j 4: the Windows build's own threads give the same output too.
for cmd in "info --json" "verify" "-j 4 info --json" "-j 4 verify"; do
  # shellcheck disable=SC2086
  "$GIFFILTER" $cmd "${names[@]}" >"../linux.out" 2>"../linux.err"
  lrc=$?
  # shellcheck disable=SC2086
  win $cmd "${names[@]}" >"../wine.out" 2>"../wine.err"
  wrc=$?
  if [ "$lrc" -ne "$wrc" ]; then
    fail "$cmd: exit $lrc on Linux, $wrc under wine: $(head -5 ../wine.err)"
  elif ! cmp -s ../linux.out ../wine.out; then
    fail "$cmd: outputs differ"
    diff <(tr ',' '\n' <../linux.out) <(tr ',' '\n' <../wine.out) | head -20
  else
    pass
  fi
  same_diagnostics "$cmd"
done

"$GIFFILTER" convert "${names[@]}" -o ../L >/dev/null 2>../linux.err
lrc=$?
win convert "${names[@]}" -o ../W >/dev/null 2>../wine.err
wrc=$?
[ "$lrc" -eq "$wrc" ] && pass || fail "convert: exit $lrc on Linux, $wrc under wine"
# Both name their own output directory in what they write, the Windows
# build with backslashes.
sed -i 's#\.\./L/#..\\W\\#g' ../linux.err
same_diagnostics convert
cd ..
if [ "$(ls L)" != "$(ls W)" ]; then
  fail "convert wrote different files: $(diff <(ls L) <(ls W) | head)"
fi
for png in L/*.png; do
  [ -e "$png" ] || continue
  w=W/${png#L/}
  [ -f "$w" ] || continue
  msg=$("$GFT_CHECK" png "$png" "$w") && pass || fail "$msg"
  lsize=$(stat -c %s "$png")
  wsize=$(stat -c %s "$w")
  [ $((wsize * 10)) -le $((lsize * 11)) ] && pass ||
    fail "$w: $wsize bytes, more than 10% over the Linux build's $lsize"
done

# The Windows build prints the paths it makes with backslashes.
(cd in && win convert "$first_name" -o out/sub >../wine.out 2>../wine.err)
first_png=$(tr -d '\r' <wine.out | head -1)
[[ "$first_png" =~ ^out\\sub\\${first_name%.gif}-0*1\.png$ ]] && pass ||
  fail "convert -o out/sub under wine printed '$(cat wine.out)'"

# Wildcards are expanded as a Windows user expects: by the command, since
# the Windows shells leave them alone; quoted, or matching nothing, a
# pattern stays a name.
(cd in && win info '*.gif' >../wine.out 2>../wine.err)
got=$(grep -c '^\* ' wine.out)
[ "$got" -eq "${#names[@]}" ] && pass || fail "info *.gif under wine described $got of ${#names[@]} files: $(head -3 wine.err)"
(cd in && win info 'nothing*.gif' >../wine.out 2>../wine.err)
grep -q '^giffilter: nothing\*\.gif: cannot open' wine.err && pass ||
  fail "info nothing*.gif under wine: $(cat wine.err)"

# File names in any language: French, Japanese and an emoji, in a folder of
# such a name too. The Windows build takes its arguments, opens, makes and
# prints the names in UTF-8 (its manifest's code page), as the Linux build
# does: the same info, info --json (the names' own characters), verify and
# convert, whose PNGs bear the names.
mkdir -p names
for n in été 日本 😀; do cp "in/$first_name" "names/$n.gif"; done
unicode=(été.gif 日本.gif 😀.gif)
for cmd in "info" "info --json" "verify"; do
  # shellcheck disable=SC2086
  (cd names && "$GIFFILTER" $cmd "${unicode[@]}" >../linux.out 2>../linux.err)
  # shellcheck disable=SC2086
  (cd names && win $cmd "${unicode[@]}" >../wine.out 2>../wine.err)
  cmp -s linux.out wine.out && [ -s wine.out ] && pass ||
    fail "$cmd on names outside ASCII: $(diff linux.out wine.out | head -5) $(head -3 wine.err)"
done
grep -q '"file":"été.gif".*"file":"日本.gif".*"file":"😀.gif"' wine.out ||
  grep -q '"file":"été.gif"' <(cd names && win info --json été.gif) && pass ||
  fail "info --json under wine does not hold the names' characters"
(cd names && win convert "${unicode[@]}" -o 'sortie é/出力' >../wine.out 2>../wine.err)
wrc=$?
[ "$wrc" -eq 0 ] && pass || fail "convert -o on names outside ASCII: exit $wrc: $(head -3 wine.err)"
for n in été 日本 😀; do
  png=$(cd "names/sortie é/出力" 2>/dev/null && ls "$n"-*1.png 2>/dev/null | head -1)
  [ -n "$png" ] && grep -qxF "sortie é\\出力\\$png" <(tr -d '\r' <wine.out) && pass ||
    fail "convert wrote and printed no PNG of $n.gif in 'sortie é/出力': $(head -3 wine.out)"
done

# Standard input and a pipe, as the Linux build reads them.
first=$first_name
(cd in && cat "$first" | win info --json - >../wine.out 2>../wine.err)
(cd in && cat "$first" | "$GIFFILTER" info --json - >../linux.out 2>../linux.err)
cmp -s linux.out wine.out && pass || fail "info --json - differs: $(head -c 300 wine.out) $(head -3 wine.err)"
# Redirected from a file, standard input is no pipe: no pipe limit holds it.
(cd in && win --pipe-limit 16 info --json - <"$first" >../wine.out 2>../wine.err)
cmp -s linux.out wine.out && pass || fail "info --json - < FILE differs: $(head -c 300 wine.out) $(head -3 wine.err)"

finish
