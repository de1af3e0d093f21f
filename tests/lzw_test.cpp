// The code reader and the row decoder: rows against giflib on files our own
// encoder makes in every legal shape, against a plain reference decoder on
// hostile code streams, and the reader's and packer's edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frame/instance.h"
#include "gif/imagedata.h"
#include "lzw/rowdecoder.h"
#include "support/gif_writer.h"
#include "support/giflib_oracle.h"
#include "support/host.h"

namespace {

using namespace gftest;

// One image file with the given pixels and encoder settings.
std::vector<uint8_t> OneImage(int w, int h, int colours, GifImage img,
                              bool trailer = true, uint32_t seed = 1) {
  GifFile gif;
  gif.globalPalette = TestPalette(static_cast<size_t>(colours), seed);
  img.width = static_cast<uint16_t>(w);
  img.height = static_cast<uint16_t>(h);
  if (img.pixels.empty())
    img.pixels = TestPixels(w, h, colours, seed);
  gif.blocks.push_back(img);
  gif.trailer = trailer;
  return WriteGif(gif);
}

// ---- rows against giflib ------------------------------------------------

struct Shape {
  const char *name;
  int w, h, colours;
  LzwOptions lzw;
  std::vector<uint32_t> subBlocks;
  bool interlaced;
  bool trailer;
};

LzwOptions NoLeadingClear() {
  LzwOptions o;
  o.leadingClear = false;
  return o;
}
LzwOptions ClearEvery(uint32_t n) {
  LzwOptions o;
  o.clearEvery = n;
  return o;
}
LzwOptions Deferred() {
  LzwOptions o;
  o.deferredClear = true;
  return o;
}
LzwOptions ClearsAt(std::vector<uint32_t> at) {
  LzwOptions o;
  o.clearAfterCodes = std::move(at);
  return o;
}

const Shape kShapes[] = {
    {"plain", 97, 13, 256, {}, {255}, false, true},
    {"one_byte_subblocks", 61, 9, 256, {}, {1}, false, true},
    {"two_byte_subblocks_4colour", 50, 7, 4, {}, {2}, false, true},
    {"mixed_subblocks", 70, 11, 32, {}, {1, 2, 3, 254, 1, 255}, false, true},
    {"no_leading_clear", 80, 10, 256, NoLeadingClear(), {255}, false, true},
    {"no_leading_clear_2colour",
     33,
     17,
     2,
     NoLeadingClear(),
     {255},
     false,
     true},
    {"clear_every_5", 40, 6, 16, ClearEvery(5), {255}, false, true},
    {"clear_after_first_code",
     40,
     6,
     16,
     ClearsAt({1, 2, 3}),
     {255},
     false,
     true},
    {"full_table_no_clear", 1000, 30, 256, Deferred(), {255}, false, true},
    {"full_table_no_clear_4colour", 4096, 6, 4, Deferred(), {255}, false, true},
    {"width_4096", 4096, 3, 256, {}, {255}, false, true},
    {"width_1", 1, 40, 2, {}, {255}, false, true},
    {"interlaced", 31, 19, 16, {}, {255}, true, true},
    {"interlaced_one_byte_subblocks", 9, 10, 256, {}, {1}, true, true},
    {"no_trailer", 45, 12, 256, {}, {255}, false, false},
    {"no_trailer_one_byte_subblocks", 21, 8, 8, {}, {1}, false, false},
};

class AgainstGiflib : public ::testing::TestWithParam<Shape> {};

TEST_P(AgainstGiflib, EveryRowMatches) {
  const Shape &s = GetParam();
  GifImage img;
  img.lzw = s.lzw;
  img.subBlockSizes = s.subBlocks;
  img.interlaced = s.interlaced;
  std::vector<uint8_t> bytes = OneImage(s.w, s.h, s.colours, img, s.trailer);
  OracleResult want = DecodeWithGiflib(bytes);
  ASSERT_EQ(want.images.size(), 1u);
  ASSERT_TRUE(want.images[0].complete) << "the fixture must be valid";

  HostRun run = RunHost(bytes);
  ASSERT_EQ(run.sections.size(), 1u);
  EXPECT_TRUE(run.fatalErrors.empty());
  const RecordedSection &sec = run.sections[0];
  ASSERT_EQ(sec.rows.size(), static_cast<size_t>(s.h));
  EXPECT_EQ(SectionPixels(sec), want.images[0].pixels);
  EXPECT_EQ(sec.breakKinds.back(), VW_BREAK_END);
}

INSTANTIATE_TEST_SUITE_P(Shapes, AgainstGiflib, ::testing::ValuesIn(kShapes),
                         [](const auto &info) {
                           return std::string(info.param.name);
                         });

TEST(AgainstGiflib, EarlyEndAndTruncationKeepEveryCompleteRow) {
  // Rows that giflib finishes must come out the same. The image still gets
  // all its rows, breaks 8 and the end break 2 (nothing follows), and the
  // damage is reported once; data that only lacks its end code is whole.
  struct Cut {
    const char *name;
    int64_t pixels; // encode only so many pixels (-1: all)
    bool endCode;
    double truncate; // cut the file this far into the image data (0: not)
    bool damaged;
  };
  const Cut cuts[] = {{"stop_mid_row_with_end", 60 * 5 + 17, true, 0, true},
                      {"stop_mid_row_no_end", 60 * 5 + 17, false, 0, true},
                      {"no_end_code", -1, false, 0, false},
                      {"truncated_half", -1, true, 0.5, true},
                      {"truncated_late", -1, true, 0.9, true}};
  for (const Cut &c : cuts) {
    SCOPED_TRACE(c.name);
    GifFile gif;
    gif.globalPalette = TestPalette(256);
    GifImage img;
    img.width = 60;
    img.height = 12;
    img.pixels = TestPixels(60, 12, 256);
    img.lzw.stopAfterPixels = c.pixels;
    img.lzw.endCode = c.endCode;
    gif.blocks.push_back(img);
    GifLayout at;
    std::vector<uint8_t> bytes = WriteGif(gif, &at);
    const size_t data = at.images[0].data, end = at.images[0].end;
    if (c.truncate > 0)
      bytes.resize(data + static_cast<size_t>((end - data) * c.truncate));
    OracleResult want = DecodeWithGiflib(bytes);
    HostRun run = RunHost(bytes);
    ASSERT_EQ(run.sections.size(), 1u);
    const RecordedSection &sec = run.sections[0];
    ASSERT_EQ(sec.rows.size(), 12u);
    const int good = want.images.empty() ? 0 : want.images[0].rowsDecoded;
    EXPECT_EQ(good == 12, !c.damaged);
    std::vector<uint8_t> pixels = SectionPixels(sec);
    for (int y = 0; y < good; ++y)
      EXPECT_EQ(
          std::vector<uint8_t>(pixels.begin() + 60 * y,
                               pixels.begin() + 60 * (y + 1)),
          std::vector<uint8_t>(want.images[0].pixels.begin() + 60 * y,
                               want.images[0].pixels.begin() + 60 * (y + 1)))
          << "row " << y;
    if (c.pixels >= 0 && c.truncate == 0) {
      // The data holds the first pixels: the rest of the image is 0.
      std::vector<uint8_t> held(img.pixels.size(), 0);
      std::copy(img.pixels.begin(), img.pixels.begin() + c.pixels,
                held.begin());
      EXPECT_EQ(pixels, held);
    }
    std::vector<int32_t> kinds(12, VW_BREAK_ROW);
    kinds.back() = VW_BREAK_END;
    EXPECT_EQ(sec.breakKinds, kinds);
    EXPECT_EQ(sec.fatalErrors,
              std::vector<int32_t>(c.damaged ? 1 : 0, VW_FATAL_BAD_DATA));
  }
}

// ---- a plain reference decoder ------------------------------------------
//
// The textbook reading, written for clarity: codes LSB first from the
// joined sub-block data, strings walked onto a stack and popped into rows,
// the start of the data taken as a clear. LzwDecodeRow must produce the
// same pixels and reports on any code stream, however hostile.
struct Reference {
  std::vector<uint8_t> data; // sub-block payloads, joined
  size_t bit = 0;
  unsigned root, codeSize, clear, end, firstFree, nextCode, codeLimit;
  int oldCode = -1;
  unsigned firstByte = 0;
  std::vector<uint8_t> suffix = std::vector<uint8_t>(4096, 0);
  std::vector<uint16_t> prefix = std::vector<uint16_t>(4096, 0);
  std::vector<uint8_t> stack;
  int fatals = 0;

