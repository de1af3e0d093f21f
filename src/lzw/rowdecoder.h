// The row decoder: LZW codes into rows of pixel indices, one byte each.
// (Packing them to 1, 4 or 8 bits is the output side's: gif/packrow.h.)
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
// no string under way, the first code taken as after a clear, and tables
// that read as all zero past the roots (they may hold anything when the
// call is made). The window is the container's to set.
void LzwStart(LzwState &s, uint16_t rootSize);

// Decodes `width` pixels (1..4096) into row, one byte each. `capacity` is
// the bytes the row's buffer has from the row's start (at least width):
// the decoder writes strings eight bytes at a time and may overwrite up to
// 7 bytes after a string while capacity allows. What does not fit of the
// last string begins the next row, and a narrow row of long strings may
// leave the pixels of the next rows decoded too (from the codes the window
// held; the container is asked for more only by the row that needs it).
// An end code is not remembered: the next call reads the codes after it.
int16_t LzwDecodeRow(LzwState &s, uint8_t *row, uint16_t width,
                     unsigned capacity, const LzwSource &source);

// A row that the pixels decoded before it fill whole (the rest of the last
// string and what was decoded ahead), copied into row: true, and the row
// is complete. Otherwise nothing is done: false. LzwDecodeRow gives such a
// row the same; this is the container's way to take it without setting up
// the code reader and its source.
bool LzwRowFromRest(LzwState &s, uint8_t *row, uint16_t width,
                    unsigned capacity);

} // namespace gf
