// The row decoder and pixel packing.
#pragma once

#include "frame/instance.h"

namespace gf {

// What LzwDecodeRow made of a row.
enum RowResult : int16_t {
  kRowRanOut = 0,   // the data ran out first; the pixels it did not reach are 0
  kRowComplete = 1, // every pixel decoded
  kRowCutShort = 2, // an end code came first; the pixels after it are 0
};

// Decodes imageWidth pixels (1..4096) into the LineBuffer, one byte each.
// An end code is not remembered: the next call reads the codes after it.
int16_t LzwDecodeRow(FilterInstance *inst);

// The string table keeps its entries' lengths beside the prefix codes.
// LzwMarkFreshTables marks tables just obtained; LzwResetTables puts the
// tables into their starting state for the current minimum code size, at a
// cost that follows the entries the previous images used. LzwInit calls it
// for every image.
void LzwMarkFreshTables(FilterInstance *inst);
void LzwResetTables(FilterInstance *inst);

// Packs the LineBuffer in place to the depth of the BitmapHeader: 1 bit per
// pixel for bitsPerPixel 1, 4 bits for 2..4, unchanged for 5..8. The first
// pixel goes to the most significant bits.
void PackRow(FilterInstance *inst);

} // namespace gf