  explicit Reference(std::vector<uint8_t> d, unsigned rootSize)
      : data(std::move(d)), root(rootSize) {
    clear = 1u << root;
    end = clear + 1;
    firstFree = clear + 2;
    Reset();
  }
  void Reset() {
    codeSize = root + 1;
    nextCode = firstFree;
    codeLimit = 1u << codeSize;
    oldCode = -1;
  }
  bool Read(unsigned *code) {
    if (bit + codeSize > data.size() * 8)
      return false;
    unsigned v = 0;
    for (unsigned i = 0; i < codeSize; ++i, ++bit)
      v |= ((data[bit / 8] >> (bit % 8)) & 1u) << i;
    *code = v;
    return true;
  }
  // Decodes one row; `written` counts the pixels it set. 1 complete, 0 the
  // data ran out, 2 an end code came first, as the filter's decoder answers.
  // The pixels a row cut short did not reach are 0, so such a row is set
  // whole.
  int Row(std::vector<uint8_t> &row, size_t *written) {
    size_t n = 0;
    auto put = [&](uint8_t b) { row[n++] = b; };
    auto cut = [&](int result) {
      std::fill(row.begin() + static_cast<long>(n), row.end(), 0);
      *written = row.size();
      return result;
    };
    while (!stack.empty()) {
      put(stack.back());
      stack.pop_back();
      if (n == row.size())
        return *written = n, 1;
    }
    for (;;) {
      unsigned c;
      if (!Read(&c))
        return cut(0);
      if (c == clear) {
        Reset();
        continue;
      }
      if (c == end)
        return cut(2);
      if (oldCode < 0) {
        if (c >= nextCode)
          c = 0;
        oldCode = static_cast<int>(c);
        firstByte = c;
        put(static_cast<uint8_t>(c));
        if (n == row.size())
          return *written = n, 1;
        continue;
      }
      unsigned cur = c;
      std::vector<uint8_t> s;
      if (c >= nextCode) {
        s.push_back(static_cast<uint8_t>(firstByte));
        cur = static_cast<unsigned>(oldCode);
      }
      while (cur >= firstFree) {
        s.push_back(suffix[cur]);
        if (s.size() == 4095) {
          ++fatals;
          break;
        }
        cur = prefix[cur];
      }
      s.push_back(static_cast<uint8_t>(cur));
      if (nextCode < codeLimit) {
        firstByte = cur;
        suffix[nextCode] = static_cast<uint8_t>(cur);
        prefix[nextCode] = static_cast<uint16_t>(oldCode);
        ++nextCode;
        oldCode = static_cast<int>(c);
      }
      if (nextCode >= codeLimit && codeSize < 12) {
        codeLimit <<= 1;
        ++codeSize;
      }
      stack = s;
      while (!stack.empty()) {
        put(stack.back());
        stack.pop_back();
        if (n == row.size())
          return *written = n, 1;
      }
    }
  }
};

// Drives LzwDecodeRow and PackRow directly on a stream opened at an image
// whose data is the given sub-blocked payload.
struct DirectDecoder {
  std::unique_ptr<Host> host;
  FilterInstance *inst = nullptr;

