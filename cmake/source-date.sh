#!/bin/sh
# Runs a compile with SOURCE_DATE_EPOCH set to the time of the source tree's
# last commit (unless the caller set it), and with that time as the
# library's build stamp: GF_BUILD_DATE and GF_BUILD_TIME, in the form of
# __DATE__ and __TIME__ ("Nov 15 1996", "17:23:30", UTC), which
# src/frame/info.cpp takes in their place. GCC would write the same from
# SOURCE_DATE_EPOCH; clang 14 ignores it there. Outside a git checkout,
# without SOURCE_DATE_EPOCH, the compile runs as it is.
# Usage: source-date.sh SOURCE_DIR COMPILER ARGS...
src=$1
shift
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  t=$(git -C "$src" log -1 --format=%ct 2>/dev/null) && [ -n "$t" ] &&
    SOURCE_DATE_EPOCH=$t && export SOURCE_DATE_EPOCH
fi
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  day=$(LC_ALL=C TZ=UTC date -d "@$SOURCE_DATE_EPOCH" '+%b %e %Y')
  clock=$(LC_ALL=C TZ=UTC date -d "@$SOURCE_DATE_EPOCH" '+%H:%M:%S')
  exec "$@" "-DGF_BUILD_DATE=\"$day\"" "-DGF_BUILD_TIME=\"$clock\""
fi
exec "$@"
