// Pixel packing, in place in the row: eight or sixteen pixels a step, with
// SSE2 where the processor has it (cpuid once on 32-bit x86), and with AVX2
// where it has that (cpuid once on both): 32 one-bit pixels a step, and on
// x86-64 64 four-bit ones.
#include "gif/packrow.h"

#include "platform/bytes.h"
#include "platform/cpu.h"

namespace gf {

#if defined(__i386__) || defined(__x86_64__)
namespace {

typedef uint16_t V8u16 __attribute__((vector_size(16)));
typedef int16_t V8i16 __attribute__((vector_size(16)));
typedef uint8_t V16u8 __attribute__((vector_size(16)));
typedef char V16i8 __attribute__((vector_size(16)));
typedef uint16_t V16u16 __attribute__((vector_size(32)));
typedef int16_t V16i16 __attribute__((vector_size(32)));
typedef uint8_t V32u8 __attribute__((vector_size(32)));
typedef char V32i8 __attribute__((vector_size(32)));
typedef long long V4i64 __attribute__((vector_size(32)));

#if defined(__x86_64__)
// Fast path of four-bit rows with AVX2: 64 pixels make 32 bytes, by the
// lane rule of PackNibblesSse2. The pack works within each 128-bit half,
// so its quarters come out as a0 b0 a1 b1 and one permute puts them in
// order. Returns the pixels done, a multiple of 64.
__attribute__((target("avx2"))) unsigned PackNibblesAvx2(uint8_t *p,
                                                         unsigned width) {
  unsigned i = 0;
  for (; i + 64 <= width; i += 64) {
    V16u16 a, b;
    __builtin_memcpy(&a, p + i, 32);
    __builtin_memcpy(&b, p + i + 32, 32);
    const V16u16 ta = ((a << 4) & 0xF0) | (a >> 8);
    const V16u16 tb = ((b << 4) & 0xF0) | (b >> 8);
    const V32i8 mixed = __builtin_ia32_packuswb256(V16i16(ta), V16i16(tb));
    const V4i64 packed = __builtin_ia32_permdi256(V4i64(mixed), 0xD8);
    __builtin_memcpy(p + i / 2, &packed, 32); // pixels already read
  }
  return i;
}
#endif

// Fast path of one-bit rows with AVX2: 32 pixels of 0 or 1 make four
// bytes. The pixels of each eight are put in reverse order (a byte shuffle,
// which stays within its 128-bit half as each eight does), moved to the top
// bit of their byte, and the sign mask then gives pixel 8g + k as bit
// 8g + 7 - k. Stops at pixels with a larger value; returns the pixels done,
// a multiple of 32.
__attribute__((target("avx2"))) unsigned PackBitsAvx2(uint8_t *p,
                                                      unsigned width) {
  const V32i8 reverse = {7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                         7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8};
  unsigned i = 0;
  for (; i + 32 <= width; i += 32) {
    V32u8 v;
    __builtin_memcpy(&v, p + i, 32);
    const V4i64 high = V4i64(v & 0xFE);
    if (!__builtin_ia32_ptestz256(high, high))
      break;
    const V16u16 r = V16u16(__builtin_ia32_pshufb256(V32i8(v), reverse));
    const uint32_t bits = uint32_t(__builtin_ia32_pmovmskb256(V32i8(r << 7)));
    Store32(p + i / 8, bits); // pixels already read
  }
  return i;
}

// Fast path of four-bit rows with SSE2: sixteen pixels make eight bytes.
// In each 16-bit lane the first pixel's low four bits go high and the
// second pixel is ORed in whole, as the byte-wise rule has it, so no value
// needs a slower way; the lanes then narrow to bytes. Returns the pixels
// done: from i on, sixteen at a step (i a multiple of 16).
__attribute__((target("sse2"))) unsigned
PackNibblesSse2(uint8_t *p, unsigned width, unsigned i) {
  for (; i + 16 <= width; i += 16) {
    V8u16 v;
    __builtin_memcpy(&v, p + i, 16);
    const V8u16 t = ((v << 4) & 0xF0) | (v >> 8);
    const V16i8 packed = __builtin_ia32_packuswb128(V8i16(t), V8i16(t));
    __builtin_memcpy(p + i / 2, &packed, 8); // pixels already read
  }
  return i;
}

// Sixteen pixels of 0 or 1 as two bytes, the first pixel in the most
// significant bit of the first: the sign mask gives byte k's top bit as bit
// k, so the pixels of each eight are first put in reverse order (the words
// of each half turned round, then the two bytes of each word swapped as
// each is moved to the top of the other: its bit 0 to bit 15 and bit 8 to
// bit 7).
__attribute__((target("sse2"), always_inline)) inline unsigned
BitsOfSixteen(V16u8 v) {
  V8i16 w = __builtin_ia32_pshuflw(V8i16(v), 0x1B);
  w = __builtin_ia32_pshufhw(w, 0x1B);
  const V8u16 u = V8u16(w);
  return unsigned(__builtin_ia32_pmovmskb128(V16i8((u << 15) | (u >> 1))));
}

// Fast path of one-bit rows with SSE2: sixteen pixels of 0 or 1 make two
// bytes, thirty-two at a step while they last. Stops at pixels with a
// larger value; returns the pixels done: from i on, sixteen or more at a
// step (i a multiple of 16).
__attribute__((target("sse2"))) unsigned
PackBitsSse2(uint8_t *p, unsigned width, unsigned i) {
  for (; i + 32 <= width; i += 32) {
    V16u8 a, b;
    __builtin_memcpy(&a, p + i, 16);
    __builtin_memcpy(&b, p + i + 16, 16);
    const V16u8 high = (a | b) & 0xFE;
    if (__builtin_ia32_pmovmskb128(V16i8(high == 0)) != 0xFFFF)
      break;
    const uint32_t packed = BitsOfSixteen(a) | BitsOfSixteen(b) << 16;
    Store32(p + i / 8, packed); // pixels already read
  }
  for (; i + 16 <= width; i += 16) {
    V16u8 v;
    __builtin_memcpy(&v, p + i, 16);
    const V16u8 high = v & 0xFE;
    if (__builtin_ia32_pmovmskb128(V16i8(high == 0)) != 0xFFFF)
      break;
    const unsigned bits = BitsOfSixteen(v);
    p[i / 8] = static_cast<uint8_t>(bits);
    p[i / 8 + 1] = static_cast<uint8_t>(bits >> 8);
  }
  return i;
}

} // namespace
#endif

void PackRow(uint8_t *p, uint16_t widthIn, int bitsPerPixel) {
  const unsigned width = widthIn;
  if (bitsPerPixel > 4)
    return; // 8 bits per pixel: the row is already one byte per pixel
  // The pixels after the row's last one, up to the end of its last group,
  // make up the last byte's unused bits: they are 0, so a row reads the
  // same whether it was reached straight or by returning to a recorded
  // place.
  const unsigned group = bitsPerPixel == 1 ? 8u : 2u;
  for (unsigned i = width; i % group != 0; ++i)
    p[i] = 0;
#if defined(__i386__) || defined(__x86_64__)
  const bool avx2 = HasAvx2(); // read once a row: each is a call on i386
#endif
  if (bitsPerPixel == 1) {
    unsigned i = 0;
#if defined(__i386__) || defined(__x86_64__)
    // The vector paths only for rows they take a step of: a small icon's
    // rows go straight to the word-wise loop.
    if (width >= 32 && avx2)
      i = PackBitsAvx2(p, width);
    if (width - i >= 16 && HasSse2())
      i = PackBitsSse2(p, width, i);
#endif
    for (; i < width; i += 8) {
      // Fast path: eight pixels of 0 or 1 (as a two-colour table gives)
      // packed by two multiplies: pixel k of a word sits at bit 8k, and
      // the multiplier moves it to bit 27 - k without carries.
      const uint32_t lo = Load32(p + i), hi = Load32(p + i + 4);
      if (((lo | hi) & 0xFEFEFEFEu) == 0) {
        p[i / 8] = static_cast<uint8_t>(((lo * 0x08040201u) >> 20 & 0xF0) |
                                        ((hi * 0x08040201u) >> 24 & 0x0F));
        continue;
      }
      // Slow path: larger values, ORed in unmasked as they come.
      uint8_t a = p[i];
      for (unsigned k = 1; k < 8; ++k)
        a = static_cast<uint8_t>((a << 1) | p[i + k]);
      p[i / 8] = a;
    }
  } else {
    unsigned i = 0;
#if defined(__i386__) || defined(__x86_64__)
#if defined(__x86_64__)
    // Not on i386: there the AVX2 step made a 4-bit drawing's whole decode
    // slower (the packing itself faster, the rows' decoding slower), and
    // the SSE2 one is as fast on large rows.
    if (width >= 64 && avx2)
      i = PackNibblesAvx2(p, width);
#endif
    if (width - i >= 16 && HasSse2())
      i = PackNibblesSse2(p, width, i);
#endif
    // Fast path: eight pixels below 16 make four bytes at once. In each
    // word, pixel pairs (0,1) and (2,3) meet in bytes 0 and 2, which then
    // close up. The store covers pixels already read.
    for (; i + 8 <= width; i += 8) {
      const uint32_t lo = Load32(p + i), hi = Load32(p + i + 4);
      if ((lo | hi) & 0xF0F0F0F0u)
        break;
      const uint32_t a = (lo << 4 | lo >> 8) & 0x00FF00FFu;
      const uint32_t b = (hi << 4 | hi >> 8) & 0x00FF00FFu;
      Store32(p + i / 2, ((a | a >> 8) & 0xFFFFu) | (b | b >> 8) << 16);
    }
    // Slow path: the rest, and values of 16 and more.
    for (; i < width; i += 2)
      p[i / 2] = static_cast<uint8_t>(((p[i] << 4) & 0xFF) | p[i + 1]);
  }
}

} // namespace gf
