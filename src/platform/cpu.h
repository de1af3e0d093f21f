// What the processor offers beyond the build's baseline. 64-bit x86 always
// has SSE2; a 32-bit build may run on a processor without it, so there
// the answer comes from cpuid once and is kept.
#pragma once

#include <stdint.h>

namespace gf {

#if defined(__x86_64__)
inline bool HasSse2() { return true; }
#elif defined(__i386__)
inline bool HasSse2() {
  // 0: not asked yet, 1: no, 2: yes. Every thread that asks finds the same
  // answer, so a race only asks twice.
  static uint32_t known = 0;
  uint32_t k = __atomic_load_n(&known, __ATOMIC_RELAXED);
  if (k == 0) {
    uint32_t a = 1, b, c = 0, d;
    // %ebx may hold the PIC base: cpuid's %ebx goes through another
    // register.
    __asm__("movl %%ebx, %1\n\tcpuid\n\txchgl %%ebx, %1"
            : "+a"(a), "=&r"(b), "+c"(c), "=d"(d));
    k = (d >> 26 & 1) ? 2 : 1;
    __atomic_store_n(&known, k, __ATOMIC_RELAXED);
  }
  return k == 2;
}
#else
inline bool HasSse2() { return false; }
#endif

} // namespace gf
