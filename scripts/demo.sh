#!/bin/bash
# make demo: builds a sample GIF with the project's fixture writer, shows
# what the giffilter command reports for it, checks that every way of
# reading it agrees, and converts it to PNGs.
# $1: the build directory (build/linux32).
set -euo pipefail
BUILD=${1:?usage: demo.sh BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)

tool=$BUILD/giffilter
sample_writer=$(find "$BUILD" -name gf_make_sample -type f -perm -u+x -print -quit 2>/dev/null || true)
if [ -z "$sample_writer" ]; then
  echo "demo: the fixture writer gf_make_sample is not in $BUILD;" >&2
  echo "demo: it is built with the tests (tests/support) once that target exists." >&2
  exit 1
fi
if [ ! -x "$tool" ]; then
  echo "demo: $tool is missing; build the tools/giffilter target first" >&2
  exit 1
fi

out=$BUILD/demo
mkdir -p "$out"
"$sample_writer" "$out/sample.gif"

echo "== giffilter info $out/sample.gif"
"$tool" info "$out/sample.gif"
echo
echo "== giffilter verify $out/sample.gif"
"$tool" verify "$out/sample.gif"
echo
echo "== giffilter convert --force -o $out $out/sample.gif"
"$tool" convert --force -o "$out" "$out/sample.gif"
echo
echo "PNGs of the sample are in $out:"
ls -l "$out"/sample-*.png
