#include "input.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <system_error>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#endif

namespace gft {

namespace {

std::string Why(int error) { return std::generic_category().message(error); }

bool IsSignaturePrefix(const uint8_t *p, size_t n) {
  static const char kSignature[] = "GIF";
  return memcmp(p, kSignature, n < 3 ? n : 3) == 0;
}

// Reads `fp` to its end, at most `limit` bytes. The signature is checked as
// soon as its three bytes are in, so that what is not a GIF is refused
// without reading on: `yes | giffilter info -` ends after three bytes.
bool ReadAll(FILE *fp, uint64_t limit, Bytes *out, std::string *error) {
  uint8_t chunk[65536];
  bool signatureChecked = false;
  // One byte past the limit shows that the input is longer.
  const uint64_t most = limit + 1;
  if (most < SIZE_MAX)
    out->SetMost(static_cast<size_t>(most));
  for (;;) {
    // The first read asks for the signature alone: a pipe hands over what
    // it holds, and no more than that need be taken from it. Later reads
    // stop one byte past the limit.
    size_t want = 3 - out->size();
    if (signatureChecked) {
      const uint64_t left = most - out->size();
      want = left < sizeof chunk ? static_cast<size_t>(left) : sizeof chunk;
    }
    size_t n = fread(chunk, 1, want, fp);
    if (n != 0 && !out->Append(chunk, n)) {
      *error = "out of memory after " + SizeWords(out->size()) + " of input";
      return false;
    }
    if (!signatureChecked && (n < want || out->size() >= 3)) {
      if (out->size() != 0 && !IsSignaturePrefix(out->data(), out->size())) {
        *error = "not a GIF file";
        return false;
      }
      signatureChecked = true;
    }
    if (n < want) {
      if (ferror(fp)) {
        *error = "cannot read: " + Why(errno);
        return false;
      }
      return true;
    }
    if (out->size() > limit) {
      *error = "more than " + SizeWords(limit) +
               " from a pipe or device, the most the command keeps in "
               "memory (--pipe-limit)";
      return false;
    }
  }
}

// Whether standard input is a regular file, of which size; and the name by
// which it can be opened again ("" when the system gives none, as wine
// does for a file of the host system). Opened anew, it has a position of
// its own, so every "-" and every thread reads it apart.
bool StandardInputIsFile(std::string *path, uint64_t *size) {
  struct stat st;
  if (fstat(fileno(stdin), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  *size = static_cast<uint64_t>(st.st_size);
#if defined(_WIN32)
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdin)));
  char name[MAX_PATH * 4];
  DWORD n =
      GetFinalPathNameByHandleA(h, name, sizeof name, FILE_NAME_NORMALIZED);
  *path = n == 0 || n >= sizeof name ? "" : std::string(name, n);
#else
  *path = "/dev/stdin";
#endif
  return true;
}

} // namespace

bool Bytes::Append(const uint8_t *from, size_t count) {
  if (capacity_ - size_ < count) {
    size_t want = capacity_ < 65536 ? 65536 : capacity_;
    while (want - size_ < count) {
      if (want > SIZE_MAX / 2)
        return false;
      want *= 2;
    }
    if (want > most_ && most_ - size_ >= count)
      want = most_;
    void *grown = realloc(data_, want);
    if (grown == nullptr)
      return false;
    data_ = static_cast<uint8_t *>(grown);
    capacity_ = want;
  }
  memcpy(data_ + size_, from, count);
  size_ += count;
  return true;
}

std::string SizeWords(uint64_t bytes) {
  static const char *const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  int unit = -1;
  uint64_t v = bytes;
  while (v >= 1024 && v % 1024 == 0 && unit < 3) {
    v /= 1024;
    ++unit;
  }
  if (unit < 0)
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  return std::to_string(v) + " " + kUnits[unit];
}

StandardInput ReadStandardInput(uint64_t limit) {
  StandardInput in;
  uint64_t size = 0;
  if (StandardInputIsFile(&in.path, &size)) {
    if (!in.path.empty())
      return in;
    // A file without a name is read whole, whatever the pipe limit.
    limit = size > limit ? size : limit;
  }
  auto bytes = std::make_shared<Bytes>();
  if (ReadAll(stdin, limit, bytes.get(), &in.error))
    in.bytes = bytes;
  return in;
}

