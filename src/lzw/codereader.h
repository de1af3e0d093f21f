// The code reader: variable-width LZW codes out of the data sub-blocks.
#pragma once

#include "frame/instance.h"

namespace gf {

// Reads the minimum code size at the file's position and puts the reader
// and string table into their starting state.
void LzwInit(FilterInstance *inst);

// For an image whose data cannot be reached: every row runs out at once
// and nothing follows the image. Reports nothing itself.
void LzwInitNoData(FilterInstance *inst);

// Makes the next code readable: 1 when it is, 0 when the file gave no more
// bytes for it.
int16_t LzwRefill(FilterInstance *inst);

// Skips what is left of the image data without decoding it, so that
// nextIntroducer and nextBlockPos describe the block after it.
void LzwSkipToTerminator(FilterInstance *inst);

// The code itself is read inside the row decoder's loop (GF_READ_CODE in
// rowdecoder.cpp), on the reader state held in locals there: one compare
// with fastLimit, a four-byte load, a shift and a mask.

// The byte the filter takes for a missing byte after the data terminator:
// the end of the file counts as the trailer.
constexpr uint8_t kTrailer = 0x3B;

} // namespace gf
