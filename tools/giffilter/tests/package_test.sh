# The release packages as an integrator takes them. Each package is
# unpacked into an empty folder and used from there alone:
# - a Windows zip: every file it lists is there and matches SHA256SUMS; the
#   DLL imports only the five KERNEL32 memory routines, exports the twenty
#   names by their ordinals and carries its version resource, as the
#   command does; both are hardened (hardening.sh); the command imports
#   only system DLLs and runs under a fresh wine prefix with no other DLL on
#   its path, finding the DLL beside itself; the minimal host
#   (examples/minimal_host.c) builds with MinGW against lib/libgiffilter.dll.a
#   and, for the MSVC target with clang and lld-link (SafeSEH on, as MSVC's
#   linker has it for 32-bit), against lib/giffilter.lib, and both decode
#   the sample GIFs under wine alike;
# - the Linux tar.gz: the library under its SONAME libgiffilter.so.0, the
#   header, CMake package, pkg-config file, manual page and a command that
#   runs where the tree was unpacked, all hardened;
# - the three .deb packages (libgiffilter0, libgiffilter-dev, giffilter):
#   lintian finds no error and no warning; installed together into a
#   scratch root (dpkg -x), a C host builds against them with pkg-config and
#   with find_package, and the command there runs.
#
# package_test.sh check CONSUMER PACKAGE...  checks the packages given
# package_test.sh build CONSUMER BUILD...    makes the packages of these
#                                             build folders first
#                                             (packaging/package.sh)
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/hardening.sh"
MODE=${1:?check or build}
CONSUMER=${2:?consumer folder}
shift 2
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
fresh_work
WORK=$GFT_WORK

if [ "$MODE" = build ]; then
  packages=()
  for build in "$@"; do
    [ -d "$build" ] ||
      { echo "skipped: no build at $build (make build-win32, build-win64)"; exit $SKIP; }
    name=$(basename "$build")
    out=$WORK/packages/$name
    mkdir -p "$out"
    if [ -f "$build/giffilter.dll" ]; then kinds=(zip); else kinds=(tgz deb); fi
    for kind in "${kinds[@]}"; do
      if ! bash "$ROOT/packaging/package.sh" "$kind" "$name" "$build" "$out" >"$out.$kind.log" 2>&1; then
        cat "$out.$kind.log"
        fail "packaging/package.sh $kind $name failed"
        finish
      fi
    done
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
# Its one row, one byte of index 0, as the minimal host sums it (zlib's
# CRC-32 of the byte 0).
tiny_crc=d202ef8d

# The DLLs that every Windows has; the command may import nothing else.
system_dll='^(KERNEL32|msvcrt|ADVAPI32|USER32|SHELL32|ole32|WS2_32|bcrypt|ntdll)\.dll$'

# The sample GIFs the hosts decode: the tiny one and a few of the corpus.
samples=("$tiny")
for f in anim-gifsicle-interlaced.gif plasma-i-17x33-c16.gif flat-checker-31x9-1bit.gif; do
  [ -f "${GFT_CORPUS:-}/$f" ] && samples+=("$GFT_CORPUS/$f")
done

# The twenty exports, ordinals 1 to 20 in alphabetical order.
exports="VwAllocProc VwDoSpecial VwFreeProc VwGetData VwGetInfo VwGetRtns VwGetSectionData VwLocalDown VwLocalUp VwSetData VwSetSectionData VwSetSoRtn VwSetUser VwStreamClose VwStreamOpen VwStreamRead VwStreamReadRecord VwStreamSection VwStreamSeek VwStreamTell "