Input LoadInput(const std::string &name, const StandardInput &standardInput,
                uint64_t limit) {
  Input in;
  in.name = name;
  in.path = name;
  if (name == "-") {
    in.path = standardInput.path;
    if (!in.path.empty())
      return in;
    in.bytes = standardInput.bytes;
    in.error = standardInput.error;
    if (!in.bytes && in.error.empty())
      in.error = "standard input was not read";
    return in;
  }
  struct stat st;
  if (stat(name.c_str(), &st) != 0) {
    in.error = "cannot open: " + Why(errno);
    return in;
  }
  // Regular files and directories are left to the HostFile over the file,
  // which says what is wrong with them.
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
    return in;
  FILE *fp = fopen(name.c_str(), "rb");
  if (fp == nullptr) {
    in.error = "cannot open: " + Why(errno);
    return in;
  }
  auto bytes = std::make_shared<Bytes>();
  if (ReadAll(fp, limit, bytes.get(), &in.error))
    in.bytes = bytes;
  fclose(fp);
  return in;
}

bool OpenedInput::Open(const Input &input, std::string *error) {
  if (!input.error.empty()) {
    *error = input.error;
    return false;
  }
  refhost::HostFileOptions o;
  o.failStatus = 1;
  o.logCalls = false;
  if (input.bytes) {
    memory_.reset(new refhost::MemoryHostFile({}, o));
    memory_->Borrow(input.bytes->data(), input.bytes->size());
    base_ = memory_.get();
    size_ = input.bytes->size();
  } else {
    disk_.reset(new refhost::StdioHostFile);
    if (!disk_->Open(input.path, error, o))
      return false;
    base_ = disk_.get();
    size_ = disk_->size;
  }
  if (size_ == 0) {
    *error = "file is empty";
    return false;
  }
  // Every row of every image costs the filter at most a few calls per 4 KiB
  // of data; a generous multiple of the file size bounds a looping filter.
  // Past it every read yields nothing, which the filter treats as the end
  // of the data and so stops.
  base_->options.callBudget = 1000000 + 64 * size_;
  return true;
}

int64_t OpenedInput::Position() {
  if (memory_)
    return memory_->position;
  long pos = ftell(disk_->fp);
  return pos < 0 ? -1 : pos;
}

int OpenedInput::ByteBefore() {
  int64_t pos = Position();
  if (pos <= 0 || static_cast<uint64_t>(pos) > size_)
    return -1;
  if (memory_)
    return memory_->data[pos - 1];
  FILE *fp = disk_->fp;
  int c = -1;
  if (fseek(fp, static_cast<long>(pos - 1), SEEK_SET) == 0)
    c = fgetc(fp);
  fseek(fp, static_cast<long>(pos), SEEK_SET);
  return c == EOF ? -1 : c;
}

// ---- the GIF structure ------------------------------------------------------

namespace {

// Reads at positions of an input, from memory or from the file.
class Reader {
public:
  explicit Reader(const Input &in) : in_(in) {
    if (in.bytes) {
      size_ = in.bytes->size();
    } else if (in.error.empty()) {
      fp_ = fopen(in.path.c_str(), "rb");
      struct stat st;
      if (fp_ != nullptr && fstat(fileno(fp_), &st) == 0 && st.st_size > 0)
        size_ = static_cast<uint64_t>(st.st_size);
    }
  }
  ~Reader() {
    if (fp_ != nullptr)
      fclose(fp_);
  }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  // The next n bytes (at most 768); false when the input has fewer.
  bool Read(uint8_t *out, size_t n) {
    if (in_.bytes) {
      const Bytes &b = *in_.bytes;
      if (pos_ > b.size() || b.size() - pos_ < n)
        return false;
      memcpy(out, b.data() + pos_, n);
      pos_ += n;
      return true;
    }
    if (fp_ == nullptr || fseek(fp_, static_cast<long>(pos_), SEEK_SET) != 0 ||
        fread(out, 1, n, fp_) != n)
      return false;
    pos_ += n;
    return true;
  }
  int Byte() {
    uint8_t b;
    return Read(&b, 1) ? b : -1;
  }
  void Skip(uint64_t n) { pos_ += n; }
  void SeekTo(uint64_t pos) { pos_ = pos; }
  uint64_t position() const { return pos_; }
  uint64_t size() const { return size_; }
  // Passes over data sub-blocks up to their terminator; false at the end of
  // the input.
  bool SkipSubBlocks() {
    for (;;) {
      int n = Byte();
      if (n < 0)
        return false;
      if (n == 0)
        return true;
      Skip(static_cast<uint64_t>(n));
    }
  }

private:
  const Input &in_;
  FILE *fp_ = nullptr;
  uint64_t pos_ = 0;
  uint64_t size_ = 0;
};

uint16_t Le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

uint32_t TableEntries(uint8_t flags) {
  return (flags & 0x80) ? 2u << (flags & 7) : 0;
}

} // namespace

