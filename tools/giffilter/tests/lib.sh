# Shared helpers of the command's test scripts. Expects GIFFILTER, GFT_CHECK
# and GFT_WORK in the environment (set by ctest).
set -uo pipefail

: "${GIFFILTER:?}" "${GFT_WORK:?}"
SKIP=77
failures=0
checks=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

pass() { checks=$((checks + 1)); }

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
  exit 0
}

fresh_work() {
  rm -rf "$GFT_WORK"
  mkdir -p "$GFT_WORK"
  cd "$GFT_WORK" || exit 1
}

# The ImageMagick encoder, an independent source of GIFs. /usr/local/bin may
# hold a stand-in named convert, so the real one is named in full.
find_im() {
  for c in convert-im6.q16 /usr/bin/convert; do
    if command -v "$c" >/dev/null 2>&1 && "$c" -version 2>/dev/null | grep -q ImageMagick; then
      IM=$c
      return 0
    fi
  done
  return 1
}

# run ARGS...: runs the command; sets rc, out (stdout) and err (stderr).
run() {
  "$GIFFILTER" "$@" >"$GFT_WORK/.out" 2>"$GFT_WORK/.err"
  rc=$?
  out=$(cat "$GFT_WORK/.out")
  err=$(cat "$GFT_WORK/.err")
}

corpus_files() {
  shopt -s nullglob
  CORPUS=("${GFT_CORPUS:?}"/*.gif)
  shopt -u nullglob
}
