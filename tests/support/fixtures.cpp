#include "support/fixtures.h"

#include <algorithm>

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

} // namespace gftest
