// Opening and closing a stream, and the block scanner: the type check, the
// work buffers, the header and screen, and the exact file calls made on the
// way to the first image. The scanner's ends are also tested below the
// public interface, by calling BlockScanner again where the open left it
// (gif/scanner.h, frame/instance.h); the rest reads the instance through
// GfTestView.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/instance.h"
#include "gif/scanner.h"
#include "giffilter/testing.h"
#include "support/gif_writer.h"
#include "support/host.h"

namespace {

using namespace gftest;

// A compact form of the file calls: "r13/13" (asked/given), "s781@0"
// (offset@origin), "t".
std::string Calls(const std::vector<HostCall> &calls, size_t from = 0) {
  // Calls are joined by single spaces in the order they were made, so one string comparison checks
  // their number, order and sizes together.
  std::string out;
  for (size_t i = from; i < calls.size(); ++i) {
    const HostCall &c = calls[i];
    if (!out.empty())
      out += ' ';
    switch (c.kind) {
    case HostCallKind::kRead:
      out += "r" + std::to_string(c.asked) + "/" + std::to_string(c.given);
      break;
    case HostCallKind::kSeek:
      out += "s" + std::to_string(c.offset) + "@" + std::to_string(c.origin);
      break;
    case HostCallKind::kTell:
      out += "t";
      break;
    }
  }
  return out;
}

// Six pixels for 3 by 2, using only the values 0 and 1, so a two-entry palette is enough for it.
GifImage SmallImage() {
  GifImage img;
  img.width = 3;
  img.height = 2;
  img.pixels = {0, 1, 1, 0, 1, 0};
  return img;
}

class StreamOpen : public ::testing::Test {
protected:
  void SetUp() override { GfTestMemResetCounts(); }
  void TearDown() override { GfTestMemResetCounts(); }
};

TEST_F(StreamOpen, RefusesEveryOtherTypeWithoutTouchingAnything) {
  GifFile gif;
  gif.globalPalette = GrayPalette(2);
  gif.blocks.push_back(SmallImage());
  for (uint16_t type : {0, 1, 1502, 1504, 65535}) {
    HostOptions opts;
    opts.typeId = type;
    Host host(WriteGif(gif), opts);
    ASSERT_TRUE(host.Start());
    long live = GfTestMemGetStats().liveBlocks;
    FileInfo info;
    std::memset(&info, 0xA5, sizeof info);
    // By hand: the FileInfo must be the host's own block, to show that not
    // a byte of it is written.
    int16_t rc = VwStreamOpen(host.local(), type, 0, &info, host.instance());
    EXPECT_EQ(rc, -1) << type;
    const FileInfo untouched = [] {
      FileInfo f;
      std::memset(&f, 0xA5, sizeof f);
      return f;
    }();
    EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0) << type;
    EXPECT_EQ(GfTestMemGetStats().liveBlocks, live) << type;
    EXPECT_TRUE(host.file().calls.empty()) << type;
    EXPECT_TRUE(host.recorder().events().empty()) << type;
  }
}

TEST_F(StreamOpen, FillsFileInfoAndStandsAtTheFirstImage) {
  GifFile gif;
  gif.globalPalette = TestPalette(256);
  gif.blocks.push_back(SmallImage());
  GifLayout layout;
  std::vector<uint8_t> bytes = WriteGif(gif, &layout);
  Host host(bytes);
  ASSERT_TRUE(host.Start());
  ASSERT_EQ(host.Open(), 0);
  const FileInfo &info = host.fileInfo();
  EXPECT_EQ(info.infoA, 4u);
  EXPECT_EQ(info.infoB, 0x10100u);
  EXPECT_EQ(std::memcmp(info.typeName, "GIF", 4), 0);
  const GfTestView v = ViewOf(host.instance());
  EXPECT_EQ(v.globalBits, 8);
  EXPECT_EQ(v.globalCount, 256);
  EXPECT_EQ(v.hasGlobalTable, 128u);
  EXPECT_EQ(v.currentRow, 0);
  EXPECT_EQ(v.rowsDelivered, 0);
  EXPECT_EQ(v.local, host.local());
  EXPECT_EQ(host.file().position, layout.images[0].descriptor + 1);
  // Header without a prior seek, the seek past the 256-entry table, the
  // image separator.
  EXPECT_EQ(Calls(host.file().calls), "r13/13 s781@0 r1/1");
  EXPECT_TRUE(host.recorder().events().empty());
}

