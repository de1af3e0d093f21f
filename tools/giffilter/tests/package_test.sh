# The release packages as an integrator takes them. Each package is
# unpacked into an empty folder and used from there alone:
# - a Windows zip: every file it lists is there and matches SHA256SUMS; the
#   DLL imports only the five KERNEL32 memory routines and carries its
#   version resource; the command is stripped, imports only system DLLs
#   and runs under a fresh wine prefix with no other DLL on its path,
#   finding the DLL beside itself;
# - the Linux tar.gz: the library under its SONAME libgiffilter.so.0, the
#   header, CMake package, pkg-config file, manual page and a command that
#   runs where the tree was unpacked;
# - the .deb: its fields, and installed into a scratch root (dpkg -x) a C
#   host builds against it with pkg-config and with find_package, and the
#   command there runs.
#
# package_test.sh check CONSUMER PACKAGE...  checks the packages given
# package_test.sh build CONSUMER BUILD...    makes the packages of these
#                                             build folders with cpack first
. "$(dirname "$0")/lib.sh"
MODE=${1:?check or build}
CONSUMER=${2:?consumer folder}
shift 2
fresh_work
WORK=$GFT_WORK

if [ "$MODE" = build ]; then
  command -v cpack >/dev/null || { echo "skipped: no cpack"; exit $SKIP; }
  packages=()
  for build in "$@"; do
    [ -d "$build" ] ||
      { echo "skipped: no build at $build (make build-win32, build-win64)"; exit $SKIP; }
    [ -f "$build/CPackConfig.cmake" ] || { fail "$build has no CPack configuration"; finish; }
    out=$WORK/packages/$(basename "$build")
    mkdir -p "$out"
    if ! cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out.log" 2>&1; then
      cat "$out.log"
      fail "cpack in $build failed"
      finish
    fi
    for p in "$out"/*.zip "$out"/*.tar.gz "$out"/*.deb; do
      [ -e "$p" ] && packages+=("$p")
    done
  done
  set -- "${packages[@]}"
fi
[ $# -gt 0 ] || { fail "no packages to check"; finish; }

# A GIF of one red pixel, written byte for byte.
tiny=$WORK/tiny.gif
printf 'GIF89a\001\000\001\000\200\000\000\377\000\000\000\000\000,\000\000\000\000\001\000\001\000\000\002\002D\001\000;' >"$tiny"

# The DLLs that every Windows has; the command may import nothing else.
system_dll='^(KERNEL32|msvcrt|ADVAPI32|USER32|SHELL32|ole32|WS2_32|bcrypt|ntdll)\.dll$'

check_zip() {
  local zip=$1 name dir objdump bits
  name=$(basename "$zip" .zip)
  case $name in
    *-win32) objdump=i686-w64-mingw32-objdump bits=32 ;;
    *-win64) objdump=x86_64-w64-mingw32-objdump bits=64 ;;
    *) fail "$zip: neither win32 nor win64"; return ;;
  esac
  dir=$WORK/unzip-$bits
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && unzip -q "$zip") || { fail "$zip does not unpack"; return; }
  dir=$dir/$name
  for f in bin/giffilter.dll bin/giffilter.exe include/giffilter/giffilter.h \
    lib/giffilter.def README.md LICENSE SHA256SUMS; do
    [ -f "$dir/$f" ] && pass || fail "$name: no $f"
  done
  (cd "$dir" && sha256sum --quiet -c SHA256SUMS) && pass || fail "$name: SHA256SUMS do not match"
  listed=$(cut -c 67- "$dir/SHA256SUMS" | sort)
  present=$(cd "$dir" && find . -type f ! -name SHA256SUMS | sed 's#^\./##' | sort)
  [ "$listed" = "$present" ] && pass || fail "$name: SHA256SUMS lists '$listed', the zip holds '$present'"

  # The DLL: the five memory routines of KERNEL32 and nothing else, and
  # its version resource.
  imports=$("$objdump" -p "$dir/bin/giffilter.dll" | awk '/^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z]/ { print $NF }' | sort | tr '\n' ' ')
  dlls=$("$objdump" -p "$dir/bin/giffilter.dll" | sed -n 's/^\tDLL Name: //p' | tr '\n' ' ')
  [ "$dlls" = "KERNEL32.dll " ] && [ "$imports" = "GlobalAlloc GlobalFree GlobalLock GlobalReAlloc GlobalUnlock " ] &&
    pass || fail "$name: the DLL imports $dlls: $imports"
  res=$(strings -el "$dir/bin/giffilter.dll" | tr '\n' '|')
  for field in "ProductName|giffilter" "FileVersion|$VERSION" "ProductVersion|$VERSION" "FileDescription|GIF file-format filter"; do
    [[ "$res" == *"$field"* ]] && pass || fail "$name: the DLL's version resource lacks '$field'"
  done
  # The command: stripped, system DLLs only.
  "$objdump" -h "$dir/bin/giffilter.exe" | grep -q '\.debug' && fail "$name: giffilter.exe is not stripped" || pass
  while read -r dll; do
    [[ "$dll" =~ $system_dll ]] && pass || fail "$name: giffilter.exe imports $dll"
  done < <("$objdump" -p "$dir/bin/giffilter.exe" | sed -n 's/^\tDLL Name: //p')

  # A fresh prefix, the unpacked folder alone: no DLL but the system's.
  command -v wine >/dev/null || { echo "no wine: $name not run"; return; }
  export WINEPREFIX=$WORK/wine-$bits WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
  unset DISPLAY WAYLAND_DISPLAY WINEPATH
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  cp "$tiny" "$dir/tiny.gif"
  out=$(cd "$dir" && wine bin/giffilter.exe info tiny.gif 2>&1)
  rc=$?
  [ "$rc" -eq 0 ] && grep -q '^  + section #1 1x1' <<<"$out" && pass ||
    fail "$name: giffilter.exe in a fresh prefix: exit $rc: $(head -5 <<<"$out")"
  out=$(cd "$dir" && wine bin/giffilter.exe --version 2>&1)
  grep -q "^library: .*giffilter.dll, built " <<<"$out" && pass || fail "$name: --version: $out"
  wineserver -k >/dev/null 2>&1
  unset WINEPREFIX
}

check_unix_tree() { # ROOT LIBDIR NAME: the installed tree of a Linux package
  local root=$1 libdir=$2 name=$3
  for f in bin/giffilter include/giffilter/giffilter.h share/man/man1/giffilter.1 \
    share/doc/giffilter/LICENSE share/doc/giffilter/README.md \
    "$libdir/libgiffilter.so.$VERSION" "$libdir/cmake/giffilter/giffilterConfig.cmake" \
    "$libdir/pkgconfig/giffilter.pc"; do
    [ -f "$root/$f" ] && pass || fail "$name: no $f"
  done
  [ "$(readlink "$root/$libdir/libgiffilter.so.0")" = "libgiffilter.so.$VERSION" ] &&
    [ -L "$root/$libdir/libgiffilter.so" ] && pass || fail "$name: the library's links are missing"
  soname=$(objdump -p "$root/$libdir/libgiffilter.so.$VERSION" | sed -n 's/^ *SONAME *//p')
  [ "$soname" = libgiffilter.so.0 ] && pass || fail "$name: SONAME '$soname'"
  objdump -h "$root/bin/giffilter" | grep -q '\.debug' && fail "$name: the command is not stripped" || pass
  out=$("$root/bin/giffilter" info "$tiny" 2>&1)
  grep -q '^  + section #1 1x1' <<<"$out" && pass || fail "$name: the command: $out"
}

