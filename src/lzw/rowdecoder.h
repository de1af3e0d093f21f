// The row decoder and pixel packing: LZW codes into rows of indices, and
// rows of indices into 1, 4 or 8 bits per pixel.
#pragma once

#include <stdint.h>

#include "lzw/state.h"

namespace gf {

// What LzwDecodeRow made of a row.
enum RowResult : int16_t {
  kRowRanOut = 0,   // the data ran out first; the pixels it did not reach are 0
  kRowComplete = 1, // every pixel decoded
  kRowCutShort = 2, // an end code came first; the pixels after it are 0
};

// Starts the data of an image whose minimum code size is rootSize (0..11):
// an empty stack, the first code taken as after a clear, and tables that
// read as all zero past the roots (they may hold anything when the call is
// made). The window is the container's to set.
void LzwStart(LzwState &s, uint16_t rootSize);

// The row buffer: `capacity` bytes from the row's start (at least width +
// 8). The rest of a string that goes on past the row is kept at the
// buffer's far end when it fits between `keepFrom` (bytes that others may
// write between rows) and the end, and walked again otherwise, so every
// call must pass the same buffer.
struct LzwRowBuffer {
  unsigned capacity;
  unsigned keepFrom;
};

// Decodes `width` pixels (1..4096) into row, one byte each. What does not
// fit of the last string begins the next row. An end code is not
// remembered: the next call reads the codes after it.
int16_t LzwDecodeRow(LzwState &s, uint8_t *row, uint16_t width,
                     const LzwRowBuffer &buffer, const LzwSource &source);

// Packs `width` one-byte pixels in place: 1 bit per pixel for
// bitsPerPixel 1, 4 bits for 2..4, unchanged for 5..8. The first pixel
// goes to the most significant bits; pixel values are not masked. The row
// must have room for 7 bytes after its last pixel (they become 0).
void PackRow(uint8_t *row, uint16_t width, int bitsPerPixel);

} // namespace gf
