# Hardening of what the release ships: the library and the giffilter
# command (and the reference host parts it links), checked on the shipped
# files by tools/giffilter/tests/hardening.sh (from the package test). The
# tests, the benchmark's peers and the fuzz targets are built as before.
#
# gf_hardening: linked by the shipped targets.
# - ELF: stack protector (strong), _FORTIFY_SOURCE=2 wherever the compiler
#   optimises (its checks need it; the sanitizer builds leave it to the
#   sanitizers), control-flow protection (IBT and shadow-stack notes) on
#   x86, full RELRO with immediate binding, and a stack that is not
#   executable.
# - PE: the toolchains set DYNAMIC_BASE and NX_COMPAT (and HIGH_ENTROPY_VA
#   on 64-bit) by default; the DLL's load configuration record, with its
#   stack guard and (32-bit) empty exception handler table, is
#   src/platform/loadconfig.cpp, and gf_link_dll_with_lld below makes the
#   linker point the image at it.
# What Debian 12's toolchains cannot give, and why:
# - control-flow guard (CFG) in the DLLs: GCC 12 does not instrument
#   indirect calls for it and binutils 2.40 writes no guard tables (clang
#   gains -mguard=cf for MinGW targets only in version 16), so the record's
#   GuardFlags stay 0; the ARM64 DLL (clang 14, lld 14) the same: neither
#   instruments nor writes guard tables for MinGW targets before version
#   16. (SafeSEH is for 32-bit x86 images only; the ARM64 record names the
#   stack guard as the x64 one does);
# - a command for ARM64 Windows at all: Debian has no C runtime for it;
# - a load configuration directory in giffilter.exe: GNU ld writes none,
#   and lld 14 cannot link GCC's C++ runtime objects into it;
# - the IBT and shadow-stack mark on the Linux command: the C library's
#   start files (crt1.o, crti.o, crtn.o) carry no such note, their _init
#   has no endbr, and the linker marks an output only when every input is
#   marked. The library links without them (CMakeLists.txt), and is marked;
# - a checked call in the library from _FORTIFY_SOURCE: it is compiled with
#   it, but its only calls the checks cover copy into blocks of its memory
#   layer, whose size the compiler cannot see.
add_library(gf_hardening INTERFACE)
if(NOT WIN32)
  target_compile_options(gf_hardening INTERFACE -fstack-protector-strong)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i[3-6]86)$")
    target_compile_options(gf_hardening INTERFACE -fcf-protection)
  endif()
  if(NOT GF_SANITIZE)
    target_compile_options(gf_hardening INTERFACE -U_FORTIFY_SOURCE
      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  endif()
  target_link_options(gf_hardening INTERFACE
    -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
endif()

# GNU ld (binutils 2.40) writes no load configuration directory, whatever
# the objects hold; lld does, from the `_load_config_used` record. So the
# DLL, compiled by GCC as every other Windows target, is linked by lld
# through clang's driver for the same target (the other Windows programs,
# with GCC's C++ runtime, stay with GNU ld). The rule applies to the
# shared libraries of the directory that calls this: the DLL alone.
macro(gf_link_dll_with_lld)
  find_program(GF_CLANG clang REQUIRED)
  find_program(GF_LD_LLD ld.lld REQUIRED)
  # The target: the toolchain's own (clang for ARM64), or the one GCC was
  # built for.
  if(CMAKE_CXX_COMPILER_TARGET)
    set(GF_DLL_TRIPLE ${CMAKE_CXX_COMPILER_TARGET})
  else()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
      OUTPUT_VARIABLE GF_DLL_TRIPLE OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  string(REPLACE "<CMAKE_CXX_COMPILER>"
    "${GF_CLANG} --target=${GF_DLL_TRIPLE} -fuse-ld=lld"
    CMAKE_CXX_CREATE_SHARED_LIBRARY "${CMAKE_CXX_CREATE_SHARED_LIBRARY}")
endmacro()
