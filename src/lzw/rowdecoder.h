// The row decoder and pixel packing.
#pragma once

#include "frame/instance.h"

namespace gf {

// Decodes imageWidth pixels (1..4096) into the LineBuffer, one byte each.
// 1 when the row is complete or an end code was read; 0 when the data ran
// out first.
int16_t LzwDecodeRow(FilterInstance *inst);

// The string table keeps its entries' lengths beside the prefix codes.
// LzwMarkFreshTables marks tables just obtained; LzwResetLengths puts the
// marks into their starting state for the current minimum code size, given
// the previous image's first free and next codes, so that its cost follows
// the entries the previous image made. LzwInit calls it for every image.
void LzwMarkFreshTables(FilterInstance *inst);
void LzwResetLengths(FilterInstance *inst, unsigned oldFirstFree,
                     unsigned oldNextCode);

// Packs the LineBuffer in place to the depth of the BitmapHeader: 1 bit per
// pixel for bitsPerPixel 1, 4 bits for 2..4, unchanged for 5..8. The first
// pixel goes to the most significant bits.
void PackRow(FilterInstance *inst);

} // namespace gf