check_tgz() {
  local tgz=$1 name
  name=$(basename "$tgz" .tar.gz)
  rm -rf "$WORK/tgz" && mkdir -p "$WORK/tgz"
  tar -xzf "$tgz" -C "$WORK/tgz" || { fail "$tgz does not unpack"; return; }
  check_unix_tree "$WORK/tgz/$name" lib "$name"
}

check_deb() {
  local deb=$1 name root
  name=$(basename "$deb" .deb)
  for field in "Package: giffilter" "Version: $VERSION" "Architecture: amd64" "Depends: .*libc6"; do
    dpkg-deb -f "$deb" | grep -q "^$field" && pass || fail "$name: no '$field' in $(dpkg-deb -f "$deb")"
  done
  root=$WORK/deb-root
  rm -rf "$root" && mkdir -p "$root"
  dpkg -x "$deb" "$root" || { fail "$name: dpkg -x failed"; return; }
  check_unix_tree "$root/usr" lib "$name"
  # A host built against the scratch root: pkg-config, then the CMake
  # package.
  local pc=$root/usr/lib/pkgconfig
  flags=$(PKG_CONFIG_LIBDIR=$pc pkg-config --cflags --libs giffilter)
  [[ "$flags" == *"-I$root/usr/"* && "$flags" == *"-L$root/usr/"* ]] && pass || fail "$name: pkg-config gives '$flags'"
  # shellcheck disable=SC2086
  if cc "$CONSUMER/consumer.c" -o "$WORK/pc-consumer" $flags 2>"$WORK/pc.log"; then
    LD_LIBRARY_PATH=$root/usr/lib "$WORK/pc-consumer" && pass || fail "$name: the pkg-config consumer failed"
  else
    fail "$name: the consumer does not build with '$flags': $(cat "$WORK/pc.log")"
  fi
  if cmake -S "$CONSUMER" -B "$WORK/cmake-consumer" -DCMAKE_PREFIX_PATH="$root/usr" >"$WORK/cmake.log" 2>&1 &&
    cmake --build "$WORK/cmake-consumer" >>"$WORK/cmake.log" 2>&1; then
    "$WORK/cmake-consumer/consumer" && pass || fail "$name: the CMake consumer failed"
  else
    fail "$name: the consumer does not build through the CMake package: $(tail -5 "$WORK/cmake.log")"
  fi
}

for p in "$@"; do
  base=$(basename "$p")
  VERSION=$(sed -n 's/^giffilter[-_]\([0-9][0-9.]*[0-9]\)[-_].*/\1/p' <<<"$base")
  [ -n "$VERSION" ] || { fail "$base: no version in the name"; continue; }
  case $p in
    *.zip) check_zip "$p" ;;
    *.tar.gz) check_tgz "$p" ;;
    *.deb) check_deb "$p" ;;
    *) fail "$p: not a package" ;;
  esac
  [ -f "$p.sha256" ] && (cd "$(dirname "$p")" && sha256sum --quiet -c "$base.sha256") && pass ||
    fail "$base: no matching $base.sha256"
done

finish
