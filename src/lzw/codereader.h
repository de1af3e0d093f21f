// The code reader: variable-width LZW codes out of the data sub-blocks.
#pragma once

#include "frame/instance.h"
#include "platform/bytes.h"

namespace gf {

// (1 << n) - 1 for code widths 0..12.
extern const uint32_t kCodeMask[13];

// Reads the minimum code size at the file's position and puts the reader
// and string table into their starting state.
void LzwInit(FilterInstance *inst);

// Makes the next code readable: 1 when it is, 0 when the file gave no more
// bytes for it.
int16_t LzwRefill(FilterInstance *inst);

// Skips what is left of the image data without decoding it, so that
// nextIntroducer and nextBlockPos describe the block after it.
void LzwSkipToTerminator(FilterInstance *inst);

// One code of codeSize bits. Needs readPtr < fastLimit, or a refill that
// has just returned 1.
inline uint16_t LzwReadCode(FilterInstance *inst) {
  uint32_t v = Load32(inst->readPtr); // little-endian, as codes are packed
  uint16_t code =
      static_cast<uint16_t>((v >> inst->bitOffset) & kCodeMask[inst->codeSize]);
  unsigned t = static_cast<unsigned>(inst->bitOffset + inst->codeSize);
  inst->readPtr += t >> 3;
  inst->bitOffset = static_cast<int16_t>(t & 7);
  return code;
}

// The byte the filter takes for a missing byte after the data terminator:
// the end of the file counts as the trailer.
constexpr uint8_t kTrailer = 0x3B;

} // namespace gf
