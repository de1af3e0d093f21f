#!/bin/sh
# Runs a compile with SOURCE_DATE_EPOCH set to the time of the source tree's
# last commit (unless the caller set it), so that __DATE__ and __TIME__, the
# library's build stamp, are the same in every build of one commit. Outside
# a git checkout the compile runs as it is.
# Usage: source-date.sh SOURCE_DIR COMPILER ARGS...
src=$1
shift
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  t=$(git -C "$src" log -1 --format=%ct 2>/dev/null) && [ -n "$t" ] &&
    SOURCE_DATE_EPOCH=$t && export SOURCE_DATE_EPOCH
fi
exec "$@"
