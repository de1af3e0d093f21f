// Builds GIF files from a description, with an LZW encoder of its own, so
// tests can make any valid shape and any hostile variant the filter has to
// survive. giflib is never used to encode: it serves as the independent
// decoder these files are checked against.
//
//   GifFile gif;
//   gif.globalPalette = GrayPalette(4);
//   GifImage img;
//   img.width = 3; img.height = 2; img.pixels = {0, 1, 2, 3, 2, 1};
//   img.interlaced = true;         // rows are reordered here
//   gif.blocks.push_back(Comment("between images"));
//   gif.blocks.push_back(img);
//   std::vector<uint8_t> bytes = WriteGif(gif);
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "refhost/rgb.h"

namespace gftest {

// The host parts every test uses come from the reference host.
using namespace refhost;

// ---- LZW -------------------------------------------------------------------

constexpr int kLzwMaxWidth = 12;
constexpr uint32_t kLzwTableSize = 4096;

// One code as written: value and width in bits.
struct LzwCode {
  uint16_t value = 0;
  uint8_t width = 0;
};

// Codes into bytes, least significant bit first; the last byte is padded
// with zero bits.
std::vector<uint8_t> PackCodes(const std::vector<LzwCode> &codes);

// A GIF decoder's view of the code stream: the width it will read the next
// code with and the table entry it will add next. Writing codes through it
// puts every code at the width a decoder expects.
//
// After a clear the next free code is clear + 2 and the width is
// minCodeSize + 1. Every code but the first after a clear adds an entry
// (until the table holds 4096); after every code the width grows by one
// when the next free code has reached 1 << width, up to 12.
class LzwCodeStream {
public:
  explicit LzwCodeStream(int minCodeSize);

  uint16_t clearCode() const { return clear_; }
  uint16_t endCode() const { return static_cast<uint16_t>(clear_ + 1); }
  uint32_t nextCode() const { return next_; }
  int width() const { return width_; }

  void Clear(); // a clear code; the table goes back to its first state
  void End();   // an end code
  void Data(uint16_t code); // a code as a decoder takes it
  // Any value at any width (1..16); the decoder's state does not move. For
  // codes a decoder should reject.
  void Raw(uint16_t code, int width);

  const std::vector<LzwCode> &codes() const { return codes_; }
  std::vector<uint8_t> Pack() const { return PackCodes(codes_); }

private:
  int minCodeSize_;
  uint16_t clear_;
  uint32_t next_;
  int width_;
  bool afterClear_ = true; // no code read since the clear (or the start)
  std::vector<LzwCode> codes_;
};

struct LzwOptions {
  bool leadingClear = true;
  // A clear after every N data codes since the last clear (0: never).
  uint32_t clearEvery = 0;
  // A clear after the n-th data code of the image (1-based).
  std::vector<uint32_t> clearAfterCodes;
  // With the table full (4096 entries) keep writing 12-bit codes without
  // adding entries instead of writing a clear.
  bool deferredClear = false;
  // Encode only the first N pixels in file order (-1: all of them).
  int64_t stopAfterPixels = -1;
  bool endCode = true;
};

// Pixels in file order to codes. Every pixel must be below 1 << minCodeSize.
std::vector<LzwCode> LzwEncode(const std::vector<uint8_t> &pixels,
                               int minCodeSize, const LzwOptions &options = {});

// Data into sub-blocks, each a length byte and that many bytes. sizes are
// used in order and the last one repeats; sizes above 255 count as 255. A
// size of 0 writes an empty sub-block there (which a reader takes for the
// terminator) and is not repeated: as the last size, it is followed by
// sub-blocks of 255. Ends with the zero-length terminator if asked.
std::vector<uint8_t> SubBlocks(const std::vector<uint8_t> &data,
                               const std::vector<uint32_t> &sizes = {255},
                               bool terminator = true);

// ---- file description ----------------------------------------------------

struct GifImage {
  uint16_t left = 0, top = 0, width = 0, height = 0;
  std::optional<Palette> localPalette;
  bool interlaced = false; // pixels stay in display order; rows are
                           // written in pass order
  bool sorted = false;     // the local table's sort flag
  std::optional<uint8_t> packedOverride; // descriptor flags byte as written

