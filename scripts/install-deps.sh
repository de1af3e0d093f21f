#!/bin/bash
# Installs the Debian packages the builds and tests need, once. As root it
# runs apt-get itself; otherwise it prints the one line to run.
set -euo pipefail

PACKAGES=(
  cmake make g++ g++-multilib g++-mingw-w64-i686 binutils-mingw-w64-i686
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  libgtest-dev libgtest-dev:i386 libgif-dev libgif-dev:i386
  libpng-dev libpng-dev:i386 libbenchmark-dev libbenchmark-dev:i386
  imagemagick gifsicle fonts-dejavu-core wine wine32:i386 wine64 valgrind clang libclang-rt-14-dev
  pkg-config linux-perf
  libc6-dbg:i386
  # The giffilter command: zlib (also the Windows build's, for its PNGs),
  # CLI11 and nlohmann-json (header-only, shared by every build), and
  # help2man for its manual page.
  zlib1g-dev zlib1g-dev:i386 libz-mingw-w64-dev libcli11-dev nlohmann-json3-dev
  help2man
  # The release packages (make dist) and their test: dpkg-shlibdeps for the
  # .deb's dependencies, zip to make the Windows zips and unzip to take them
  # apart as an integrator would, lintian to check the .deb packages by
  # Debian's rules; lld (ld.lld links the DLLs, lld-link the MSVC-target
  # host of the test) and llvm (llvm-dlltool makes the import libraries,
  # llvm-readobj reads the DLLs' headers and load configuration).
  dpkg-dev zip unzip lintian lld llvm
  # aarch64 and winarm64: the C++ library of Debian's arm64 cross compiler
  # (beside g++-multilib, unlike the cross compiler itself), the arm64
  # libraries the tests link and run with, and qemu-aarch64.
  libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross
  libgcc-12-dev-arm64-cross libstdc++6:arm64 libgtest-dev:arm64
  libgif-dev:arm64 libpng-dev:arm64 zlib1g-dev:arm64 libbenchmark-dev:arm64
  qemu-user
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages; run as root:" >&2
  echo "  dpkg --add-architecture i386 && dpkg --add-architecture arm64 && apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "installing: ${missing[*]}"
for arch in i386 arm64; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    dpkg --add-architecture "$arch"
  fi
done
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
