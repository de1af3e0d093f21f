// Byte values of the GIF format that the container tells apart.
#pragma once

#include <stdint.h>

namespace gf {

// Block introducers.
constexpr uint8_t kIntroExtension = 0x21; // '!'
constexpr uint8_t kIntroImage = 0x2C;     // ','
// The trailer ';', which ends the file. A byte the file does not hold
// after an image's data is taken for it.
constexpr uint8_t kTrailer = 0x3B;
// The length byte that ends a run of sub-blocks.
constexpr uint8_t kBlockTerminator = 0;

} // namespace gf
