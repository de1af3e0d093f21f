// Sections and rows against giflib: every image of the corpus and of
// fixture files arrives as a section with the width, height and palette
// giflib sees, then its rows top to bottom with giflib's pixels, each
// followed by one break (8 within an image, 3 after an image that has a
// successor, 2 after the last), however often the host stops. Then the
// details a differential run cannot pin down: the BitmapHeader table, the
// interlace store and its offsets, the exact file calls of a section start,
// what follows an image, and data that runs out.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "giffilter/testing.h"
#include "refhost/host_file.h"
#include "refhost/output_recorder.h"
#include "support/corpus.h"
#include "support/fixtures.h"
#include "support/gif_writer.h"
#include "support/giflib_oracle.h"
#include "support/host.h"

namespace gftest {
namespace {

// ---- fixtures
// ----------------------------------------------------------------

struct Fixture {
  std::string name;
  GifFile gif;
};

// Test names and listings show the case by its name, not its bytes.
void PrintTo(const Fixture &c, std::ostream *os) { *os << c.name; }

bool RowLess(int width, int height) {
  return width == 0 || height == 0 || width > 4096 || height > 32767;
}
bool TooLarge(int width, int height) { return width > 4096 || height > 32767; }

uint32_t OutBitsForPalette(size_t entries) {
  if (entries == 0)
    return 8;
  return entries == 2 ? 1 : entries <= 16 ? 4 : 8;
}

// The file shapes of the differential run. Each shows one way an image can
// stand in a file.
std::vector<Fixture> Fixtures() {
  std::vector<Fixture> v;
  v.push_back({"oneImageGlobal", WithGlobal(16, {Image(37, 9, 16)})});
  v.push_back({"threeImagesMixedTables",
               WithGlobal(4, {Image(20, 5, 4, 1), LocalImage(9, 7, 200, 2),
                              LocalImage(3, 3, 2, 3), Image(1, 1, 4, 4)})});
  v.push_back({"extensionsBetween",
               WithGlobal(8, {GraphicControl(5, 1), Image(12, 4, 8, 1),
                              Comment("between"), LoopExtension(),
                              Application("XYZ12345", "abc", {1, 2, 3, 4}),
                              Image(6, 6, 8, 2), Comment("after")})});
  {
    GifFile f;
    f.blocks = {LocalImage(11, 4, 2, 1), LocalImage(5, 3, 16, 2)};
    v.push_back({"localTablesOnly", f});
  }
  {
    GifFile f;
    GifImage a = Image(13, 3, 200, 1), b = Image(4, 9, 7, 2, true);
    f.blocks = {a, b};
    v.push_back({"noTableRawIndices", f});
  }
  {
    std::vector<GifBlock> blocks;
    for (int h : {1, 2, 3, 4, 5, 7, 8, 9, 10, 15, 16, 17, 33})
      blocks.push_back(LocalImage(7, h, 16, static_cast<uint32_t>(h), true));
    v.push_back({"interlacedHeights", WithGlobal(4, blocks)});
  }
  {
    GifImage a = Image(300, 20, 256, 5, true);
    a.subBlockSizes = {1};
    GifImage b = Image(90, 11, 256, 6);
    b.subBlockSizes = {1, 2, 3, 254, 7};
    v.push_back({"tinySubBlocks", WithGlobal(256, {a, b})});
  }
  {
    GifImage full = Image(300, 40, 256, 7);
    full.lzw.deferredClear = true;
    GifImage noClear = Image(50, 8, 16, 8);
    noClear.lzw.leadingClear = false;
    GifImage clears = Image(60, 10, 32, 9, true);
    clears.lzw.clearEvery = 7;
    v.push_back({"lzwVariants", WithGlobal(256, {full, noClear, clears})});
  }
  {
    GifImage wide = Image(4096, 3, 256, 10), tall = Image(1, 500, 2, 11, true);
    v.push_back({"largestWidthAndTall", WithGlobal(256, {wide, tall})});
  }
  // Images without rows are sections all the same, and what follows them
  // still arrives.
  for (auto [w, h] : std::vector<std::pair<int, int>>{
           {0, 5}, {6, 0}, {0, 0}, {4097, 1}, {2, 32768}}) {
    std::string n = "rowLess" + std::to_string(w) + "x" + std::to_string(h);
    GifImage odd = Image(w, h, 4, 12);
    GifImage oddInterlaced = odd;
    oddInterlaced.interlaced = true;
    v.push_back({n, WithGlobal(4, {Image(5, 2, 4, 1), odd, Image(3, 4, 4, 2),
                                   oddInterlaced, Image(2, 2, 4, 3), odd})});
  }
  // The last row is complete before the sub-block holding only the end code.
  v.push_back({"endCodeAloneThenImage",
               WithGlobal(16, {EndCodeAlone(Image(23, 6, 16, 1), 4),
                               Image(5, 5, 16, 2)})});
  v.push_back({"endCodeAloneThenExtensionAndImage",
               WithGlobal(16, {EndCodeAlone(Image(23, 6, 16, 1), 4),
                               Comment("x"), Image(5, 5, 16, 2),
                               EndCodeAlone(Image(8, 9, 16, 3, true), 4)})});
  v.push_back({"endCodeAloneThenTrailer",
               WithGlobal(16, {Image(5, 5, 16, 2),
                               EndCodeAlone(Image(23, 6, 16, 1), 4)})});
  v.push_back({"endCodeAlonePaddedBeyondTheBuffer",
               WithGlobal(16, {EndCodeAlone(Image(23, 6, 16, 1), 4, 40),
                               Image(5, 5, 16, 2),
                               EndCodeAlone(Image(9, 8, 16, 3, true), 4, 20),
                               Image(4, 4, 16, 4)})});
  {
    GifFile f = WithGlobal(4, {Image(10, 3, 4, 1), Image(7, 6, 4, 2)});
    f.trailer = false; // the terminator is the file's last byte
    v.push_back({"dataEndsTheFile", f});
    GifFile g = WithGlobal(4, {Image(7, 6, 4, 2, true)});
    g.trailer = false;
    v.push_back({"interlacedDataEndsTheFile", g});
  }
  return v;
}

// ---- the differential check
// --------------------------------------------------

std::string Describe(const std::vector<int32_t> &v) {
  std::string s;
  for (int32_t x : v)
    s += std::to_string(x) + " ";
  return s;
}

// Checks what the filter reported for every image giflib read whole
// against giflib. Images giflib could not finish are compared for the rows
// it did finish (display order, so only without interlacing).
void ExpectAsGiflib(const HostRun &run, const OracleResult &want) {
  size_t complete = 0;
  while (complete < want.images.size() && want.images[complete].complete)
    ++complete;
  ASSERT_GE(run.sections.size(), complete);
  const bool endsAfterLast = complete == want.images.size();
  for (size_t i = 0; i < want.images.size() && i < run.sections.size(); ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    const OracleImage &img = want.images[i];
    const RecordedSection &s = run.sections[i];
    EXPECT_EQ(s.kind, VW_SECTION_BITMAP);
    EXPECT_EQ(s.headerCount, 1);
    EXPECT_EQ(s.header.width, uint32_t(img.width));
    EXPECT_EQ(s.header.height, uint32_t(img.height));
    EXPECT_EQ(s.header.widthAgain, uint32_t(img.width));
    EXPECT_EQ(s.header.kind, img.palette.empty() ? 2u : 8u);
    EXPECT_EQ(s.header.outBits, OutBitsForPalette(img.palette.size()));
    EXPECT_EQ(s.palette, img.palette);
    EXPECT_EQ(s.paletteBegun, !img.palette.empty());
    EXPECT_EQ(s.paletteEnded, !img.palette.empty());
    const int32_t end = i + 1 < want.images.size() || !endsAfterLast
                            ? VW_BREAK_SECTION
                            : VW_BREAK_END;
    if (!img.complete) {
      size_t n = img.interlaced ? 0 : static_cast<size_t>(img.rowsDecoded);
      ASSERT_GE(s.rows.size(), n);
      for (size_t y = 0; y < n; ++y)
        EXPECT_EQ(
            UnpackRow(s.rows[y], s.header.outBits, img.width),
            std::vector<uint8_t>(img.pixels.begin() + y * img.width,
                                 img.pixels.begin() + (y + 1) * img.width))
            << "row " << y;
      continue;
    }
    if (RowLess(img.width, img.height)) {
      EXPECT_TRUE(s.rows.empty());
      EXPECT_EQ(s.breakKinds, std::vector<int32_t>{end});
      EXPECT_EQ(s.fatalErrors, TooLarge(img.width, img.height)
                                   ? std::vector<int32_t>{1}
                                   : std::vector<int32_t>{});
      continue;
    }
    EXPECT_TRUE(s.fatalErrors.empty()) << Describe(s.fatalErrors);
    ASSERT_EQ(s.rows.size(), size_t(img.height));
    EXPECT_EQ(SectionPixels(s), img.pixels);
    std::vector<int32_t> kinds(img.height - 1, VW_BREAK_ROW);
    kinds.push_back(end);
    EXPECT_EQ(s.breakKinds, kinds) << Describe(s.breakKinds);
  }
  if (endsAfterLast) {
    EXPECT_EQ(run.sections.size(), want.images.size());
  }
}

struct AnswerCase {
  const char *name;
  BreakAnswer answer;
};

std::vector<AnswerCase> Answers() {
  return {{"allRowsInOneCall", AnswerAlways(0)},
          {"stopAfterEveryRow", AnswerAlways(1)},
          {"stopAfterEveryThirdRow", AnswerEveryKth(3)},
          {"stopAfterEverySeventhRowWithMinusOne", AnswerEveryKth(7, -1)}};
}

// The rows of every section, byte for byte.
std::vector<std::vector<std::vector<uint8_t>>> RowsOf(const HostRun &run) {
  std::vector<std::vector<std::vector<uint8_t>>> out;
  for (const RecordedSection &s : run.sections)
    out.push_back(s.rows);
  return out;
}

void CheckFile(const std::vector<uint8_t> &bytes) {
  OracleResult want = DecodeWithGiflib(bytes);
  ASSERT_TRUE(want.opened);
  HostRun first;
  for (const AnswerCase &a : Answers()) {
    SCOPED_TRACE(a.name);
    HostOptions o;
    o.breakAnswer = a.answer;
    HostRun run = RunHost(bytes, o);
    EXPECT_EQ(run.openResult, 0);
    EXPECT_FALSE(run.breakLimitHit);
    EXPECT_EQ(run.userMismatches, 0u);
    ExpectAsGiflib(run, want);
    // However the host stops, it receives the very same rows.
    if (first.sections.empty())
      first = run;
    else
      EXPECT_TRUE(RowsOf(run) == RowsOf(first));
  }
}

class FixtureTest : public ::testing::TestWithParam<Fixture> {};

TEST_P(FixtureTest, EveryImageArrivesAsGiflibReadsIt) {
  std::vector<uint8_t> bytes = WriteGif(GetParam().gif);
  OracleResult want = DecodeWithGiflib(bytes);
  ASSERT_FALSE(want.images.empty());
  for (const OracleImage &img : want.images)
    ASSERT_TRUE(img.complete) << "the fixture itself is damaged";
  CheckFile(bytes);
}

INSTANTIATE_TEST_SUITE_P(Shapes, FixtureTest, ::testing::ValuesIn(Fixtures()),
                         [](const ::testing::TestParamInfo<Fixture> &i) {
                           return i.param.name;
                         });

// A developer may point the corpus checks at other files.
std::string CorpusDirectory() {
  const char *dir = getenv("GF_CORPUS_DIR");
  return dir != nullptr && *dir != '\0' ? dir : CorpusDir();
}

std::vector<std::string> CorpusNames() {
  std::vector<std::string> names = GifNamesIn(CorpusDirectory());
  return names;
}

TEST(Corpus, EveryImageArrivesAsGiflibReadsIt) {
  std::vector<std::string> names = CorpusNames();
  if (names.empty())
    GTEST_SKIP() << "no GIFs in " << CorpusDirectory();
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> bytes = ReadFileBytes(PathIn(CorpusDirectory(), name));
    ASSERT_FALSE(bytes.empty());
    CheckFile(bytes);
  }
}

} // namespace
} // namespace gftest

