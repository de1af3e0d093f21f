// The i386 thunk behind CallHost (see hostcall.h).
//
//   uint32_t gf_call_host_words(routine, words), C convention:
//     8(%ebp) routine, 12(%ebp) words (six of them)
//
// %ebp keeps the stack pointer of the thunk's frame across the call; both
// conventions leave %ebp as they found it. Below the frame go the six
// words, the area rounded down to 16 bytes so that the routine starts on
// an aligned stack, as 32-bit Linux code may assume. A routine reads only
// the words it takes; one that pops its own arguments pops only those.
// After the call `leave` takes the stack pointer from %ebp, so it is the
// same whether the routine popped its arguments or not. %eax, %ecx and
// %edx are free to use in both conventions; the result comes back in %eax
// untouched. Host routines are called for every row and palette entry, so
// the copy is six straight moves rather than a loop.
#include "frame/hostcall.h"

#include <stddef.h>

#include "frame/instance.h"

#if defined(__i386__)

#if defined(_WIN32)
#define GF_THUNK_HEAD(name) ".def " name "; .scl 2; .type 32; .endef\n"
#define GF_THUNK_CFI(x)
#define GF_THUNK_TAIL(name)
#else
#define GF_THUNK_HEAD(name)                                                    \
  ".hidden " name "\n"                                                         \
  ".type " name ", @function\n"
#define GF_THUNK_CFI(x) x "\n"
#define GF_THUNK_TAIL(name) ".size " name ", .-" name "\n"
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
    GF_THUNK_HEAD("gf_call_host_words")
    ".p2align 4\n"
    "gf_call_host_words:\n"
    GF_THUNK_CFI(".cfi_startproc")
    GF_THUNK_ENTRY
    "  pushl %ebp\n"
    GF_THUNK_CFI(".cfi_def_cfa_offset 8")
    GF_THUNK_CFI(".cfi_offset %ebp, -8")
    "  movl %esp, %ebp\n"
    GF_THUNK_CFI(".cfi_def_cfa_register %ebp")
    "  movl 12(%ebp), %edx\n"   // words
    "  subl $24, %esp\n"
    "  andl $-16, %esp\n"
    "  movl 0(%edx), %eax\n"
    "  movl 4(%edx), %ecx\n"
    "  movl %eax, 0(%esp)\n"
    "  movl %ecx, 4(%esp)\n"
    "  movl 8(%edx), %eax\n"
    "  movl 12(%edx), %ecx\n"
    "  movl %eax, 8(%esp)\n"
    "  movl %ecx, 12(%esp)\n"
    "  movl 16(%edx), %eax\n"
    "  movl 20(%edx), %ecx\n"
    "  movl %eax, 16(%esp)\n"
    "  movl %ecx, 20(%esp)\n"
    "  call *8(%ebp)\n"
    "  leave\n"
    GF_THUNK_CFI(".cfi_def_cfa %esp, 4")
    "  ret\n"
    GF_THUNK_CFI(".cfi_endproc")
    GF_THUNK_TAIL("gf_call_host_words"));
// clang-format on

// gf_call_host_palette(inst, rgb), C convention: 8(%ebp) inst, 12(%ebp)
// rgb. %ebx holds inst, %esi the next entry's bytes, %edi its number; both
// conventions keep these three. The routine, the user words and the count
// are read straight from the instance, one load each, at the offsets below
// (the routine, user1 and user2 are where the host's ABI puts them; the
// count is filter state, pinned here only for this thunk). Each call's
// words go below the saved registers, as in gf_call_host_words: the aligned
// stack pointer for a call is worked out once and kept at -16(%ebp), and the
// stack pointer is set from it before every call (a routine that pops its
// arguments moves it) and from %ebp at the end. A palette is up to 256
// calls, one per entry, for every image.
#define GF_PALETTE_COUNT_AT "20"
#define GF_PALETTE_ROUTINE_AT "336"
#define GF_PALETTE_USER1_AT "636"
#define GF_PALETTE_USER2_AT "640"
static_assert(offsetof(FilterInstance, paletteCount) == 20 &&
                  sizeof(FilterInstance::paletteCount) == 2,
              "the count the palette thunk reads: update GF_PALETTE_COUNT_AT");
static_assert(offsetof(FilterInstance, slots) +
                      sizeof(VwRoutine) * (VW_SLOT_PALETTE_ENTRY - 1) ==
                  336,
              "the routine the palette thunk calls");
static_assert(offsetof(FilterInstance, user1) == 636 &&
                  offsetof(FilterInstance, user2) == 640,
              "the user words the palette thunk passes");

// clang-format off
__asm__(
    ".text\n"
    ".globl gf_call_host_palette\n"
    GF_THUNK_HEAD("gf_call_host_palette")
    ".p2align 4\n"
    "gf_call_host_palette:\n"
    GF_THUNK_CFI(".cfi_startproc")
    GF_THUNK_ENTRY
    "  pushl %ebp\n"
    GF_THUNK_CFI(".cfi_def_cfa_offset 8")
    GF_THUNK_CFI(".cfi_offset %ebp, -8")
    "  movl %esp, %ebp\n"
    GF_THUNK_CFI(".cfi_def_cfa_register %ebp")
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    GF_THUNK_CFI(".cfi_offset %ebx, -12")
    GF_THUNK_CFI(".cfi_offset %esi, -16")
    GF_THUNK_CFI(".cfi_offset %edi, -20")
    "  subl $4, %esp\n"         // the slot at -16(%ebp)
    "  movl 8(%ebp), %ebx\n"    // inst
    "  movl 12(%ebp), %esi\n"   // rgb
    "  xorl %edi, %edi\n"
    "  leal -16(%ebp), %eax\n"
    "  subl $24, %eax\n"
    "  andl $-16, %eax\n"
    "  movl %eax, -16(%ebp)\n"  // the stack pointer for each call
    "  jmp 2f\n"
    "1:\n"
    "  movl -16(%ebp), %esp\n"
    "  movzbl 0(%esi), %eax\n"
    "  movl %eax, 0(%esp)\n"
    "  movzbl 1(%esi), %eax\n"
    "  movl %eax, 4(%esp)\n"
    "  movzbl 2(%esi), %eax\n"
    "  movl %eax, 8(%esp)\n"
    "  movl " GF_PALETTE_USER1_AT "(%ebx), %eax\n"
    "  movl %eax, 12(%esp)\n"
    "  movl " GF_PALETTE_USER2_AT "(%ebx), %eax\n"
    "  movl %eax, 16(%esp)\n"
    "  movl $0, 20(%esp)\n"
    "  call *" GF_PALETTE_ROUTINE_AT "(%ebx)\n" // the routine, read anew
    "  addl $3, %esi\n"
    "  incl %edi\n"
    "2:\n"
    "  movzwl " GF_PALETTE_COUNT_AT "(%ebx), %eax\n" // the count, read anew
    "  cmpl %eax, %edi\n"
    "  jb 1b\n"
    "  leal -12(%ebp), %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    GF_THUNK_CFI(".cfi_def_cfa %esp, 4")
    "  ret\n"
    GF_THUNK_CFI(".cfi_endproc")
    GF_THUNK_TAIL("gf_call_host_palette"));
// clang-format on

#endif
