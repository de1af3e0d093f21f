# Installs the build into a temporary prefix and builds a small C host
# against it twice: through the CMake package and through pkg-config, with
# a plain compiler and nothing but the consumer's flags (-m32 for a 32-bit
# build), as the README shows.
. "$(dirname "$0")/lib.sh"
SRC=${1:?} BUILD=${2:?} CONSUMER=${3:?} CFLAGS_=${4-}

fresh_work
PREFIX=$GFT_WORK/prefix
cmake --install "$BUILD" --prefix "$PREFIX" >install.log 2>&1 ||
  { cat install.log; fail "cmake --install failed"; finish; }

libdir=$(dirname "$(find "$PREFIX" -name 'libgiffilter.so' -print -quit)")
for f in include/giffilter/giffilter.h bin/giffilter; do
  [ -f "$PREFIX/$f" ] && pass || fail "$f is not installed"
done
[ -f "$libdir/libgiffilter.so" ] && pass || fail "the library is not installed"
# Hosts link the major version: the SONAME, and the link of that name.
soname=$(objdump -p "$libdir/libgiffilter.so" | sed -n 's/^ *SONAME *//p')
[ "$soname" = libgiffilter.so.0 ] && [ -L "$libdir/libgiffilter.so.0" ] && pass ||
  fail "the library's SONAME is '$soname'"
[ -f "$libdir/cmake/giffilter/giffilterConfig.cmake" ] && pass ||
  fail "the CMake package is not installed"
[ -f "$libdir/pkgconfig/giffilter.pc" ] && pass || fail "giffilter.pc is not installed"

# 1. find_package(giffilter) and giffilter::giffilter.
args=(-S "$CONSUMER" -B cmake-consumer -DCMAKE_PREFIX_PATH="$PREFIX")
[ -n "$CFLAGS_" ] && args+=("-DCMAKE_C_FLAGS=$CFLAGS_")
if cmake "${args[@]}" >cmake-consumer.log 2>&1 &&
   cmake --build cmake-consumer >>cmake-consumer.log 2>&1; then
  ./cmake-consumer/consumer && pass || fail "the CMake-built consumer failed"
else
  cat cmake-consumer.log
  fail "the consumer does not build through the CMake package"
fi

# A 32-bit package is no match for a 64-bit consumer: find_package turns it
# down when the consumer is configured, rather than the linker later.
if [ "$(getconf LONG_BIT)" = 64 ] && [[ " $CFLAGS_ " == *" -m32 "* ]]; then
  if cmake -S "$CONSUMER" -B cmake-consumer64 -DCMAKE_PREFIX_PATH="$PREFIX" \
       >cmake-consumer64.log 2>&1; then
    fail "a 64-bit consumer accepted the 32-bit package"
  else
    grep -q "giffilterConfig.cmake, version: .*(32bit)" cmake-consumer64.log && pass ||
      { cat cmake-consumer64.log; fail "a 64-bit consumer failed for another reason"; }
  fi
fi

# 2. pkg-config, seeing only the installed tree.
flags=$(PKG_CONFIG_LIBDIR="$libdir/pkgconfig" pkg-config --cflags --libs giffilter)
if [ -z "$flags" ]; then
  fail "pkg-config found no flags for giffilter"
else
  # shellcheck disable=SC2086
  if cc $CFLAGS_ "$CONSUMER/consumer.c" -o pc-consumer $flags 2>pc.log; then
    LD_LIBRARY_PATH="$libdir" ./pc-consumer && pass || fail "the pkg-config consumer failed"
  else
    cat pc.log
    fail "the consumer does not build with pkg-config's flags ($flags)"
  fi
fi

# 3. The installed command finds the installed library.
"$PREFIX/bin/giffilter" --version >/dev/null && pass || fail "installed command"
if find_im; then
  "$IM" -size 5x4 xc:green small.gif
  "$PREFIX/bin/giffilter" info small.gif >info.out 2>&1 && grep -q "5x4" info.out &&
    pass || fail "installed command cannot read a GIF: $(cat info.out)"
fi

finish