TEST_F(StreamOpen, ScreenWithoutGlobalTableScansFromOffset13) {
  GifFile gif;
  GifImage img = SmallImage();
  img.localPalette = GrayPalette(2);
  gif.blocks.push_back(img);
  Host host(WriteGif(gif));
  ASSERT_TRUE(host.Start());
  ASSERT_EQ(host.Open(), 0);
  const GfTestView v = ViewOf(host.instance());
  EXPECT_EQ(v.globalBits, 1);
  EXPECT_EQ(v.globalCount, 2);
  EXPECT_EQ(v.hasGlobalTable, 0u);
  EXPECT_EQ(Calls(host.file().calls), "r13/13 r1/1");
}

TEST_F(StreamOpen, EachWorkBufferFailureFreesTheOthers) {
  GifFile gif;
  gif.globalPalette = GrayPalette(2);
  gif.blocks.push_back(SmallImage());
  const std::vector<uint8_t> bytes = WriteGif(gif);
  for (long n = 1; n <= 5; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    Host host(bytes);
    ASSERT_TRUE(host.Start());
    long live = GfTestMemGetStats().liveBlocks;
    GfTestMemFailAt(n);
    FileInfo info{};
    // By hand, for the same reason.
    EXPECT_EQ(
        VwStreamOpen(host.local(), VW_TYPE_GIF, 0, &info, host.instance()), -1);
    GfTestMemFailAt(0);
    EXPECT_EQ(info.infoA, 4u) << "FileInfo is filled before the buffers";
    EXPECT_EQ(GfTestMemGetStats().liveBlocks, live);
    EXPECT_EQ(ViewOf(host.instance()).workBuffers, 0);
    EXPECT_TRUE(host.recorder().events().empty());
    EXPECT_TRUE(host.file().calls.empty());
    // The instance opens normally afterwards.
    EXPECT_EQ(host.Open(), 0);
    EXPECT_EQ(host.ReadAll(), RunEnd::kEndBreak);
  }
}

TEST_F(StreamOpen, CloseReleasesEverythingOnceAndTheStreamReopens) {
  GifFile gif;
  gif.globalPalette = GrayPalette(4);
  GifImage img = SmallImage();
  img.interlaced = true;
  gif.blocks.push_back(img);
  const std::vector<uint8_t> bytes = WriteGif(gif);
  Host host(bytes);
  ASSERT_TRUE(host.Start());
  long live = GfTestMemGetStats().liveBlocks;
  ASSERT_EQ(host.Open(), 0);
  host.Section(); // the interlaced image makes an InterlaceStore
  EXPECT_EQ(GfTestMemGetStats().liveBlocks, live + 6);
  host.driver().Close();
  EXPECT_EQ(GfTestMemGetStats().liveBlocks, live);
  EXPECT_EQ(GfTestMemGetStats().lockedBlocks, 0);
  host.driver().Close(true); // finds nothing to release
  EXPECT_EQ(GfTestMemGetStats().liveBlocks, live);
  // Open again on the same instance, from the file's start.
  host.file().position = 0;
  ASSERT_EQ(host.Open(), 0);
  EXPECT_EQ(host.ReadAll(), RunEnd::kEndBreak);
}

struct HeaderCase {
  const char *name;
  std::string signature;
  size_t truncate; // 0: whole file
  int fatals;
};

class Header : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Header, SignatureChecksOnlyTheFirstThreeBytes) {
  const HeaderCase &c = GetParam();
  GifFile gif;
  gif.signature = c.signature;
  gif.globalPalette = GrayPalette(2);
  gif.blocks.push_back(SmallImage());
  if (c.truncate)
    gif.truncateAt = c.truncate;
  Host host(WriteGif(gif));
  ASSERT_TRUE(host.Start());
  // A bad header is reported to the host but does not change the return value, so a caller that
  // looks only at the result does not learn of it.
  EXPECT_EQ(host.Open(), 0) << "the open goes on after a bad header";
  EXPECT_EQ(static_cast<int>(host.recorder().fatalCount()), c.fatals);
}

// The names become parts of the test names, where googletest takes only letters, digits and
// underscores, and each must be unique. The lowercase case shows that the comparison respects
// case.
INSTANTIATE_TEST_SUITE_P(
    Signatures, Header,
    ::testing::Values(HeaderCase{"gif89a", "GIF89a", 0, 0},
                      HeaderCase{"gif87a", "GIF87a", 0, 0},
                      HeaderCase{"any_version", "GIFxyz", 0, 0},
                      HeaderCase{"not_gif", "GIX89a", 0, 1},
                      HeaderCase{"lowercase", "gif89a", 0, 1},
                      // 12 bytes: the header is short and the scan meets
                      // the end of the file: two reports
                      HeaderCase{"short_file", "GIF89a", 12, 2},
                      HeaderCase{"one_byte_file", "GIF89a", 1, 2}),
    [](const auto &info) { return std::string(info.param.name); });

