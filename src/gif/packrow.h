// Pixel packing: a row of one-byte indices into 1, 4 or 8 bits per pixel,
// in place, as the host receives its rows.
#pragma once

#include <stdint.h>

namespace gf {

// The vector steps a row may be packed with, as bits. Each is taken only
// where the processor has it as well (SSE2 and AVX2 on x86, NEON on
// AArch64); the word-wise and byte-wise loops pack what they leave.
enum PackPath : unsigned {
  kPackSse2 = 1,
  kPackAvx2 = 2,
  kPackNeon = 4,
  kPackAnyPath = kPackSse2 | kPackAvx2 | kPackNeon,
};

// The bits a pixel takes in a packed row: 1 for bitsPerPixel 1, 4 for
// 2..4, 8 for 5..8 (the row's bytes as they are).
inline unsigned PackedBits(int bitsPerPixel) {
  return bitsPerPixel == 1 ? 1 : bitsPerPixel <= 4 ? 4 : 8;
}

// Packs `width` one-byte pixels in place to PackedBits(bitsPerPixel) bits
// each (at 8 the row stays as it is), the first pixel in the most
// significant bits. Each pixel keeps only the bits of that depth (bit 0,
// or bits 0..3): an index the colour table does not have changes no
// neighbour. The row must have room for 7 bytes after its last pixel; the
// unused bits of the last byte become 0. `paths`: the vector steps it may
// take (kPackAnyPath in the filter; a test picks each in turn).
void PackRowWith(uint8_t *row, uint16_t width, int bitsPerPixel,
                 unsigned paths);

// PackRowWith by every vector step the processor has.
inline void PackRow(uint8_t *row, uint16_t width, int bitsPerPixel) {
  PackRowWith(row, width, bitsPerPixel, kPackAnyPath);
}

} // namespace gf
