#!/bin/bash
# Builds the libFuzzer target with clang in its own build directory and
# runs it from the committed corpora.
#
#   fuzz/run-libfuzzer.sh [--m32] [--build-dir DIR] [--seconds N] [--jobs N]
#                         [--strict] [-- LIBFUZZER-ARGS...]
#
# --m32 builds and runs the 32-bit target (clang -m32, i386 ASan, UBSan and
# libFuzzer runtimes): the product's own word size, with its assembly host
# and palette thunks, its i386 row loops and its cpuid-chosen packing. Its
# default build directory is build/fuzz32 (build/fuzz without it).
#
# New inputs go to DIR/corpus, crashes and hangs to DIR/artifacts; with
# more than one job the run goes on past findings (fork mode) and fails at
# the end if it made any. The
# checks named in fuzz/known-open.txt (findings not fixed yet) are switched
# off unless --strict, so a run looks for new faults. Exit 77 (a skipped
# test) when clang or its libFuzzer runtime is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=
seconds=120
jobs=1
strict=0
m32=0
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --m32) m32=1; shift ;;
    --build-dir) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --strict) strict=1; shift ;;
    --) shift; extra=("$@"); break ;;
    *) echo "run-libfuzzer.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

arch=()
if [ "$m32" = 1 ]; then
  arch=(-m32)
  build=${build:-$root/build/fuzz32}
else
  build=${build:-$root/build/fuzz}
fi
mkdir -p "$build"
build=$(cd "$build" && pwd)

if ! command -v clang++ >/dev/null 2>&1; then
  echo "run-libfuzzer.sh: clang++ not found; the libFuzzer run is skipped" \
       "(install clang and libclang-rt-14-dev)" >&2
  exit 77
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long){return 0;}\n' \
  > "$probe/p.cpp"
if ! clang++ "${arch[@]}" -fsanitize=fuzzer,address,undefined "$probe/p.cpp" \
     -o "$probe/p" >/dev/null 2>&1; then
  echo "run-libfuzzer.sh: clang++ ${arch[*]} cannot link" \
       "-fsanitize=fuzzer,address,undefined; the libFuzzer run is skipped" \
       "(install libclang-rt-14-dev${arch:+ and g++-multilib})" >&2
  exit 77
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  flags=${arch[*]}
  CC=clang CXX=clang++ cmake -S "$here/libfuzzer" -B "$build" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
fi
if ! cmake --build "$build" -j "$(nproc)" >"$build/build.log" 2>&1; then
  cat "$build/build.log" >&2
  echo "run-libfuzzer.sh: the clang build failed" >&2
  exit 1
fi

relax=${GF_FUZZ_RELAX:-}
if [ "$strict" = 0 ] && [ -f "$here/known-open.txt" ]; then
  open=$(awk '!/^#/ && NF {print $1}' "$here/known-open.txt" | sort -u | paste -sd, -)
  relax=${relax:+$relax,}$open
fi
export GF_FUZZ_RELAX=$relax
# A limit on the allocation calls within one entry point (8 + 16 per MiB),
# from when the InterlaceStore grew by 64 KiB and a store of tens of MiB
# cost seconds under ASan; the store now doubles and stays within it.
export GF_FUZZ_MAX_STORE_MB=${GF_FUZZ_MAX_STORE_MB:-2}
[ -n "$relax" ] && echo "run-libfuzzer.sh: checks off for known open findings: $relax" >&2

mkdir -p "$build/corpus" "$build/artifacts"
args=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=3072
      -max_len=65536 -print_final_stats=1
      -artifact_prefix="$build/artifacts/")
if [ "$jobs" -gt 1 ]; then
  # Fork mode goes on past a finding, so a long run collects them all.
  args+=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
fi
cd "$build"
before=$(ls "$build/artifacts" | wc -l)
# The first directory receives the new inputs; the committed ones only seed.
status=0
"$build/gif_fuzzer" "${args[@]}" "${extra[@]}" \
  "$build/corpus" "$here/seeds" "$here/regressions" || status=$?
after=$(ls "$build/artifacts" | wc -l)
# libFuzzer exits with 77 after a finding, which is this script's "skipped"
# (and ctest's SKIP_RETURN_CODE): a finding is a failure.
[ "$status" = 77 ] && status=1
if [ "$after" -gt "$before" ]; then
  echo "run-libfuzzer.sh: $((after - before)) new finding(s) in $build/artifacts:" >&2
  ls -t "$build/artifacts" | head -n $((after - before)) | sed 's/^/  /' >&2
  [ "$status" = 0 ] && status=1
fi
exit "$status"
