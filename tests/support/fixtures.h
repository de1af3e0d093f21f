// Small fixture makers shared by the section and position tests: images
// of test pixels, a file around a global table, an image whose end code
// stands alone, and a cut file giflib can read as far as it goes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "support/gif_writer.h"

namespace gftest {

// width x height TestPixels below `colours`, no local table.
GifImage Image(int width, int height, int colours, uint32_t seed = 1,
               bool interlaced = false);
// The same with a local table of `colours` entries of its own.
GifImage LocalImage(int width, int height, int colours, uint32_t seed = 1,
                    bool interlaced = false);
// The blocks after a global table of `colours` entries.
GifFile WithGlobal(size_t colours, std::vector<GifBlock> blocks);

// An image whose codes for its pixels end in one sub-block and whose end
// code stands alone in the last one, so the last row is complete before
// the reader enters it. `padding` sub-blocks of filler after the end code
// put the terminator beyond what the reader has buffered.
GifImage EndCodeAlone(GifImage img, int codeSize, int padding = 0);

// bytes cut at `cut`, with a sub-block that the cut splits shortened to
// what is left of it (the image data starts at `data`): the same code
// bytes, cut at a sub-block boundary, which giflib reads as far as they go
// (it takes sub-blocks whole).
std::vector<uint8_t> Reblocked(const std::vector<uint8_t> &bytes, size_t data,
                               size_t cut);

// Bytes from a string of hex digits ("4749...").
std::vector<uint8_t> Hex(const char *hex);

// A file of two images, 40 x 40 then 30 x 20 (16 colours, global table),
// whose first image's data stops after `pixels` pixels in data order,
// with or without an end code, in sub-blocks of `blockSize` bytes. A
// comment whose bytes decode as codes stands between the two, so that
// rows made of bytes after the data would show.
struct CutImageCase {
  const char *name;
  bool interlaced;
  uint32_t blockSize;
  bool endCode;
  int64_t pixels;
};
std::vector<CutImageCase> CutImageCases();
GifFile CutFirstImage(const CutImageCase &c);
// Display-order pixels of the cut image: what the data holds, then zeros.
std::vector<uint8_t> CutImagePixels(const CutImageCase &c);

} // namespace gftest