  DirectDecoder(const std::vector<uint8_t> &payload, uint8_t rootSize,
                uint16_t width, const std::vector<uint32_t> &sizes) {
    GifFile gif;
    gif.globalPalette = TestPalette(256);
    GifImage img;
    img.width = width;
    img.height = 1000;
    img.minCodeSizeByte = rootSize;
    std::vector<uint8_t> raw{rootSize};
    std::vector<uint8_t> blocks = SubBlocks(payload, sizes);
    raw.insert(raw.end(), blocks.begin(), blocks.end());
    img.rawData = raw;
    gif.blocks.push_back(img);
    host = std::make_unique<Host>(WriteGif(gif));
    host->Start();
    host->Open();
    host->Section();
    inst = host->instance();
  }
};

// Decodes rows of `width` pixels with the filter's decoder and with the
// plain reference side by side, up to `limit` rows, until `last` says the
// reference's result ends the comparison: each row's result and the pixels
// the reference wrote must be equal. Returns the index of the row that
// ended it (limit if none did), or -1 after a difference.
template <class Last>
int RowsAsTheReference(DirectDecoder &d, Reference &ref, uint16_t width,
                       int limit, Last last) {
  std::vector<uint8_t> want(width);
  for (int row = 0; row < limit; ++row) {
    size_t written = 0;
    const int r = ref.Row(want, &written);
    const int got = gf::DecodeImageRow(d.inst);
    if (got != r) {
      ADD_FAILURE() << "row " << row << ": result " << got
                    << ", the reference's " << r;
      return -1;
    }
    if (std::memcmp(d.inst->lineBuffer, want.data(), written) != 0) {
      ADD_FAILURE() << "row " << row << ": pixels differ";
      return -1;
    }
    if (last(r))
      return row;
  }
  return limit;
}

std::vector<uint8_t> RandomBytes(std::mt19937 &rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto &b : v)
    b = static_cast<uint8_t>(rng());
  return v;
}

TEST(ReferenceDecoder, SameRowsAndReportsOnHostileStreams) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 800; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const uint8_t root = static_cast<uint8_t>(2 + rng() % 7);
    const uint16_t width = static_cast<uint16_t>(1 + rng() % 300);
    std::vector<uint8_t> payload = RandomBytes(rng, 50 + rng() % 3000);
    // Bias some streams towards small codes, so that strings grow long
    // and tables fill instead of clearing at once.
    if (round % 3 == 0)
      for (auto &b : payload)
        b &= static_cast<uint8_t>(rng() % 2 ? 0x0F : 0xFF);
    std::vector<uint32_t> sizes = {1 + static_cast<uint32_t>(rng() % 255)};
    if (round % 5 == 0)
      sizes = {1, 2, 255};

    DirectDecoder d(payload, root, width, sizes);
    // Every other round the tables past the roots hold noise when the
    // image starts, as an earlier image or the allocator leaves them: the
    // rows must not change, since codes above nextCode read those entries.
    if (round % 2 == 1) {
      gf::LzwState &s = d.inst->lzw;
      for (unsigned e = s.firstFreeCode; e < gf::kTableEntries; ++e) {
        s.prefix[e] = static_cast<uint16_t>(rng());
        s.suffix[e] = static_cast<uint8_t>(rng());
        s.stackBase[e] = static_cast<uint8_t>(rng());
      }
    }
    Reference ref(payload, root);
    std::vector<uint8_t> want(width);
    for (int row = 0; row < 200; ++row) {
      size_t written = 0;
      int wantResult = ref.Row(want, &written);
      int got = gf::DecodeImageRow(d.inst);
      ASSERT_EQ(got, wantResult) << "row " << row;
      size_t firstDiff = written;
      for (size_t i = 0; i < written; ++i)
        if (d.inst->lineBuffer[i] != want[i]) {
          firstDiff = i;
          break;
        }
      ASSERT_EQ(firstDiff, written)
          << "row " << row << " root " << int(root) << " width " << width;
      if (wantResult == 0)
        break;
    }
    EXPECT_EQ(static_cast<int>(d.host->recorder().fatalCount()), ref.fatals);
  }
}

