// Pixel packing: a row of one-byte indices into 1, 4 or 8 bits per pixel,
// in place.
#pragma once

#include <stdint.h>

namespace gf {

// Packs `width` one-byte pixels in place: 1 bit per pixel for
// bitsPerPixel 1, 4 bits for 2..4, unchanged for 5..8. The first pixel
// goes to the most significant bits; pixel values are not masked. The row
// must have room for 7 bytes after its last pixel (they become 0).
void PackRow(uint8_t *row, uint16_t width, int bitsPerPixel);

} // namespace gf
