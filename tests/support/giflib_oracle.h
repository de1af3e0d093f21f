// giflib as the independent decoder that the filter's output is checked
// against: what a mature GIF reader makes of the same bytes.
#pragma once

#include <stdint.h>

#include <vector>

#include "refhost/rgb.h"

namespace gftest {

// The host parts every test uses come from the reference host.
using namespace refhost;

struct OracleImage {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  bool hasLocalPalette = false;
  Palette palette; // the table in effect: local, else global; empty if none
  // Display order, width * height; rows giflib could not finish stay 0.
  std::vector<uint8_t> pixels;
  int rowsDecoded = 0; // complete rows, counted in file order
  bool complete = false;
};

struct OracleExtension {
  int label = 0;
  std::vector<std::vector<uint8_t>> subBlocks;
};

struct OracleResult {
  bool opened = false; // header and screen descriptor were read
  int screenWidth = 0, screenHeight = 0;
  Palette globalPalette;
  std::vector<OracleImage> images; // including one that failed part way
  std::vector<OracleExtension> extensions;
  bool failed = false;    // giflib reported an error
  int error = 0;          // giflib's D_GIF_ERR_* code
  bool truncated = false; // the error was running out of bytes
  bool reachedTrailer = false;
};

OracleResult DecodeWithGiflib(const std::vector<uint8_t> &bytes);

} // namespace gftest
