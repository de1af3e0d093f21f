/*
 * Builds the demo GIF as a GifFile and encodes it with WriteGif. SampleGifFile lays out the blocks
 * in file order, taking pixels from Rings or from short formulas and its larger tables from
 * Spectrum. A pixel value has to stay below the size of the table its image uses, local or global.
 */
#include "support/sample_gif.h"

namespace gftest {
namespace {

// Concentric rings around (cx, cy): easy to judge by eye, and rows differ
// from each other, so a row out of place shows.
std::vector<uint8_t> Rings(int w, int h, int cx, int cy, int colours) {
  std::vector<uint8_t> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      int r = 0;
      // Integer square root by counting up: an offset of (3, 4) gives d2 = 25, r = 5 and colour 5
      // / 3 = 1.
      while ((r + 1) * (r + 1) <= d2)
        ++r;
      px.push_back(static_cast<uint8_t>((r / 3) % colours));
    }
  return px;
}

Palette Spectrum(size_t n) {
  Palette p;
  for (size_t i = 0; i < n; ++i) {
    // Spreads 0 to 255 over the n entries: for n = 16, entry 1 has t = 17 and the colour (17, 238,
    // 51). A single entry divides by 1, not by 0.
    unsigned t = static_cast<unsigned>(i * 255 / (n > 1 ? n - 1 : 1));
    p.push_back(Rgb{static_cast<uint8_t>(t), static_cast<uint8_t>(255 - t),
                    static_cast<uint8_t>((t * 3) & 0xFF)});
  }
  return p;
}

} // namespace

GifFile SampleGifFile() {
  GifFile gif;
  gif.screenWidth = 96;
  gif.screenHeight = 64;
  gif.globalPalette = Spectrum(16);
  gif.blocks.push_back(LoopExtension(0));

  GifImage a;
  a.width = 96;
  a.height = 64;
  a.pixels = Rings(96, 64, 48, 32, 16);
  gif.blocks.push_back(GraphicControl(50));
  gif.blocks.push_back(a);

  gif.blocks.push_back(Comment("second image: interlaced, local table"));
  GifImage b;
  b.left = 8;
  b.top = 4;
  b.width = 80;
  b.height = 56;
  b.interlaced = true;
  b.localPalette = Spectrum(256);
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      b.pixels.push_back(static_cast<uint8_t>((x * 3 + y * 5) & 0xFF));
  gif.blocks.push_back(GraphicControl(50));
  gif.blocks.push_back(b);

  GifImage c;
  c.left = 20;
  c.top = 10;
  c.width = 33;
  c.height = 17;
  c.interlaced = true;
  // Centred on a corner, so rows or columns in mirrored order would show.
  c.pixels = Rings(33, 17, 0, 0, 16);
  gif.blocks.push_back(GraphicControl(50, 0));
  gif.blocks.push_back(c);

  GifImage d;
  d.width = 96;
  d.height = 9;
  d.localPalette = Palette{Rgb{0, 0, 0}, Rgb{255, 255, 255}};
  // Blocks four pixels wide that swap colour on the next row, using just the indexes 0 and 1 that
  // the two-entry table has.
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x)
      d.pixels.push_back(static_cast<uint8_t>(((x / 4) + y) & 1));
  gif.blocks.push_back(Comment("last image: 1-bit local table", {7, 3}));
  gif.blocks.push_back(d);
  return gif;
}

std::vector<uint8_t> SampleGif() { return WriteGif(SampleGifFile()); }

} // namespace gftest