check_zip() {
  local zip=$1 name dir objdump bits mingw cc machine pe_machine exe=bin/giffilter.exe
  name=$(basename "$zip" .zip)
  case $name in
    *-win32) mingw=i686-w64-mingw32 bits=32 machine=i386 pe_machine=I386 ;;
    *-win64) mingw=x86_64-w64-mingw32 bits=64 machine=i386:x86-64 pe_machine=AMD64 ;;
    # No C runtime for ARM64 Windows here: the DLL alone, checked, not run.
    *-winarm64) mingw= bits=arm64 machine=arm64 pe_machine=ARM64 exe= ;;
    *) fail "$zip: neither win32, win64 nor winarm64"; return ;;
  esac
  objdump=${mingw:-x86_64-w64-mingw32}-objdump
  dir=$WORK/unzip-$bits
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && unzip -q "$zip") || { fail "$zip does not unpack"; return; }
  dir=$dir/$name
  for f in bin/giffilter.dll $exe include/giffilter/giffilter.h \
    lib/giffilter.def lib/giffilter.lib lib/libgiffilter.dll.a examples/minimal_host.c \
    README.md LICENSE SHA256SUMS; do
    [ -f "$dir/$f" ] && pass || fail "$name: no $f"
  done
  (cd "$dir" && sha256sum --quiet -c SHA256SUMS) && pass || fail "$name: SHA256SUMS do not match"
  listed=$(cut -c 67- "$dir/SHA256SUMS" | sort)
  present=$(cd "$dir" && find . -type f ! -name SHA256SUMS | sed 's#^\./##' | sort)
  [ "$listed" = "$present" ] && pass || fail "$name: SHA256SUMS lists '$listed', the zip holds '$present'"

  # The DLL: its processor, the five memory routines of KERNEL32 and
  # nothing else, the twenty names by ordinal, its version resource; the
  # command's too. (llvm-readobj reads every processor's tables alike.)
  local headers imports dlls names
  headers=$(llvm-readobj --file-headers --coff-imports --coff-exports "$dir/bin/giffilter.dll")
  grep -q "^  Machine: IMAGE_FILE_MACHINE_$pe_machine " <<<"$headers" && pass ||
    fail "$name: the DLL is not for $pe_machine: $(grep '^  Machine:' <<<"$headers")"
  imports=$(sed -n 's/^  Symbol: \([A-Za-z]*\) .*/\1/p' <<<"$headers" | sort | tr '\n' ' ')
  dlls=$(sed -n '/^Import {/{n;s/^  Name: //p}' <<<"$headers" | tr '\n' ' ')
  [ "$dlls" = "KERNEL32.dll " ] && [ "$imports" = "GlobalAlloc GlobalFree GlobalLock GlobalReAlloc GlobalUnlock " ] &&
    pass || fail "$name: the DLL imports $dlls: $imports"
  names=$(sed -n '/^Export {/{n;s/^  Ordinal: //;h;n;s/^  Name: //;H;x;s/\n/ /p}' <<<"$headers" |
    sort -n | cut -d' ' -f2 | tr '\n' ' ')
  [ "$names" = "$exports" ] && pass || fail "$name: the DLL exports '$names'"
  for f in giffilter.dll ${exe:+giffilter.exe}; do
    res=$(strings -el "$dir/bin/$f" | tr '\n' '|')
    for field in "ProductName|giffilter" "FileVersion|$VERSION" "ProductVersion|$VERSION" \
      "OriginalFilename|$f"; do
      [[ "$res" == *"$field"* ]] && pass || fail "$name: $f's version resource lacks '$field'"
    done
  done
  check_hardened "$dir/bin/giffilter.dll" library
  if [ -z "$exe" ]; then
    # No command and no host to run: the zip's README says so.
    grep -q 'winarm64.zip' "$dir/README.md" && pass || fail "$name: its README does not tell of this zip"
    return
  fi
  check_hardened "$dir/bin/giffilter.exe" command
  # The command: stripped, system DLLs only.
  "$objdump" -h "$dir/bin/giffilter.exe" | grep -q '\.debug' && fail "$name: giffilter.exe is not stripped" || pass
  while read -r dll; do
    [[ "$dll" =~ $system_dll ]] && pass || fail "$name: giffilter.exe imports $dll"
  done < <("$objdump" -p "$dir/bin/giffilter.exe" | sed -n 's/^\tDLL Name: //p')

  # The minimal host, as the zip's README says to build it: with MinGW
  # against the .dll.a, and for MSVC's target against giffilter.lib, linked
  # by lld-link (SafeSEH, the 32-bit default, stays on) with an import
  # library of msvcrt.dll and the entry that MSVC's runtime would bring.
  local hosts=() msvc=$ROOT/tools/giffilter/tests/msvc triple
  if "$mingw-gcc" -Wall -Wextra -I"$dir/include" "$dir/examples/minimal_host.c" \
    "$dir/lib/libgiffilter.dll.a" -o "$dir/bin/host-mingw.exe" 2>"$WORK/mingw.log"; then
    hosts+=(host-mingw.exe)
  else
    fail "$name: the minimal host does not build with MinGW: $(cat "$WORK/mingw.log")"
  fi
  if command -v lld-link >/dev/null && command -v llvm-dlltool >/dev/null; then
    triple=${mingw%%-*}-pc-windows-msvc
    if clang --target="$triple" -c -O1 -Wall -D__USE_MINGW_ANSI_STDIO=0 -isystem "/usr/$mingw/include" \
      -I"$dir/include" "$dir/examples/minimal_host.c" -o "$WORK/host-$bits.obj" 2>"$WORK/msvc.log" &&
      clang --target="$triple" -c -O1 "$msvc/entry.c" -o "$WORK/entry-$bits.obj" 2>>"$WORK/msvc.log" &&
      llvm-dlltool -m "$machine" -d "$msvc/msvcrt.def" -l "$WORK/msvcrt-$bits.lib" 2>>"$WORK/msvc.log" &&
      lld-link /nologo /subsystem:console /entry:mainCRTStartup "/out:$dir/bin/host-msvc.exe" \
        "$WORK/host-$bits.obj" "$WORK/entry-$bits.obj" "$dir/lib/giffilter.lib" \
        "$WORK/msvcrt-$bits.lib" >>"$WORK/msvc.log" 2>&1; then
      hosts+=(host-msvc.exe)
    else
      fail "$name: the minimal host does not build for MSVC: $(cat "$WORK/msvc.log")"
    fi
  else
    fail "$name: no lld-link or llvm-dlltool (scripts/install-deps.sh)"
  fi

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
  local f host first
  for f in "${samples[@]}"; do
    cp "$f" "$dir/sample.gif"
    first=
    for host in "${hosts[@]}"; do
      out=$(cd "$dir" && wine "bin/$host" sample.gif 2>&1 | tr -d '\r')
      rc=$?
      [ "$rc" -eq 0 ] && grep -q '^section 1: ' <<<"$out" && pass ||
        fail "$name: $host $(basename "$f"): exit $rc: $(head -3 <<<"$out")"
      [ -z "$first" ] && first=$out
      [ "$out" = "$first" ] && pass || fail "$name: $host and ${hosts[0]} differ on $(basename "$f")"
    done
  done
  wineserver -k >/dev/null 2>&1
  unset WINEPREFIX
}

