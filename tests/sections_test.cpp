// Sections and rows against giflib: every image of the corpus and of
// fixture files arrives as a section with the width, height and palette
// giflib sees, then its rows top to bottom with giflib's pixels, each
// followed by one break (8 within an image, 3 after an image that has a
// successor, 2 after the last), however often the host stops. Then the
// details a differential run cannot pin down: the BitmapHeader table, the
// interlace store and its offsets, the exact file calls of a section start,
// what follows an image, and data that runs out.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "frame/instance.h"
#include "platform/globalmem.h"
#include "support/corpus.h"
#include "support/gif_writer.h"
#include "support/giflib_oracle.h"
#include "support/host.h"
#include "support/memory_host_file.h"
#include "support/output_recorder.h"

namespace gftest {
namespace {

// ---- fixtures ----------------------------------------------------------------

GifImage Image(int width, int height, int colours, uint32_t seed = 1,
               bool interlaced = false) {
  GifImage img;
  img.width = static_cast<uint16_t>(width);
  img.height = static_cast<uint16_t>(height);
  img.interlaced = interlaced;
  img.pixels = TestPixels(width, height, colours, seed);
  return img;
}

GifImage LocalImage(int width, int height, int colours, uint32_t seed = 1,
                    bool interlaced = false) {
  GifImage img = Image(width, height, colours, seed, interlaced);
  img.localPalette = TestPalette(colours, seed + 100);
  return img;
}

// An image whose codes for its pixels end in one sub-block and whose end
// code stands alone in the last one, so the last row is complete before
// the reader enters it. `padding` sub-blocks of filler after the end code
// put the terminator beyond what the reader has buffered.
GifImage EndCodeAlone(GifImage img, int codeSize, int padding = 0) {
  std::vector<uint8_t> fileOrder = img.pixels;
  if (img.interlaced) {
    fileOrder.clear();
    for (int y : InterlacedRowOrder(img.height))
      fileOrder.insert(fileOrder.end(), img.pixels.begin() + y * img.width,
                       img.pixels.begin() + (y + 1) * img.width);
  }
  std::vector<LzwCode> codes = LzwEncode(fileOrder, codeSize);
  size_t dataBits = 0;
  for (size_t i = 0; i + 1 < codes.size(); ++i)
    dataBits += codes[i].width;
  std::vector<uint8_t> all = PackCodes(codes);
  size_t split = (dataBits + 7) / 8;
  std::vector<uint8_t> head(all.begin(), all.begin() + split);
  std::vector<uint8_t> tail(all.begin() + split, all.end());
  if (tail.empty())
    tail.push_back(0); // the end code fitted the shared byte: a filler byte
  std::vector<uint8_t> raw = {static_cast<uint8_t>(codeSize)};
  std::vector<uint8_t> a = SubBlocks(head, {255}, false);
  std::vector<uint8_t> b = SubBlocks(tail, {255}, padding == 0);
  raw.insert(raw.end(), a.begin(), a.end());
  raw.insert(raw.end(), b.begin(), b.end());
  for (int i = 0; i < padding; ++i) {
    raw.push_back(255);
    raw.insert(raw.end(), 255, static_cast<uint8_t>(0x5A + i));
  }
  if (padding != 0)
    raw.push_back(0);
  img.rawData = raw;
  return img;
}

struct Fixture {
  std::string name;
  GifFile gif;
};

GifFile WithGlobal(size_t colours, std::vector<GifBlock> blocks) {
  GifFile f;
  f.globalPalette = TestPalette(colours, 3);
  f.blocks = std::move(blocks);
  return f;
}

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

// ---- the differential check --------------------------------------------------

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
    const int32_t end =
        i + 1 < want.images.size() || !endsAfterLast ? VW_BREAK_SECTION
                                                     : VW_BREAK_END;
    if (!img.complete) {
      size_t n = img.interlaced ? 0 : static_cast<size_t>(img.rowsDecoded);
      ASSERT_GE(s.rows.size(), n);
      for (size_t y = 0; y < n; ++y)
        EXPECT_EQ(UnpackRow(s.rows[y], s.header.outBits, img.width),
                  std::vector<uint8_t>(img.pixels.begin() + y * img.width,
                                       img.pixels.begin() + (y + 1) * img.width))
            << "row " << y;
      continue;
    }
    if (RowLess(img.width, img.height)) {
      EXPECT_TRUE(s.rows.empty());
      EXPECT_EQ(s.breakKinds, std::vector<int32_t>{end});
      EXPECT_EQ(s.fatalErrors,
                TooLarge(img.width, img.height) ? std::vector<int32_t>{1}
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
std::vector<std::vector<std::vector<uint8_t>>>
RowsOf(const HostRun &run) {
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
  std::vector<std::string> names;
  if (DIR *dir = opendir(CorpusDirectory().c_str())) {
    while (dirent *e = readdir(dir)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".gif") == 0)
        names.push_back(n);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Corpus, EveryImageArrivesAsGiflibReadsIt) {
  std::vector<std::string> names = CorpusNames();
  if (names.empty())
    GTEST_SKIP() << "no GIFs in " << CorpusDirectory();
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> bytes =
        ReadFileBytes(CorpusDirectory() + "/" + name);
    ASSERT_FALSE(bytes.empty());
    CheckFile(bytes);
  }
}

} // namespace
} // namespace gftest

namespace gftest {
namespace {

// ---- helpers for single sessions ---------------------------------------------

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
struct Session {
  Host host;
  explicit Session(const std::vector<uint8_t> &bytes,
                   const HostOptions &options = {})
      : host(bytes, options) {
    EXPECT_TRUE(host.Start());
    EXPECT_EQ(host.Open(), 0);
  }
  FilterInstance *inst() { return host.instance(); }
  OutputRecorder &rec() { return host.recorder(); }
  MemoryHostFile &file() { return host.file(); }
  // Reads until a break arrives; the kind of the call's last break, or 0
  // when the call gave none.
  int32_t ReadCall() {
    uint32_t before = rec().breakCount();
    host.Read();
    return rec().breakCount() == before ? 0 : rec().lastBreakKind();
  }
};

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
    const int colours = static_cast<int>(c.local.value_or(c.global.value_or(256)));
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
    s.host.Section();
    const FilterInstance *inst = s.inst();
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
    EXPECT_EQ(inst->dataPos, at.images[0].data);
    if (c.entries != 0) {
      // One read of the whole table where it stands in the file.
      const uint32_t at13 = c.local ? uint32_t(at.images[0].descriptor + 10)
                                    : 13u;
      EXPECT_EQ(inst->palettePos, at13);
      EXPECT_EQ(inst->paletteCount, c.entries);
      if (c.local) {
        EXPECT_EQ(inst->dataPos, inst->palettePos + 3 * c.entries);
      }
      std::vector<std::string> tail = CallTexts(s.file().calls, calls);
      ASSERT_GE(tail.size(), 3u);
      EXPECT_EQ(tail[tail.size() - 3], "seek 0," + std::to_string(at13));
      EXPECT_EQ(tail[tail.size() - 2].substr(0, tail[tail.size() - 2].find(' ', 5)),
                "read " + std::to_string(3 * c.entries) + "/" +
                    std::to_string(3 * c.entries));
    }
    // The rows carry the indices giflib reads, raw when there is no table.
    while (s.ReadCall() == VW_BREAK_ROW) {
    }
    EXPECT_EQ(SectionPixels(s.rec().Sections()[0]), want.images[0].pixels);
  }
}

TEST(SectionStart, RowBytesFollowWidthAndDepth) {
  struct Case {
    int colours, width;
    uint16_t rowBytes;
  };
  const Case cases[] = {{2, 10, 2}, {16, 5, 3}, {256, 5, 5}, {2, 1, 1},
                        {2, 8, 1},  {2, 9, 2},  {4, 4, 2},   {8, 1, 1},
                        {64, 1, 1}, {256, 4096, 4096},       {2, 4096, 512},
                        {16, 4095, 2048}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.colours) + " colours, width " +
                 std::to_string(c.width));
    std::vector<uint8_t> bytes =
        WriteGif(WithGlobal(c.colours, {Image(c.width, 2, c.colours, 3)}));
    OracleResult want = DecodeWithGiflib(bytes);
    Session s(bytes);
    s.host.Section();
    EXPECT_EQ(s.inst()->rowBytes, c.rowBytes);
    while (s.ReadCall() == VW_BREAK_ROW) {
    }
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
    VwSetSoRtn(VW_SLOT_BITMAP_HEADER, reinterpret_cast<VwRoutine>(CaptureHeader),
               s.inst());
    size_t from = s.rec().events().size();
    gHeaderAddress = nullptr;
    s.host.Section();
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
    EXPECT_EQ(s.host.GetData().sectionPos, s.inst()->imagePos);
    EXPECT_EQ(s.inst()->currentRow, 0);
    EXPECT_EQ(s.host.GetData().rowsDelivered, 0);
  }
}

// The calls a section start makes on the file, in order: where the
// descriptor, the table and the data are read and how the position the
// decoder needs is restored after the palette.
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
    s.host.Section();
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
    s.ReadCall();
    if (!c.interlaced) {
      ASSERT_GT(s.file().calls.size(), from);
      const HostCall &first = s.file().calls[from];
      EXPECT_EQ(first.kind, HostCallKind::kRead);
      EXPECT_EQ(first.posAfter - first.given, data + 1);
    }
    while (s.ReadCall() == VW_BREAK_ROW) {
    }
    OracleResult oracle = DecodeWithGiflib(bytes);
    EXPECT_EQ(SectionPixels(s.rec().Sections().at(0)), oracle.images[0].pixels);
  }
}

} // namespace
} // namespace gftest