namespace gftest {
namespace {

// ---- helpers for single sessions
// ---------------------------------------------

// Pixels packed as the filter hands rows over: outBits per pixel, first
// pixel in the most significant bits, unused bits 0.
std::vector<uint8_t> Pack(const uint8_t *pixels, unsigned width,
                          unsigned outBits) {
  std::vector<uint8_t> out((width * outBits + 7) / 8, 0);
  for (unsigned x = 0; x < width; ++x) {
    unsigned bit = x * outBits;
    out[bit / 8] |= static_cast<uint8_t>(pixels[x] << (8 - outBits - bit % 8));
  }
  return out;
}

std::vector<uint8_t> PixelRow(const OracleImage &img, int y) {
  return std::vector<uint8_t>(img.pixels.begin() + y * img.width,
                              img.pixels.begin() + (y + 1) * img.width);
}

std::string CallText(const HostCall &c) {
  switch (c.kind) {
  case HostCallKind::kRead:
    return "read " + std::to_string(c.asked) + "/" + std::to_string(c.given) +
           " ->" + std::to_string(c.posAfter);
  case HostCallKind::kSeek:
    return "seek " + std::to_string(c.origin) + "," + std::to_string(c.offset);
  case HostCallKind::kTell:
    return "tell =" + std::to_string(c.posAfter);
  }
  return "?";
}

std::vector<std::string> CallTexts(const std::vector<HostCall> &calls,
                                   size_t from = 0) {
  std::vector<std::string> out;
  for (size_t i = from; i < calls.size(); ++i)
    out.push_back(CallText(calls[i]));
  return out;
}

// Output kinds of events[from..], for sequence checks.
std::vector<OutKind> KindsSince(const OutputRecorder &r, size_t from) {
  std::vector<OutKind> out;
  for (size_t i = from; i < r.events().size(); ++i)
    out.push_back(r.events()[i].kind);
  return out;
}

// A host over bytes, opened.
using Session = OpenHost;

// ---- the BitmapHeader, the palette and the section's first calls ------------

struct TableCase {
  std::string name;
  std::optional<size_t> global, local; // entries of either table
  int width;
  uint32_t kind, outBits;
  size_t entries;
};

TEST(SectionStart, HeaderAndPaletteFollowTheTableInEffect) {
  const std::vector<TableCase> cases = {
      {"global256", 256, std::nullopt, 7, 8, 8, 256},
      {"local16OverGlobal", 4, 16, 7, 8, 4, 16},
      {"local2WithoutGlobal", std::nullopt, 2, 10, 8, 1, 2},
      {"noTableAtAll", std::nullopt, std::nullopt, 5, 2, 8, 0},
      {"global2", 2, std::nullopt, 9, 8, 1, 2},
      {"global4", 4, std::nullopt, 9, 8, 4, 4},
      {"local8", std::nullopt, 8, 9, 8, 4, 8},
      {"global32", 32, std::nullopt, 9, 8, 8, 32},
      {"local128OverGlobal2", 2, 128, 9, 8, 8, 128},
  };
  for (const TableCase &c : cases) {
    SCOPED_TRACE(c.name);
    const int colours =
        static_cast<int>(c.local.value_or(c.global.value_or(256)));
    GifFile gif;
    if (c.global)
      gif.globalPalette = TestPalette(*c.global, 5);
    GifImage img = Image(c.width, 3, colours, 2);
    if (c.local)
      img.localPalette = TestPalette(*c.local, 9);
    gif.blocks = {img};
    GifLayout at;
    std::vector<uint8_t> bytes = WriteGif(gif, &at);
    OracleResult want = DecodeWithGiflib(bytes);
    ASSERT_EQ(want.images.size(), 1u);

    Session s(bytes);
    size_t calls = s.file().calls.size();
    s.Section();
    const GfTestView inst = ViewOf(s.inst());
    const std::vector<RecordedSection> secs = s.rec().Sections();
    ASSERT_EQ(secs.size(), 1u);
    const BitmapHeader &h = secs[0].header;
    EXPECT_EQ(h.headerSize, 40u);
    EXPECT_EQ(h.kind, c.kind);
    EXPECT_EQ(h.width, uint32_t(c.width));
    EXPECT_EQ(h.height, 3u);
    EXPECT_EQ(h.widthAgain, uint32_t(c.width));
    EXPECT_EQ(h.oneA, 1u);
    EXPECT_EQ(h.outBits, c.outBits);
    EXPECT_EQ(h.oneB, 1u);
    EXPECT_EQ(h.zeroA, 0u);
    EXPECT_EQ(h.zeroB, 0u);
    EXPECT_EQ(secs[0].palette, want.images[0].palette);
    EXPECT_EQ(secs[0].palette.size(), c.entries);
    EXPECT_EQ(inst.dataPos, at.images[0].data);
    if (c.entries != 0) {
      // One read of the whole table where it stands in the file.
      const uint32_t at13 =
          c.local ? uint32_t(at.images[0].descriptor + 10) : 13u;
      EXPECT_EQ(inst.palettePos, at13);
      EXPECT_EQ(inst.paletteCount, c.entries);
      if (c.local) {
        EXPECT_EQ(inst.dataPos, inst.palettePos + 3 * c.entries);
      }
      std::vector<std::string> tail = CallTexts(s.file().calls, calls);
      ASSERT_GE(tail.size(), 3u);
      EXPECT_EQ(tail[tail.size() - 3], "seek 0," + std::to_string(at13));
      EXPECT_EQ(
          tail[tail.size() - 2].substr(0, tail[tail.size() - 2].find(' ', 5)),
          "read " + std::to_string(3 * c.entries) + "/" +
              std::to_string(3 * c.entries));
    }
    // The rows carry the indices giflib reads, raw when there is no table.
    s.ReadToEnd();
    EXPECT_EQ(SectionPixels(s.rec().Sections()[0]), want.images[0].pixels);
  }
}

TEST(SectionStart, RowBytesFollowWidthAndDepth) {
  struct Case {
    int colours, width;
    uint16_t rowBytes;
  };
  const Case cases[] = {{2, 10, 2},        {16, 5, 3},     {256, 5, 5},
                        {2, 1, 1},         {2, 8, 1},      {2, 9, 2},
                        {4, 4, 2},         {8, 1, 1},      {64, 1, 1},
                        {256, 4096, 4096}, {2, 4096, 512}, {16, 4095, 2048}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.colours) + " colours, width " +
                 std::to_string(c.width));
    std::vector<uint8_t> bytes =
        WriteGif(WithGlobal(c.colours, {Image(c.width, 2, c.colours, 3)}));
    OracleResult want = DecodeWithGiflib(bytes);
    Session s(bytes);
    s.Section();
    EXPECT_EQ(ViewOf(s.inst()).rowBytes, c.rowBytes);
    s.ReadToEnd();
    const RecordedSection sec = s.rec().Sections().at(0);
    ASSERT_EQ(sec.rows.size(), 2u);
    // Whole rows as packed, the unused bits of the last byte included.
    for (int y = 0; y < 2; ++y)
      EXPECT_EQ(sec.rows[y], Pack(PixelRow(want.images[0], y).data(), c.width,
                                  sec.header.outBits))
          << "row " << y;
  }
}

