// The fixture writer against giflib: every shape it writes must decode to
// exactly the pixels and palettes it was given, and every hostile knob must
// really damage the file the way it says.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/gif_writer.h"
#include "support/giflib_oracle.h"
#include "support/sample_gif.h"

namespace gftest {
namespace {

// ---- single images of many shapes -------------------------------------------

struct ShapeCase {
  std::string name;
  // Cases fill these fields by position, so the order here is fixed: in {"w100h9c128local", 100,
  // 9, 128, false, true} the two flags are interlaced and localTable. A field added in the middle
  // would shift every longer initializer.
  int width, height, colours;
  bool interlaced = false;
  bool localTable = false; // else the global table
  std::vector<uint32_t> subBlocks = {255};
  LzwOptions lzw = {};
  bool noise = false; // few repeated strings: fills the table quickly
  std::optional<int> minCodeSize = std::nullopt;
};

// A linear congruential generator with a fixed seed, so a given size and colour count yields the
// same pixels on every run. The unsigned arithmetic wraps by design, and the value is taken from
// bit 16 up because the low bits of such a generator repeat after short periods.
std::vector<uint8_t> Noise(int w, int h, int colours) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h);
  uint32_t s = 12345;
  for (uint8_t &p : px) {
    s = s * 1103515245u + 12345u;
    p = static_cast<uint8_t>((s >> 16) % colours);
  }
  return px;
}

// Leaves c.localTable aside: the caller attaches the palette, since it also needs it for the
// comparison.
GifImage ImageFor(const ShapeCase &c) {
  GifImage img;
  img.width = static_cast<uint16_t>(c.width);
  img.height = static_cast<uint16_t>(c.height);
  img.interlaced = c.interlaced;
  img.pixels = c.noise ? Noise(c.width, c.height, c.colours)
                       : TestPixels(c.width, c.height, c.colours);
  img.subBlockSizes = c.subBlocks;
  img.lzw = c.lzw;
  img.minCodeSize = c.minCodeSize;
  return img;
}

// Each name becomes part of a gtest test name, so it must be unique and hold only letters, digits
// and underscores.
std::vector<ShapeCase> ShapeCases() {
  std::vector<ShapeCase> v = {
      {"w1h1c2", 1, 1, 2},
      {"w2h1c4", 2, 1, 4},
      {"w1h20c2", 1, 20, 2},
      {"w7h5c3padded", 7, 5, 3},
      {"w64h3c5padded", 64, 3, 5},
      {"w255h1c16", 255, 1, 16},
      {"w256h2c17", 256, 2, 17},
      {"w257h3c32", 257, 3, 32},
      {"w300h20c256", 300, 20, 256},
      {"w100h9c128local", 100, 9, 128, false, true},
      {"w33h7c200local", 33, 7, 200, false, true},
      {"w2h2c256local", 2, 2, 256, false, true},
      {"subblocks1", 40, 6, 16, false, false, {1}},
      {"subblocks2", 40, 6, 16, false, false, {2}},
      {"subblocksMixed", 120, 6, 64, false, false, {1, 2, 3, 254, 7}},
      {"minCodeSize8For2Colours", 30, 4, 2},
  };
  // Acts on whichever case stands last in the list above, so minCodeSize8For2Colours has to stay
  // at its end. Two colours need far fewer than 8 bits, so this is a code size larger than the
  // palette asks for.
  v.back().minCodeSize = 8;

  // Without a clear at the start, the decoder has to begin from its own freshly set up table.
  ShapeCase noClear{"noLeadingClear", 50, 8, 16};
  noClear.lzw.leadingClear = false;
  v.push_back(noClear);
  for (uint32_t n : {1u, 2u, 7u, 300u}) {
    ShapeCase c{"clearEvery" + std::to_string(n), 60, 10, 32};
    c.lzw.clearEvery = n;
    v.push_back(c);
  }
  ShapeCase points{"clearAfterCodes", 60, 10, 4};
  points.lzw.clearAfterCodes = {1, 2, 3, 50};
  v.push_back(points);
  // Noise in 256 colours fills the 4096-entry table within a few thousand
  // pixels: once with the usual clear, once without any.
  ShapeCase full{"tableFullClear", 300, 40, 256};
  // 300x40 gives 12000 pixels, and noise in 256 colours rarely repeats a string, so nearly each
  // pixel or two costs a code and each code adds an entry.
  full.noise = true;
  v.push_back(full);
  ShapeCase deferred = full;
  deferred.name = "tableFullDeferredClear";
  deferred.lzw.deferredClear = true;
  v.push_back(deferred);
  // With 4 colours the strings in the table repeat soon and a code covers several pixels, so
  // filling the table takes more of them: 30000 here against 12000 above.
  ShapeCase deferredSmall{"tableFullDeferredClear4Colours", 300, 100, 4};
  deferredSmall.noise = true;
  deferredSmall.lzw.deferredClear = true;
  v.push_back(deferredSmall);

  // The passes start at rows 0, 4, 2 and 1 with steps 8, 8, 4 and 2, so small heights leave passes
  // empty: height 1 has only the first, heights 3 and 4 still lack the second. Height 17 gives the
  // first pass a third row, row 16.
  for (int h = 1; h <= 17; ++h)
    v.push_back({"interlacedH" + std::to_string(h), 5, h, 4, true});
  ShapeCase wideInterlaced{"interlacedW300local", 300, 20, 256, true, true};
  wideInterlaced.subBlocks = {1};
  v.push_back(wideInterlaced);
  return v;
}

