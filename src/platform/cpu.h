// What the processor offers beyond the build's baseline. 64-bit x86 always
// has SSE2; a 32-bit build may run on a processor without it, so there
// the answer comes from cpuid once and is kept. AVX2 is asked for on both:
// the builds' baseline stops below it. AArch64 always has NEON.
#pragma once

#include <stdint.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace gf {

#if defined(__i386__) || defined(__x86_64__)
// The features the filter uses, as bits, found once: cpuid, and for AVX2
// also the system's consent to keep the 256-bit registers (XCR0 bits 1
// and 2), without which the instructions fault.
enum : uint32_t {
  kCpuKnown = 1, // the other bits are valid
  kCpuSse2 = 2,
  kCpuAvx2 = 4,
};

inline uint32_t CpuFeaturesNow() {
  uint32_t f = kCpuKnown;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d))
    return f;
  if (d >> 26 & 1)
    f |= kCpuSse2;
  const bool osxsave = c >> 27 & 1, avx = c >> 28 & 1;
  if (!osxsave || !avx)
    return f;
  uint32_t xlo, xhi;
  __asm__("xgetbv" : "=a"(xlo), "=d"(xhi) : "c"(0));
  (void)xhi;
  if ((xlo & 6) != 6)
    return f;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) && (b >> 5 & 1))
    f |= kCpuAvx2;
  return f;
}

inline uint32_t CpuFeatures() {
  // 0: not asked yet. Every thread that asks finds the same answer, so a
  // race only asks twice.
  static uint32_t known = 0;
  uint32_t k = __atomic_load_n(&known, __ATOMIC_RELAXED);
  if (k == 0) {
    k = CpuFeaturesNow();
    __atomic_store_n(&known, k, __ATOMIC_RELAXED);
  }
  return k;
}

inline bool HasAvx2() { return (CpuFeatures() & kCpuAvx2) != 0; }
#else
inline bool HasAvx2() { return false; }
#endif

#if defined(__x86_64__)
inline bool HasSse2() { return true; }
#elif defined(__i386__)
inline bool HasSse2() { return (CpuFeatures() & kCpuSse2) != 0; }
#else
inline bool HasSse2() { return false; }
#endif

// NEON is part of every AArch64 processor: nothing to ask.
#if defined(__aarch64__)
inline bool HasNeon() { return true; }
#else
inline bool HasNeon() { return false; }
#endif

} // namespace gf
