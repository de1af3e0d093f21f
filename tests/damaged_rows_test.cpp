// What damaged or unusual files give: never bytes of other blocks, stale
// buffer contents, or breaks that depend on how the host splits its calls;
// every image that starts keeps all its rows, and the next one follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/fixtures.h"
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

// Image data that stops early, or an end code before the last pixel: the
// image still delivers all its rows (what the data did not fill is 0),
// with break 8 after each but the last and 3 after the last, since another
// image follows; the damage is reported once, and the next image arrives
// whole. However the host splits its calls.
TEST(CutImage, DeliversEveryRowReportsOnceAndTheNextImageFollows) {
  for (const CutImageCase &c : CutImageCases()) {
    const GifFile gif = CutFirstImage(c);
    const GifImage &second = std::get<GifImage>(gif.blocks[2]);
    for (int answer : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + " answer " + std::to_string(answer));
      HostOptions o;
      o.breakAnswer = AnswerAlways(static_cast<int16_t>(answer));
      HostRun run = RunHost(WriteGif(gif), o);
      EXPECT_EQ(run.end, RunEnd::kEndBreak);
      ASSERT_EQ(run.sections.size(), 2u);
      const RecordedSection &first = run.sections[0];
      EXPECT_EQ(SectionPixels(first), CutImagePixels(c));
      std::vector<int32_t> kinds(40, VW_BREAK_ROW);
      kinds.back() = VW_BREAK_SECTION;
      EXPECT_EQ(first.breakKinds, kinds);
      // One report; an interlaced image whose end code came while reading
      // ahead also reports each stored row the data then ran out for.
      std::vector<int32_t> reports{VW_FATAL_BAD_DATA};
      const int64_t stored = 20 * 40;
      if (c.interlaced && c.endCode && c.pixels < stored)
        reports.insert(reports.end(), 20 - (c.pixels / 40 + 1),
                       VW_FATAL_INTERLACE_ROW);
      EXPECT_EQ(first.fatalErrors, reports);
      EXPECT_EQ(SectionPixels(run.sections[1]), second.pixels);
      std::vector<int32_t> secondKinds(20, VW_BREAK_ROW);
      secondKinds.back() = VW_BREAK_END;
      EXPECT_EQ(run.sections[1].breakKinds, secondKinds);
      EXPECT_TRUE(run.sections[1].fatalErrors.empty());
    }
  }
}

// A file cut at any byte: every image whose descriptor lies before the cut
// arrives as a section with all its rows and the usual breaks; the last
// break of the file is 2.
TEST(CutFile, EveryImageThatStartsBeforeTheCutHasAllItsRows) {
  GifLayout at;
  GifFile gif =
      WithGlobal(4, {Image(9, 5, 4, 1), Comment("between"),
                     Image(7, 9, 4, 2, true), LocalImage(6, 3, 4, 3)});
  const std::vector<uint8_t> full = WriteGif(gif, &at);
  const int heights[] = {5, 9, 3};
  for (size_t cut = at.images[0].descriptor + 10; cut < full.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    std::vector<uint8_t> bytes(full.begin(), full.begin() + cut);
    HostRun run = RunHost(bytes);
    EXPECT_EQ(run.end, RunEnd::kEndBreak);
    size_t whole = 0;
    for (const GifLayout::Image &img : at.images)
      whole += img.descriptor + 10 <= cut ? 1 : 0;
    ASSERT_GE(run.sections.size(), whole);
    for (size_t i = 0; i < whole; ++i) {
      const RecordedSection &s = run.sections[i];
      ASSERT_EQ(s.rows.size(), size_t(heights[i])) << "image " << i;
      std::vector<int32_t> kinds(heights[i], VW_BREAK_ROW);
      kinds.back() =
          i + 1 < run.sections.size() ? VW_BREAK_SECTION : VW_BREAK_END;
      EXPECT_EQ(s.breakKinds, kinds) << "image " << i;
    }
  }
}

// After any break 2 nothing more comes from the image: a further section
// is the empty one, and a host that answers 0 there or reads again gets no
// rows. Here a 1x1 image whose minimum code size (12) is unusable, whose
// data bytes would make a 5x3 image of a descriptor.
TEST(AfterTheEnd, ASectionAfterBreakTwoIsEmpty) {
  const std::vector<uint8_t> bytes = Hex("474946383961010001000000002c000000000"
                                         "1000100000c09000000050003000002003b");
  for (int answer : {0, 1}) {
    SCOPED_TRACE("answer " + std::to_string(answer));
    Host host(bytes);
    host.SetBreakAnswer(AnswerAlways(static_cast<int16_t>(answer)));
    ASSERT_TRUE(host.Start());
    ASSERT_EQ(host.Open(), 0);
    host.Section();
    host.Read();
    host.Read(); // more rows asked for after the end
    host.Section();
    host.Read();
    host.Read();
    std::vector<RecordedSection> sections = host.recorder().Sections();
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].rows, (std::vector<std::vector<uint8_t>>{{0}}));
    EXPECT_EQ(sections[0].breakKinds, (std::vector<int32_t>{VW_BREAK_END}));
    EXPECT_EQ(sections[0].fatalErrors,
              (std::vector<int32_t>{VW_FATAL_BAD_DATA}));
    EXPECT_EQ(sections[1].header.width, 0u);
    EXPECT_EQ(sections[1].header.height, 0u);
    EXPECT_TRUE(sections[1].rows.empty());
    EXPECT_EQ(sections[1].breakKinds, (std::vector<int32_t>{VW_BREAK_END}));
  }
}

