#!/bin/bash
# Runs one program under memcheck and fails on any invalid access, use of
# an uninitialised value or leak. Exit 77 (a skipped test) when valgrind is
# not installed.
#   fuzz/memcheck.sh PROGRAM [ARGS...]
set -euo pipefail
if ! command -v valgrind >/dev/null 2>&1; then
  echo "memcheck.sh: valgrind is not installed; skipped" >&2
  exit 77
fi
exec valgrind --tool=memcheck --error-exitcode=1 --track-origins=yes \
  --leak-check=full --errors-for-leak-kinds=definite,indirect \
  --show-leak-kinds=definite,indirect --quiet "$@"
