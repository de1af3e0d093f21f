// Pixel packing, in place in the row: sixteen or more pixels a step with
// SSE2 where the processor has it (cpuid once on 32-bit x86), and with AVX2
// where it has that (cpuid once on both): 32 one-bit pixels a step, and on
// x86-64 64 four-bit ones; on AArch64 with NEON, 64 one-bit or 32 four-bit
// pixels a step and then 16; eight a step word-wise, and the last few
// four-bit ones a pair at a time.
//
// Every step keeps only the bits the row's depth has of each index, bit 0
// of a one-bit pixel and bits 0..3 of a four-bit one: a file may hold
// indices its colour table does not have (an encoder that kept a larger
// code size than its table needs), and such an index must not change its
// neighbours, which are valid pixels.
#include "gif/packrow.h"

#include "platform/bytes.h"
#include "platform/cpu.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace gf {
namespace {

#if defined(__i386__) || defined(__x86_64__)
typedef uint16_t V8u16 __attribute__((vector_size(16)));
typedef int16_t V8i16 __attribute__((vector_size(16)));
typedef uint8_t V16u8 __attribute__((vector_size(16)));
typedef char V16i8 __attribute__((vector_size(16)));
typedef uint16_t V16u16 __attribute__((vector_size(32)));
typedef int16_t V16i16 __attribute__((vector_size(32)));
typedef uint8_t V32u8 __attribute__((vector_size(32)));
typedef char V32i8 __attribute__((vector_size(32)));
typedef long long V4i64 __attribute__((vector_size(32)));

// The lane rule of the four-bit vector steps. A 16-bit lane holds two
// pixels, the first in its low byte; the first one's bits 0..3 go to bits
// 12..15 and the second one's stay at 8..11, so each keeps its four bits
// alone, and the lane then moves down to a byte the narrowing keeps whole.
// (In place: a vector passed by value would take another calling
// convention in the 32-bit build's default target.)
template <typename V>
__attribute__((always_inline)) inline void NibblePairs(V &v) {
  v = ((v << 12) | (v & 0x0F00)) >> 8;
}

#if defined(__x86_64__)
// Four-bit rows with AVX2: 64 pixels make 32 bytes, by NibblePairs. The
// narrowing works within each 128-bit half, so its quarters come out as a0
// b0 a1 b1 and one permute puts them in order. Returns the pixels done, a
// multiple of 64.
__attribute__((target("avx2"))) unsigned PackNibblesAvx2(uint8_t *p,
                                                         unsigned width) {
  unsigned i = 0;
  for (; i + 64 <= width; i += 64) {
    V16u16 a, b;
    __builtin_memcpy(&a, p + i, 32);
    __builtin_memcpy(&b, p + i + 32, 32);
    NibblePairs(a);
    NibblePairs(b);
    const V32i8 mixed = __builtin_ia32_packuswb256(V16i16(a), V16i16(b));
    const V4i64 packed = __builtin_ia32_permdi256(V4i64(mixed), 0xD8);
    __builtin_memcpy(p + i / 2, &packed, 32); // pixels already read
  }
  return i;
}
#endif

// One-bit rows with AVX2: 32 pixels make four bytes. The pixels of each
// eight are put in reverse order (a byte shuffle, which stays within its
// 128-bit half as each eight does), each byte's bit 0 is moved to its top
// bit (the lanes' shift by 7 puts a byte's bit 0 there and nothing else),
// and the sign mask then gives pixel 8g + k as bit 8g + 7 - k: the other
// bits of an index never reach the mask. Returns the pixels done, a
// multiple of 32.
__attribute__((target("avx2"))) unsigned PackBitsAvx2(uint8_t *p,
                                                      unsigned width) {
  const V32i8 reverse = {7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                         7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8};
  unsigned i = 0;
  for (; i + 32 <= width; i += 32) {
    V32u8 v;
    __builtin_memcpy(&v, p + i, 32);
    const V16u16 r = V16u16(__builtin_ia32_pshufb256(V32i8(v), reverse));
    const uint32_t bits = uint32_t(__builtin_ia32_pmovmskb256(V32i8(r << 7)));
    Store32(p + i / 8, bits); // pixels already read
  }
  return i;
}

// Four-bit rows with SSE2: sixteen pixels make eight bytes, by
// NibblePairs, thirty-two at a step while they last. Returns the pixels
// done: from i on, sixteen or more at a step (i a multiple of 16).
__attribute__((target("sse2"))) unsigned
PackNibblesSse2(uint8_t *p, unsigned width, unsigned i) {
  for (; i + 32 <= width; i += 32) {
    V8u16 a, b;
    __builtin_memcpy(&a, p + i, 16);
    __builtin_memcpy(&b, p + i + 16, 16);
    NibblePairs(a);
    NibblePairs(b);
    const V16i8 packed = __builtin_ia32_packuswb128(V8i16(a), V8i16(b));
    __builtin_memcpy(p + i / 2, &packed, 16); // pixels already read
  }
  if (i + 16 <= width) {
    V8u16 v;
    __builtin_memcpy(&v, p + i, 16);
    NibblePairs(v);
    const V16i8 packed = __builtin_ia32_packuswb128(V8i16(v), V8i16(v));
    __builtin_memcpy(p + i / 2, &packed, 8); // pixels already read
    i += 16;
  }
  return i;
}

// Sixteen one-bit pixels as two bytes, the first pixel in the most
// significant bit of the first: the sign mask gives byte k's top bit as bit
// k, so the pixels of each eight are first put in reverse order (the words
// of each half turned round, then the two bytes of each word swapped as
// each one's bit 0 is moved to the top of the other: bit 0 to bit 15 and
// bit 8 to bit 7). No other bit of an index reaches a top bit.
__attribute__((target("sse2"), always_inline)) inline unsigned
BitsOfSixteen(V16u8 v) {
  V8i16 w = __builtin_ia32_pshuflw(V8i16(v), 0x1B);
  w = __builtin_ia32_pshufhw(w, 0x1B);
  const V8u16 u = V8u16(w);
  return unsigned(__builtin_ia32_pmovmskb128(V16i8((u << 15) | (u >> 1))));
}

// One-bit rows with SSE2: sixteen pixels make two bytes, thirty-two at a
// step while they last. Returns the pixels done: from i on, sixteen or more
// at a step (i a multiple of 16).
__attribute__((target("sse2"))) unsigned
PackBitsSse2(uint8_t *p, unsigned width, unsigned i) {
  for (; i + 32 <= width; i += 32) {
    V16u8 a, b;
    __builtin_memcpy(&a, p + i, 16);
    __builtin_memcpy(&b, p + i + 16, 16);
    const uint32_t packed = BitsOfSixteen(a) | BitsOfSixteen(b) << 16;
    Store32(p + i / 8, packed); // pixels already read
  }
  if (i + 16 <= width) {
    V16u8 v;
    __builtin_memcpy(&v, p + i, 16);
    const unsigned bits = BitsOfSixteen(v);
    p[i / 8] = static_cast<uint8_t>(bits);
    p[i / 8 + 1] = static_cast<uint8_t>(bits >> 8);
    i += 16;
  }
  return i;
}
#endif

#if defined(__aarch64__)
// Sixteen one-bit pixels, each moved to its place in its eight: byte k of
// each eight keeps only its bit 0, as bit 7 - k (the shift by 7 leaves no
// other bit of the index, the lane's shift right by k moves it down). The
// eight bytes of a group then hold disjoint bits, so adding them up is
// ORing them.
__attribute__((always_inline)) inline uint8x16_t BitsPlaced(const uint8_t *p) {
  const int8x16_t down = {0, -1, -2, -3, -4, -5, -6, -7,
                          0, -1, -2, -3, -4, -5, -6, -7};
  return vshlq_u8(vshlq_n_u8(vld1q_u8(p), 7), down);
}

// One-bit rows with NEON: 64 pixels make eight bytes, by BitsPlaced and
// three rounds of pairwise adds (each sums neighbouring lanes of two
// registers, the first register's sums first, so the bytes stay in the
// pixels' order); then sixteen make two bytes, by adding up each half.
// Returns the pixels done, a multiple of 16.
unsigned PackBitsNeon(uint8_t *p, unsigned width) {
  unsigned i = 0;
  for (; i + 64 <= width; i += 64) {
    const uint8x16_t a = BitsPlaced(p + i), b = BitsPlaced(p + i + 16);
    const uint8x16_t c = BitsPlaced(p + i + 32), d = BitsPlaced(p + i + 48);
    const uint8x16_t quads = vpaddq_u8(vpaddq_u8(a, b), vpaddq_u8(c, d));
    const uint8x16_t bytes = vpaddq_u8(quads, quads);
    vst1_u8(p + i / 8, vget_low_u8(bytes)); // pixels already read
  }
  for (; i + 16 <= width; i += 16) {
    const uint8x16_t v = BitsPlaced(p + i);
    p[i / 8] = vaddv_u8(vget_low_u8(v));
    p[i / 8 + 1] = vaddv_u8(vget_high_u8(v));
  }
  return i;
}

// Four-bit rows with NEON: the two-way load puts the even pixels in one
// register and the odd ones in another, and one shift left and insert
// puts each even pixel's bits 0..3 above its odd neighbour's bits 0..3,
// which it keeps: four bits of each and nothing else. 32 pixels make 16
// bytes, then sixteen make eight. Returns the pixels done, a multiple of
// 16.
unsigned PackNibblesNeon(uint8_t *p, unsigned width) {
  unsigned i = 0;
  for (; i + 32 <= width; i += 32) {
    const uint8x16x2_t v = vld2q_u8(p + i);
    vst1q_u8(p + i / 2, vsliq_n_u8(v.val[1], v.val[0], 4)); // already read
  }
  if (i + 16 <= width) {
    const uint8x8x2_t v = vld2_u8(p + i);
    vst1_u8(p + i / 2, vsli_n_u8(v.val[1], v.val[0], 4)); // already read
    i += 16;
  }
  return i;
}
#endif

// One-bit rows word-wise, from i to the row's end: eight pixels make a
// byte by two multiplies. Each pixel is cut to its bit 0 first; pixel k of
// a word then sits at bit 8k, and the multiplier moves it to bit 27 - k
// without carries. The last group reads the zeros after the row.
inline void PackBitsWords(uint8_t *p, unsigned width, unsigned i) {
  for (; i < width; i += 8) {
    const uint32_t lo = Load32(p + i) & 0x01010101u;
    const uint32_t hi = Load32(p + i + 4) & 0x01010101u;
    p[i / 8] = static_cast<uint8_t>(((lo * 0x08040201u) >> 20 & 0xF0) |
                                    ((hi * 0x08040201u) >> 24 & 0x0F));
  }
}

// Four-bit rows word-wise: eight pixels make four bytes. Each pixel is cut
// to its bits 0..3 first; in each word, pixel pairs (0,1) and (2,3) then
// meet in bytes 0 and 2, which close up. The store covers pixels already
// read. Returns the pixels done: from i on, eight at a step.
inline unsigned PackNibblesWords(uint8_t *p, unsigned width, unsigned i) {
  for (; i + 8 <= width; i += 8) {
    const uint32_t lo = Load32(p + i) & 0x0F0F0F0Fu;
    const uint32_t hi = Load32(p + i + 4) & 0x0F0F0F0Fu;
    const uint32_t a = (lo << 4 | lo >> 8) & 0x00FF00FFu;
    const uint32_t b = (hi << 4 | hi >> 8) & 0x00FF00FFu;
    Store32(p + i / 2, ((a | a >> 8) & 0xFFFFu) | (b | b >> 8) << 16);
  }
  return i;
}

// The last four-bit pixels, a pair at a time, each cut to its bits 0..3.
// The pair after an odd row's last pixel reads the 0 after it.
inline void PackNibblesBytes(uint8_t *p, unsigned width, unsigned i) {
  for (; i < width; i += 2)
    p[i / 2] = static_cast<uint8_t>(p[i] << 4 | (p[i + 1] & 0x0F));
}

} // namespace

