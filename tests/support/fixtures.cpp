/*
 * Builds small GIF descriptions and byte strings for tests on top of the writer's GifImage and
 * GifFile. Pixels and tables come from seeded generators, so the same arguments give the same
 * image again. CutFirstImage and CutImagePixels depend on that: one describes a file whose first
 * image stops early, the other recomputes the pixels its data still holds.
 */
#include "support/fixtures.h"

#include <algorithm>
#include <string>

namespace gftest {

GifImage Image(int width, int height, int colours, uint32_t seed,
               bool interlaced) {
  GifImage img;
  img.width = static_cast<uint16_t>(width);
  img.height = static_cast<uint16_t>(height);
  img.interlaced = interlaced;
  img.pixels = TestPixels(width, height, colours, seed);
  return img;
}

GifImage LocalImage(int width, int height, int colours, uint32_t seed,
                    bool interlaced) {
  GifImage img = Image(width, height, colours, seed, interlaced);
  img.localPalette = TestPalette(colours, seed + 100);
  return img;
}

GifImage EndCodeAlone(GifImage img, int codeSize, int padding) {
  std::vector<uint8_t> fileOrder = img.pixels;
  if (img.interlaced) {
    fileOrder.clear();
    for (int y : InterlacedRowOrder(img.height))
      fileOrder.insert(fileOrder.end(), img.pixels.begin() + y * img.width,
                       img.pixels.begin() + (y + 1) * img.width);
  }
  std::vector<LzwCode> codes = LzwEncode(fileOrder, codeSize);
  size_t dataBits = 0;
  for (size_t i = 0; i + 1 < codes.size(); ++i)
    dataBits += codes[i].width;
  std::vector<uint8_t> all = PackCodes(codes);
  // Rounding up keeps all bits of the last pixel code in the head. With 22 data bits and a 3-bit
  // end code the 25 bits take 4 bytes and the split falls at 3; with 21 data bits everything fits
  // in 3 bytes and the tail is empty.
  size_t split = (dataBits + 7) / 8;
  std::vector<uint8_t> head(all.begin(), all.begin() + split);
  std::vector<uint8_t> tail(all.begin() + split, all.end());
  if (tail.empty())
    tail.push_back(0); // the end code fitted the shared byte: a filler byte
  std::vector<uint8_t> raw = {static_cast<uint8_t>(codeSize)};
  std::vector<uint8_t> a = SubBlocks(head, {255}, false);
  std::vector<uint8_t> b = SubBlocks(tail, {255}, padding == 0);
  raw.insert(raw.end(), a.begin(), a.end());
  raw.insert(raw.end(), b.begin(), b.end());
  for (int i = 0; i < padding; ++i) {
    raw.push_back(255);
    raw.insert(raw.end(), 255, static_cast<uint8_t>(0x5A + i));
  }
  if (padding != 0)
    raw.push_back(0);
  // PutImage copies rawData verbatim and does not reorder rows for it, so the code size byte has
  // to come first and the pass order is applied above.
  img.rawData = raw;
  return img;
}

GifFile WithGlobal(size_t colours, std::vector<GifBlock> blocks) {
  GifFile f;
  f.globalPalette = TestPalette(colours, 3);
  f.blocks = std::move(blocks);
  return f;
}

std::vector<uint8_t> Reblocked(const std::vector<uint8_t> &bytes, size_t data,
                               size_t cut) {
  // Steps over the sub-blocks that end by the cut. With data 20, cut 40 and 7-byte sub-blocks, at
  // goes 21, 29, 37 and stops; bytes 0 to 36 are kept, then a length of 2 and bytes 38 and 39. A
  // sub-block with only its length byte before the cut is dropped.
  size_t at = data + 1;
  while (at < cut && at + 1 + bytes[at] <= cut)
    at += 1 + bytes[at];
  std::vector<uint8_t> out(bytes.begin(), bytes.begin() + std::min(at, cut));
  if (at < cut && cut - at > 1) {
    out.push_back(static_cast<uint8_t>(cut - at - 1));
    out.insert(out.end(), bytes.begin() + at + 1, bytes.begin() + cut);
  }
  return out;
}

std::vector<uint8_t> Hex(const char *hex) {
  std::vector<uint8_t> v;
  for (const char *p = hex; p[0] != '\0' && p[1] != '\0'; p += 2)
    v.push_back(
        static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
  return v;
}

namespace {
constexpr int kCutWidth = 40, kCutHeight = 40;
}

std::vector<CutImageCase> CutImageCases() {
  const int w = kCutWidth;
  // Forty rows interlace into passes of 5, 5, 10 and 20, so 7 rows and 3 pixels end in pass 2, and
  // 30 rows and 3 pixels in pass 4.
  return {
      {"noEndCodeAfter24Rows", false, 255, false, w * 24},
      {"interlacedNoEndCodeAfter24Rows", true, 255, false, w * 24},
      {"sevenByteSubBlocksAfter24Rows", false, 7, false, w * 24},
      {"interlacedSevenByteSubBlocks", true, 7, false, w * 24},
      {"endCodeBeforeTheLastPixel", false, 255, true, w * 40 - 1},
      {"endCodeInsideRow24", false, 255, true, w * 24 + 5},
      {"interlacedEndCodeInPass4", true, 255, true, w * 30 + 3},
      {"interlacedEndCodeInPass2", true, 255, true, w * 7 + 3},
  };
}

GifFile CutFirstImage(const CutImageCase &c) {
  GifImage a = Image(kCutWidth, kCutHeight, 16, 21, c.interlaced);
  a.lzw.stopAfterPixels = c.pixels;
  a.lzw.endCode = c.endCode;
  a.subBlockSizes = {c.blockSize};
  return WithGlobal(
      16, {a, Comment(std::string(600, '\x55')), Image(30, 20, 16, 22)});
}

std::vector<uint8_t> CutImagePixels(const CutImageCase &c) {
  // Must keep the size, colour count and seed CutFirstImage uses, or the two no longer describe
  // the same picture.
  const GifImage a = Image(kCutWidth, kCutHeight, 16, 21, c.interlaced);
  std::vector<int> order(kCutHeight);
  for (int y = 0; y < kCutHeight; ++y)
    order[y] = y;
  if (c.interlaced)
    order = InterlacedRowOrder(kCutHeight);
  std::vector<uint8_t> out(a.pixels.size(), 0);
  int64_t left = c.pixels;
  for (int i = 0; i < kCutHeight && left > 0; ++i) {
    const int64_t n = std::min<int64_t>(left, kCutWidth);
    std::copy(a.pixels.begin() + order[i] * kCutWidth,
              a.pixels.begin() + order[i] * kCutWidth + n,
              out.begin() + order[i] * kCutWidth);
    left -= n;
  }
  return out;
}

} // namespace gftest
