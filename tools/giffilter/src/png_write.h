// Writing one section as a PNG file.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace gft {

struct PngImage {
  uint32_t width = 0;
  uint32_t height = 0;
  int depth = 8;                // 1, 4 or 8
  bool indexed = false;         // palette image, else greyscale
  std::vector<uint8_t> palette; // r, g, b per entry (indexed only)
  // The image's place on the logical screen, written as an oFFs chunk.
  bool hasOffset = false;
  int32_t left = 0, top = 0;                               // 0..65535
  const std::vector<std::vector<uint8_t>> *rows = nullptr; // packed rows
};

// Writes the PNG to `fp`, which the caller opened for writing and closes.
// Rows missing at the end (a section cut short) are written as zeros. On
// failure `error` says why ("cannot write: No space left on device").
bool WritePng(FILE *fp, const PngImage &image, std::string *error);

// The writer this build uses, for --version.
std::string PngWriterName();

} // namespace gft
