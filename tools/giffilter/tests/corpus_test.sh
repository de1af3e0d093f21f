# Over the test corpus: every PNG that convert writes holds what giflib
# decodes from the same image, and verify finds no difference anywhere.
. "$(dirname "$0")/lib.sh"
: "${GFT_CHECK:?}"

corpus_files
[ ${#CORPUS[@]} -gt 0 ] || { echo "no GIFs in $GFT_CORPUS yet"; exit $SKIP; }
fresh_work

decodable=()
for gif in "${CORPUS[@]}"; do
  name=$(basename "$gif" .gif)
  mkdir -p "png/$name"
  run convert "$gif" -o "png/$name"
  conv_rc=$rc conv_err=$err
  check=$("$GFT_CHECK" gif "$gif" "png/$name/$name")
  case $? in
    0)
      decodable+=("$gif")
      if [ "$conv_rc" -ne 0 ]; then
        fail "$name: giflib decodes it, but convert failed: $conv_err"
      else
        pass
      fi ;;
    3) echo "$name: not compared: $check" ;; # damaged on purpose
    *) fail "$name: $check" ;;
  esac
done

# Damaged files may fail to decode, but every way of reading them must give
# the same rows: no line of verify may speak of a difference.
run verify "${CORPUS[@]}"
if grep -q "DIFFERS" <<<"$out"; then
  fail "verify found differences:"
  grep "DIFFERS" <<<"$out"
  grep -v "fatal error\|ends early" <<<"$err" | head -40
else
  pass
fi
for gif in "${decodable[@]}"; do
  grep -qF "$gif: ok " <<<"$out" && pass || fail "verify: $(grep -F "$gif:" <<<"$out$err")"
done

finish
