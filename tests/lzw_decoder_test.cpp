// The LZW decoder on its own: codes from a plain byte array, no host, no
// file, no instance, no GIF blocks around the data.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lzw/rowdecoder.h"
#include "lzw/state.h"
#include "support/gif_writer.h"
#include "support/lzw_array_decoder.h"

namespace gftest {
namespace {

// Runs and noise, so the table both grows long strings and fills. Runs
// reach maxRun pixels; pattern > 0 repeats a random stretch of that many
// pixels instead, which makes long strings of mixed bytes.
std::vector<uint8_t> Pixels(size_t n, unsigned colours, uint32_t seed,
                            size_t maxRun = 40, size_t pattern = 0) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> px(n);
  if (pattern > 0) {
    for (size_t i = 0; i < n; ++i)
      px[i] =
          i < pattern ? static_cast<uint8_t>(rng() % colours) : px[i - pattern];
    return px;
  }
  for (size_t i = 0; i < n;) {
    const uint8_t v = static_cast<uint8_t>(rng() % colours);
    size_t run = rng() % 3 == 0 ? 1 + rng() % maxRun : 1;
    for (; run > 0 && i < n; --run)
      px[i++] = v;
  }
  return px;
}

TEST(LzwAlone, DecodesWhatTheEncoderWrote) {
  struct Case {
    const char *name;
    int rootSize;
    unsigned colours;
    uint16_t width;
    int rows;
    LzwOptions options;
    size_t maxRun = 40;
    size_t pattern = 0;
  };
  LzwOptions noClear;
  noClear.leadingClear = false;
  LzwOptions deferred;
  deferred.deferredClear = true;
  LzwOptions clears;
  clears.clearEvery = 100;
  const Case cases[] = {
      {"twoColours", 2, 2, 37, 50, {}},
      {"sixteen", 4, 16, 100, 40, {}},
      {"eightBit", 8, 256, 300, 60, {}},
      {"noLeadingClear", 8, 256, 64, 30, noClear},
      {"fullTableKeptWithoutClear", 8, 256, 500, 80, deferred},
      {"clearEveryHundred", 5, 32, 49, 40, clears},
      {"oneByteRows", 3, 8, 1, 500, {}},
      {"widestRow", 8, 256, 4096, 3, {}},
      // Long strings: runs of one byte (filled), strings of mixed bytes
      // (written along their chains), both across the ends of narrow rows
      // (the rest walked again in the next row), and strings longer than
      // the table keeps the length of.
      {"longRunsNarrowRows", 4, 16, 7, 3000, {}, 3000},
      {"longRunsWideRows", 4, 16, 1000, 40, {}, 3000},
      {"patternNarrowRows", 2, 4, 13, 2000, {}, 40, 23},
      {"patternWideRows", 8, 256, 900, 60, {}, 40, 301},
      // One colour throughout: strings grow to some 1050 bytes (600000
      // pixels make strings of 1 to n bytes with n * n / 2 about that).
      {"oneColourImage", 2, 2, 4000, 150, deferred, 1u << 20},
      {"oneColourNarrowRows", 2, 2, 3, 200000, {}, 1u << 20},
  };
  for (const Case &c : cases)
    for (size_t capacity : {size_t{4096}, size_t{0}}) {
      SCOPED_TRACE(std::string(c.name) + (capacity != 0
                                              ? ", room after rows"
                                              : ", no room after rows"));
      const std::vector<uint8_t> px =
          Pixels(size_t(c.width) * c.rows, c.colours, 7, c.maxRun, c.pattern);
      ArrayDecoder d(PackCodes(LzwEncode(px, c.rootSize, c.options)),
                     static_cast<uint16_t>(c.rootSize));
      d.capacity = capacity;
      std::vector<uint8_t> row(c.width);
      for (int y = 0; y < c.rows; ++y) {
        ASSERT_EQ(d.Row(&row), gf::kRowComplete) << "row " << y;
        ASSERT_EQ(0, std::memcmp(row.data(), px.data() + size_t(y) * c.width,
                                 c.width))
            << "row " << y;
      }
      // The end code after the last pixel: a further row is cut short at
      // once, all zeros.
      EXPECT_EQ(d.Row(&row), gf::kRowCutShort);
      EXPECT_EQ(row, std::vector<uint8_t>(c.width, 0));
      EXPECT_EQ(d.damaged, 0);
    }
}

// The decoder asks its container for more bytes only in the row whose
// pixels need them: the row in which the first code past the window begins
// its string. (A host sees a refill as file reads, which must come at the
// same breaks however the decoder goes about its rows.) The window here
// grows by `chunk` bytes a refill, so refills fall all through the image;
// where each must come is worked out from the codes alone: their bit
// positions, and the pixel at which each one's string begins.
TEST(LzwAlone, AsksForMoreBytesOnlyInTheRowThatNeedsThem) {
  struct Chunked : ArrayDecoder {
    uint8_t *dataEnd; // the codes' end; the window grows towards it
    unsigned chunk;
    int row = 0; // the row being decoded, set by the test
    std::vector<int> refillRows;
    Chunked(const std::vector<uint8_t> &codes, uint16_t rootSize, unsigned c)
        : ArrayDecoder(codes, rootSize), chunk(c) {
      dataEnd = end;
      end = std::min(dataEnd, s.readPtr + chunk);
      SetFastLimit();
      refill = Grow;
    }
    static int16_t Grow(void *context) {
      Chunked *d = static_cast<Chunked *>(context);
      d->refillRows.push_back(d->row);
      if (d->end < d->dataEnd) {
        d->end = std::min(d->dataEnd, d->end + d->chunk);
        d->SetFastLimit();
        return 1;
      }
      return Refill(context);
    }
  };
  // Where each refill must come: code by code, its first byte against the
  // window's limit (two bytes before its end, then every code once the
  // window is the whole data), and the row of the pixel its string begins.
  auto expectedRows = [](const std::vector<LzwCode> &codes, int rootSize,
                         unsigned chunk, size_t dataBytes, size_t width,
                         size_t pixels) {
    const unsigned clear = 1u << rootSize;
    std::vector<unsigned> len(4096, 1);
    unsigned next = clear + 2, old = 4096;
    size_t bit = 0, pixel = 0, mark = std::min(dataBytes, size_t{chunk});
    auto limitOf = [&](size_t readAt) {
      return mark - readAt >= 2 ? mark - 2 : readAt;
    };
    size_t limit = limitOf(0);
    std::vector<int> rows;
    for (const LzwCode &c : codes) {
      if (pixel >= pixels)
        break; // the image is whole: no row reads further
      const size_t at = bit / 8;
      if (at >= limit) {
        rows.push_back(static_cast<int>(pixel / width));
        if (mark < dataBytes) {
          mark = std::min(dataBytes, mark + chunk);
          limit = limitOf(at);
        } else {
          limit = at; // the last bytes: every code asks
        }
      }
      bit += c.width;
      const unsigned v = c.value;
      if (v == clear) {
        next = clear + 2;
        old = 4096;
        continue;
      }
      const unsigned n = v < next && v != clear + 1 ? len[v] : len[old] + 1;
      if (old != 4096 && next < 4096)
        len[next++] = len[old] + 1;
      old = v;
      pixel += n;
    }
    return rows;
  };
  struct Case {
    const char *name;
    int rootSize;
    unsigned colours;
    uint16_t width;
    int rows;
    size_t maxRun;
    unsigned chunk;
  };
  const Case cases[] = {
      {"longRunsNarrowRows", 2, 4, 9, 400, 200, 5},
      {"longRunsNarrowRowsBigChunks", 4, 16, 30, 300, 400, 40},
      {"shortStringsNarrowRows", 8, 256, 20, 100, 2, 7},
      {"oneColourNarrowRows", 2, 2, 3, 5000, 1u << 20, 3},
      {"longRunsWideRows", 4, 16, 700, 20, 300, 11},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> px =
        Pixels(size_t(c.width) * c.rows, c.colours, 11, c.maxRun);
    const std::vector<LzwCode> codes = LzwEncode(px, c.rootSize);
    const std::vector<uint8_t> bytes = PackCodes(codes);
    Chunked d(bytes, static_cast<uint16_t>(c.rootSize), c.chunk);
    std::vector<uint8_t> row(c.width);
    for (int y = 0; y < c.rows; ++y) {
      d.row = y;
      ASSERT_EQ(d.Row(&row), gf::kRowComplete) << "row " << y;
      ASSERT_EQ(
          0, std::memcmp(row.data(), px.data() + size_t(y) * c.width, c.width))
          << "row " << y;
    }
    EXPECT_EQ(d.refillRows, expectedRows(codes, c.rootSize, c.chunk,
                                         bytes.size(), c.width, px.size()));
  }
}

TEST(LzwAlone, TellsRowsCutShortAndRunOutApart) {
  const std::vector<uint8_t> px = Pixels(10 * 6, 16, 3);
  // The data stops after 3.5 rows: with the end code the fourth row is cut
  // short, without it the data runs out; either way its missing pixels and
  // every later row are zeros.
  for (bool endCode : {true, false}) {
    SCOPED_TRACE(endCode ? "end code" : "no end code");
    LzwOptions o;
    o.stopAfterPixels = 35;
    o.endCode = endCode;
    ArrayDecoder d(PackCodes(LzwEncode(px, 4, o)), 4);
    std::vector<uint8_t> row(10);
    for (int y = 0; y < 3; ++y)
      ASSERT_EQ(d.Row(&row), gf::kRowComplete);
    EXPECT_EQ(d.Row(&row), endCode ? gf::kRowCutShort : gf::kRowRanOut);
    std::vector<uint8_t> want(px.begin() + 30, px.begin() + 35);
    want.resize(10, 0);
    EXPECT_EQ(row, want);
    EXPECT_EQ(d.Row(&row), gf::kRowRanOut);
    EXPECT_EQ(row, std::vector<uint8_t>(10, 0));
  }
}

TEST(LzwAlone, APrefixCycleIsToldAndStaysInTheBuffers) {
  // Codes above the next free code make entries whose prefixes point
  // forward; walking them loops until the stack guard cuts the string.
  LzwCodeStream s(2);
  s.Clear();
  s.Data(1);
  for (int i = 0; i < 3; ++i)
    s.Raw(7, s.width());
  for (int i = 0; i < 40; ++i)
    s.Raw(static_cast<uint16_t>(6 + i % 3), s.width());
  ArrayDecoder d(s.Pack(), 2);
  std::vector<uint8_t> row(4096);
  int rows = 1;
  for (; rows < 100 && d.Row(&row) == gf::kRowComplete; ++rows)
    ASSERT_LE(d.s.restFrom + d.s.restLeft, gf::kStackBytes);
  EXPECT_LT(rows, 100) << "the data runs out after a few rows";
  EXPECT_GE(d.damaged, 1);
}

} // namespace
} // namespace gftest
