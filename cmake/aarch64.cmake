# 64-bit Arm Linux build on an x86-64 Debian host, run under qemu-aarch64.
# clang cross-compiles and lld links: Debian's gcc cross compilers cannot
# be installed beside g++-multilib, which the 32-bit build needs. The
# compiler finds the C++ library and the start files in Debian's
# arm64-cross packages (libstdc++-12-dev-arm64-cross and its libc and
# libgcc); the test libraries (GoogleTest, giflib, libpng, zlib) and the
# run-time libraries are Debian's own arm64 packages, installed beside the
# host's in /usr/lib/aarch64-linux-gnu (scripts/install-deps.sh).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
# Programs of this build run under qemu's user-mode emulator. Its loader
# and libraries are the ones in /usr/lib/aarch64-linux-gnu, so no -L.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
