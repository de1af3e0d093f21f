/*
 * Turns a GifFile description into bytes. WriteGif writes the header and screen fields, then sends
 * each block to PutImage, PutExtension or a plain copy, noting offsets as the output grows. For an
 * image, pixels are put in file order, LzwEncode turns them into codes, PackCodes packs those into
 * bytes and SubBlocks frames them; an override in the description can replace the result of a
 * stage. LzwEncode decides which codes to write, while LzwCodeStream alone decides their widths by
 * following the decoder's table.
 */
#include "support/gif_writer.h"

#include <assert.h>

#include <algorithm>
#include <set>
#include <unordered_map>

namespace gftest {

// ---- LZW -------------------------------------------------------------------

std::vector<uint8_t> PackCodes(const std::vector<LzwCode> &codes) {
  std::vector<uint8_t> out;
  uint32_t acc = 0; // bits not yet written, lowest first
  int bits = 0;
  for (const LzwCode &c : codes) {
    // The mask drops value bits above the width, which would otherwise spill into the next code.
    // At most 7 bits wait from before and a code has at most 16, so 32 bits are enough. The 3-bit
    // codes 4, 1, 5 add up to 0x14C and come out as 0x4C, 0x01.
    acc |= static_cast<uint32_t>(c.value & ((1u << c.width) - 1)) << bits;
    bits += c.width;
    while (bits >= 8) {
      out.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0)
    out.push_back(static_cast<uint8_t>(acc));
  return out;
}

// next_ is computed from clear_, so clear_ has to stay declared before it in the class. The upper
// limit of 15 keeps the clear and end codes within 16 bits and the first width at 16 or less, the
// widest code PackCodes has to take.
LzwCodeStream::LzwCodeStream(int minCodeSize)
    : minCodeSize_(minCodeSize),
      clear_(static_cast<uint16_t>(1u << minCodeSize)), next_(clear_ + 2u),
      width_(minCodeSize + 1) {
  assert(minCodeSize >= 0 && minCodeSize <= 15);
}

void LzwCodeStream::Clear() {
  // Written before the width is reset, because a decoder reads the clear code at the width it had
  // reached by then.
  codes_.push_back({clear_, static_cast<uint8_t>(width_)});
  next_ = clear_ + 2u;
  width_ = minCodeSize_ + 1;
  afterClear_ = true;
}

void LzwCodeStream::End() {
  codes_.push_back({endCode(), static_cast<uint8_t>(width_)});
}

void LzwCodeStream::Data(uint16_t code) {
  codes_.push_back({code, static_cast<uint8_t>(width_)});
  // With minCodeSize 2 the first code after a clear leaves next_ at 6, the second makes it 7 and
  // the third 8, which is 1 << 3, so the fourth code is written with 4 bits. The width is raised
  // after the push since it applies to the following code only.
  if (!afterClear_ && next_ < kLzwTableSize)
    ++next_;
  afterClear_ = false;
  if (next_ >= (1u << width_) && width_ < kLzwMaxWidth)
    ++width_;
}

void LzwCodeStream::Raw(uint16_t code, int width) {
  assert(width >= 1 && width <= 16);
  codes_.push_back({code, static_cast<uint8_t>(width)});
}

// Greedy LZW: extends the current string while the table knows it, otherwise writes its code and
// starts again from the pixel that did not fit. With minCodeSize 2, the pixels 0, 0, 0 give clear
// 4, then 0 (adding entry 6 for "0 0"), then 6, then end code 5. No pixels give just the clear and
// end codes that the options ask for.
std::vector<LzwCode> LzwEncode(const std::vector<uint8_t> &pixels,
                               int minCodeSize, const LzwOptions &options) {
  LzwCodeStream out(minCodeSize);
  const uint32_t firstFree = out.clearCode() + 2u;
  if (options.leadingClear)
    out.Clear();

  size_t n = pixels.size();
  if (options.stopAfterPixels >= 0)
    n = std::min(n, static_cast<size_t>(options.stopAfterPixels));
  const std::set<uint32_t> clearAfter(options.clearAfterCodes.begin(),
                                      options.clearAfterCodes.end());

  // The encoder's table runs one entry ahead of the decoder's: it adds the
  // entry for a string when it writes the string's code, the decoder when
  // it reads the code after.
  std::unordered_map<uint32_t, uint16_t> table; // (prefix << 8 | byte)
  uint32_t next = firstFree;
  // sinceClear restarts at each clear and serves clearEvery; written counts over the whole image
  // and serves clearAfterCodes.
  uint32_t sinceClear = 0, written = 0;
  auto reset = [&] {
    out.Clear();
    table.clear();
    next = firstFree;
    sinceClear = 0;
  };

  if (n > 0) {
    uint32_t prefix = pixels[0];
    for (size_t i = 1; i < n; ++i) {
      // Prefix codes stay below 4096, so the shifted prefix and the pixel byte share the key
      // without overlapping.
      uint32_t key = prefix << 8 | pixels[i];
      auto it = table.find(key);
      if (it != table.end()) {
        prefix = it->second;
        continue;
      }
      out.Data(static_cast<uint16_t>(prefix));
      ++sinceClear;
      ++written;
      bool clearNow =
          (options.clearEvery != 0 && sinceClear >= options.clearEvery) ||
          clearAfter.count(written) != 0;
      // No entry is added when a clear is due, since reset would drop it at once. The pixel at i
      // has not been written yet, so it becomes the new prefix in either case.
      if (!clearNow) {
        if (next < kLzwTableSize)
          table.emplace(key, static_cast<uint16_t>(next++));
        else if (!options.deferredClear)
          clearNow = true; // the usual encoder: clear once the table is full
      }
      if (clearNow)
        reset();
      prefix = pixels[i];
    }
    // The loop writes a string only when a further pixel ends it, so the last one is still pending
    // here. clearEvery is not looked at for this code, but clearAfterCodes is, and can put a clear
    // right before the end code.
    out.Data(static_cast<uint16_t>(prefix));
    ++written;
    if (clearAfter.count(written) != 0)
      out.Clear();
  }
  if (options.endCode)
    out.End();
  return out.codes();
}

namespace {

// data cut into pieces of the given sizes, used in order with the last one
// repeating. A 0 gives one empty piece and is not repeated: when it is the
// last size, the rest goes in pieces of 255.
std::vector<std::vector<uint8_t>> Chunks(const std::vector<uint8_t> &data,
                                         const std::vector<uint32_t> &sizes) {
  std::vector<std::vector<uint8_t>> out;
  size_t pos = 0, which = 0;
  bool zeroDone = false;
  while (pos < data.size()) {
    uint32_t size = which < sizes.size() ? sizes[which] : 255;
    bool last = which + 1 >= sizes.size();
    // Without this a trailing 0 would give empty pieces forever, as pos would never move. Sizes
    // {3, 0} over 10 bytes give pieces of 3, 0 and 7. An empty size list means 255 throughout, and
    // empty data gives no pieces at all.
    if (size == 0 && last && zeroDone)
      size = 255;
    if (!last)
      ++which;
    if (size == 0)
      zeroDone = true;
    size_t n = std::min<size_t>({size, 255, data.size() - pos});
    out.emplace_back(data.begin() + pos, data.begin() + pos + n);
    pos += n;
  }
  return out;
}

} // namespace

std::vector<uint8_t> SubBlocks(const std::vector<uint8_t> &data,
                               const std::vector<uint32_t> &sizes,
                               bool terminator) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t> &c : Chunks(data, sizes)) {
    out.push_back(static_cast<uint8_t>(c.size()));
    out.insert(out.end(), c.begin(), c.end());
  }
  if (terminator)
    out.push_back(0);
  return out;
}