class ShapeTest : public ::testing::TestWithParam<ShapeCase> {};

// Writes a file with one image, decodes it with giflib and compares the result with the input. The
// ASSERTs stop the test before images[0] is touched if giflib failed or found another number of
// images.
TEST_P(ShapeTest, GiflibDecodesTheGivenPixelsAndPalette) {
  const ShapeCase &c = GetParam();
  GifFile gif;
  GifImage img = ImageFor(c);
  Palette palette = TestPalette(c.colours, 7);
  if (c.localTable) {
    img.localPalette = palette;
    gif.globalPalette = GrayPalette(4); // must not be the one in effect
  } else {
    gif.globalPalette = palette;
  }
  gif.blocks.push_back(img);

  OracleResult r = DecodeWithGiflib(WriteGif(gif));
  ASSERT_FALSE(r.failed) << "giflib error " << r.error;
  EXPECT_TRUE(r.reachedTrailer);
  ASSERT_EQ(r.images.size(), 1u);
  const OracleImage &got = r.images[0];
  EXPECT_EQ(got.width, c.width);
  EXPECT_EQ(got.height, c.height);
  EXPECT_EQ(got.interlaced, c.interlaced);
  EXPECT_EQ(got.hasLocalPalette, c.localTable);
  // A GIF colour table holds a power of two of entries, so giflib reports more than were given for
  // some cases: 3 colours come back as 4 entries, 5 as 8, 200 as 256.
  EXPECT_EQ(got.palette, PaddedPalette(palette));
  EXPECT_EQ(got.pixels, img.pixels);
}

INSTANTIATE_TEST_SUITE_P(Writer, ShapeTest, ::testing::ValuesIn(ShapeCases()),
                         [](const ::testing::TestParamInfo<ShapeCase> &i) {
                           return i.param.name;
                         });

// The table-full cases only test something if the table really filled:
// without a clear, codes must go on at 12 bits past the 4096th entry.
TEST(LzwEncoder, DeferredClearKeepsTwelveBitCodesWithoutClearing) {
  // The same pixels as in the tableFull cases of 300x40, so what is shown here about the codes
  // holds for those files too.
  std::vector<uint8_t> px = Noise(300, 40, 256);
  LzwOptions o;
  o.deferredClear = true;
  std::vector<LzwCode> codes = LzwEncode(px, 8, o);
  size_t clears = 0;
  for (const LzwCode &c : codes)
    clears += c.value == 256;
  EXPECT_EQ(clears, 1u); // the leading one only
  // 258..4095 are 3838 entries; the codes after those are the deferred ones.
  ASSERT_GT(codes.size(), 3838u + 500u);
  // Index 0 is the leading clear and index 1 the first data code, which defines no entry. The next
  // 3838 codes define one each, at indexes 2 to 3839, so from 3840 on the table is full and the
  // width must stay at 12.
  for (size_t i = 3838 + 2; i < codes.size(); ++i)
    ASSERT_EQ(codes[i].width, 12) << "code " << i;

  // The control: the same pixels with default options clear again along the way, so the single
  // clear above comes from the option and not from too little data.
  std::vector<LzwCode> usual = LzwEncode(px, 8);
  clears = 0;
  for (const LzwCode &c : usual)
    clears += c.value == 256;
  EXPECT_GT(clears, 1u);
}

