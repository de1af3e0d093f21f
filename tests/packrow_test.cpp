// Row packing on its own, through the internal header src/gif/packrow.h:
// PackRowWith on each packing path the processor has (the AVX2 steps, the
// SSE2 steps, the NEON steps, and none: the word-wise loops with the
// four-bit pair at a time tail), for 1-, 4- and 8-bit rows, against a
// plain packer that sets one bit at a time. An index the row's depth cannot
// hold keeps only its low bits and leaves its neighbours as they are.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "gif/packrow.h"
#include "platform/cpu.h"

namespace gftest {
namespace {

// The bits a pixel takes in a row of this depth.
unsigned OutBits(int bitsPerPixel) {
  return bitsPerPixel == 1 ? 1 : bitsPerPixel <= 4 ? 4 : 8;
}

// The packed row, one bit at a time: bit b of pixel x (b below the
// depth's bits) goes to bit x * bits + (bits - 1 - b) of the row, counted
// from the most significant bit of its first byte.
std::vector<uint8_t> ReferencePack(const std::vector<uint8_t> &px,
                                   int bitsPerPixel) {
  const unsigned bits = OutBits(bitsPerPixel);
  std::vector<uint8_t> out((px.size() * bits + 7) / 8, 0);
  for (size_t x = 0; x < px.size(); ++x)
    for (unsigned b = 0; b < bits; ++b)
      if (px[x] >> b & 1) {
        const size_t at = x * bits + (bits - 1 - b);
        out[at / 8] |= static_cast<uint8_t>(0x80 >> (at % 8));
      }
  return out;
}

// The room PackRowWith may use after a row's last pixel.
constexpr size_t kRoom = 7;
// Bytes after that room, which must keep their value.
constexpr size_t kGuard = 32;
constexpr uint8_t kStale = 0xEE;

struct Packed {
  std::vector<uint8_t> bytes; // the packed row
  bool guardKept = true;      // the bytes past the room unchanged
};

Packed PackWith(const std::vector<uint8_t> &px, int bitsPerPixel,
                unsigned paths) {
  std::vector<uint8_t> row = px;
  row.resize(px.size() + kRoom + kGuard, kStale);
  gf::PackRowWith(row.data(), static_cast<uint16_t>(px.size()), bitsPerPixel,
                  paths);
  Packed p;
  const size_t n = (px.size() * OutBits(bitsPerPixel) + 7) / 8;
  p.bytes.assign(row.begin(), row.begin() + n);
  for (size_t i = px.size() + kRoom; i < row.size(); ++i)
    p.guardKept = p.guardKept && row[i] == kStale;
  return p;
}

// The packing paths a test can ask for, each tried on the processor that
// has it.
struct Path {
  const char *name;
  unsigned paths;
  bool (*has)(); // whether this processor has the path's steps
  const char *missing;
};

bool Always() { return true; }

const Path kPaths[] = {
    // AVX2 steps first; what they leave goes to SSE2 and the word-wise
    // loops (in 32-bit builds four-bit rows have no AVX2 step: SSE2 then)
    {"Avx2", gf::kPackAvx2 | gf::kPackSse2, gf::HasAvx2,
     "the processor (or its system) has no AVX2"},
    // SSE2 steps, sixteen or thirty-two pixels at a time
    {"Sse2", gf::kPackSse2, gf::HasSse2, "the processor has no SSE2"},
    // NEON steps, 64 one-bit or 32 four-bit pixels at a time, then 16
    {"Neon", gf::kPackNeon, gf::HasNeon, "the processor has no NEON"},
    // eight pixels a step in a word, and the last few four-bit pixels a
    // pair at a time
    {"Words", 0, Always, ""},
};

struct PackParam {
  Path path;
  int bitsPerPixel;
};

void PrintTo(const PackParam &p, std::ostream *os) {
  *os << p.path.name << " bitsPerPixel " << p.bitsPerPixel;
}

std::string ParamName(const ::testing::TestParamInfo<PackParam> &info) {
  return std::string(info.param.path.name) + "_bpp" +
         std::to_string(info.param.bitsPerPixel);
}

std::vector<PackParam> AllParams() {
  std::vector<PackParam> out;
  for (const Path &path : kPaths)
    for (int bpp : {1, 2, 3, 4, 5, 8})
      out.push_back({path, bpp});
  return out;
}

class PackRowPaths : public ::testing::TestWithParam<PackParam> {
protected:
  void SetUp() override {
    const Path &path = GetParam().path;
    if (!path.has())
      GTEST_SKIP() << path.missing;
  }

