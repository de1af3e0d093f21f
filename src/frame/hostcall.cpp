// The i386 thunk behind CallHost (see hostcall.h).
//
//   uint32_t gf_call_host_words(routine, words, count), C convention:
//     8(%ebp) routine, 12(%ebp) words, 16(%ebp) count
//
// %ebp keeps the stack pointer of the thunk's frame across the call; both
// conventions leave %ebp as they found it. Below the frame go count words,
// the area rounded down to 16 bytes so that the routine starts on an
// aligned stack, as 32-bit Linux code may assume. After the call `leave`
// takes the stack pointer from %ebp, so it is the same whether the routine
// popped its arguments or not. %eax, %ecx and %edx are free to use in both
// conventions; the result comes back in %eax untouched.
#include "frame/hostcall.h"

#if defined(__i386__)

#if defined(_WIN32)
#define GF_THUNK_HEAD ".def gf_call_host_words; .scl 2; .type 32; .endef\n"
#define GF_THUNK_CFI(x)
#define GF_THUNK_TAIL
#else
#define GF_THUNK_HEAD                                                          \
  ".hidden gf_call_host_words\n"                                               \
  ".type gf_call_host_words, @function\n"
#define GF_THUNK_CFI(x) x "\n"
#define GF_THUNK_TAIL ".size gf_call_host_words, .-gf_call_host_words\n"
#endif

#if defined(__CET__) && (__CET__ & 1)
#define GF_THUNK_ENTRY "  endbr32\n"
#else
#define GF_THUNK_ENTRY
#endif

// clang-format off
__asm__(
    ".text\n"
    ".globl gf_call_host_words\n"
    GF_THUNK_HEAD
    ".p2align 4\n"
    "gf_call_host_words:\n"
    GF_THUNK_CFI(".cfi_startproc")
    GF_THUNK_ENTRY
    "  pushl %ebp\n"
    GF_THUNK_CFI(".cfi_def_cfa_offset 8")
    GF_THUNK_CFI(".cfi_offset %ebp, -8")
    "  movl %esp, %ebp\n"
    GF_THUNK_CFI(".cfi_def_cfa_register %ebp")
    "  movl 16(%ebp), %ecx\n"   // count
    "  movl 12(%ebp), %edx\n"   // words
    "  leal 0(,%ecx,4), %eax\n"
    "  subl %eax, %esp\n"
    "  andl $-16, %esp\n"
    // Copy the words, last first, to 0(%esp) .. 4*count-4(%esp).
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  decl %ecx\n"
    "  movl (%edx,%ecx,4), %eax\n"
    "  movl %eax, (%esp,%ecx,4)\n"
    "  jmp 1b\n"
    "2:\n"
    "  call *8(%ebp)\n"
    "  leave\n"
    GF_THUNK_CFI(".cfi_def_cfa %esp, 4")
    "  ret\n"
    GF_THUNK_CFI(".cfi_endproc")
    GF_THUNK_TAIL);
// clang-format on

#endif