GifStructure ReadGifStructure(const Input &input) {
  GifStructure g;
  Reader r(input);
  g.size = r.size();
  uint8_t head[13];
  if (!r.Read(head, 3) || memcmp(head, "GIF", 3) != 0)
    return g;
  g.signature = true;
  if (!r.Read(head + 3, 10))
    return g;
  g.version.assign(reinterpret_cast<const char *>(head + 3), 3);
  g.screen = true;
  g.screenWidth = Le16(head + 6);
  g.screenHeight = Le16(head + 8);
  g.globalColours = TableEntries(head[10]);
  g.background = head[11];
  g.aspect = head[12];
  r.Skip(3 * g.globalColours);
  // Every block takes at least one byte, so the loop ends with the input.
  for (;;) {
    g.end = r.position();
    int introducer = r.Byte();
    if (introducer == 0x3B) {
      g.trailer = true;
      g.end = r.position();
      return g;
    }
    if (introducer == 0x21) {
      if (r.Byte() < 0 || !r.SkipSubBlocks())
        return g;
      ++g.extensions;
      continue;
    }
    if (introducer != 0x2C) {
      g.strayByte = introducer;
      return g;
    }
    uint8_t d[9];
    if (!r.Read(d, sizeof d))
      return g;
    GifImageDescriptor img;
    img.left = Le16(d);
    img.top = Le16(d + 2);
    img.width = Le16(d + 4);
    img.height = Le16(d + 6);
    img.interlaced = (d[8] & 0x40) != 0;
    img.localColours = TableEntries(d[8]);
    r.Skip(3 * img.localColours); // the table
    img.dataPos = r.position();
    img.minCodeSize = r.Byte();
    g.images.push_back(img);
    if (img.minCodeSize < 0 || !r.SkipSubBlocks())
      return g;
  }
}

uint64_t DataPixels(const Input &input, uint64_t dataPos, uint64_t enough) {
  Reader r(input);
  r.SeekTo(dataPos);
  const int root = r.Byte();
  if (root < 1 || root > 11)
    return 0;
  // Only the length of each code's string is needed: an entry is one
  // longer than the string of the code before it. The widths follow the
  // filter's decoder: an entry is made only while the next one is below
  // the width's limit, and the width grows, once per code, when the next
  // entry reaches that limit; the first code after a clear makes no entry
  // and leaves the width. (With a minimum code size of 1 the first entry
  // already stands at the limit, so the second code widens the codes
  // without making one.) A code beyond the table ends the count: such data
  // is not taken for whole.
  constexpr uint32_t kTable = 4096;
  std::vector<uint32_t> length(kTable, 1);
  const uint32_t clear = 1u << root;
  const uint32_t end = clear + 1;
  int width = root + 1;         // root + 1..12
  uint32_t limit = 1u << width; // 1 << width, at most 4096
  uint32_t next = clear + 2;    // the entry to be made next, up to 4096
  uint32_t prev = 0;            // the code before: none yet is code 0
  bool afterClear = false;      // the data need not begin with a clear
  uint64_t pixels = 0;
  uint32_t bits = 0; // unread bits, lowest first
  int have = 0;      // how many: 0..31
  int blockLeft = 0; // bytes left in the current sub-block
  while (pixels < enough) {
    // Whole bytes in until the code's bits are there; a sub-block's length
    // byte is stepped over, the terminator ends the data.
    while (have < width) {
      if (blockLeft == 0) {
        blockLeft = r.Byte();
        if (blockLeft <= 0)
          return pixels;
        continue;
      }
      const int b = r.Byte();
      if (b < 0)
        return pixels;
      --blockLeft;
      bits |= uint32_t(b) << have;
      have += 8;
    }
    const uint32_t code = bits & ((1u << width) - 1);
    bits >>= width;
    have -= width;
    if (code == clear) {
      width = root + 1;
      limit = 1u << width;
      next = clear + 2;
      afterClear = true;
      continue;
    }
    if (code == end)
      return pixels;
    if (code > next || (code == next && (afterClear || next >= limit)))
      return pixels;
    if (afterClear) {
      afterClear = false;
      prev = code;
      pixels += 1;
      continue;
    }
    const uint32_t count = code == next ? length[prev] + 1 : length[code];
    if (next < limit) {
      length[next] = length[prev] + 1;
      ++next;
      prev = code;
    }
    if (next >= limit && width < 12) {
      limit <<= 1;
      ++width;
    }
    pixels += count;
  }
  return pixels < enough ? pixels : enough;
}

} // namespace gft