TEST(ReferenceDecoder, PrefixCycleHitsTheStackGuard) {
  // Codes above the next free code make entries whose prefixes point
  // forward; walking them loops until the stack guard stops it.
  LzwCodeStream s(2);
  s.Clear();
  s.Data(1);
  for (int i = 0; i < 3; ++i)
    s.Raw(7, s.width()); // 7 is above nextCode each time: a cycle forms
  for (int i = 0; i < 40; ++i)
    s.Raw(static_cast<uint16_t>(6 + i % 3), s.width());
  std::vector<uint8_t> payload = s.Pack();
  DirectDecoder d(payload, 2, 4096, {255});
  Reference ref(payload, 2);
  ASSERT_GE(RowsAsTheReference(d, ref, 4096, 20,
                               [](int r) { return r == gf::kRowRanOut; }),
            0);
  ASSERT_GE(ref.fatals, 1) << "the stream must make a cycle";
  EXPECT_EQ(static_cast<int>(d.host->recorder().fatalCount()), ref.fatals);
}

// Valid data first, so the table holds long strings the fast paths know;
// then a clear and fewer valid codes, so entries made before the clear
// stand above nextCode; then one code above nextCode, after which chains
// run through those stale entries, and more codes. The rows must be the
// plain reference's throughout, however the damage falls against the rows.
TEST(ReferenceDecoder, DamageAfterValidDataFollowsTheOneEntryChains) {
  struct Case {
    const char *name;
    uint8_t root;
    uint16_t width;
    int before, after; // valid codes before and after the clear
    int past;          // how far above nextCode the damaged code stands
  };
  const Case cases[] = {
      {"staleEntriesNarrowRows", 2, 7, 900, 40, 3},
      {"staleEntriesWideRows", 4, 300, 1500, 200, 40},
      {"justAboveNextCode", 8, 64, 600, 20, 1},
      {"farAboveNextCode", 3, 33, 1200, 400, 2000},
      {"rightAfterTheClear", 5, 17, 800, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(99);
    LzwCodeStream s(c.root);
    auto valid = [&](int n) {
      for (int i = 0; i < n; ++i) {
        // Mostly recent entries, so strings grow long; sometimes the
        // entry about to be made, sometimes a root.
        const uint32_t next = s.nextCode();
        const uint32_t roots = s.clearCode();
        const uint32_t firstFree = roots + 2;
        uint16_t code = static_cast<uint16_t>(rng() % roots);
        if (i > 0 && next < 4096) {
          const unsigned pick = rng() % 8;
          if (pick == 0)
            code = static_cast<uint16_t>(next);
          else if (pick < 6 && next > firstFree)
            code = static_cast<uint16_t>(
                next - 1 - rng() % std::min<uint32_t>(next - firstFree, 8));
        }
        s.Data(code);
      }
    };
    s.Clear();
    valid(c.before);
    s.Clear();
    valid(c.after);
    const uint32_t damaged = std::min<uint32_t>(
        s.nextCode() + static_cast<uint32_t>(c.past), (1u << s.width()) - 1);
    s.Raw(static_cast<uint16_t>(damaged), s.width());
    for (int i = 0; i < 300; ++i)
      s.Raw(static_cast<uint16_t>(
                rng() % std::min<uint32_t>(s.nextCode() + 4, 1u << s.width())),
            s.width());
    const std::vector<uint8_t> payload = s.Pack();
    DirectDecoder d(payload, c.root, c.width, {255});
    Reference ref(payload, c.root);
    const int rows = RowsAsTheReference(
        d, ref, c.width, 1000, [](int r) { return r != gf::kRowComplete; });
    EXPECT_GT(rows, 2);
    EXPECT_EQ(static_cast<int>(d.host->recorder().fatalCount()), ref.fatals);
  }
}

// ---- the decoder's edge cases --------------------------------------------

// Decodes rows of the given width straight from codes.
std::vector<std::vector<uint8_t>> DecodeCodes(const LzwCodeStream &s,
                                              uint8_t root, uint16_t width,
                                              int rows,
                                              std::vector<int> *results) {
  DirectDecoder d(s.Pack(), root, width, {255});
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < rows; ++i) {
    results->push_back(gf::DecodeImageRow(d.inst));
    out.emplace_back(d.inst->lineBuffer, d.inst->lineBuffer + width);
  }
  return out;
}

TEST(RowDecoder, StringsCarryIntoTheNextRow) {
  // Clear, 1, 6 (1 1), 7 (1 1 1), 2: seven pixels in rows of width 4: the
  // string of 7 ends row 0 and begins row 1.
  LzwCodeStream s(2);
  s.Clear();
  s.Data(1);
  s.Data(6); // 1 1 (the code being defined)
  s.Data(7); // 1 1 1
  s.Data(2);
  s.End();
  std::vector<int> res;
  auto rows = DecodeCodes(s, 2, 4, 2, &res);
  // The end code cuts row 1 short after its third pixel.
  EXPECT_EQ(res, (std::vector<int>{gf::kRowComplete, gf::kRowCutShort}));
  EXPECT_EQ(rows[0], (std::vector<uint8_t>{1, 1, 1, 1}));
  EXPECT_EQ(rows[1][0], 1);
  EXPECT_EQ(rows[1][1], 1);
  EXPECT_EQ(rows[1][2], 2);
}