const BitmapHeader *gHeaderAddress = nullptr;

void VW_CALL CaptureHeader(const BitmapHeader *header, uint32_t user1,
                           uint32_t user2) {
  gHeaderAddress = header;
  reinterpret_cast<OutBitmapHeaderFn>(
      OutputRecorder::RoutineFor(VW_SLOT_BITMAP_HEADER))(header, user1, user2);
}

TEST(SectionStart, KindThenHeaderInsideTheInstanceThenPalette) {
  struct Case {
    const char *name;
    GifFile gif;
    size_t entries;
  };
  GifFile none;
  none.blocks = {Image(3, 2, 4, 1)};
  GifFile local;
  local.blocks = {LocalImage(3, 2, 8, 1, true)};
  const Case cases[] = {{"global", WithGlobal(16, {Image(3, 2, 16, 1)}), 16},
                        {"localInterlaced", local, 8},
                        {"noTable", none, 0}};
  const size_t headerOffset = sizeof(void *) == 4 ? 188 : 256;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Session s(WriteGif(c.gif));
    VwSetSoRtn(VW_SLOT_BITMAP_HEADER,
               reinterpret_cast<VwRoutine>(CaptureHeader), s.inst());
    size_t from = s.rec().events().size();
    gHeaderAddress = nullptr;
    s.Section();
    std::vector<OutKind> want = {OutKind::kSectionKind, OutKind::kBitmapHeader};
    if (c.entries != 0) {
      want.push_back(OutKind::kPaletteBegin);
      want.insert(want.end(), c.entries, OutKind::kPaletteEntry);
      want.push_back(OutKind::kPaletteEnd);
    }
    EXPECT_EQ(KindsSince(s.rec(), from), want);
    const OutEvent &kind = s.rec().events().at(from);
    EXPECT_EQ(kind.value, VW_SECTION_BITMAP);
    EXPECT_EQ(kind.zeroA, 0);
    EXPECT_EQ(kind.zeroB, 0);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(gHeaderAddress) -
                  reinterpret_cast<const uint8_t *>(s.inst()),
              static_cast<ptrdiff_t>(headerOffset));
    EXPECT_EQ(s.GetData().sectionPos, ViewOf(s.inst()).imagePos);
    EXPECT_EQ(ViewOf(s.inst()).currentRow, 0);
    EXPECT_EQ(s.GetData().rowsDelivered, 0);
  }
}