// An extension costs three one-byte reads: introducer, label and first size. A size other than
// zero adds a relative seek over the data and a read of the next size; a size of zero ends the
// extension. The 300-byte comment thus takes seeks of 255 and 45, and the empty extension takes
// none.
TEST(BlockScanner, SkipsExtensionsWithOneByteReadsAndRelativeSeeks) {
  GifFile gif;
  gif.blocks.push_back(GraphicControl(10, 3));          // one sub-block of 4
  gif.blocks.push_back(Comment(std::string(300, 'c'))); // 255 + 45
  gif.blocks.push_back(AnyExtension(0x99, {}, {}));     // no data at all
  GifImage img = SmallImage();
  img.localPalette = GrayPalette(2);
  gif.blocks.push_back(img);
  GifLayout layout;
  std::vector<uint8_t> bytes = WriteGif(gif, &layout);
  Host host(bytes);
  ASSERT_TRUE(host.Start());
  ASSERT_EQ(host.Open(), 0);
  EXPECT_EQ(Calls(host.file().calls),
            "r13/13 "
            "r1/1 r1/1 r1/1 s4@1 r1/1 "              // graphic control
            "r1/1 r1/1 r1/1 s255@1 r1/1 s45@1 r1/1 " // comment
            "r1/1 r1/1 r1/1 "                        // empty extension
            "r1/1");                                 // ","
  EXPECT_EQ(host.file().position, layout.images[0].descriptor + 1);
  // Skipped extensions leave no trace with the host, neither output nor errors.
  EXPECT_TRUE(host.recorder().events().empty());
}

// The result is 1 when the scan stops at an image and 0 for every other end. A fatal error is
// expected only where the bytes run out, so a trailer and an end of file differ in fatals alone.
struct ScanEnd {
  const char *name;
  std::vector<uint8_t> after; // bytes after the 13-byte header
  int16_t result;
  int fatals;
};

class ScannerEnd : public ::testing::TestWithParam<ScanEnd> {};

TEST_P(ScannerEnd, EndsOnceWithoutActingOnMissingBytes) {
  const ScanEnd &c = GetParam();
  GifFile gif;
  // Without blocks or trailer the written file is just the header, and the bytes of the case
  // decide how the scan ends.
  gif.trailer = false;
  std::vector<uint8_t> bytes = WriteGif(gif);
  bytes.insert(bytes.end(), c.after.begin(), c.after.end());
  Host host(bytes);
  ASSERT_TRUE(host.Start());
  // The open succeeds even when its scan finds no image or meets the end of the file.
  ASSERT_EQ(host.Open(), 0);
  EXPECT_EQ(static_cast<int>(host.recorder().fatalCount()), c.fatals);
  // The scan again from the same place gives the same answer.
  FilterInstance *inst = host.instance();
  // The open has moved the file on, so it is put back to the first byte after the header before
  // the scanner is called directly.
  host.file().position = 13;
  host.recorder().Clear();
  EXPECT_EQ(gf::BlockScanner(inst), c.result);
}

// In end_inside_sub_block the size byte promises 9 bytes and only 2 follow. In end_after_sub_block
// the data is complete, but the size byte that should come next is missing, which counts as an
// early end as well. An unknown byte ends the scan as quietly as the trailer does.
INSTANTIATE_TEST_SUITE_P(
    Ends, ScannerEnd,
    ::testing::Values(
        ScanEnd{"trailer", {0x3B}, 0, 0}, ScanEnd{"other_byte", {0x00}, 0, 0},
        ScanEnd{"image", {0x2C}, 1, 0}, ScanEnd{"end_of_file", {}, 0, 1},
        ScanEnd{"end_after_introducer", {0x21}, 0, 1},
        ScanEnd{"end_after_label", {0x21, 0xF9}, 0, 1},
        ScanEnd{"end_inside_sub_block", {0x21, 0xFE, 9, 'a', 'b'}, 0, 1},
        ScanEnd{"end_after_sub_block", {0x21, 0xFE, 2, 'a', 'b'}, 0, 1},
        ScanEnd{"extension_then_trailer", {0x21, 0xFE, 0, 0x3B}, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