// ---- hostile knobs
// -----------------------------------------------------------

struct DamageCase {
  std::string name;
  // Called with the file and the image stored in its first block, before the file is written. It
  // is a plain function pointer, so the lambdas below can't capture anything and repeat the
  // image's size as numbers.
  void (*apply)(GifFile &gif, GifImage &img);
  // Complete rows giflib decodes; kNoImage: it fails at the descriptor;
  // kSomeRows: fewer than all.
  int rowsGiflibFinishes;
};

// Negative, so that neither marker can be mistaken for a real row count, which runs from 0 to 8.
constexpr int kNoImage = -1;
constexpr int kSomeRows = -2;

// 16x8 image, 16 colours.
std::vector<DamageCase> DamageCases() {
  return {
      {"stopAfterHalfThePixels",
       [](GifFile &, GifImage &img) { img.lzw.stopAfterPixels = 16 * 4; }, 4},
      {"stopEarlyWithoutEndCode",
       [](GifFile &, GifImage &img) {
         // 53 pixels are 3 whole rows and 5 pixels of the fourth, which giflib can't finish, hence
         // 3.
         img.lzw.stopAfterPixels = 16 * 3 + 5;
         img.lzw.endCode = false;
       },
       3},
      {"codeAboveNextFree",
       [](GifFile &, GifImage &img) {
         // The image's own codes up to a point, then one past the code a
         // decoder could define next.
         std::vector<LzwCode> good = LzwEncode(img.pixels, 4);
         // Replays the first 30 codes so that the stream knows which code comes next at that
         // point. Clears go through Clear() and not Data(), to restart the table along with them.
         // The image must encode to at least 30 codes.
         LzwCodeStream s(4);
         for (size_t i = 0; i < 30; ++i) {
           if (good[i].value == s.clearCode())
             s.Clear();
           else
             s.Data(good[i].value);
         }
         // The next free code itself is legal in LZW, as it may name the string being defined at
         // that moment. One above it is the lowest value that no decoder can resolve.
         s.Data(static_cast<uint16_t>(s.nextCode() + 1));
         s.End();
         img.codes = s.codes();
       },
       kSomeRows},
      {"minCodeSizeByte12",
       [](GifFile &, GifImage &img) { img.minCodeSizeByte = 12; }, kNoImage},
      {"firstDataLengthZero",
       [](GifFile &, GifImage &img) { img.subBlockSizes = {0}; }, 0},
      {"truncatedInTheData",
       [](GifFile &gif, GifImage &) {
         // Writes an undamaged copy first, just to learn where the data lies. The cut then falls
         // 20 bytes past the minimum code size byte, amid the codes.
         GifLayout at;
         GifFile copy = gif;
         WriteGif(copy, &at);
         gif.truncateAt = at.images[0].data + 20;
       },
       kSomeRows},
  };
}

class DamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamageTest, GiflibSeesTheDamage) {
  const DamageCase &c = GetParam();
  GifFile gif;
  gif.globalPalette = TestPalette(16);
  GifImage img;
  img.width = 16;
  img.height = 8;
  img.pixels = TestPixels(16, 8, 16, 3);
  gif.blocks.push_back(img);
  // Damages only the copy inside gif.blocks. The local img keeps its pixels and serves as the
  // reference at the end.
  c.apply(gif, std::get<GifImage>(gif.blocks[0]));

