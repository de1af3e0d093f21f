// Calls of the host's routines: the HostFile entries and the output slots.
//
// A 32-bit x86 host may have written its routines to leave their arguments
// on the stack for the caller (the C convention) or to pop them itself (the
// usual convention of Windows callbacks). The arguments are the same 32-bit
// words in the same places either way; only the stack pointer after the
// return differs. So on i386 every host routine is called through one small
// thunk that copies the words to a fresh 16-byte aligned area, calls the
// routine and then takes the stack pointer back from its frame pointer,
// whatever the routine did with it. 64-bit builds have one convention and
// call the routine directly.
#pragma once

#include <stdint.h>

#include "giffilter/giffilter.h"

#if defined(__i386__)
#if defined(_WIN32)
#define GF_HOSTCALL_HIDDEN
#else
#define GF_HOSTCALL_HIDDEN __attribute__((visibility("hidden")))
#endif
// Host routines take at most this many words; every call passes that many,
// the unused ones 0, so the thunk copies them without a loop.
constexpr unsigned kHostCallWords = 6;
// Calls routine with words[0..5] as its arguments, words[0] first, and
// returns what the routine left in eax. Written in assembly in hostcall.cpp;
// the assembler name is the same with and without an underscore prefix.
extern "C" GF_HOSTCALL_HIDDEN uint32_t GfCallHostWords(
    VwRoutine routine, const uint32_t *words) __asm__("gf_call_host_words");

// A palette is a call per entry, up to 256 of them for every image: one
// thunk makes them all, each as GfCallHostWords would make it, with the
// words (r, g, b, user1, user2, 0), rgb holding three bytes an entry. Like a
// call through CallHost each time, it reads the routine, the two user words
// and the paletteCount anew from the instance before every call, at fixed
// offsets (pinned in hostcall.cpp).
extern "C" GF_HOSTCALL_HIDDEN void
GfCallHostPalette(const FilterInstance *inst,
                  const uint8_t *rgb) __asm__("gf_call_host_palette");
#endif

namespace gf {

namespace hostcall {

// Keeps an argument out of template deduction: the routine's own parameter
// types decide, and each argument converts to its parameter first.
template <typename T> struct As { using Type = T; };

// One stack word per argument: pointers as their address, integers
// extended from their own type (signed ones with their sign), as a C
// caller passes them.
template <typename T> inline uint32_t Word(T *p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
template <typename T> inline uint32_t Word(T v) {
  return static_cast<uint32_t>(v);
}

} // namespace hostcall

// Calls a host routine through its typed pointer: CallHost(file->read, file,
// buffer, count, &got). R may be void.
template <typename R, typename... P>
inline R CallHost(R(VW_CALL *routine)(P...),
                  typename hostcall::As<P>::Type... args) {
#if defined(__i386__)
  static_assert(((sizeof(P) <= 4) && ...),
                "host routines take 32-bit words only");
  static_assert(sizeof...(P) <= kHostCallWords, "at most six words");
  const uint32_t words[kHostCallWords] = {hostcall::Word(args)...};
  const uint32_t result =
      GfCallHostWords(reinterpret_cast<VwRoutine>(routine), words);
  return static_cast<R>(result);
#else
  return routine(args...);
#endif
}

} // namespace gf