# A Linux package's processor, from its name (arm64 in it, or x86-64): its
# readelf machine, and how its programs run here: under qemu-aarch64
# (which takes the arm64 C library from /usr/lib/aarch64-linux-gnu), and
# built by clang for it, linked by lld.
unix_target() { # NAME
  case $1 in
    *arm64*) machine=AArch64 run=qemu-aarch64 cc=(clang --target=aarch64-linux-gnu -fuse-ld=lld)
      cmake_toolchain=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/aarch64.cmake") ;;
    *) machine=X86-64 run= cc=(cc) cmake_toolchain=() ;;
  esac
}

check_unix_tree() { # ROOT LIBDIR PCDIR NAME: the installed tree of a Linux package
  local root=$1 libdir=$2 pcdir=$3 name=$4 machine run cc cmake_toolchain f
  unix_target "$name"
  for f in bin/giffilter include/giffilter/giffilter.h \
    "$libdir/libgiffilter.so.$VERSION" "$libdir/cmake/giffilter/giffilterConfig.cmake" \
    "$pcdir/giffilter.pc"; do
    [ -f "$root/$f" ] && pass || fail "$name: no $f"
  done
  [ "$(readlink "$root/$libdir/libgiffilter.so.0")" = "libgiffilter.so.$VERSION" ] &&
    [ -L "$root/$libdir/libgiffilter.so" ] && pass || fail "$name: the library's links are missing"
  soname=$(objdump -p "$root/$libdir/libgiffilter.so.$VERSION" | sed -n 's/^ *SONAME *//p')
  [ "$soname" = libgiffilter.so.0 ] && pass || fail "$name: SONAME '$soname'"
  objdump -h "$root/bin/giffilter" | grep -q '\.debug' && fail "$name: the command is not stripped" || pass
  for f in "$libdir/libgiffilter.so.$VERSION" bin/giffilter; do
    [[ "$(elf_machine "$root/$f")" == *"$machine"* ]] && pass ||
      fail "$name: $f is for $(elf_machine "$root/$f"), not $machine"
  done
  check_hardened "$root/$libdir/libgiffilter.so.$VERSION" library
  check_hardened "$root/bin/giffilter" command
  # shellcheck disable=SC2086 # the runner is a command word or nothing
  out=$($run "$root/bin/giffilter" info "$tiny" 2>&1)
  grep -q '^  + section #1 1x1' <<<"$out" && pass || fail "$name: the command: $out"
  # The command takes the packaged library, beside it in the tree.
  # shellcheck disable=SC2086
  out=$($run "$root/bin/giffilter" --version 2>&1)
  grep -q "^library: $root/.*libgiffilter.so.0, built " <<<"$out" && pass || fail "$name: --version: $out"
}