// ---- helpers ---------------------------------------------------------------

int TableBits(size_t entries) {
  int bits = 1;
  while (bits < 8 && (size_t{1} << bits) < entries)
    ++bits;
  return bits;
}

Palette PaddedPalette(const Palette &palette) {
  // Cut to 256 entries first, so that the size from TableBits never falls below the number of
  // entries kept.
  Palette out(palette.begin(),
              palette.begin() + std::min<size_t>(palette.size(), 256));
  out.resize(size_t{1} << TableBits(out.size()));
  return out;
}

namespace {

// A small fixed generator: the same files on every platform and library.
struct Lcg {
  uint32_t state;
  explicit Lcg(uint32_t seed) : state(seed * 2654435761u + 1) {}
  uint32_t Next() {
    // Unsigned arithmetic wraps modulo 2^32, which makes the sequence the same everywhere. The low
    // 8 bits are dropped because they repeat with short periods in such a generator. Changing a
    // constant changes all pixels and tables made from it.
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

} // namespace

Palette TestPalette(size_t n, uint32_t seed) {
  Palette p;
  Lcg rng(seed);
  for (size_t i = 0; i < n; ++i) {
    uint32_t v = rng.Next();
    // The low byte of the index keeps entries distinct whatever the random
    // bits do.
    p.push_back(Rgb{static_cast<uint8_t>(i), static_cast<uint8_t>(v),
                    static_cast<uint8_t>(v >> 8)});
  }
  return p;
}

Palette GrayPalette(size_t n) {
  Palette p;
  for (size_t i = 0; i < n; ++i) {
    // Four entries give 0, 85, 170 and 255. A single entry is black, which also avoids dividing by
    // zero.
    uint8_t v = static_cast<uint8_t>(n > 1 ? i * 255 / (n - 1) : 0);
    p.push_back(Rgb{v, v, v});
  }
  return p;
}

std::vector<int> InterlacedRowOrder(int height) {
  std::vector<int> order;
  static const int kStart[4] = {0, 4, 2, 1};
  static const int kStep[4] = {8, 8, 4, 2};
  // Height 10 gives 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9. Each row appears once, and a pass
  // that starts below the image adds nothing.
  for (int pass = 0; pass < 4; ++pass)
    for (int y = kStart[pass]; y < height; y += kStep[pass])
      order.push_back(y);
  return order;
}

std::vector<uint8_t> TestPixels(int width, int height, int colours,
                                uint32_t seed) {
  std::vector<uint8_t> px;
  size_t total = static_cast<size_t>(width) * height;
  px.reserve(total);
  Lcg rng(seed);
  while (px.size() < total) {
    uint32_t v = rng.Next();
    // The colour comes from the low bits of v and the run length from bits 16 to 20. colours must
    // not be 0, and above 256 the values would wrap in the byte.
    uint8_t colour = static_cast<uint8_t>(v % colours);
    // Half runs of up to 16, half single noisy pixels.
    size_t run = (v >> 16) & 1 ? 1 + ((v >> 17) & 15) : 1;
    for (size_t i = 0; i < run && px.size() < total; ++i)
      px.push_back(colour);
  }
  return px;
}

// ---- extensions ------------------------------------------------------------

namespace {

std::vector<uint8_t> Fixed(const std::string &s, size_t n) {
  std::vector<uint8_t> out(s.begin(), s.end());
  out.resize(n, ' ');
  return out;
}

} // namespace

GifExtension GraphicControl(uint16_t delay, int transparentIndex,
                            uint8_t disposal, bool userInput) {
  // Disposal sits in bits 2 to 4, user input in bit 1 and the transparency flag in bit 0, so
  // disposal 2 with a transparent index gives 9. A negative index clears the flag and writes 0 as
  // the index.
  uint8_t flags =
      static_cast<uint8_t>((disposal & 7) << 2 | (userInput ? 2 : 0) |
                           (transparentIndex >= 0 ? 1 : 0));
  GifExtension e;
  e.label = 0xF9;
  e.subBlocks.push_back(
      {flags, static_cast<uint8_t>(delay), static_cast<uint8_t>(delay >> 8),
       static_cast<uint8_t>(transparentIndex >= 0 ? transparentIndex : 0)});
  return e;
}

GifExtension Comment(const std::string &text,
                     const std::vector<uint32_t> &sizes) {
  return AnyExtension(0xFE, std::vector<uint8_t>(text.begin(), text.end()),
                      sizes);
}

GifExtension Application(const std::string &identifier,
                         const std::string &authCode,
                         const std::vector<uint8_t> &data,
                         const std::vector<uint32_t> &sizes) {
  GifExtension e;
  e.label = 0xFF;
  std::vector<uint8_t> head = Fixed(identifier, 8);
  std::vector<uint8_t> auth = Fixed(authCode, 3);
  head.insert(head.end(), auth.begin(), auth.end());
  // The 11 identifying bytes form a sub-block of their own; sizes splits only the data after it.
  e.subBlocks.push_back(head);
  for (auto &b : Chunks(data, sizes))
    e.subBlocks.push_back(std::move(b));
  return e;
}

GifExtension LoopExtension(uint16_t loops) {
  // The count goes low byte first after the leading 1: 300 loops are written as 1, 0x2C, 0x01.
  return Application(
      "NETSCAPE", "2.0",
      {1, static_cast<uint8_t>(loops), static_cast<uint8_t>(loops >> 8)});
}

GifExtension AnyExtension(uint8_t label, const std::vector<uint8_t> &data,
                          const std::vector<uint32_t> &sizes) {
  GifExtension e;
  e.label = label;
  e.subBlocks = Chunks(data, sizes);
  return e;
}

// ---- the file --------------------------------------------------------------

namespace {

void Put16(std::vector<uint8_t> &out, unsigned v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutPalette(std::vector<uint8_t> &out, const Palette &palette) {
  for (const Rgb &c : PaddedPalette(palette)) {
    out.push_back(c.r);
    out.push_back(c.g);
    out.push_back(c.b);
  }
}

// Counts bits for a value, where TableBits counts them for a number of entries: 4 needs 3 bits
// here, while a table of 4 entries needs 2.
int BitsForValue(unsigned v) {
  int bits = 1;
  while (bits < 8 && (1u << bits) <= v)
    ++bits;
  return bits;
}

std::vector<uint8_t> FileOrderPixels(const GifImage &img) {
  if (!img.interlaced)
    return img.pixels;
  size_t w = img.width;
  std::vector<uint8_t> display = img.pixels;
  // Pads or cuts to the full size so that the row copies below stay inside the buffer. Pixels of
  // an image that is not interlaced are written as given, whatever their number.
  display.resize(w * img.height, 0);
  std::vector<uint8_t> out;
  out.reserve(display.size());
  for (int y : InterlacedRowOrder(img.height))
    out.insert(out.end(), display.begin() + y * w,
               display.begin() + (y + 1) * w);
  return out;
}

void PutImage(std::vector<uint8_t> &out, const GifImage &img,
              const std::optional<Palette> &global, GifLayout::Image &at) {
  at.descriptor = out.size();
  out.push_back(0x2C);
  Put16(out, img.left);
  Put16(out, img.top);
  Put16(out, img.width);
  Put16(out, img.height);
  uint8_t flags = 0;
  if (img.localPalette)
    flags |= 0x80 | (img.sorted ? 0x20 : 0) |
             (TableBits(img.localPalette->size()) - 1);
  if (img.interlaced)
    flags |= 0x40;
  // The override changes only this byte. Whether a local table follows still depends on
  // localPalette, so the two can disagree on purpose.
  out.push_back(img.packedOverride ? *img.packedOverride : flags);
  if (img.localPalette)
    PutPalette(out, *img.localPalette);

  at.data = out.size();
  // Raw data stands for the code size byte, the sub-blocks and the terminator together, so no
  // encoding option below applies to it.
  if (img.rawData) {
    out.insert(out.end(), img.rawData->begin(), img.rawData->end());
    at.end = out.size();
    return;
  }

  int codeSize = 2;
  if (img.minCodeSize) {
    codeSize = *img.minCodeSize;
  } else {
    const std::optional<Palette> &inEffect =
        img.localPalette ? img.localPalette : global;
    // Takes the largest need: a table of 5 entries asks for 3 bits, but a pixel of value 9 raises
    // that to 4. A pixel at or above 1 << codeSize would be read as a clear, end or table code.
    if (inEffect)
      codeSize = std::max(codeSize, TableBits(inEffect->size()));
    for (uint8_t p : img.pixels)
      codeSize = std::max(codeSize, BitsForValue(p));
  }
  out.push_back(img.minCodeSizeByte ? *img.minCodeSizeByte
                                    : static_cast<uint8_t>(codeSize));

  std::vector<uint8_t> packed;
  if (img.codeBytes)
    packed = *img.codeBytes;
  else if (img.codes)
    packed = PackCodes(*img.codes);
  else
    packed = PackCodes(LzwEncode(FileOrderPixels(img), codeSize, img.lzw));
  std::vector<uint8_t> blocks =
      SubBlocks(packed, img.subBlockSizes, img.dataTerminator);
  out.insert(out.end(), blocks.begin(), blocks.end());
  at.end = out.size();
}

void PutExtension(std::vector<uint8_t> &out, const GifExtension &e) {
  out.push_back(0x21);
  out.push_back(e.label);
  for (const std::vector<uint8_t> &b : e.subBlocks) {
    // The length has to fit one byte, so longer sub-blocks are cut to 255. An empty one writes a
    // lone 0, which a reader takes for the end of the extension.
    size_t n = std::min<size_t>(b.size(), 255);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), b.begin(), b.begin() + n);
  }
  if (e.terminator)
    out.push_back(0);
}

} // namespace

std::vector<uint8_t> WriteGif(const GifFile &gif, GifLayout *layout) {
  GifLayout at;
  std::vector<uint8_t> out(gif.signature.begin(), gif.signature.end());

  int sw = gif.screenWidth, sh = gif.screenHeight;
  // A negative side is fitted to the furthest image edge, capped at what 16 bits hold; without
  // images it is 0. A side that was given is left alone even if images reach past it.
  if (sw < 0 || sh < 0) {
    int fitW = 0, fitH = 0;
    for (const GifBlock &b : gif.blocks) {
      if (const GifImage *img = std::get_if<GifImage>(&b)) {
        fitW = std::max(fitW, img->left + img->width);
        fitH = std::max(fitH, img->top + img->height);
      }
    }
    if (sw < 0)
      sw = std::min(fitW, 65535);
    if (sh < 0)
      sh = std::min(fitH, 65535);
  }
  Put16(out, static_cast<unsigned>(sw));
  Put16(out, static_cast<unsigned>(sh));
  uint8_t flags = 0;
  int bits = gif.globalPalette ? TableBits(gif.globalPalette->size()) : 1;
  int resolution = gif.colorResolution ? *gif.colorResolution : bits;
  // Both size fields hold the bit count minus one. An unsorted global table of 16 entries gives 4
  // bits and a flags byte of 0x80 | 0x30 | 3, or 0xB3.
  flags |= ((resolution - 1) & 7) << 4;
  if (gif.globalPalette)
    flags |= 0x80 | (gif.sorted ? 0x08 : 0) | (bits - 1);
  out.push_back(gif.packedOverride ? *gif.packedOverride : flags);
  out.push_back(gif.background);
  out.push_back(gif.aspect);
  if (gif.globalPalette)
    PutPalette(out, *gif.globalPalette);

  for (const GifBlock &b : gif.blocks) {
    at.blocks.push_back(out.size());
    if (const GifImage *img = std::get_if<GifImage>(&b)) {
      at.images.emplace_back();
      PutImage(out, *img, gif.globalPalette, at.images.back());
    } else if (const GifExtension *e = std::get_if<GifExtension>(&b)) {
      PutExtension(out, *e);
    } else {
      const GifRaw &raw = std::get<GifRaw>(b);
      out.insert(out.end(), raw.bytes.begin(), raw.bytes.end());
    }
  }
  at.trailer = out.size();
  if (gif.trailer)
    out.push_back(0x3B);
  at.size = out.size();
  // Done after the offsets and size are recorded, so the layout still describes the whole file. A
  // limit beyond the end does not lengthen it.
  if (gif.truncateAt && *gif.truncateAt < out.size())
    out.resize(*gif.truncateAt);
  if (layout != nullptr)
    *layout = at;
  return out;
}

} // namespace gftest