void PackRowWith(uint8_t *p, uint16_t widthIn, int bitsPerPixel,
                 unsigned paths) {
  const unsigned width = widthIn;
  const unsigned bits = PackedBits(bitsPerPixel);
  if (bits == 8)
    return; // the row is already one byte per pixel
  // The pixels after the row's last one, up to the end of its last group,
  // make up the last byte's unused bits: they are 0, so a row reads the
  // same whether it was reached straight or by returning to a recorded
  // place.
  const unsigned group = bits == 1 ? 8u : 2u;
  for (unsigned i = width; (i & (group - 1)) != 0; ++i)
    p[i] = 0;
  unsigned i = 0;
#if defined(__i386__) || defined(__x86_64__)
  // Read once a row: on i386 each asks the kept cpuid answer again.
  const bool avx2 = (paths & kPackAvx2) != 0 && HasAvx2();
  const bool sse2 = (paths & kPackSse2) != 0 && HasSse2();
  // The vector steps only for rows they take a step of: a small icon's
  // rows go straight to the word-wise loop.
  if (bits == 1) {
    if (width >= 32 && avx2)
      i = PackBitsAvx2(p, width);
    if (width - i >= 16 && sse2)
      i = PackBitsSse2(p, width, i);
  } else {
#if defined(__x86_64__)
    // Not on i386: there the AVX2 step made a 4-bit drawing's whole decode
    // slower (the packing itself faster, the rows' decoding slower), and
    // the SSE2 one is as fast on large rows.
    if (width >= 64 && avx2)
      i = PackNibblesAvx2(p, width);
#endif
    if (width - i >= 16 && sse2)
      i = PackNibblesSse2(p, width, i);
  }
#elif defined(__aarch64__)
  // Rows too short for a step go straight to the word-wise loops.
  if (width >= 16 && (paths & kPackNeon) != 0)
    i = bits == 1 ? PackBitsNeon(p, width) : PackNibblesNeon(p, width);
#else
  (void)paths; // no vector steps on this processor
#endif
  if (bits == 1) {
    PackBitsWords(p, width, i);
  } else {
    i = PackNibblesWords(p, width, i);
    PackNibblesBytes(p, width, i);
  }
}

} // namespace gf
