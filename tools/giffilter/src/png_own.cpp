// A PNG writer without a compression library: the image data goes into
// stored (uncompressed) deflate blocks, which every PNG reader accepts. The
// Windows build uses it, since it links no image library.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "host.h"
#include "png_write.h"

namespace gft {

namespace {

void Put32(std::vector<uint8_t> &out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void Chunk(std::vector<uint8_t> &out, const char type[4],
           const uint8_t *data, size_t size) {
  Put32(out, static_cast<uint32_t>(size));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size != 0)
    out.insert(out.end(), data, data + size);
  Put32(out, Crc32(&out[start], out.size() - start));
}

uint32_t Adler32(const uint8_t *data, size_t size, uint32_t adler) {
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
  while (size > 0) {
    // 5552 is the most bytes whose sums cannot overflow 32 bits.
    size_t n = size < 5552 ? size : 5552;
    size -= n;
    while (n--) {
      a += *data++;
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  return (b << 16) | a;
}

} // namespace

bool WritePngOwn(const std::string &path, const PngImage &img,
                 std::string *error) {
  const size_t rowBytes = (size_t(img.width) * img.depth + 7) / 8;
  // The filtered image data: filter type 0 before every row.
  std::vector<uint8_t> raw;
  raw.reserve((rowBytes + 1) * img.height);
  for (uint32_t y = 0; y < img.height; ++y) {
    raw.push_back(0);
    if (img.rows && y < img.rows->size() && (*img.rows)[y].size() == rowBytes)
      raw.insert(raw.end(), (*img.rows)[y].begin(), (*img.rows)[y].end());
    else
      raw.insert(raw.end(), rowBytes, 0);
  }

  std::vector<uint8_t> z;
  z.push_back(0x78); // deflate, 32 KiB window
  z.push_back(0x01); // no preset dictionary, check bits
  size_t pos = 0;
  do {
    size_t n = raw.size() - pos;
    if (n > 65535)
      n = 65535;
    bool last = pos + n == raw.size();
    z.push_back(last ? 1 : 0); // BFINAL, BTYPE 00 (stored)
    z.push_back(static_cast<uint8_t>(n));
    z.push_back(static_cast<uint8_t>(n >> 8));
    z.push_back(static_cast<uint8_t>(~n));
    z.push_back(static_cast<uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
    pos += n;
  } while (pos < raw.size());
  Put32(z, Adler32(raw.data(), raw.size(), 1));

  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr;
  Put32(ihdr, img.width);
  Put32(ihdr, img.height);
  ihdr.push_back(static_cast<uint8_t>(img.depth));
  ihdr.push_back(img.indexed ? 3 : 0); // colour type
  ihdr.push_back(0);                   // compression
  ihdr.push_back(0);                   // filter method
  ihdr.push_back(0);                   // no interlace
  Chunk(out, "IHDR", ihdr.data(), ihdr.size());
  if (img.indexed)
    Chunk(out, "PLTE", img.palette.data(), img.palette.size());
  // Chunks of at most 1 MiB keep every length far from the 2^31 limit.
  const size_t kIdat = 1 << 20;
  for (size_t at = 0; at < z.size(); at += kIdat) {
    size_t n = z.size() - at < kIdat ? z.size() - at : kIdat;
    Chunk(out, "IDAT", z.data() + at, n);
  }
  Chunk(out, "IEND", nullptr, 0);

  FILE *fp = fopen(path.c_str(), "wb");
  if (fp == nullptr) {
    *error = std::string("cannot create: ") + strerror(errno);
    return false;
  }
  bool ok = fwrite(out.data(), 1, out.size(), fp) == out.size();
  ok = (fclose(fp) == 0) && ok;
  if (!ok)
    *error = "write failed";
  return ok;
}

} // namespace gft
