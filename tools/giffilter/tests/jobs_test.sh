# Many files at once: -j 8 reads 8 different files on 8 threads, each with
# its own filter instance, and must print, report and write exactly what
# -j 1 does for the same files, in the order of the arguments. The
# ThreadSanitizer build runs this test too (see the Makefile's test
# target); any report of it fails the test.
. "$(dirname "$0")/lib.sh"
: "${GFT_MAKE_FIXTURE:?}"
fresh_work

# Eight files that differ in kind and size: large enough that the threads
# decode at the same time, some of them damaged, so that the diagnostics
# of several threads interleave too.
gifs=()
for kind in clean cut-rows cut-interlaced end-code-last too-wide; do
  "$GFT_MAKE_FIXTURE" "$kind" "$kind.gif" || fail "fixture $kind"
  gifs+=("$kind.gif")
done
if find_im; then
  "$IM" -size 640x480 plasma:fractal -colors 256 big.gif
  "$IM" -size 500x300 plasma:fractal -colors 64 -interlace GIF interlaced.gif
  "$IM" -size 300x200 gradient:red-blue -colors 16 \( -size 200x100 xc:green \) frames.gif
  gifs+=(big.gif interlaced.gif frames.gif)
else
  for kind in cut-last-row end-code-mid scan-cut; do
    "$GFT_MAKE_FIXTURE" "$kind" "$kind.gif" || fail "fixture $kind"
    gifs+=("$kind.gif")
  done
fi
[ ${#gifs[@]} -eq 8 ] || fail "${#gifs[@]} test files instead of 8"

# ThreadSanitizer, when the command was built with it: stop at the first
# report, with a status of its own.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 suppressions=$(cd "$(dirname "$0")" && pwd)/tsan.supp ${TSAN_OPTIONS:-}"

for cmd in "info" "info --json" "verify" "convert"; do
  for jobs in 1 8; do
    rm -rf "out$jobs"
    extra=()
    [ "$cmd" = convert ] && extra=(-o "out$jobs")
    # shellcheck disable=SC2086
    "$GIFFILTER" -j "$jobs" $cmd "${gifs[@]}" "${extra[@]}" >"j$jobs.out" 2>"j$jobs.err"
    echo $? >"j$jobs.rc"
    sed -i "s#^out$jobs/#out/#" "j$jobs.out"
  done
  if grep -q ThreadSanitizer j8.err; then
    fail "$cmd -j 8: ThreadSanitizer reports:"
    head -60 j8.err
    continue
  fi
  # Some of the files are damaged: both runs exit 1.
  [ "$(cat j1.rc)" = 1 ] && [ "$(cat j8.rc)" = 1 ] && pass ||
    fail "$cmd: exit $(cat j1.rc) with -j 1, $(cat j8.rc) with -j 8: $(head -5 j8.err)"
  cmp -s j1.out j8.out && pass || {
    fail "$cmd: -j 8 printed other output than -j 1"
    diff j1.out j8.out | head -20
  }
  cmp -s j1.err j8.err && pass || {
    fail "$cmd: -j 8 printed other diagnostics than -j 1"
    diff j1.err j8.err | head -20
  }
  if [ "$cmd" = convert ]; then
    if [ "$(ls out1)" != "$(ls out8)" ] || [ -z "$(ls out1)" ]; then
      fail "convert -j 8 wrote $(ls out8 | tr '\n' ' '), -j 1 $(ls out1 | tr '\n' ' ')"
    else
      for png in out1/*.png; do
        cmp -s "$png" "out8/${png#out1/}" && pass || fail "convert: ${png#out1/} differs with -j 8"
      done
    fi
  fi
done

finish
