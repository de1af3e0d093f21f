// The files named on the command line, as the filter reads them, and what
// the command itself reads of their GIF structure.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "refhost/host_file.h"

namespace gft {

using Bytes = std::vector<uint8_t>;

// One input. A regular file is read through the C library where it lies;
// anything that cannot seek (standard input given as "-", a pipe, a FIFO, a
// device) is read whole into memory first, since the filter seeks.
struct Input {
  std::string name;                   // as given
  std::shared_ptr<const Bytes> bytes; // the whole input, when in memory
  std::string error;                  // why it cannot be read ("" if it can)
};

// What "-" stands for: standard input, read to its end once.
struct StandardInput {
  std::shared_ptr<const Bytes> bytes;
  std::string error; // why it could not be read
};
StandardInput ReadStandardInput();

// Finds out how `name` is to be read, reading it into memory when it is not
// a regular file.
Input LoadInput(const std::string &name, const StandardInput &standardInput);

// The HostFile the filter is handed for one input.
class OpenedInput {
public:
  // False, with `error` saying why, for an input that cannot be read, a
  // directory, or an empty file.
  bool Open(const Input &input, std::string *error);

  refhost::HostFileBase *base() { return base_; }
  HostFile *hostFile() { return base_->hostFile(); }
  uint64_t size() const { return size_; }
  // The file position the filter's calls left, -1 when it cannot be had.
  int64_t Position();
  // The byte before the current position, -1 when there is none.
  int ByteBefore();

private:
  std::unique_ptr<refhost::StdioHostFile> disk_;
  std::unique_ptr<refhost::MemoryHostFile> memory_;
  refhost::HostFileBase *base_ = nullptr;
  uint64_t size_ = 0;
};

// What the command reads of a GIF itself, apart from the filter, to label
// what the filter hands over: the header, the logical screen and each image
// descriptor, in file order. Reading stops at the trailer or at the first
// byte that starts no block.
struct GifImageDescriptor {
  uint16_t left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  uint32_t localColours = 0; // 0: no local colour table
};

struct GifStructure {
  bool signature = false; // the file starts with "GIF"
  bool screen = false;    // the logical screen descriptor is there
  std::string version;    // "87a", "89a", ...
  uint16_t screenWidth = 0, screenHeight = 0;
  uint32_t globalColours = 0; // 0: no global colour table
  uint8_t background = 0, aspect = 0;
  std::vector<GifImageDescriptor> images;
  uint32_t extensions = 0;
  bool trailer = false; // reading ended at the trailer
};

GifStructure ReadGifStructure(const Input &input);

} // namespace gft
