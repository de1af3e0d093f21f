// Writing one section as a PNG file.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace gft {

struct PngImage {
  uint32_t width = 0;
  uint32_t height = 0;
  int depth = 8;                      // 1, 4 or 8
  bool indexed = false;               // palette image, else greyscale
  std::vector<uint8_t> palette;       // r, g, b per entry (indexed only)
  const std::vector<std::vector<uint8_t>> *rows = nullptr; // packed rows
};

// Rows missing at the end (a section cut short) are written as zeros.
// `error` says why on failure; the file may then be incomplete.
bool WritePng(const std::string &path, const PngImage &image,
              std::string *error);

// The writer this build uses, for --version.
const char *PngWriterName();

} // namespace gft
