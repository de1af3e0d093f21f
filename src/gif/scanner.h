// The BlockScanner walks from a block boundary to the next image.
#pragma once

#include "frame/instance.h"
#include "gif/format.h"

namespace gf {

// Skips extensions until an image separator: 1 with the file at the image
// descriptor, 0 for any other byte or the end of the file.
int16_t BlockScanner(FilterInstance *inst);

} // namespace gf
