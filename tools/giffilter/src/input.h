// The files named on the command line, as the filter reads them, and what
// the command itself reads of their GIF structure.
#pragma once

#include <stdint.h>

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "refhost/host_file.h"

namespace gft {

// A growing block of bytes. It grows through realloc, which moves a large
// block's pages rather than copying them, so an input of nearly the limit
// needs about its own size of memory, not twice that while it grows.
class Bytes {
public:
  Bytes() = default;
  Bytes(const Bytes &) = delete;
  Bytes &operator=(const Bytes &) = delete;
  ~Bytes() { free(data_); }

  const uint8_t *data() const { return data_; }
  size_t size() const { return size_; }
  // False, with nothing appended, when memory runs out.
  bool Append(const uint8_t *from, size_t count);
  // The block never grows past this many bytes while what it holds fits:
  // the doubling stops at the limit instead of reaching twice it.
  void SetMost(size_t most) { most_ = most; }

private:
  uint8_t *data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t most_ = SIZE_MAX;
};

// Inputs that cannot seek are kept in memory up to this size by default
// (--pipe-limit changes it): enough for any GIF a viewer shows, and well
// below what a 32-bit process can hold.
constexpr uint64_t kDefaultPipeLimit = uint64_t(1) << 30;

// One input. A regular file is read through the C library where it lies;
// anything that cannot seek (standard input given as "-", a pipe, a FIFO, a
// device) is read into memory first, since the filter seeks: its first
// three bytes must be the GIF signature, and at most `limit` bytes are
// kept, so neither a stream of text nor an endless one is read to its end.
struct Input {
  std::string name;                   // as given
  std::string path;                   // what is opened when not in memory
  std::shared_ptr<const Bytes> bytes; // the whole input, when in memory
  std::string error;                  // why it cannot be read ("" if it can)
};

// What "-" stands for. Standard input redirected from a regular file
// (`giffilter info - < a.gif`) is that file, held to no pipe limit: it is
// opened anew by the name the system gives it and read where it lies like
// any other file, or, without a name, read whole into memory. Anything
// else is read to its end once, into memory, up to the limit.
struct StandardInput {
  std::string path; // the regular file standard input is, or ""
  std::shared_ptr<const Bytes> bytes;
  std::string error; // why it could not be read
};
StandardInput ReadStandardInput(uint64_t limit);

// Finds out how `name` is to be read, reading it into memory (at most
// `limit` bytes) when it is not a regular file.
Input LoadInput(const std::string &name, const StandardInput &standardInput,
                uint64_t limit);

// "1 GiB", "64 KiB", "1000 bytes": a limit in the words of its message.
std::string SizeWords(uint64_t bytes);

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
  int minCodeSize = -1;      // the LZW minimum code size byte; -1: missing
  uint64_t dataPos = 0;      // file position of that byte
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
  // Where reading ended: just after the trailer, or at the first byte that
  // starts no block (strayByte, 0..255; -1 when the input ended first).
  uint64_t end = 0;
  int strayByte = -1;
  uint64_t size = 0; // of the whole input
};

GifStructure ReadGifStructure(const Input &input);

// The pixels the image data at `dataPos` holds, in file order, counted by
// the command's own LZW decoding: up to the end code, the end of the data
// or the first code no decoder can take, and at most `enough`. A minimum
// code size outside 1..11 gives 0: no table of 4096 codes decodes it.
uint64_t DataPixels(const Input &input, uint64_t dataPos, uint64_t enough);

} // namespace gft