  // Packs px on this path and checks it against the plain packer, and
  // that nothing past the row's room was written.
  void Check(const std::vector<uint8_t> &px, const std::string &what) {
    const PackParam &c = GetParam();
    const Packed got = PackWith(px, c.bitsPerPixel, c.path.paths);
    ASSERT_EQ(got.bytes, ReferencePack(px, c.bitsPerPixel))
        << what << ", width " << px.size();
    ASSERT_TRUE(got.guardKept) << what << ", width " << px.size();
  }
};

// Rows worked out by hand: the plain packer is checked as well.
TEST_P(PackRowPaths, KnownRows) {
  const int bpp = GetParam().bitsPerPixel;
  struct Case {
    unsigned outBits;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> packed;
  };
  const Case cases[] = {
      // the unused bits of the last byte are 0
      {1, {1, 0, 1, 1, 0, 0, 0, 1, 1, 1}, {0xB1, 0xC0}},
      {4, {1, 2, 3, 4, 15}, {0x12, 0x34, 0xF0}},
      // an index of 3 in a two-colour row is 1; its neighbour stays 0
      {1, {0, 0, 0, 0, 0, 0, 0, 3}, {0x01}},
      {1, {0, 2, 0, 0, 0, 0, 0, 0}, {0x00}},
      {1, {0xFF, 0, 0xFE, 0, 0, 0, 0, 0, 1}, {0x80, 0x80}},
      // a four-bit pixel keeps bits 0..3, its neighbour its own
      {4, {0x13, 0x21}, {0x31}},
      {4, {0x21, 0x13}, {0x13}},
      {4, {0, 0xFF, 0}, {0x0F, 0x00}},
      // eight-bit rows stay as they are
      {8, {200, 7, 0, 255}, {200, 7, 0, 255}},
  };
  for (const Case &c : cases) {
    if (c.outBits != OutBits(bpp))
      continue;
    ASSERT_EQ(ReferencePack(c.pixels, bpp), c.packed);
    ASSERT_NO_FATAL_FAILURE(Check(c.pixels, "known row"));
  }
}

// Values the row's depth cannot hold, with bit 0 (and bits 0..3) both set
// and clear, and the largest.
std::vector<uint8_t> OutOfRange(int bitsPerPixel) {
  if (OutBits(bitsPerPixel) == 1)
    return {2, 3, 0x54, 0x81, 0xFE, 0xFF};
  if (OutBits(bitsPerPixel) == 4)
    return {0x10, 0x1F, 0x5A, 0x80, 0xF0, 0xFF};
  return {};
}

// Every width from 1 to 65 (within, at and past each path's steps of 8,
// 16, 32 and 64 pixels), with one index out of range at each place in turn
// among random valid ones: the row packs as with that index cut to its low
// bits, and as the plain packer packs it.
TEST_P(PackRowPaths, AnIndexOutOfRangeAtEveryPlace) {
  const PackParam &c = GetParam();
  const unsigned bits = OutBits(c.bitsPerPixel);
  const unsigned mask = (1u << bits) - 1;
  std::mt19937 rng(30);
  for (size_t width = 1; width <= 65; ++width) {
    std::vector<uint8_t> valid(width);
    for (uint8_t &v : valid)
      v = static_cast<uint8_t>(rng() & mask);
    ASSERT_NO_FATAL_FAILURE(Check(valid, "valid pixels"));
    for (size_t at = 0; at < width; ++at) {
      for (uint8_t bad : OutOfRange(c.bitsPerPixel)) {
        std::vector<uint8_t> px = valid;
        px[at] = bad;
        const std::string what =
            "index " + std::to_string(bad) + " at " + std::to_string(at);
        ASSERT_NO_FATAL_FAILURE(Check(px, what));
        // The neighbours untouched: the same bytes as the row that holds
        // the index cut to the depth's bits.
        std::vector<uint8_t> cut = px;
        cut[at] = static_cast<uint8_t>(bad & mask);
        ASSERT_EQ(PackWith(px, c.bitsPerPixel, c.path.paths).bytes,
                  PackWith(cut, c.bitsPerPixel, c.path.paths).bytes)
            << what << ", width " << width;
      }
    }
  }
}

// Rows of any byte values, in range or not, at every width to 65 and at a
// few wide ones, up to a row of 4096 pixels.
TEST_P(PackRowPaths, RandomRows) {
  std::mt19937 rng(12345);
  std::vector<size_t> widths;
  for (size_t w = 1; w <= 65; ++w)
    widths.push_back(w);
  for (size_t w : {95, 96, 97, 127, 128, 129, 255, 1000, 4095, 4096})
    widths.push_back(w);
  for (size_t width : widths) {
    for (int round = 0; round < 4; ++round) {
      std::vector<uint8_t> px(width);
      for (uint8_t &v : px)
        v = static_cast<uint8_t>(rng());
      ASSERT_NO_FATAL_FAILURE(Check(px, "random row " + std::to_string(round)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachPath, PackRowPaths,
                         ::testing::ValuesIn(AllParams()), ParamName);

} // namespace
} // namespace gftest