check_tgz() {
  local tgz=$1 name
  name=$(basename "$tgz" .tar.gz)
  rm -rf "$WORK/tgz" && mkdir -p "$WORK/tgz"
  tar -xzf "$tgz" -C "$WORK/tgz" || { fail "$tgz does not unpack"; return; }
  check_unix_tree "$WORK/tgz/$name" lib lib/pkgconfig "$name"
  for f in share/man/man1/giffilter.1 share/doc/giffilter/LICENSE share/doc/giffilter/README.md \
    share/doc/giffilter/examples/minimal_host.c; do
    [ -f "$WORK/tgz/$name/$f" ] && pass || fail "$name: no $f"
  done
}

# The three Debian packages of one version and architecture, together.
check_debs() {
  local root=$WORK/deb-root deb arch=${1##*_} out
  arch=${arch%.deb}
  for pkg in libgiffilter0 libgiffilter-dev giffilter; do
    deb=$(dirname "$1")/${pkg}_${VERSION}_$arch.deb
    [ -f "$deb" ] || { fail "no $(basename "$deb")"; return; }
    for field in "Package: $pkg" "Version: $VERSION" "Architecture: $arch" "Maintainer: .*@"; do
      dpkg-deb -f "$deb" | grep -q "^$field" && pass || fail "$pkg: no '$field' in $(dpkg-deb -f "$deb")"
    done
  done
  local dir
  dir=$(dirname "$1")
  dpkg-deb -f "$dir/libgiffilter0_${VERSION}_$arch.deb" Depends | grep -q 'libc6' && pass ||
    fail "libgiffilter0: no dependency on libc6"
  dpkg-deb -f "$dir/giffilter_${VERSION}_$arch.deb" Depends | grep -q "^libgiffilter0 (= $VERSION)" && pass ||
    fail "giffilter: no dependency on libgiffilter0 (= $VERSION)"
  [ "$(dpkg-deb --ctrl-tarfile "$dir/libgiffilter0_${VERSION}_$arch.deb" | tar -tf - | sort | tr '\n' ' ')" = \
    "./ ./control ./md5sums ./shlibs ./symbols ./triggers " ] && pass ||
    fail "libgiffilter0: control files $(dpkg-deb --ctrl-tarfile "$dir/libgiffilter0_${VERSION}_$arch.deb" | tar -tf - | tr '\n' ' ')"
  if command -v lintian >/dev/null; then
    out=$(lintian --fail-on error,warning "$dir"/*_"${VERSION}_$arch.deb" 2>&1)
    rc=$?
    [ "$rc" -eq 0 ] && ! grep -q '^[EW]: ' <<<"$out" && pass || fail "lintian: exit $rc: $out"
  else
    fail "no lintian (scripts/install-deps.sh)"
  fi
  rm -rf "$root" && mkdir -p "$root"
  for pkg in libgiffilter0 libgiffilter-dev giffilter; do
    dpkg -x "$dir/${pkg}_${VERSION}_$arch.deb" "$root" || { fail "$pkg: dpkg -x failed"; return; }
  done
  local multiarch machine run cc cmake_toolchain
  multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
  unix_target "$arch"
  check_unix_tree "$root/usr" lib "lib/$multiarch/pkgconfig" "debs-$arch"
  for f in share/man/man1/giffilter.1.gz share/doc/libgiffilter-dev/examples/minimal_host.c; do
    [ -f "$root/usr/$f" ] && pass || fail "debs: no /usr/$f"
  done
  # A host built against the scratch root: pkg-config (its file names /usr,
  # which the scratch root stands for), then the CMake package; and the
  # minimal host from its documentation.
  flags=$(PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$root/usr/lib/$multiarch/pkgconfig \
    pkg-config --cflags --libs giffilter)
  [[ "$flags" == *"-I$root/usr/"* && "$flags" == *"-L$root/usr/"* ]] && pass || fail "debs: pkg-config gives '$flags'"
  # shellcheck disable=SC2086
  if "${cc[@]}" "$CONSUMER/consumer.c" -o "$WORK/pc-consumer" $flags 2>"$WORK/pc.log"; then
    LD_LIBRARY_PATH=$root/usr/lib $run "$WORK/pc-consumer" && pass || fail "debs: the pkg-config consumer failed"
  else
    fail "debs: the consumer does not build with '$flags': $(cat "$WORK/pc.log")"
  fi
  # shellcheck disable=SC2086
  if "${cc[@]}" "$root/usr/share/doc/libgiffilter-dev/examples/minimal_host.c" -o "$WORK/minimal-host" $flags 2>"$WORK/mh.log"; then
    # shellcheck disable=SC2086
    out=$(LD_LIBRARY_PATH=$root/usr/lib $run "$WORK/minimal-host" "$tiny")
    [ "$out" = "section 1: 1x1, kind 8, 1 bits, 2 colours, 1 rows, crc $tiny_crc, break 2" ] && pass ||
      fail "debs: the minimal host says '$out'"
  else
    fail "debs: the minimal host does not build: $(cat "$WORK/mh.log")"
  fi
  rm -rf "$WORK/cmake-consumer"
  if cmake -S "$CONSUMER" -B "$WORK/cmake-consumer" -DCMAKE_PREFIX_PATH="$root/usr" \
    "${cmake_toolchain[@]}" >"$WORK/cmake.log" 2>&1 &&
    cmake --build "$WORK/cmake-consumer" >>"$WORK/cmake.log" 2>&1; then
    # shellcheck disable=SC2086
    $run "$WORK/cmake-consumer/consumer" && pass || fail "debs: the CMake consumer failed"
  else
    fail "debs: the consumer does not build through the CMake package: $(tail -5 "$WORK/cmake.log")"
  fi
}

debs=()
for p in "$@"; do
  base=$(basename "$p")
  VERSION=$(sed -n 's/^[a-z0-9-]*giffilter[a-z0-9-]*[-_]\([0-9][0-9.]*[0-9]\)[-_].*/\1/p' <<<"$base")
  [ -n "$VERSION" ] || { fail "$base: no version in the name"; continue; }
  case $p in
    *.zip) check_zip "$p" ;;
    *.tar.gz) check_tgz "$p" ;;
    giffilter_*.deb | */giffilter_*.deb) debs+=("$p") ;;
    *.deb) ;;
    *) fail "$p: not a package" ;;
  esac
  [ -f "$p.sha256" ] && (cd "$(dirname "$p")" && sha256sum --quiet -c "$base.sha256") && pass ||
    fail "$base: no matching $base.sha256"
done
[ "$(printf '%s\n' "$@" | grep -c '\.deb$')" -eq $((3 * ${#debs[@]})) ] && pass ||
  fail "the .deb packages come in threes: $*"
for p in "${debs[@]}"; do
  VERSION=$(sed -n 's/^giffilter_\([0-9.]*\)_.*/\1/p' <<<"$(basename "$p")")
  check_debs "$p"
done

finish
