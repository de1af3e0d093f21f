// The demo GIF: a small animated file that touches every shape the filter
// has to handle at once.
#pragma once

#include <stdint.h>

#include <vector>

#include "support/gif_writer.h"

namespace gftest {

// Four images on a 96x64 screen: plain with the global table, interlaced
// with a local 256-entry table, interlaced with the global table at an
// offset, plain with a local 2-entry table; a loop extension first and
// graphic control and comment extensions between the images.
GifFile SampleGifFile();
std::vector<uint8_t> SampleGif();

} // namespace gftest
