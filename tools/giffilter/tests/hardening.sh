# The hardening of shipped files, checked on the files themselves as
# checksec (ELF) and BinSkim or winchecksec (PE) check them. Sourced by
# package_test.sh; uses lib.sh's pass and fail.
#
# check_hardened FILE ROLE: ROLE is "library" or "command".
#
# ELF: full RELRO (a GNU_RELRO segment and immediate binding), a stack that
# is not executable, the stack protector (__stack_chk_fail imported), a
# position-independent executable, no compiler notes (.comment), and:
# - _FORTIFY_SOURCE: the command calls the C library's checked functions
#   (__*_chk). The library is compiled with it too, but its only calls
#   that the checks cover copy into blocks of its memory layer, whose size
#   the compiler cannot see, so none becomes a checked call (checksec
#   counts them as fortifiable, 0 fortified);
# - control-flow protection on x86: the library's property note marks IBT
#   and the shadow stack. The command's objects are compiled for both, but
#   Debian 12's C library start files (crt1.o, crti.o, crtn.o) carry no such
#   note and their _init has no endbr, so the linker leaves the command
#   unmarked; it is not checked there.
# PE: DYNAMIC_BASE and NX_COMPAT, HIGH_ENTROPY_VA on 64-bit, and for the
# DLL no compiler notes ("GCC: " strings; the command's come with the
# static C and C++ runtimes, in its read-only data) and a load
# configuration directory
# whose record names the stack guard (SecurityCookie) and, on 32-bit, an
# empty exception handler table with NO_SEH set: the DLL registers no
# handler. No control-flow guard (GuardFlags 0): Debian 12's GCC cannot
# instrument indirect calls for it, and its binutils write no guard tables.
# The command is linked by GNU ld, which writes no load configuration
# directory at all (binutils 2.40); it is not checked there.

elf_machine() { readelf -h "$1" | sed -n 's/^ *Machine: *//p'; }

check_elf_hardened() {
  local f=$1 role=$2 name
  name=$(basename "$f")
  local segments dynamic notes symbols sections
  segments=$(readelf -lW "$f")
  dynamic=$(readelf -dW "$f")
  notes=$(readelf -nW "$f")
  symbols=$(readelf --dyn-syms -W "$f")
  sections=$(readelf -SW "$f")
  grep -q ' GNU_RELRO ' <<<"$segments" && pass || fail "$name: no RELRO segment"
  grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" && pass ||
    fail "$name: partial RELRO only: no BIND_NOW"
  grep -E ' GNU_STACK ' <<<"$segments" | grep -q ' RW ' && pass ||
    fail "$name: the stack is executable or unmarked: $(grep GNU_STACK <<<"$segments")"
  grep -q ' UND __stack_chk_fail' <<<"$symbols" && pass ||
    fail "$name: no stack protector (__stack_chk_fail not imported)"
  ! grep -q ' \.comment ' <<<"$sections" && pass || fail "$name: has a .comment section"
  case $(elf_machine "$f") in
    *X86-64* | *80386*)
      if [ "$role" = library ]; then
        grep -q 'x86 feature: IBT, SHSTK' <<<"$notes" && pass ||
          fail "$name: no IBT and shadow-stack property note"
      fi ;;
  esac
  if [ "$role" = command ]; then
    grep -Eq ' UND __[a-z]+_chk@' <<<"$symbols" && pass ||
      fail "$name: no function checked by _FORTIFY_SOURCE"
    grep -q '(FLAGS_1).*PIE' <<<"$dynamic" && pass || fail "$name: not a position-independent executable"
  fi
}

check_pe_hardened() {
  local f=$1 role=$2 name
  name=$(basename "$f")
  local headers flags bits config
  # llvm-readobj reads the headers of every processor's images alike
  # (binutils' objdump knows no ARM64 ones).
  headers=$(llvm-readobj --file-headers "$f")
  flags=$(($(sed -n 's/^  Characteristics \[ (\(0x[0-9A-Fa-f]*\))$/\1/p' <<<"$headers" | tail -1)))
  grep -q '^  Magic: 0x20B' <<<"$headers" && bits=64 || bits=32
  ((flags & 0x40)) && pass || fail "$name: no DYNAMIC_BASE"
  ((flags & 0x100)) && pass || fail "$name: no NX_COMPAT"
  if [ "$bits" = 64 ]; then
    ((flags & 0x20)) && pass || fail "$name: no HIGH_ENTROPY_VA"
  fi
  [ "$role" = library ] || return 0
  ! grep -q 'GCC: ' <(strings -a "$f") && pass || fail "$name: holds compiler notes (GCC: ...)"
  config=$(llvm-readobj --coff-load-config "$f" 2>&1)
  grep -Eq '^ *LoadConfigTableSize: 0x[0-9A-F]*[1-9A-F]' <<<"$headers" && pass ||
    fail "$name: no load configuration directory"
  grep -Eq '^ *SecurityCookie: 0x[0-9A-F]*[1-9A-F]' <<<"$config" && pass ||
    fail "$name: the load configuration names no stack guard: $config"
  if [ "$bits" = 32 ]; then
    grep -Eq '^ *SEHandlerTable: 0x[0-9A-F]*[1-9A-F]' <<<"$config" &&
      grep -Eq '^ *SEHandlerCount: 0$' <<<"$config" && ((flags & 0x400)) && pass ||
      fail "$name: no empty SafeSEH table with NO_SEH (flags $flags): $config"
  fi
}

check_hardened() {
  case $(head -c 2 "$1") in
    MZ) check_pe_hardened "$@" ;;
    *) check_elf_hardened "$@" ;;
  esac
}
