#!/bin/bash
# compare.sh A B: the packages in folder A and those in folder B, made from
# two builds of one commit, are the same byte for byte. When two differ,
# says which files inside them differ, to find what a build stamped.
set -uo pipefail
a=${1:?first folder} b=${2:?second folder}
status=0
work=$(mktemp -d "${TMPDIR:-/tmp}/giffilter-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

unpack() { # PACKAGE FOLDER
  mkdir -p "$2"
  case $1 in
    *.zip) (cd "$2" && unzip -q "$1") ;;
    *.tar.gz) tar -xzf "$1" -C "$2" ;;
    *.deb) dpkg-deb -x "$1" "$2" && dpkg-deb -e "$1" "$2/DEBIAN" ;;
  esac
}

names=$( (cd "$a" && ls) | sort)
[ "$names" = "$( (cd "$b" && ls) | sort)" ] ||
  { echo "compare.sh: $a and $b hold different packages"; exit 1; }
for p in $names; do
  if cmp -s "$a/$p" "$b/$p"; then
    echo "same bytes in two builds: $p"
    continue
  fi
  status=1
  echo "compare.sh: two builds give different $p"
  case $p in *.sha256) continue ;; esac
  unpack "$(cd "$a" && pwd)/$p" "$work/a/$p"
  unpack "$(cd "$b" && pwd)/$p" "$work/b/$p"
  inside=$(diff -rq --no-dereference "$work/a/$p" "$work/b/$p")
  if [ -n "$inside" ]; then
    sed "s#$work/[ab]/##g; s/^/  /" <<<"$inside"
  else
    echo "  (every file inside is the same: the package's own fields differ)"
  fi
done
exit $status