// The calls a section start makes on the file, in order: where the
// descriptor, the table and the data are read and how the position the
// decoder needs is restored after the palette. The order is part of what
// a host may rely on ("File calls a host may rely on", giffilter.h).
TEST(SectionStart, FileCallsInOrder) {
  struct Case {
    const char *name;
    bool global, local, interlaced;
  };
  const Case cases[] = {{"globalTable", true, false, false},
                        {"localTable", true, true, false},
                        {"localTableInterlaced", false, true, true},
                        {"globalTableInterlaced", true, false, true},
                        {"noTableInterlaced", false, false, true},
                        {"noTable", false, false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GifFile gif;
    if (c.global)
      gif.globalPalette = TestPalette(4, 2);
    GifImage img = c.local ? LocalImage(31, 9, 16, 4, c.interlaced)
                           : Image(31, 9, 4, 4, c.interlaced);
    gif.blocks = {img, Comment("after")};
    GifLayout at;
    std::vector<uint8_t> bytes = WriteGif(gif, &at);
    const uint32_t d = uint32_t(at.images[0].descriptor + 1);
    const uint32_t data = uint32_t(at.images[0].data);
    const uint32_t size = uint32_t(bytes.size());
    const size_t entries = c.local ? 16 : c.global ? 4 : 0;
    const uint32_t palettePos = c.local ? d + 9 : 13;

    std::vector<std::string> want = {"tell =" + std::to_string(d),
                                     "seek 0," + std::to_string(d),
                                     "read 9/9 ->" + std::to_string(d + 9)};
    if (c.local)
      want.push_back("tell =" + std::to_string(d + 9));
    want.push_back("seek 0," + std::to_string(data));
    want.push_back("read 1/1 ->" + std::to_string(data + 1));
    uint32_t resume = data + 1;
    if (c.interlaced)
      resume = size; // the read-ahead took the rest of this small file
    std::vector<std::string> tail;
    if (entries != 0) {
      tail.push_back("tell =" + std::to_string(resume));
      tail.push_back("seek 0," + std::to_string(palettePos));
      tail.push_back("read " + std::to_string(3 * entries) + "/" +
                     std::to_string(3 * entries) + " ->" +
                     std::to_string(palettePos + 3 * entries));
      tail.push_back("seek 0," + std::to_string(resume));
    }

    Session s(bytes);
    size_t from = s.file().calls.size();
    s.Section();
    std::vector<std::string> got = CallTexts(s.file().calls, from);
    ASSERT_GE(got.size(), want.size() + tail.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + want.size()),
              want);
    EXPECT_EQ(std::vector<std::string>(got.end() - tail.size(), got.end()),
              tail);
    // Between them only the decoder's own reading ahead: 4096-byte reads
    // (and the tells that place what follows the data), never a seek.
    std::vector<std::string> middle(got.begin() + want.size(),
                                    got.end() - tail.size());
    if (c.interlaced) {
      ASSERT_FALSE(middle.empty());
      EXPECT_EQ(middle[0].substr(0, 10), "read 4096/");
    } else {
      EXPECT_TRUE(middle.empty());
    }
    for (const std::string &m : middle)
      EXPECT_NE(m.substr(0, 4), "seek") << m;
    EXPECT_EQ(s.file().position, resume);

    // The decoder goes on where it left the file, palette or not.
    from = s.file().calls.size();
    s.Read();
    if (!c.interlaced) {
      ASSERT_GT(s.file().calls.size(), from);
      const HostCall &first = s.file().calls[from];
      EXPECT_EQ(first.kind, HostCallKind::kRead);
      EXPECT_EQ(first.posAfter - first.given, data + 1);
    }
    s.ReadToEnd();
    OracleResult oracle = DecodeWithGiflib(bytes);
    EXPECT_EQ(SectionPixels(s.rec().Sections().at(0)), oracle.images[0].pixels);
  }
}

} // namespace
} // namespace gftest

