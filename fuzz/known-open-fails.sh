#!/bin/bash
# Every finding in known-open.txt still shows: its reproducer, replayed with
# every check on, stops at one of the checks its line names. A line whose
# fix is in (the file now passes), or whose file stops at another check or
# not at all, fails here, so the list says what is open and each file
# really holds its fault.
#
#   fuzz/known-open-fails.sh REPLAYER KNOWN-OPEN REGRESSIONS-DIR
set -uo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 REPLAYER KNOWN-OPEN REGRESSIONS-DIR" >&2
  exit 2
fi
replayer=$1
list=$2
dir=$3
open=0
bad=0
while read -r checks name _; do
  case "$checks" in '' | '#'*) continue ;; esac
  open=$((open + 1))
  file=$dir/$name
  if [ ! -f "$file" ]; then
    echo "known-open: $name: no such file in $dir" >&2
    bad=$((bad + 1))
    continue
  fi
  out=$(env -u GF_FUZZ_RELAX GF_FUZZ_STRICT=1 "$replayer" --quiet \
          --timeout 120 "$file" 2>&1)
  status=$?
  pattern="check \"($(echo "$checks" | sed 's/,/|/g'))\" failed"
  if [ $status -eq 0 ]; then
    echo "known-open: $name passes every check: the fix is in, delete its" \
         "line from $(basename "$list")" >&2
    bad=$((bad + 1))
  elif ! grep -Eq "$pattern" <<<"$out"; then
    echo "known-open: $name does not stop at $checks:" >&2
    grep -E 'check "|time limit|ERROR|runtime error' <<<"$out" | head -5 >&2
    bad=$((bad + 1))
  else
    echo "known-open: $name: $(grep -Eo "$pattern" <<<"$out" | head -1)"
  fi
done <"$list"
if [ $bad -ne 0 ]; then
  echo "known-open: $bad of $open lines do not hold" >&2
  exit 1
fi
echo "known-open: $open open findings, each reproduced"