TEST(RowDecoder, ARowThatEndsAsTheStringDoesStartsWithACode) {
  LzwCodeStream s(2);
  s.Clear();
  s.Data(3);
  s.Data(3);
  s.Data(6); // 3 3: rows of 4 end exactly with it
  s.Data(1);
  s.Data(2);
  s.Data(0);
  s.Data(1);
  s.End();
  std::vector<int> res;
  auto rows = DecodeCodes(s, 2, 4, 2, &res);
  EXPECT_EQ(rows[0], (std::vector<uint8_t>{3, 3, 3, 3}));
  EXPECT_EQ(rows[1], (std::vector<uint8_t>{1, 2, 0, 1}));
  EXPECT_EQ(res, (std::vector<int>{1, 1}));
}

TEST(RowDecoder, ClearCodesActAsOneAndClearThenEndEndsTheRow) {
  LzwCodeStream s(2);
  s.Clear();
  s.Clear();
  s.Clear();
  s.Data(2);
  s.Data(3);
  s.Clear();
  s.End();
  std::vector<int> res;
  auto rows = DecodeCodes(s, 2, 4, 1, &res);
  EXPECT_EQ(res[0], gf::kRowCutShort);
  // The pixels the end code cut off are 0.
  EXPECT_EQ(rows[0], (std::vector<uint8_t>{2, 3, 0, 0}));
}

TEST(RowDecoder, WidthGrowsRightAfterEntrySevenWithRootTwo) {
  // With minimum code size 2, entries 6 and 7 are made by the second and
  // third codes after the clear; the fourth code is read 4 bits wide, and
  // so are the ones after it. Read a code early or late at 3 bits, and the
  // codes after it come apart.
  LzwCodeStream s(2);
  s.Clear();
  s.Data(1);
  s.Data(2);
  s.Data(3);
  ASSERT_EQ(s.width(), 4);
  s.Data(7); // 2 3, as a 4-bit code
  s.Data(6); // 1 2
  s.Data(3);
  s.End();
  std::vector<int> res;
  auto rows = DecodeCodes(s, 2, 9, 1, &res);
  EXPECT_EQ(rows[0], (std::vector<uint8_t>{1, 2, 3, 2, 3, 1, 2, 3, 0}));
  EXPECT_EQ(res, std::vector<int>{gf::kRowCutShort});
}

TEST(RowDecoder, FullTableKeepsDecodingAtTwelveBitsUntilAClear) {
  // Fill the table, go on with 12-bit codes, then clear and start over.
  LzwCodeStream s(8);
  s.Clear();
  s.Data(5);
  while (s.nextCode() < 4096)
    s.Data(5);
  EXPECT_EQ(s.width(), 12);
  s.Data(300); // a table code: 5 5 (entry 258), then widths stay 12
  s.Data(7);
  s.Clear();
  s.Data(9);
  s.Data(258); // after the clear 258 is 9 9 again (the code being made)
  s.End();
  std::vector<uint8_t> payload = s.Pack();
  DirectDecoder d(payload, 8, 4096, {255});
  Reference ref(payload, 8);
  ASSERT_GE(RowsAsTheReference(d, ref, 4096, 4,
                               [](int r) { return r == gf::kRowCutShort; }),
            0);
  EXPECT_EQ(d.inst->lzw.codeSize, 9) << "the clear reset the width";
}

// Codes the table does not hold yet. Right after a clear a table code has
// no string and is taken as 0. Elsewhere nextCode is the entry about to be
// made: the previous string and that string's first byte; any larger code
// is decoded the same way and makes the same entry.
TEST(RowDecoder, CodeAboveNextDecodesLikeNextAndAfterAClearAsZero) {
  struct Case {
    const char *name;
    void (*codes)(LzwCodeStream &s);
    uint16_t width;
    std::vector<uint8_t> row;
    int result;
  };
  const Case cases[] = {
      {"tableCodeRightAfterAClear",
       [](LzwCodeStream &s) {
         s.Clear();
         s.Raw(6, 3); // no string yet: 0
         s.Data(3);   // makes 6 = 0 3
         s.Raw(5, 3); // the end code
       },
       4,
       {0, 3, 0, 0},
       gf::kRowCutShort},
      // 1, 2 (6 = 1 2), 6 (7 = 2 1), width 4: nextCode is 8, which stands
      // for 1 2 and its first byte, 1; the code after it reads entry 8.
      {"nextCode",
       [](LzwCodeStream &s) {
         s.Clear();
         s.Data(1);
         s.Data(2);
         s.Data(6);
         s.Raw(8, 4);
         s.Raw(8, 4);
         s.Raw(5, 4);
       },
       11,
       {1, 2, 1, 2, 1, 2, 1, 1, 2, 1, 0},
       gf::kRowCutShort},
      {"farAboveNextCode",
       [](LzwCodeStream &s) {
         s.Clear();
         s.Data(1);
         s.Data(2);
         s.Data(6);
         s.Raw(13, 4); // decoded as 8 would be
         s.Raw(8, 4);  // the entry 13 made
         s.Raw(5, 4);
       },
       11,
       {1, 2, 1, 2, 1, 2, 1, 1, 2, 1, 0},
       gf::kRowCutShort},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LzwCodeStream s(2);
    c.codes(s);
    std::vector<int> res;
    auto rows = DecodeCodes(s, 2, c.width, 1, &res);
    EXPECT_EQ(rows[0], c.row);
    EXPECT_EQ(res, std::vector<int>{c.result});
  }
}