namespace gftest {
namespace {

// ---- the InterlaceStore
// --------------------------------------------------------

// Rows of passes 1 to 3 in the order the data holds them, and where each
// pass begins among them.
struct PassLayout {
  std::vector<int> stored; // display rows, data order
  size_t pass2 = 0, pass3 = 0;
};

PassLayout PassesOf(int height) {
  PassLayout p;
  for (int y : InterlacedRowOrder(height)) {
    if (y % 2 != 0)
      break;
    if (y % 8 == 4 && p.pass2 == 0)
      p.pass2 = p.stored.size();
    if (y % 4 == 2 && p.pass3 == 0)
      p.pass3 = p.stored.size();
    p.stored.push_back(y);
  }
  // A pass without rows begins where the next one does.
  if (p.pass3 == 0)
    p.pass3 = p.stored.size();
  if (p.pass2 == 0)
    p.pass2 = p.pass3;
  return p;
}

std::vector<uint8_t> StoreBytes(FilterInstance *inst) {
  std::vector<uint8_t> out(ViewOf(inst).storeUsed);
  out.resize(GfTestStoreRead(inst, out.data(), uint32_t(out.size())));
  return out;
}

// The store holds the even rows packed in data order, at the pass offsets,
// and delivery takes every even row from it: rows marked there arrive
// marked, at their display place.
TEST(InterlaceStore, HoldsPassesOneToThreeAndServesTheEvenRows) {
  for (int h : {0, 1, 2, 3, 10, 17}) {
    SCOPED_TRACE("height " + std::to_string(h));
    std::vector<uint8_t> bytes = WriteGif(WithGlobal(
        16, {Image(7, h, 16, uint32_t(h) + 1, true), Image(3, 3, 16, 9)}));
    OracleResult want = DecodeWithGiflib(bytes);
    ASSERT_EQ(want.images.size(), 2u);
    const OracleImage &img = want.images[0];
    const unsigned rb = 4; // 7 pixels of 4 bits
    PassLayout passes = PassesOf(h);

    Session s(bytes, [] {
      HostOptions o;
      o.breakAnswer = AnswerAlways(1);
      return o;
    }());
    s.Section();
    FilterInstance *inst = s.inst();
    const GfTestView v = ViewOf(inst);
    EXPECT_EQ(v.rowBytes, rb);
    EXPECT_EQ(v.pass2Offset, passes.pass2 * rb);
    EXPECT_EQ(v.pass3Offset, passes.pass3 * rb);
    EXPECT_EQ(v.storeUsed, passes.stored.size() * rb);
    // A store smaller than 128 KiB is created at the size of its rows.
    EXPECT_EQ(v.storeSize, passes.stored.size() * rb);
    std::vector<uint8_t> store = StoreBytes(inst);
    ASSERT_EQ(store.size(), passes.stored.size() * rb);
    for (size_t k = 0; k < passes.stored.size(); ++k)
      EXPECT_EQ(std::vector<uint8_t>(store.begin() + k * rb,
                                     store.begin() + (k + 1) * rb),
                Pack(PixelRow(img, passes.stored[k]).data(), 7, 4))
          << "stored row " << k;

    // Mark every stored row with its place in the store.
    for (size_t k = 0; k < passes.stored.size(); ++k) {
      const std::vector<uint8_t> mark(rb, uint8_t(0xA0 + k));
      GfTestStoreWrite(inst, uint32_t(k * rb), mark.data(), rb);
    }
    std::vector<int32_t> kinds;
    for (int guard = 0; guard < h + 2; ++guard) {
      const ReadEnd end = s.Read();
      if (end == ReadEnd::kIdle)
        break;
      kinds.push_back(s.driver().lastBreak());
      if (end != ReadEnd::kRow)
        break;
    }
    std::vector<RecordedSection> secs = s.rec().Sections();
    ASSERT_EQ(secs.size(), 1u);
    ASSERT_EQ(secs[0].rows.size(), size_t(h));
    for (int y = 0; y < h; ++y) {
      SCOPED_TRACE("row " + std::to_string(y));
      if (y % 2 == 0) {
        size_t k = std::find(passes.stored.begin(), passes.stored.end(), y) -
                   passes.stored.begin();
        EXPECT_EQ(secs[0].rows[y], std::vector<uint8_t>(rb, uint8_t(0xA0 + k)));
      } else {
        EXPECT_EQ(secs[0].rows[y], Pack(PixelRow(img, y).data(), 7, 4));
      }
    }
    std::vector<int32_t> wantKinds(h > 0 ? h - 1 : 0, VW_BREAK_ROW);
    wantKinds.push_back(VW_BREAK_SECTION); // one break even without rows
    EXPECT_EQ(kinds, wantKinds);
  }
}

// The codes an encoder that clears once its table is full writes for
// `pixels` zeros at code size 8: strings of 1, 2, 3, ... zeros (codes 0,
// 258, 259, ...), a clear after code 4095. Made directly, so an image of
// 4096 x 32767 costs no pixel buffer and no table search.
std::vector<LzwCode> ZeroCodes(uint64_t pixels) {
  LzwCodeStream s(8);
  s.Clear();
  uint32_t len = 1;
  for (uint64_t left = pixels; left > 0;) {
    const uint32_t take = left < len ? static_cast<uint32_t>(left) : len;
    s.Data(static_cast<uint16_t>(take == 1 ? 0 : 256 + take));
    left -= take;
    if (256 + len == 4095) {
      s.Clear();
      len = 1;
    } else {
      ++len;
    }
  }
  s.End();
  return s.codes();
}

// An interlaced image of zeros at code size 8, from ZeroCodes.
GifImage InterlacedZeroImage(int width, int height) {
  GifImage img;
  img.width = static_cast<uint16_t>(width);
  img.height = static_cast<uint16_t>(height);
  img.interlaced = true;
  img.minCodeSize = 8;
  img.codes = ZeroCodes(uint64_t(width) * uint64_t(height));
  return img;
}

// The store is created at the smaller of 128 KiB and the size of all its
// rows ((h + 1) / 2 rows of rowBytes), and whenever the next row would not
// fit it doubles, never past that size: one GlobalAlloc, then one
// GlobalReAlloc per growth, and the store ends exactly as large as its
// rows.
TEST(InterlaceStore, StartsAtTheSmallerOf128KiBAndItsRowsAndDoubles) {
  struct Case {
    const char *name;
    int width, height, colours;
    std::vector<size_t> requests; // bytes of each call, the first GlobalAlloc
  };
  std::vector<size_t> largest;
  for (size_t bytes = 131072; bytes <= 16384u * 4096u; bytes *= 2)
    largest.push_back(bytes);
  const std::vector<Case> cases = {
      {"oneRowOf4Bytes", 7, 1, 16, {4}},
      {"small36x28", 36, 28, 256, {504}},
      {"tallAndNarrow", 1, 32767, 256, {16384}},
      {"32RowsFill128KiB", 4096, 63, 256, {131072}},
      {"32RowsFill128KiBEvenHeight", 4096, 64, 256, {131072}},
      {"the33rdRowGrowsItToItsRows", 4096, 65, 256, {131072, 135168}},
      {"lessThanADoubling", 4096, 97, 256, {131072, 200704}},
      {"oneDoublingEndsAtItsRows", 4096, 128, 256, {131072, 262144}},
      {"doubledThenItsRows", 4096, 129, 256, {131072, 262144, 266240}},
      // 43 rows of 3000 fill 129000 bytes; the 44th needs the growth.
      {"rowsThatDoNotDivide128KiB", 3000, 200, 256, {131072, 262144, 300000}},
      {"largest4096x32767", 4096, 32767, 256, largest},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const GifImage img = c.width * c.height > 1000000
                             ? InterlacedZeroImage(c.width, c.height)
                             : Image(c.width, c.height, c.colours, 4, true);
    std::vector<uint8_t> bytes = WriteGif(WithGlobal(c.colours, {img}));
    Session s(bytes);
    GfTestMemResetCounts();
    s.Section();
    ASSERT_EQ(GfTestMemGetStats().allocCalls, long(c.requests.size()));
    for (size_t k = 0; k < c.requests.size(); ++k) {
      const GfTestMemRequest r = GfTestMemRequestOf(long(k) + 1);
      EXPECT_EQ(r.bytes, c.requests[k]) << "call " << k + 1;
      EXPECT_EQ(r.resize, k > 0 ? 1 : 0) << "call " << k + 1;
    }
    const GfTestView v = ViewOf(s.inst());
    const uint32_t rowBytes = v.rowBytes;
    EXPECT_EQ(v.storeSize, c.requests.back());
    EXPECT_EQ(v.storeUsed, uint32_t((c.height + 1) / 2) * rowBytes);
    EXPECT_EQ(v.storeUsed, v.storeSize) << "no byte to spare";
    EXPECT_TRUE(s.rec().FatalErrors().empty());
  }
  // What was stored before a growth is there after it.
  CheckFile(WriteGif(WithGlobal(256, {Image(4096, 129, 256, 4, true)})));
  CheckFile(WriteGif(WithGlobal(256, {Image(3000, 200, 256, 4, true)})));
}

// Rows first, first + step, ... up to last.
std::vector<int> RowsFromTo(int first, int last, int step) {
  std::vector<int> rows;
  for (int y = first; y <= last; y += step)
    rows.push_back(y);
  return rows;
}

// A store that cannot be had is reported once; the rows it could not take
// arrive as zeros, every other row as giflib reads it.
TEST(InterlaceStore, RowsAStoreCouldNotTakeArriveAsZeros) {
  struct Case {
    const char *name;
    int width, height;
    long failAt; // allocation, counted from the section start
    std::vector<int> zeroRows;
  };
  std::vector<Case> cases = {
      {"creationFails", 5, 12, 1, {0, 2, 4, 6, 8, 10}},
      {"creationAt128KiBFails", 4096, 65, 1, RowsFromTo(0, 64, 2)},
      // The 33rd stored row is the last of pass 3: display row 62.
      {"growthAtThe33rdRowFails", 4096, 65, 2, {62}},
      // Created at 128 KiB, doubled for stored rows 33 to 64; the growth
      // to the full 320 KiB fails at the 65th stored row, the 25th of pass
      // 3 (display row 98), and pass 3 goes on to row 158 without it.
      {"secondGrowthFails", 4096, 160, 3, RowsFromTo(98, 158, 4)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = WriteGif(WithGlobal(
        256, {Image(c.width, c.height, 256, 6, true), Image(2, 2, 4)}));
    OracleResult want = DecodeWithGiflib(bytes);
    Session s(bytes);
    GfTestMemFailAt(c.failAt);
    s.Section();
    GfTestMemFailAt(0);
    s.ReadToEnd();
    EXPECT_EQ(s.rec().lastBreakKind(), VW_BREAK_SECTION);
    std::vector<RecordedSection> secs = s.rec().Sections();
    ASSERT_EQ(secs.size(), 1u);
    EXPECT_EQ(secs[0].fatalErrors, std::vector<int32_t>{VW_FATAL_BAD_DATA});
    ASSERT_EQ(secs[0].rows.size(), size_t(c.height));
    for (int y = 0; y < c.height; ++y) {
      bool zero = std::count(c.zeroRows.begin(), c.zeroRows.end(), y) != 0;
      std::vector<uint8_t> px = UnpackRow(secs[0].rows[y], 8, c.width);
      if (zero)
        EXPECT_EQ(px, std::vector<uint8_t>(c.width, 0)) << "row " << y;
      else
        EXPECT_EQ(px, PixelRow(want.images[0], y)) << "row " << y;
    }
    std::vector<int32_t> kinds(c.height - 1, VW_BREAK_ROW);
    kinds.push_back(VW_BREAK_SECTION);
    EXPECT_EQ(secs[0].breakKinds, kinds);
    // The next image is not touched by the failure.
    s.Section();
    s.ReadToEnd();
    secs = s.rec().Sections();
    ASSERT_EQ(secs.size(), 2u);
    EXPECT_EQ(SectionPixels(secs[1]), want.images[1].pixels);
    EXPECT_TRUE(secs[1].fatalErrors.empty());
  }
}

} // namespace
} // namespace gftest

namespace gftest {
namespace {

// ---- what follows an image
// -------------------------------------------------------

HostOptions OneRowPerCall() {
  HostOptions o;
  o.breakAnswer = AnswerAlways(1);
  return o;
}

// After the last row the filter finds what follows the image data: another
// image (break 3, the file at its descriptor, sectionPos the block after the
// data), or nothing (break 2).
TEST(EndOfImage, BreakKindAndPositionFollowWhatComesNext) {
  struct Case {
    std::string name;
    GifFile gif;
    int32_t kind;
    bool sectionPosMoves; // to the block after the image data
    bool noSeek;          // the last call seeks nowhere
    // The last sub-block holds only the end code, so the terminator is
    // still unseen when the row before the last is out.
    bool terminatorUnseen = false;
  };
  std::vector<Case> cases;
  const GifImage a = Image(9, 4, 16, 1), b = Image(5, 3, 16, 2);
  cases.push_back({"imageThenImage", WithGlobal(16, {a, b}), 3, true, false});
  cases.push_back({"imageThenExtensionsThenImage",
                   WithGlobal(16, {a, GraphicControl(3), Comment("c", {1}),
                                   AnyExtension(0x99, {}), b}),
                   3, true, false});
  cases.push_back({"imageThenTrailer", WithGlobal(16, {a}), 2, false, true});
  cases.push_back({"imageThenExtensionThenTrailer",
                   WithGlobal(16, {a, Comment("last")}), 2, true, false});
  for (uint8_t stray : {0x00, 0x78, 0x3A}) {
    GifFile f = WithGlobal(16, {a, GifRaw{{stray}}, b});
    cases.push_back(
        {"imageThenStrayByte" + std::to_string(stray), f, 2, true, false});
  }
  {
    GifFile f = WithGlobal(16, {a});
    f.trailer = false;
    cases.push_back({"dataEndsTheFile", f, 2, false, true});
  }
  cases.push_back({"endCodeAloneThenImage",
                   WithGlobal(16, {EndCodeAlone(a, 4), b}), 3, true, false,
                   true});
  cases.push_back({"endCodeAloneThenExtensionThenImage",
                   WithGlobal(16, {EndCodeAlone(a, 4), Comment("c"), b}), 3,
                   true, false, true});
  cases.push_back({"endCodeAloneThenTrailer",
                   WithGlobal(16, {EndCodeAlone(a, 4)}), 2, false, false,
                   true});
  cases.push_back({"endCodeAloneFarFromTheTerminatorThenImage",
                   WithGlobal(16, {EndCodeAlone(a, 4, 30), b}), 3, true, false,
                   true});
  {
    GifFile f = WithGlobal(16, {EndCodeAlone(a, 4)});
    f.trailer = false;
    cases.push_back({"endCodeAloneThenEndOfFile", f, 2, false, false, true});
  }
  cases.push_back(
      {"interlacedEndCodeAloneThenImage",
       WithGlobal(16, {EndCodeAlone(Image(9, 6, 16, 3, true), 4), b}), 3, true,
       false, true});

  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GifLayout at;
    std::vector<uint8_t> bytes = WriteGif(c.gif, &at);
    OracleResult want = DecodeWithGiflib(bytes);
    ASSERT_GE(want.images.size(), 1u);
    ASSERT_TRUE(want.images[0].complete);
    const int h = want.images[0].height;

    Session s(bytes, OneRowPerCall());
    s.Section();
    const uint32_t descriptor = uint32_t(at.images[0].descriptor + 1);
    int32_t kind = 0;
    size_t lastCallFrom = 0;
    for (int y = 0; y < h; ++y) {
      lastCallFrom = s.file().calls.size();
      s.Read();
      kind = s.driver().lastBreak();
      if (y + 1 < h) {
        ASSERT_EQ(kind, VW_BREAK_ROW) << "row " << y;
      }
      // The fixtures with the end code alone do leave the terminator
      // unseen until the last row is out, and the others have met it.
      if (y + 2 == h) {
        ASSERT_EQ(!ViewOf(s.inst()).dataEnded, c.terminatorUnseen);
      }
    }
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(s.GetData().rowsDelivered, h);
    EXPECT_EQ(s.GetData().sectionPos,
              c.sectionPosMoves ? uint32_t(at.images[0].end) : descriptor);
    if (c.noSeek) {
      for (const HostCall &call : std::vector<HostCall>(
               s.file().calls.begin() + lastCallFrom, s.file().calls.end()))
        EXPECT_NE(call.kind, HostCallKind::kSeek) << CallText(call);
    }
    std::vector<RecordedSection> secs = s.rec().Sections();
    ASSERT_EQ(secs.size(), 1u);
    EXPECT_EQ(SectionPixels(secs[0]), want.images[0].pixels);
    if (c.kind == VW_BREAK_SECTION) {
      // The next section starts at the next image's descriptor with that
      // image, not again with this one.
      EXPECT_EQ(s.file().position, uint32_t(at.images[1].descriptor + 1));
      s.Section();
      s.ReadToEnd();
      secs = s.rec().Sections();
      ASSERT_EQ(secs.size(), 2u);
      EXPECT_EQ(secs[1].header.width, uint32_t(want.images[1].width));
      EXPECT_EQ(SectionPixels(secs[1]), want.images[1].pixels);
      EXPECT_EQ(s.rec().lastBreakKind(), VW_BREAK_END);
    }
  }
}

// After an image's last break nothing more comes of it, whatever the host
// answered, until the next section.
TEST(EndOfImage, ReadingOnGivesNothing) {
  struct Case {
    const char *name;
    GifFile gif;
    BreakAnswer answer;
  };
  const Case cases[] = {
      {"lastOfTheFileAnswered1", WithGlobal(4, {Image(4, 3, 4)}),
       AnswerAlways(1)},
      {"lastOfTheFileAnswered0", WithGlobal(4, {Image(4, 3, 4)}),
       AnswerAlways(0)},
      {"beforeAnotherImageAnswered1",
       WithGlobal(4, {Image(4, 3, 4, 1, true), Image(2, 2, 4)}),
       AnswerAlways(1)},
      {"beforeAnotherImageAnswered0",
       WithGlobal(4, {Image(4, 3, 4), Image(2, 2, 4)}), AnswerAlways(0)},
      {"rowLessBeforeAnotherImage",
       WithGlobal(4, {Image(0, 3, 4), Image(2, 2, 4)}), AnswerAlways(0)},
      {"tooWideLastOfTheFile", WithGlobal(4, {Image(4097, 1, 4)}),
       AnswerAlways(1)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HostOptions o;
    o.breakAnswer = c.answer;
    Session s(WriteGif(c.gif), o);
    s.Section();
    ReadEnd end = ReadEnd::kRow;
    for (int guard = 0; guard < 10 && end == ReadEnd::kRow; ++guard)
      end = s.Read();
    ASSERT_TRUE(end == ReadEnd::kEnd || end == ReadEnd::kNextSection)
        << ReadEndName(end);
    size_t events = s.rec().events().size();
    size_t calls = s.file().calls.size();
    for (int again = 0; again < 3; ++again) {
      EXPECT_EQ(s.Read(), ReadEnd::kIdle);
      EXPECT_EQ(s.readResults().back(), 0);
    }
    EXPECT_EQ(s.rec().events().size(), events);
    EXPECT_EQ(s.file().calls.size(), calls);
  }
}

// ---- data that runs out
// ---------------------------------------------------------

// Rows giflib finishes from the bytes before `cut`, in data order.
int RowsBefore(const std::vector<uint8_t> &bytes, size_t data, size_t cut) {
  OracleResult r = DecodeWithGiflib(Reblocked(bytes, data, cut));
  return r.images.empty() ? 0 : r.images[0].rowsDecoded;
}

TEST(DataRunsOut, TheImageStillDeliversAllItsRows) {
  GifLayout at;
  GifFile gif = WithGlobal(16, {Image(100, 40, 16, 8)});
  std::vector<uint8_t> full = WriteGif(gif, &at);
  OracleResult whole = DecodeWithGiflib(full);
  const size_t data = at.images[0].data, end = at.images[0].end;
  const int h = 40;
  struct Cut {
    const char *name;
    size_t at;
  };
  const Cut cuts[] = {{"afterTheCodeSize", data + 1},
                      {"afterTheFirstLengthByte", data + 2},
                      {"atTheFirstSubBlockEnd", data + 1 + 256},
                      {"insideTheSecondSubBlock", data + 1 + 256 + 100},
                      {"atTheSecondSubBlockEnd", data + 1 + 512},
                      {"oneByteIntoTheThird", data + 1 + 512 + 2},
                      {"beforeTheTerminator", end - 1}};
  for (const Cut &cut : cuts) {
    ASSERT_LT(cut.at, end);
    const int good = RowsBefore(full, data, cut.at);
    ASSERT_LE(good, h);
    std::vector<uint8_t> bytes(full.begin(), full.begin() + cut.at);
    for (int answer : {0, 1}) {
      SCOPED_TRACE(std::string(cut.name) + " answer " + std::to_string(answer));
      HostOptions o;
      o.breakAnswer = AnswerAlways(static_cast<int16_t>(answer));
      HostRun run = RunHost(bytes, o);
      EXPECT_EQ(run.end, RunEnd::kEndBreak);
      ASSERT_EQ(run.sections.size(), 1u);
      const RecordedSection &s = run.sections[0];
      // Every row arrives: those giflib finishes as giflib reads them, the
      // ones after the row the data ran out in as zeros.
      ASSERT_EQ(s.rows.size(), size_t(h));
      for (int y = 0; y < h; ++y) {
        if (y < good) {
          EXPECT_EQ(UnpackRow(s.rows[y], 4, 100), PixelRow(whole.images[0], y))
              << "row " << y;
        } else if (y > good) {
          EXPECT_EQ(UnpackRow(s.rows[y], 4, 100), std::vector<uint8_t>(100, 0))
              << "row " << y;
        }
      }
      // The usual breaks: the file ends with the image.
      std::vector<int32_t> kinds(h, VW_BREAK_ROW);
      kinds.back() = VW_BREAK_END;
      EXPECT_EQ(s.breakKinds, kinds) << Describe(s.breakKinds);
      // One report when rows came out incomplete; none when only the
      // terminator is missing, as every pixel's code is there.
      const bool complete = cut.at == end - 1;
      if (complete) {
        EXPECT_EQ(SectionPixels(s), whole.images[0].pixels);
      }
      EXPECT_EQ(s.fatalErrors,
                std::vector<int32_t>(complete ? 0 : 1, VW_FATAL_BAD_DATA));
    }
  }
}

// An interlaced image whose data runs out: in passes 1 to 3 each row that
// runs out while reading ahead is reported (code 2) and still stored; a
// failure in pass 4 is reported once (code 1). Every row is delivered, the
// stored even rows keeping their pixels, with the usual breaks.
TEST(DataRunsOut, InterlacedImageThatRunsOut) {
  GifLayout at;
  const int w = 60, h = 20, stored = (h + 1) / 2;
  std::vector<uint8_t> full =
      WriteGif(WithGlobal(16, {Image(w, h, 16, 12, true)}), &at);
  OracleResult whole = DecodeWithGiflib(full);
  const std::vector<int> order = InterlacedRowOrder(h);
  const size_t data = at.images[0].data, end = at.images[0].end;

  struct Case {
    const char *name;
    int good; // rows giflib finishes, in data order
    int answer;
  };
  const Case cases[] = {
      {"atOddRow5Answer0", stored + 2, 0}, {"atOddRow1Answer0", stored, 0},
      {"atOddRow5Answer1", stored + 2, 1}, {"atOddRow19Answer0", h - 1, 0},
      {"inPass3Answer0", stored - 2, 0},   {"inPass1Answer0", 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The earliest cut at which giflib finishes exactly c.good rows.
    size_t cut = data + 1;
    while (cut < end && RowsBefore(full, data, cut) < c.good)
      ++cut;
    ASSERT_EQ(RowsBefore(full, data, cut), c.good);
    std::vector<uint8_t> bytes(full.begin(), full.begin() + cut);
    HostOptions o;
    o.breakAnswer = AnswerAlways(static_cast<int16_t>(c.answer));
    HostRun run = RunHost(bytes, o);
    ASSERT_EQ(run.sections.size(), 1u);
    const RecordedSection &s = run.sections[0];

    const int failedStored = std::max(0, stored - c.good);
    {
      // Rows that ran out are stored all the same: the store holds every
      // row of passes 1 to 3, so the later ones keep their offsets.
      Session at(bytes);
      at.Section();
      EXPECT_EQ(ViewOf(at.inst()).storeUsed,
                uint32_t(stored) * ViewOf(at.inst()).rowBytes);
    }
    EXPECT_EQ(s.fatalErrors,
              failedStored > 0
                  ? std::vector<int32_t>(failedStored, VW_FATAL_INTERLACE_ROW)
                  : std::vector<int32_t>{VW_FATAL_BAD_DATA});
    std::vector<int32_t> kinds(h, VW_BREAK_ROW);
    kinds.back() = VW_BREAK_END;
    EXPECT_EQ(s.breakKinds, kinds) << Describe(s.breakKinds);
    ASSERT_EQ(s.rows.size(), size_t(h));
    for (size_t y = 0; y < s.rows.size(); ++y) {
      // Rows giflib finished come as it reads them; the rows after the one
      // the data ran out in are zeros.
      size_t rank =
          std::find(order.begin(), order.end(), int(y)) - order.begin();
      if (rank < size_t(c.good)) {
        EXPECT_EQ(UnpackRow(s.rows[y], 4, w), PixelRow(whole.images[0], int(y)))
            << "row " << y;
      } else if (rank > size_t(c.good)) {
        EXPECT_EQ(UnpackRow(s.rows[y], 4, w), std::vector<uint8_t>(w, 0))
            << "row " << y;
      }
    }
  }
}

} // namespace
} // namespace gftest