  OracleResult r = DecodeWithGiflib(WriteGif(gif));
  EXPECT_TRUE(r.failed);
  EXPECT_FALSE(r.reachedTrailer);
  // giflib gives up before it records an image, so there is no images[0] to look at.
  if (c.rowsGiflibFinishes == kNoImage) {
    EXPECT_TRUE(r.images.empty());
    return;
  }
  ASSERT_EQ(r.images.size(), 1u);
  EXPECT_FALSE(r.images[0].complete);
  if (c.rowsGiflibFinishes == kSomeRows)
    EXPECT_LT(r.images[0].rowsDecoded, 8);
  else
    EXPECT_EQ(r.images[0].rowsDecoded, c.rowsGiflibFinishes);
  // The rows before the damage are intact.
  size_t n = static_cast<size_t>(r.images[0].rowsDecoded) * 16;
  EXPECT_TRUE(std::equal(img.pixels.begin(), img.pixels.begin() + n,
                         r.images[0].pixels.begin()));
}

INSTANTIATE_TEST_SUITE_P(Writer, DamageTest, ::testing::ValuesIn(DamageCases()),
                         [](const ::testing::TestParamInfo<DamageCase> &i) {
                           return i.param.name;
                         });

// ---- whole files
// ---------------------------------------------------------------

TEST(GifWriter, ImagesAndExtensionsInAnyOrderRoundTrip) {
  GifFile gif;
  gif.screenWidth = 40;
  gif.screenHeight = 30;
  gif.globalPalette = TestPalette(8, 1);
  std::vector<GifExtension> extensions = {
      LoopExtension(3),
      GraphicControl(10, 2, 1),
      Comment("one byte per sub-block", {1}),
      AnyExtension(0x99, std::vector<uint8_t>(20, 0xAB), {2, 3}),
      Application("TESTAPP1", "xyz", std::vector<uint8_t>(300, 7)),
  };
  std::vector<GifImage> images(4);
  images[0].width = 40;
  images[0].height = 30;
  images[0].pixels = TestPixels(40, 30, 8, 1);
  images[1].left = 5;
  images[1].top = 6;
  images[1].width = 17;
  images[1].height = 9;
  images[1].interlaced = true;
  images[1].localPalette = TestPalette(256, 2);
  images[1].pixels = TestPixels(17, 9, 256, 2);
  images[2].width = 3;
  images[2].height = 11;
  images[2].interlaced = true;
  images[2].pixels = TestPixels(3, 11, 8, 3);
  images[3].width = 25;
  images[3].height = 2;
  images[3].localPalette = TestPalette(2, 4);
  images[3].pixels = TestPixels(25, 2, 2, 4);

  // The blocks are copies, and both kinds appear in the order of their own vectors, so images[i]
  // and extensions[i] can be compared with the i-th image and extension giflib returns.
  gif.blocks = {extensions[0], images[0], extensions[1],
                extensions[2], images[1], images[2],
                extensions[3], images[3], extensions[4]};
  GifLayout at;
  std::vector<uint8_t> bytes = WriteGif(gif, &at);

  OracleResult r = DecodeWithGiflib(bytes);
  ASSERT_FALSE(r.failed) << "giflib error " << r.error;
  EXPECT_TRUE(r.reachedTrailer);
  EXPECT_EQ(r.screenWidth, 40);
  EXPECT_EQ(r.screenHeight, 30);
  ASSERT_EQ(r.images.size(), images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    const GifImage &want = images[i];
    const OracleImage &got = r.images[i];
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.top, want.top);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.interlaced, want.interlaced);
    EXPECT_EQ(got.palette,
              PaddedPalette(want.localPalette ? *want.localPalette
                                              : *gif.globalPalette));
    EXPECT_EQ(got.pixels, want.pixels);
  }
  ASSERT_EQ(r.extensions.size(), extensions.size());
  for (size_t i = 0; i < extensions.size(); ++i) {
    EXPECT_EQ(r.extensions[i].label, extensions[i].label) << i;
    EXPECT_EQ(r.extensions[i].subBlocks, extensions[i].subBlocks) << i;
  }

  // The layout points at what the filter's position tests seek to.
  ASSERT_EQ(at.images.size(), images.size());
  // A layout's descriptor is the offset of the image separator, and its end lies one past the
  // image, so end - 1 is the zero that terminates the data.
  for (const GifLayout::Image &im : at.images) {
    EXPECT_EQ(bytes[im.descriptor], 0x2C);
    EXPECT_EQ(bytes[im.end - 1], 0x00);
  }
  // data is the offset of the minimum code size byte, ahead of the first sub-block: 3 bits cover 8
  // colours, 8 bits cover 256.
  EXPECT_EQ(bytes[at.images[0].data], 3); // 8 global colours
  EXPECT_EQ(bytes[at.images[1].data], 8); // 256 local colours
  EXPECT_EQ(bytes[at.trailer], 0x3B);
  EXPECT_EQ(at.size, bytes.size());
}