TEST(RowDecoder, DataWithoutLeadingClearMakesNoEntryForItsFirstCode) {
  // Without a clear first, the first code is written directly, so code 6
  // is made by the second code, exactly as after a clear.
  LzwCodeStream s(2); // starts in the after-clear state
  s.Data(1);
  s.Data(2);
  s.Data(6); // 1 2
  s.End();
  std::vector<int> res;
  auto rows = DecodeCodes(s, 2, 4, 1, &res);
  EXPECT_EQ(rows[0], (std::vector<uint8_t>{1, 2, 1, 2}));
}

// ---- packing ---------------------------------------------------------------

struct PackCase {
  int bitsPerPixel;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> packed;
};

class Packing : public ::testing::TestWithParam<PackCase> {};

TEST_P(Packing, PacksInPlaceFirstPixelHighest) {
  const PackCase &c = GetParam();
  Host host(OneImage(4, 1, 4, {}));
  host.Start();
  host.Open();
  FilterInstance *inst = host.instance();
  std::memset(inst->lineBuffer, 0xEE, 64); // stale bytes past the row
  std::memcpy(inst->lineBuffer, c.pixels.data(), c.pixels.size());
  inst->imageWidth = static_cast<uint16_t>(c.pixels.size());
  inst->bitsPerPixel = static_cast<int16_t>(c.bitsPerPixel);
  gf::PackImageRow(inst);
  EXPECT_EQ(std::vector<uint8_t>(inst->lineBuffer,
                                 inst->lineBuffer + c.packed.size()),
            c.packed);
}

INSTANTIATE_TEST_SUITE_P(
    Depths, Packing,
    ::testing::Values(
        // 1 bit, a width that is not a multiple of 8: unused bits are 0
        PackCase{1, {1, 0, 1, 1, 0, 0, 0, 1, 1, 1}, {0xB1, 0xC0}},
        // an index above 1 keeps its bit 0 and leaves its neighbours
        PackCase{1, {0, 2, 0, 0, 0, 0, 0, 0}, {0x00}},
        PackCase{1, {0, 0, 0, 0, 0, 0, 0, 3}, {0x01}},
        // 4 bits, odd width
        PackCase{4, {1, 2, 3, 4, 15}, {0x12, 0x34, 0xF0}},
        PackCase{2, {3, 1}, {0x31}},
        // an index above 15 keeps its bits 0..3, first or second
        PackCase{3, {0x13, 0x21}, {0x31}}, PackCase{4, {0x21, 0x13}, {0x13}},
        // 5..8 bits: the row is left as it is
        PackCase{8, {200, 7, 0, 255}, {200, 7, 0, 255}},
        PackCase{5, {31, 0, 17}, {31, 0, 17}}));

TEST(Packing, WideRowsStayInsideTheLineBuffer) {
  Host host(OneImage(4, 1, 4, {}));
  host.Start();
  host.Open();
  FilterInstance *inst = host.instance();
  for (uint16_t w : {4089, 4095, 4096}) {
    for (int bpp : {1, 4}) {
      std::memset(inst->lineBuffer, 1, 4096);
      inst->imageWidth = w;
      inst->bitsPerPixel = static_cast<int16_t>(bpp);
      gf::PackImageRow(inst); // ASan checks the bounds
      EXPECT_EQ(inst->lineBuffer[0], bpp == 1 ? 0xFF : 0x11);
    }
  }
}

// ---- the code reader -------------------------------------------------------

TEST(CodeReader, FirstRefillReadsOnceAndStepsOverTheFirstLengthByte) {
  std::vector<uint8_t> bytes = OneImage(20, 5, 16, {});
  Host host(bytes);
  host.Start();
  host.Open();
  host.Section();
  FilterInstance *inst = host.instance();
  size_t readsBefore = host.file().CallsOf(HostCallKind::kRead).size();
  ASSERT_EQ(gf::RefillImageData(inst), 1);
  auto reads = host.file().CallsOf(HostCallKind::kRead);
  ASSERT_EQ(reads.size(), readsBefore + 1);
  EXPECT_EQ(reads.back().asked, 4096u);
  EXPECT_EQ(inst->lzw.readPtr, inst->window.dataBuffer + 1);
  EXPECT_EQ(inst->window.blockMark,
            inst->window.dataBuffer + 1 + inst->window.dataBuffer[0]);
  // The whole small file came in that read: the terminator and the trailer
  // after it were seen on the way.
  EXPECT_EQ(inst->window.nextIntroducer, 0x3B);
  EXPECT_EQ(inst->window.nextBlockPos, bytes.size() - 1);
  for (int row = 0; row < 5; ++row)
    ASSERT_EQ(gf::DecodeImageRow(inst), 1);
  EXPECT_EQ(host.file().CallsOf(HostCallKind::kRead).size(), readsBefore + 1);
}

