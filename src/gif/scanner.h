// The BlockScanner walks from a block boundary to the next image.
#pragma once

#include "frame/instance.h"

namespace gf {

constexpr uint8_t kIntroExtension = 0x21;  // '!'
constexpr uint8_t kIntroImage = 0x2C;      // ','
constexpr uint8_t kIntroTrailer = 0x3B;    // ';'

// Skips extensions until an image separator: 1 with the file at the image
// descriptor, 0 for any other byte or the end of the file.
int16_t BlockScanner(FilterInstance *inst);

} // namespace gf