// Two records of one place are equal, whichever way the filter got there:
// the straight read's record of the place behind the first image, given
// back with or without the seek, leaves the same record.
TEST(AfterTheEnd, ARecordBehindAnImageComesBackUnchanged) {
  const std::vector<uint8_t> bytes =
      Hex("47494638396102000200f00000ff00000000ff2c0000000002000200000202845100"
          "2c00000000020008000002048c8f1905003b");
  for (bool seek : {false, true}) {
    SCOPED_TRACE(seek ? "with the seek" : "without the seek");
    Host host(bytes);
    host.SetBreakAnswer(AnswerAlways(1));
    ASSERT_TRUE(host.Start());
    ASSERT_EQ(host.Open(), 0);
    host.Section();
    host.Read();
    host.Read();
    ASSERT_EQ(host.recorder().lastBreakKind(), VW_BREAK_SECTION);
    host.Tell();
    const SaveData behind = host.GetData();
    EXPECT_EQ(behind.rowsDelivered, 2);
    host.Section();
    for (int i = 0; i < 8; ++i)
      host.Read();
    const size_t events = host.recorder().events().size();
    host.SetData(behind);
    if (seek)
      host.Seek();
    host.Read();
    host.Tell();
    const SaveData again = host.GetData();
    EXPECT_EQ(0, memcmp(&again, &behind, sizeof again));
    EXPECT_EQ(host.recorder().events().size(), events) << "nothing handed out";
    // And the next section is the second image again.
    host.Section();
    host.Read();
    std::vector<RecordedSection> sections = host.recorder().Sections();
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[2].header.height, 8u);
    EXPECT_EQ(sections[2].rows.size(), 1u);
  }
}

// A return to the place after the file's last image that rebuilds the
// image (the host had gone back into it) finishes the image again: the
// next section is the empty one, whether or not the host reads first.
TEST(AfterTheEnd, AReturnToTheEndThenASectionIsEmpty) {
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
  };
  GifImage noRows = Image(0, 0, 4, 3);
  const Case cases[] = {
      {"lastImageThenTrailer", WriteGif(WithGlobal(4, {Image(6, 5, 4, 1)}))},
      {"interlaced", WriteGif(WithGlobal(4, {Image(6, 9, 4, 2, true)}))},
      {"twoImages",
       WriteGif(WithGlobal(4, {Image(3, 2, 4, 1), Image(6, 5, 4, 2)}))},
      {"lastImageWithoutRows",
       WriteGif(WithGlobal(4, {Image(3, 2, 4, 1), noRows}))},
  };
  for (const Case &c : cases) {
    for (bool readFirst : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (readFirst ? " reading first" : ""));
      Host host(c.bytes);
      host.SetBreakAnswer(AnswerAlways(1));
      ASSERT_TRUE(host.Start());
      ASSERT_EQ(host.Open(), 0);
      SaveData start{};
      for (int guard = 0; guard < 100; ++guard) {
        const size_t before = host.recorder().breakCount();
        if (guard == 0 || host.recorder().lastBreakKind() == VW_BREAK_SECTION) {
          host.Section();
          host.Tell();
          start = host.GetData(); // the last image's start
        }
        host.Read();
        if (host.recorder().breakCount() != before &&
            host.recorder().lastBreakKind() == VW_BREAK_END)
          break;
      }
      ASSERT_EQ(host.recorder().lastBreakKind(), VW_BREAK_END);
      host.Tell();
      const SaveData end = host.GetData();
      host.SetData(start);
      host.Seek();
      host.Read();
      host.SetData(end);
      host.Seek();
      if (readFirst)
        host.Read();
      const size_t sections = host.recorder().Sections().size();
      host.Section();
      host.Read();
      const std::vector<RecordedSection> secs = host.recorder().Sections();
      ASSERT_EQ(secs.size(), sections + 1);
      EXPECT_EQ(secs.back().header.width, 0u);
      EXPECT_EQ(secs.back().header.height, 0u);
      EXPECT_TRUE(secs.back().rows.empty());
      EXPECT_EQ(secs.back().breakKinds, (std::vector<int32_t>{VW_BREAK_END}));
    }
  }
}

