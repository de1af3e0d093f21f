#!/bin/bash
# Every README names only what exists. Usage: check-readme-names.sh [TREE]
# (default: the tree this script stands in). It reads the code spans of
# every README*.md of the tree (outside fenced blocks) and checks that
#   - a path (`src/gif/position.cpp`, `harness.cpp`, `tests/corpus/`) is a
#     file or folder beside the README, below the tree's root, or, for a
#     bare file name, somewhere in the tree;
#   - a name of the code (`VwStreamRead`, `gftest::Host`, `kReturns`,
#     `lzw.nextBlockPos`, `VW_BREAK_END`, `Return()`) stands as a word in a
#     file of the tree other than a Markdown file;
#   - `make TARGET ...` names a target of the root Makefile.
# Words of one hump (`convert`, `Host`), commands with spaces, options and
# what the build makes (`build/...`, `dist/...`) are not checked. In a git
# checkout it reads the tracked files, elsewhere every file but build/.
# Prints each name it could not find and exits 1 if there is one.
set -euo pipefail

root=${1:-"$(dirname "$0")/.."}
cd "$root"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files)
else
  mapfile -t files < <(find . -type f -not -path './build/*' \
    -not -path './.git/*' | sed 's|^\./||')
fi

readmes=()
code=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  case "$f" in
  README*.md | */README*.md) readmes+=("$f") ;;
  *.md) ;;
  *) code+=("$f") ;;
  esac
done

# Every word of the code, once.
words=$(mktemp)
trap 'rm -f "$words"' EXIT
printf '%s\0' "${code[@]}" | xargs -0 grep -Ihow '[A-Za-z_][A-Za-z0-9_]*' |
  sort -u >"$words"

has_word() { grep -qxF "$1" "$words"; }

# A path beside the README or below the root; a file or folder anywhere
# in the tree that ends with it (a bare file name, `support/host.h` as the
# tests include it, `frame/hostfile.cpp` from src/); or a program the
# build makes from PATH.cpp or PATH.c.
has_path() {
  local dir=$1 path=${2%/} f
  [ -e "$dir/$path" ] || [ -e "$path" ] && return 0
  [ -e "$dir/$path.cpp" ] || [ -e "$path.cpp" ] || [ -e "$path.c" ] && return 0
  for f in "${files[@]}"; do
    case "/$f" in
    */"$path" | */"$path"/*) return 0 ;;
    esac
  done
  return 1
}

# A name of the code worth checking: two humps (VwStreamRead, sectionPos,
# kReturns) or capitals joined by underscores (VW_BREAK_END).
is_code_name() {
  [[ $1 =~ ^[A-Z][a-z0-9]+[A-Z] ]] || [[ $1 =~ ^[a-z][a-z0-9]*[A-Z] ]] ||
    [[ $1 =~ ^[A-Z][A-Z0-9]*_[A-Z0-9_]+$ ]]
}

bad=0
report() {
  echo "$1: \`$2\` $3"
  bad=1
}

for readme in "${readmes[@]}"; do
  dir=$(dirname "$readme")
  # Code spans outside fenced blocks, one a line.
  spans=$(awk '/^[[:space:]]*```/ { fenced = !fenced; next }
               !fenced { print }' "$readme" | grep -o '`[^`]*`' |
    sed 's/^`//; s/`$//' | sort -u) || true
  while IFS= read -r t; do
    [ -n "$t" ] || continue
    # make targets
    if [[ $t =~ ^make\ ([A-Za-z0-9_-]+) ]]; then
      target=${BASH_REMATCH[1]}
      grep -Eq "^${target}[[:space:]]*:([^=]|$)" Makefile ||
        report "$readme" "$t" "names no target of the Makefile"
      continue
    fi
    case "$t" in
    *' '* | -* | build/* | dist/* | /* | ~* | http* | *'*'* | *'<'* | \
      *'...'* | *'$'*) continue ;;
    esac
    # A call: the name before its arguments.
    name=${t%%(*}
    # A path: a slash, or a file name with an extension of the tree.
    if [[ $name =~ / ]] || [[ $name =~ ^[A-Za-z0-9_.+-]+\.(c|cpp|h|sh|md|txt|cmake|def|map|in|gif|json|rc)$ ]]; then
      path=${name%%:*}
      if has_path "$dir" "$path"; then
        continue
      fi
      # Paths of another tree (an installed package, a build folder named
      # in words) begin with a folder this tree does not have; what the
      # tree ignores is made by its scripts.
      here=$(realpath -m --relative-to=. "$dir/$path")
      rest=$path base=$dir
      while [[ $rest == ../* ]]; do
        rest=${rest#../} base=$(dirname "$base")
      done
      first=${rest%%/*}
      if [[ $rest =~ / ]] && [ ! -e "$base/$first" ] && [ ! -e "$first" ]; then
        continue
      fi
      if git check-ignore -q "$here" 2>/dev/null ||
        git check-ignore -q "$path" 2>/dev/null; then
        continue
      fi
      report "$readme" "$t" "is no file or folder of the tree"
      continue
    fi
    # Names of the code, alone or joined by ::, . or ->.
    [[ $name =~ ^[A-Za-z_][A-Za-z0-9_]*((::|\.|->)[A-Za-z_][A-Za-z0-9_]*)*$ ]] ||
      continue
    for part in $(echo "$name" | sed 's/::/ /g; s/->/ /g; s/\./ /g'); do
      if is_code_name "$part" && ! has_word "$part"; then
        report "$readme" "$t" "names $part, which the code does not hold"
      fi
    done
  done <<<"$spans"
done

if [ "$bad" -ne 0 ]; then
  echo "check-readme-names: a README names what the tree does not hold" >&2
  exit 1
fi
echo "check-readme-names: ${#readmes[@]} READMEs, every name found"