TEST(CodeReader, CodesSplitAcrossSubBlocksComeOutWhole) {
  // Every sub-block size from 1 to 5 with 12-bit codes: codes span whole
  // sub-blocks, and the rows still match giflib.
  for (uint32_t size = 1; size <= 5; ++size) {
    SCOPED_TRACE(size);
    GifImage img;
    img.subBlockSizes = {size};
    img.lzw.deferredClear = true;
    std::vector<uint8_t> bytes = OneImage(300, 20, 256, img);
    OracleResult want = DecodeWithGiflib(bytes);
    HostRun run = RunHost(bytes);
    ASSERT_EQ(run.sections.size(), 1u);
    EXPECT_EQ(SectionPixels(run.sections[0]), want.images[0].pixels);
  }
}

TEST(CodeReader, LastSubBlockWithOnlyTheEndCodeLeavesTheTerminatorUnmet) {
  // The last row is complete before the reader needs the sub-block that
  // holds the end code, so the terminator has not been seen yet.
  GifImage img;
  img.pixels = std::vector<uint8_t>(8, 1);
  LzwCodeStream s(2);
  s.Clear();
  for (int i = 0; i < 8; ++i)
    s.Data(1);
  std::vector<uint8_t> body = s.Pack();
  LzwCodeStream e(2);
  e.Raw(5, 3);
  std::vector<uint8_t> endOnly = e.Pack();
  std::vector<uint8_t> raw{2, static_cast<uint8_t>(body.size())};
  raw.insert(raw.end(), body.begin(), body.end());
  raw.push_back(static_cast<uint8_t>(endOnly.size()));
  raw.insert(raw.end(), endOnly.begin(), endOnly.end());
  raw.push_back(0);
  img.rawData = raw;
  Host host(OneImage(8, 1, 4, img));
  host.Start();
  host.Open();
  host.Section();
  ASSERT_EQ(gf::DecodeImageRow(host.instance()), 1);
  EXPECT_EQ(host.instance()->window.nextIntroducer, 0);
  EXPECT_FALSE(host.instance()->facts.dataEnded);
}

struct RootCase {
  int byte; // -1: the file ends before it
  bool reported;
  bool decodes;
};

class MinimumCodeSize : public ::testing::TestWithParam<RootCase> {};

