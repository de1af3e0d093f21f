// The image data of the current image, read through the host's file:
// where it starts, the rows decoded from it, and the block that follows it.
#pragma once

#include "frame/instance.h"
#include "gif/packrow.h"
#include "lzw/rowdecoder.h"

namespace gf {

// Reads the minimum code size at the file's position and starts the
// decoder. A missing byte or a size the tables cannot hold is reported, and
// the image then decodes nothing.
void StartImageData(FilterInstance *inst);

// For an image whose data cannot be reached: every row runs out at once
// and nothing follows the image. Reports nothing itself.
void NoImageData(FilterInstance *inst);

// Makes the next code readable in the window: 1 when it is, 0 when the
// data has ended. The decoder asks through this when it reaches fastLimit.
int16_t RefillImageData(FilterInstance *inst);

// Decodes the next row of the image into the LineBuffer, one byte per
// pixel (a RowResult).
int16_t DecodeImageRow(FilterInstance *inst);

// Packs the row in the LineBuffer to the depth of the BitmapHeader.
inline void PackImageRow(FilterInstance *inst) {
  PackRow(inst->lineBuffer, inst->imageWidth, inst->bitsPerPixel);
}

// Skips what is left of the image data without decoding it, so that
// nextIntroducer and nextBlockPos describe the block after it.
void SkipToTerminator(FilterInstance *inst);

} // namespace gf
