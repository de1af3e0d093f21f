# ARM64 Windows build: the freestanding DLL for native Arm processes on
# Windows on Arm, which cannot load an x86 or x64 DLL. clang compiles for
# aarch64-w64-mingw32 and lld links (ld.lld -m arm64pe); the KERNEL32
# import library is made from a .def by llvm-dlltool (see CMakeLists.txt).
# Debian ships no C runtime or Windows headers for this target, so the
# build makes the DLL alone (GF_DLL_ONLY): no command, no test host. The
# version resource is data and takes winver.h from mingw-w64's common
# headers. Nothing here runs the DLL: that needs a Windows on Arm machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET aarch64-w64-mingw32)
find_program(CMAKE_RC_COMPILER NAMES llvm-windres llvm-windres-14
  PATHS /usr/lib/llvm-14/bin REQUIRED)
set(CMAKE_RC_FLAGS_INIT "--target=aarch64-w64-mingw32 -I/usr/share/mingw-w64/include")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld")
# None of the Windows libraries CMake links by default exist for ARM64
# here; the DLL links its KERNEL32 import library alone.
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "Libraries every C program links")
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "Libraries every C++ program links")
# No C runtime to link a test program with: the compiler checks compile
# a static library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(GF_DLL_ONLY ON)
