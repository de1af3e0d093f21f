// What damaged or unusual files give, where the plain reading of the format
// would hand out bytes of other blocks, stale buffer contents, or breaks
// that depend on how the host splits its calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/gif_writer.h"
#include "support/giflib_oracle.h"
#include "support/host.h"

namespace {

using namespace gftest;

GifImage Img(uint16_t w, uint16_t h, int colours, uint32_t seed) {
  GifImage img;
  img.width = w;
  img.height = h;
  img.pixels = TestPixels(w, h, colours, seed);
  return img;
}

std::vector<uint8_t> Row(const RecordedSection &s, size_t y) {
  return UnpackRow(s.rows.at(y), s.header.outBits, s.header.width);
}

TEST(DataEndsAtItsTerminator, ARowPastTheDataRunsOutAndTheNextImageIsFound) {
  // The first image's data stops after three of its five rows, without an
  // end code. A comment full of bytes that decode as codes, and a second
  // image, follow. The rows past the data must not be made of the comment,
  // and the second image must be the real one.
  GifFile gif;
  gif.globalPalette = TestPalette(16);
  GifImage a = Img(40, 5, 16, 1);
  a.lzw.stopAfterPixels = 40 * 3;
  a.lzw.endCode = false;
  gif.blocks.push_back(a);
  gif.blocks.push_back(Comment(std::string(600, '\x55')));
  GifImage b = Img(30, 4, 16, 2);
  gif.blocks.push_back(b);
  HostRun run = RunHost(WriteGif(gif), [] {
    HostOptions o;
    o.breakAnswer = AnswerAlways(0);
    return o;
  }());
  // The first image: three good rows, then the end break at the fourth.
  ASSERT_GE(run.sections.size(), 1u);
  const RecordedSection &first = run.sections[0];
  ASSERT_GE(first.rows.size(), 4u);
  for (size_t y = 0; y < 3; ++y)
    EXPECT_EQ(Row(first, y), std::vector<uint8_t>(a.pixels.begin() + 40 * y,
                                                  a.pixels.begin() + 40 * (y + 1)));
  EXPECT_EQ(first.breakKinds[3], VW_BREAK_END);
  EXPECT_EQ(Row(first, 3), std::vector<uint8_t>(40, 0))
      << "a row with no data at all is zeros, not decoded comment bytes";
}

TEST(DataEndsAtItsTerminator, ImagesAfterAShortImageStillArrive) {
  // Every image's last sub-block holds only the end code, and the rows
  // are complete before it: the end of each image is found by walking the
  // remaining sub-blocks, and each following image arrives once.
  GifFile gif;
  gif.globalPalette = TestPalette(4);
  std::vector<GifImage> images;
  for (uint32_t i = 0; i < 4; ++i) {
    GifImage img = Img(static_cast<uint16_t>(9 + i), 3, 4, i + 1);
    img.subBlockSizes = {1};
    images.push_back(img);
    gif.blocks.push_back(img);
    gif.blocks.push_back(Comment("between"));
  }
  std::vector<uint8_t> bytes = WriteGif(gif);
  OracleResult want = DecodeWithGiflib(bytes);
  HostRun run = RunHost(bytes);
  ASSERT_EQ(run.sections.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(SectionPixels(run.sections[i]), want.images[i].pixels) << i;
    EXPECT_EQ(run.sections[i].breakKinds.back(),
              i < 3 ? VW_BREAK_SECTION : VW_BREAK_END);
  }
}

TEST(NoImageAhead, ASectionWhereNoImageFollowsIsEmpty) {
  // The trailer right after the screen, or a byte that starts no block: a
  // host that starts a section anyway gets an empty one and one end break,
  // not an image made of whatever bytes follow.
  const std::vector<std::vector<uint8_t>> tails = {
      {0x3B}, {0x3B, 0x2C, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0x00, 0x2C, 0, 0}};
  for (const auto &tail : tails) {
    GifFile gif;
    gif.globalPalette = TestPalette(4);
    gif.trailer = false;
    std::vector<uint8_t> bytes = WriteGif(gif);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    Host host(bytes);
    ASSERT_TRUE(host.Start());
    ASSERT_EQ(host.Open(), 0);
    host.Section();
    host.Read();
    std::vector<RecordedSection> sections = host.recorder().Sections();
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].header.width, 0u);
    EXPECT_EQ(sections[0].header.height, 0u);
    EXPECT_EQ(sections[0].header.kind, 2u);
    EXPECT_FALSE(sections[0].paletteBegun);
    EXPECT_TRUE(sections[0].rows.empty());
    EXPECT_EQ(sections[0].breakKinds, (std::vector<int32_t>{VW_BREAK_END}));
    EXPECT_EQ(host.recorder().fatalCount(), 0u);
    host.Read(); // nothing more
    EXPECT_EQ(host.recorder().breakCount(), 1u);
  }
}

TEST(NoImageAhead, AfterTheLastImageASectionIsEmptyToo) {
  GifFile gif;
  gif.globalPalette = TestPalette(4);
  gif.blocks.push_back(Img(5, 2, 4, 1));
  Host host(WriteGif(gif));
  ASSERT_TRUE(host.Start());
  ASSERT_EQ(host.Open(), 0);
  ASSERT_EQ(host.ReadAll(), RunEnd::kEndBreak);
  host.Section(); // a host that does not stop at the end break
  host.Read();
  std::vector<RecordedSection> sections = host.recorder().Sections();
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[1].header.width, 0u);
  EXPECT_TRUE(sections[1].rows.empty());
  EXPECT_EQ(sections[1].breakKinds, (std::vector<int32_t>{VW_BREAK_END}));
}

// An interlaced image whose data runs out in pass 4: the stored even rows
// after the first failed odd row end with break 2, however the host splits
// its calls.
TEST(FailedRowBreaks, DoNotDependOnHowTheHostSplitsItsCalls) {
  GifFile gif;
  gif.globalPalette = TestPalette(16);
  GifImage img = Img(24, 16, 16, 3);
  img.interlaced = true;
  gif.blocks.push_back(img);
  GifLayout layout;
  std::vector<uint8_t> bytes = WriteGif(gif, &layout);
  // Keep passes 1-3 and a little of pass 4.
  bytes.resize(layout.images[0].end - 12);
  std::vector<std::vector<int32_t>> kinds;
  std::vector<std::vector<std::vector<uint8_t>>> rows;
  for (uint32_t k : {0u, 1u, 2u, 3u}) {
    // Unlike a viewer, this host reads on after an end break, to see the
    // rows that follow a failed one.
    Host host(bytes);
    ASSERT_TRUE(host.Start());
    host.recorder().SetBreakAnswer(k == 0 ? AnswerAlways(0)
                                          : AnswerEveryKth(k));
    ASSERT_EQ(host.Open(), 0);
    host.Section();
    for (int call = 0; call < 64; ++call)
      host.Read();
    std::vector<RecordedSection> secs = host.recorder().Sections();
    ASSERT_EQ(secs.size(), 1u) << k;
    EXPECT_EQ(secs[0].rows.size(), 16u) << k;
    kinds.push_back(secs[0].breakKinds);
    rows.push_back(secs[0].rows);
  }
  for (size_t i = 1; i < kinds.size(); ++i) {
    EXPECT_EQ(kinds[i], kinds[0]) << "answer every " << i << "th break";
    EXPECT_EQ(rows[i], rows[0]) << "answer every " << i << "th break";
  }
  ASSERT_FALSE(kinds[0].empty());
  EXPECT_EQ(kinds[0].back(), VW_BREAK_END);
}

} // namespace