// The oracle deinterlaces with the same row order the writer interlaces
// with; giflib's own DGifSlurp deinterlaces independently of both.
TEST(GiflibOracle, DeinterlacesLikeDGifSlurp) {
  for (int h = 1; h <= 17; ++h) {
    SCOPED_TRACE("height " + std::to_string(h));
    GifFile gif;
    gif.globalPalette = TestPalette(16);
    GifImage img;
    img.width = 6;
    img.height = static_cast<uint16_t>(h);
    img.interlaced = true;
    for (int y = 0; y < h; ++y) // every row differs
      for (int x = 0; x < 6; ++x)
        img.pixels.push_back(static_cast<uint8_t>((y + x / 3) & 15));
    gif.blocks.push_back(img);
    std::vector<uint8_t> bytes = WriteGif(gif);

    // The read position for giflib's callback. The lambda has to convert to a C function pointer
    // and so can't capture; it reaches this struct through UserData.
    struct In {
      const std::vector<uint8_t> *b;
      size_t pos;
    } in{&bytes, 0};
    int err = 0;
    GifFileType *g = DGifOpen(
        &in,
        [](GifFileType *f, GifByteType *buf, int n) {
          In *p = static_cast<In *>(f->UserData);
          int left = static_cast<int>(p->b->size() - p->pos);
          // Near the end of the bytes giflib gets a short count, possibly 0, instead of a read
          // past the vector.
          n = std::min(n, left);
          std::copy_n(p->b->data() + p->pos, n, buf);
          p->pos += n;
          return n;
        },
        &err);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(DGifSlurp(g), GIF_OK);
    ASSERT_EQ(g->ImageCount, 1);
    // Copied out before DGifCloseFile, which frees the saved images.
    std::vector<uint8_t> slurped(g->SavedImages[0].RasterBits,
                                 g->SavedImages[0].RasterBits + 6 * h);
    DGifCloseFile(g, &err);

    EXPECT_EQ(slurped, img.pixels);
    OracleResult r = DecodeWithGiflib(bytes);
    ASSERT_EQ(r.images.size(), 1u);
    EXPECT_EQ(r.images[0].pixels, slurped);
  }
}

TEST(SampleGif, HasEveryShapeTheDemoPromises) {
  GifFile want = SampleGifFile();
  OracleResult r = DecodeWithGiflib(SampleGif());
  ASSERT_FALSE(r.failed) << "giflib error " << r.error;
  ASSERT_GE(r.images.size(), 3u);
  bool interlaced = false, plain = false, local = false, global = false;
  for (const OracleImage &im : r.images) {
    (im.interlaced ? interlaced : plain) = true;
    (im.hasLocalPalette ? local : global) = true;
  }
  EXPECT_TRUE(interlaced && plain && local && global);
  EXPECT_FALSE(r.extensions.empty());
  // Counts images only, as the blocks also include extensions, which have no entry in r.images.
  size_t k = 0;
  for (const GifBlock &b : want.blocks) {
    if (const GifImage *img = std::get_if<GifImage>(&b)) {
      EXPECT_EQ(r.images[k++].pixels, img->pixels);
    }
  }
}

} // namespace
} // namespace gftest