  std::vector<uint8_t> pixels; // display order, width * height (interlaced
                               // images are padded with 0 to that)
  // Code size the data is encoded with; by default the bits of the colour
  // table in effect, of the largest pixel, and at least 2.
  std::optional<int> minCodeSize;
  // Byte written for the minimum code size when it should differ from the
  // size the data was encoded with.
  std::optional<uint8_t> minCodeSizeByte;
  LzwOptions lzw;
  std::vector<uint32_t> subBlockSizes = {255};
  bool dataTerminator = true;

  // Replacements for the encoded pixels, for hostile data, from the most
  // raw: everything after the descriptor and local table verbatim; packed
  // code bytes (sub-blocked as above); codes (packed, then sub-blocked).
  std::optional<std::vector<uint8_t>> rawData;
  std::optional<std::vector<uint8_t>> codeBytes;
  std::optional<std::vector<LzwCode>> codes;
};

struct GifExtension {
  uint8_t label = 0xFE;
  std::vector<std::vector<uint8_t>> subBlocks; // each up to 255 bytes
  bool terminator = true;
};

// Bytes written as they are, anywhere among the blocks.
struct GifRaw {
  std::vector<uint8_t> bytes;
};

using GifBlock = std::variant<GifImage, GifExtension, GifRaw>;

struct GifFile {
  std::string signature = "GIF89a"; // written as it is, any length
  int screenWidth = -1;             // -1: just large enough for every image
  int screenHeight = -1;
  std::optional<Palette> globalPalette;
  bool sorted = false; // the global table's sort flag
  uint8_t background = 0;
  uint8_t aspect = 0;
  std::optional<uint8_t> colorResolution; // 1..8; default the table's bits
  std::optional<uint8_t> packedOverride;  // screen flags byte as written
  std::vector<GifBlock> blocks;
  bool trailer = true;
  std::optional<size_t> truncateAt; // cut the file to this many bytes
};

// Where WriteGif put things (offsets before any truncation).
struct GifLayout {
  struct Image {
    size_t descriptor = 0; // the 0x2C byte
    size_t data = 0;       // the minimum code size byte
    size_t end = 0;        // one past the data terminator
  };
  std::vector<size_t> blocks; // start of every block, in order
  std::vector<Image> images;
  size_t trailer = 0; // where the trailer is or would be
  size_t size = 0;    // before truncation
};

std::vector<uint8_t> WriteGif(const GifFile &gif, GifLayout *layout = nullptr);

// ---- extensions ------------------------------------------------------------

GifExtension GraphicControl(uint16_t delay = 0, int transparentIndex = -1,
                            uint8_t disposal = 0, bool userInput = false);
GifExtension Comment(const std::string &text,
                     const std::vector<uint32_t> &sizes = {255});
// identifier: 8 bytes, authCode: 3 bytes (padded or cut to fit).
GifExtension Application(const std::string &identifier,
                         const std::string &authCode,
                         const std::vector<uint8_t> &data,
                         const std::vector<uint32_t> &sizes = {255});
// The looping extension of animated files; 0 loops forever.
GifExtension LoopExtension(uint16_t loops = 0);
// Any label, data split by sizes.
GifExtension AnyExtension(uint8_t label, const std::vector<uint8_t> &data,
                          const std::vector<uint32_t> &sizes = {255});

// ---- helpers ---------------------------------------------------------------

// Bits of the smallest table size (a power of two, 2..256) that holds n
// entries: 1..8.
int TableBits(size_t entries);
// A palette as written: padded with black to its table size.
Palette PaddedPalette(const Palette &palette);
// n entries of distinct colours, deterministic.
Palette TestPalette(size_t n, uint32_t seed = 1);
Palette GrayPalette(size_t n);
// Display row y of each file row of an interlaced image of that height.
std::vector<int> InterlacedRowOrder(int height);
// width * height pixels, each below colours, from a fixed generator; a mix
// of runs and noise so the table both grows and repeats strings.
std::vector<uint8_t> TestPixels(int width, int height, int colours,
                                uint32_t seed = 1);

} // namespace gftest