// A short image: its data ends at its terminator before its last pixel.
// The rows the data fills come out, every later pixel is 0, the image keeps
// its usual breaks and is reported once, and what follows the terminator
// is the next block: a comment whose bytes would decode as codes, then
// images in sub-blocks of one byte, whose last rows are complete before
// their last sub-blocks are entered, so that each image's end is found by
// walking the sub-blocks left. Each of them arrives once, whole.
TEST(DataEndsAtItsTerminator, ImagesAfterAShortImageStillArrive) {
  struct Case {
    const char *name;
    int64_t pixels;              // the data holds the first ones (file order)
    std::vector<uint32_t> sizes; // its sub-blocks
  };
  const Case cases[] = {
      {"terminatorFirst", 0, {255}},
      {"terminatorInsideARow", 12 * 2 + 5, {255}},
      {"terminatorAtARowsEnd", 12 * 3, {255}},
      {"terminatorAfterOneByteSubBlocks", 12 * 2 + 5, {1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GifFile gif;
    gif.globalPalette = TestPalette(4);
    GifImage shortImage = Img(12, 5, 4, 9);
    shortImage.subBlockSizes = c.sizes;
    shortImage.lzw.endCode = false;
    shortImage.lzw.stopAfterPixels = c.pixels;
    if (c.pixels == 0)
      shortImage.rawData.emplace(std::vector<uint8_t>{2, 0});
    gif.blocks = {shortImage, Comment(std::string(600, '\x55'))};
    std::vector<GifImage> images;
    for (uint32_t i = 0; i < 3; ++i) {
      GifImage img = Img(static_cast<uint16_t>(9 + i), 3, 4, i + 1);
      img.subBlockSizes = {1};
      images.push_back(img);
      gif.blocks.push_back(img);
      gif.blocks.push_back(Comment("between"));
    }
    for (int answer : {0, 1}) {
      SCOPED_TRACE("answer " + std::to_string(answer));
      HostOptions o;
      o.breakAnswer = AnswerAlways(static_cast<int16_t>(answer));
      HostRun run = RunHost(WriteGif(gif), o);
      EXPECT_EQ(run.end, RunEnd::kEndBreak);
      ASSERT_EQ(run.sections.size(), 4u);
      std::vector<uint8_t> held(shortImage.pixels.size(), 0);
      std::copy(shortImage.pixels.begin(), shortImage.pixels.begin() + c.pixels,
                held.begin());
      EXPECT_EQ(SectionPixels(run.sections[0]), held);
      EXPECT_EQ(run.sections[0].breakKinds,
                (std::vector<int32_t>{8, 8, 8, 8, VW_BREAK_SECTION}));
      EXPECT_EQ(run.sections[0].fatalErrors,
                std::vector<int32_t>{VW_FATAL_BAD_DATA});
      for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE("image " + std::to_string(i + 1));
        const RecordedSection &s = run.sections[i + 1];
        EXPECT_EQ(SectionPixels(s), images[i].pixels);
        EXPECT_EQ(s.breakKinds,
                  (std::vector<int32_t>{8, 8,
                                        i + 1 < images.size() ? VW_BREAK_SECTION
                                                              : VW_BREAK_END}));
        EXPECT_TRUE(s.fatalErrors.empty());
      }
    }
  }
}

// A zero length byte amid the data is the terminator all the same: the
// sub-blocks after it are not decoded, though they hold the image's codes,
// and the block after the image is the one after that zero, a sub-block's
// length byte, which starts no image.
TEST(DataEndsAtItsTerminator, SubBlocksAfterAnEarlyZeroAreNotDecoded) {
  GifFile gif;
  gif.globalPalette = TestPalette(4);
  GifImage a = Img(12, 5, 4, 9);
  a.lzw.endCode = false;
  a.lzw.stopAfterPixels = 12 * 2 + 5;
  // The whole image's codes again, from a clear, in sub-blocks of 7.
  std::vector<uint8_t> rest = SubBlocks(PackCodes(LzwEncode(a.pixels, 2)), {7});
  gif.blocks = {a, GifRaw{rest}, Img(9, 3, 4, 1)};
  HostRun run = RunHost(WriteGif(gif));
  EXPECT_EQ(run.end, RunEnd::kEndBreak);
  ASSERT_EQ(run.sections.size(), 1u);
  std::vector<uint8_t> held(a.pixels.size(), 0);
  std::copy(a.pixels.begin(), a.pixels.begin() + 12 * 2 + 5, held.begin());
  EXPECT_EQ(SectionPixels(run.sections[0]), held);
  EXPECT_EQ(run.sections[0].breakKinds,
            (std::vector<int32_t>{8, 8, 8, 8, VW_BREAK_END}));
  EXPECT_EQ(run.sections[0].fatalErrors,
            std::vector<int32_t>{VW_FATAL_BAD_DATA});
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

// An interlaced image whose data runs out in pass 4: every row still comes,
// the rows after the one that ran out as zeros, with break 8 after each and
// the end break after the last, however the host splits its calls.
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
    // Unlike a viewer, this host reads on after the end break: nothing
    // more may come.
    Host host(bytes);
    ASSERT_TRUE(host.Start());
    host.SetBreakAnswer(k == 0 ? AnswerAlways(0) : AnswerEveryKth(k));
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
  std::vector<int32_t> want(16, VW_BREAK_ROW);
  want.back() = VW_BREAK_END;
  EXPECT_EQ(kinds[0], want);
}

} // namespace
