#include "input.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <system_error>

namespace gft {

namespace {

std::string Why(int error) { return std::generic_category().message(error); }

// Reads `fp` to its end.
bool ReadAll(FILE *fp, Bytes *out, std::string *error) {
  uint8_t chunk[65536];
  for (;;) {
    size_t n = fread(chunk, 1, sizeof chunk, fp);
    out->insert(out->end(), chunk, chunk + n);
    if (n < sizeof chunk) {
      if (ferror(fp)) {
        *error = "cannot read: " + Why(errno);
        return false;
      }
      return true;
    }
    // The filter's positions are 32-bit.
    if (out->size() > UINT32_MAX) {
      *error = "is larger than 4 GiB, more than the filter can read";
      return false;
    }
  }
}

} // namespace

StandardInput ReadStandardInput() {
  StandardInput in;
  auto bytes = std::make_shared<Bytes>();
  if (ReadAll(stdin, bytes.get(), &in.error))
    in.bytes = bytes;
  return in;
}

Input LoadInput(const std::string &name, const StandardInput &standardInput) {
  Input in;
  in.name = name;
  if (name == "-") {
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
  if (ReadAll(fp, bytes.get(), &in.error))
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
    if (!disk_->Open(input.name, error, o))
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
    if (!in.bytes && in.error.empty())
      fp_ = fopen(in.name.c_str(), "rb");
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
};

uint16_t Le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

uint32_t TableEntries(uint8_t flags) {
  return (flags & 0x80) ? 2u << (flags & 7) : 0;
}

} // namespace

GifStructure ReadGifStructure(const Input &input) {
  GifStructure g;
  Reader r(input);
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
    int introducer = r.Byte();
    if (introducer == 0x3B) {
      g.trailer = true;
      return g;
    }
    if (introducer == 0x21) {
      if (r.Byte() < 0 || !r.SkipSubBlocks())
        return g;
      ++g.extensions;
      continue;
    }
    if (introducer != 0x2C)
      return g;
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
    g.images.push_back(img);
    r.Skip(3 * img.localColours + 1); // the table, the minimum code size
    if (!r.SkipSubBlocks())
      return g;
  }
}

} // namespace gft