TEST_P(MinimumCodeSize, ReportsAndDecodesAsItCan) {
  const RootCase c = GetParam();
  GifFile gif;
  gif.globalPalette = TestPalette(4);
  GifImage img;
  img.width = 4;
  img.height = 2;
  img.pixels = {0, 1, 2, 3, 3, 2, 1, 0};
  if (c.byte < 0) {
    img.rawData.emplace(); // no data at all, not even the size byte
    gif.trailer = false;
  } else if (c.byte >= 2 && c.byte <= 11) {
    img.minCodeSize = c.byte; // encoded at that size
  } else {
    img.minCodeSizeByte = static_cast<uint8_t>(c.byte);
  }
  gif.blocks.push_back(img);
  HostRun run = RunHost(WriteGif(gif));
  ASSERT_EQ(run.sections.size(), 1u);
  const RecordedSection &sec = run.sections[0];
  bool reported = false;
  for (const RecordedFatal &f : run.fatalErrors)
    reported = reported || f.code == VW_FATAL_BAD_DATA;
  EXPECT_EQ(reported, c.reported);
  if (c.decodes) {
    EXPECT_EQ(SectionPixels(sec), img.pixels);
    EXPECT_EQ(sec.breakKinds, (std::vector<int32_t>{8, 2}));
  } else {
    // No pixels at all: zero rows with the usual breaks, and the size's
    // report is the image's only one.
    EXPECT_EQ(SectionPixels(sec), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(sec.breakKinds, (std::vector<int32_t>{8, 2}));
    EXPECT_EQ(run.fatalErrors.size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, MinimumCodeSize,
    ::testing::Values(RootCase{2, false, true}, RootCase{8, false, true},
                      RootCase{9, false, true}, RootCase{10, true, true},
                      RootCase{11, true, true}, RootCase{12, true, false},
                      RootCase{255, true, false}, RootCase{-1, true, false}));

// Minimum code sizes 0 and 1 are reported, and the data then decodes at
// that size like any other: clear code 1 or 2, codes from 1 or 2 bits on.
TEST(CodeReader, RootSizesZeroAndOneAreReportedAndDecodeAtThatSize) {
  for (uint8_t root : {0, 1}) {
    SCOPED_TRACE("minimum code size " + std::to_string(root));
    std::mt19937 rng(root);
    std::vector<uint8_t> payload = RandomBytes(rng, 2000);
    DirectDecoder d(payload, root, 100, {255});
    Reference ref(payload, root);
    const int rows = RowsAsTheReference(
        d, ref, 100, 1000, [](int r) { return r == gf::kRowRanOut; });
    EXPECT_GT(rows, 10) << "the data decodes";
    // The size's report, and the stack guard's if a cycle formed.
    EXPECT_EQ(static_cast<int>(d.host->recorder().fatalCount()),
              1 + ref.fatals);
  }
}

// A first length byte of 0 ends the data at once: no byte of the blocks
// after it is decoded, both rows are zeros with the usual breaks, the image
// is reported once, and the block after that zero, a comment whose bytes
// would decode as codes, leads to the next image.
TEST(CodeReader, DataThatIsTheTerminatorAloneGivesZeroRows) {
  GifFile gif;
  gif.globalPalette = TestPalette(4);
  GifImage img;
  img.width = 4;
  img.height = 2;
  img.rawData.emplace(std::vector<uint8_t>{2, 0});
  GifImage next;
  next.width = 5;
  next.height = 3;
  next.pixels = TestPixels(5, 3, 4, 2);
  gif.blocks = {img, Comment(std::string(300, '\x55')), next};
  HostRun run = RunHost(WriteGif(gif));
  ASSERT_EQ(run.sections.size(), 2u);
  EXPECT_EQ(run.sections[0].breakKinds,
            (std::vector<int32_t>{VW_BREAK_ROW, VW_BREAK_SECTION}));
  EXPECT_EQ(SectionPixels(run.sections[0]), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(run.sections[0].fatalErrors,
            std::vector<int32_t>{VW_FATAL_BAD_DATA});
  EXPECT_EQ(SectionPixels(run.sections[1]), next.pixels);
  EXPECT_TRUE(run.sections[1].fatalErrors.empty());
  EXPECT_EQ(run.sections[1].breakKinds.back(), VW_BREAK_END);
}

// ---- hostile files
// -----------------------------------------------------------

TEST(HostileFiles, EveryPrefixOfARealFileTerminates) {
  GifFile gif;
  gif.globalPalette = TestPalette(16);
  GifImage a;
  a.width = 23;
  a.height = 9;
  a.pixels = TestPixels(23, 9, 16);
  a.subBlockSizes = {7};
  GifImage b = a;
  b.interlaced = true;
  b.localPalette = TestPalette(4, 3);
  b.pixels = TestPixels(23, 9, 4, 5);
  gif.blocks.push_back(a);
  gif.blocks.push_back(Comment("between"));
  gif.blocks.push_back(b);
  std::vector<uint8_t> full = WriteGif(gif);
  for (size_t n = 0; n <= full.size(); ++n) {
    std::vector<uint8_t> part(full.begin(), full.begin() + n);
    HostRun run = RunHost(part);
    EXPECT_NE(run.end, RunEnd::kCallLimit) << "prefix " << n;
    EXPECT_FALSE(run.breakLimitHit) << "prefix " << n;
    EXPECT_LE(run.sections.size(), 2u);
  }
}

TEST(HostileFiles, RandomBytesAfterAValidHeaderTerminate) {
  std::mt19937 rng(99);
  GifFile gif;
  gif.globalPalette = TestPalette(256);
  std::vector<uint8_t> head = WriteGif(gif);
  head.pop_back(); // no trailer
  for (int round = 0; round < 150; ++round) {
    std::vector<uint8_t> bytes = head;
    // A descriptor now and then, so images with random data are reached.
    if (round % 2 == 0) {
      const uint8_t desc[] = {0x2C,
                              0,
                              0,
                              0,
                              0,
                              static_cast<uint8_t>(1 + rng() % 200),
                              0,
                              static_cast<uint8_t>(1 + rng() % 50),
                              0,
                              static_cast<uint8_t>(rng() & 0xC7),
                              static_cast<uint8_t>(rng() % 14)};
      bytes.insert(bytes.end(), desc, desc + sizeof desc);
    }
    std::vector<uint8_t> tail = RandomBytes(rng, rng() % 3000);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    HostOptions opts;
    if (round % 3 == 0)
      opts.maxRead = 1 + rng() % 700; // short reads too
    HostRun run = RunHost(bytes, opts);
    EXPECT_NE(run.end, RunEnd::kCallLimit) << "round " << round;
  }
}

TEST(HostileFiles, HostileSubBlockLengthsStayInsideTheBuffers) {
  // Lengths that run past the end of the file, zero-length blocks in the
  // middle, and data that runs on past the terminator into the trailer.
  // The image still gets all its rows and the end break after the last.
  const std::vector<std::vector<uint8_t>> raws = {
      {8, 255, 1, 2, 3},
      {2, 1, 0x44, 0, 255, 255, 255},
      {2, 4, 0x44, 0x80, 0x06, 0x05, 0, 0, 0, 0, 9},
      {2, 255},
      {7, 3, 0xFF, 0xFF, 0xFF, 1, 0xFF, 2, 0xFF, 0xFF},
      {11, 254, 0xFF},
  };
  for (size_t i = 0; i < raws.size(); ++i) {
    GifImage img;
    img.rawData = raws[i];
    for (bool interlaced : {false, true}) {
      img.interlaced = interlaced;
      HostRun run = RunHost(OneImage(300, 40, 256, img));
      EXPECT_NE(run.end, RunEnd::kCallLimit) << i;
      ASSERT_EQ(run.sections.size(), 1u) << i;
      std::vector<int32_t> kinds(40, VW_BREAK_ROW);
      kinds.back() = VW_BREAK_END;
      EXPECT_EQ(run.sections[0].breakKinds, kinds) << i;
      EXPECT_EQ(run.sections[0].rows.size(), 40u) << i;
    }
  }
}

} // namespace
