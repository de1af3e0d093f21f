// Behaviours that a run of whole files against giflib passes over: a host
// whose reads inside image data give a few bytes at a time, a local colour
// table that the end of the file cuts, a host whose tell fails just at a
// local colour table or at a section start, a return to the empty section
// a host starts after the file's last image, and packed rows of indices
// above the colour table's size.
#include <gtest/gtest.h>
#include <string.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "refhost/host_file.h"
#include "refhost/output_recorder.h"
#include "support/fixtures.h"
#include "support/gif_writer.h"
#include "support/giflib_oracle.h"
#include "support/host.h"

namespace gftest {
namespace {

// Whether two runs handed the host the same sections: headers, palettes,
// rows, breaks and fatal errors.
void ExpectSameSections(const std::vector<RecordedSection> &got,
                        const std::vector<RecordedSection> &want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("section " + std::to_string(i));
    EXPECT_EQ(got[i].kind, want[i].kind);
    EXPECT_EQ(memcmp(&got[i].header, &want[i].header, sizeof got[i].header), 0);
    EXPECT_EQ(got[i].palette, want[i].palette);
    EXPECT_EQ(got[i].rows, want[i].rows);
    EXPECT_EQ(got[i].breakKinds, want[i].breakKinds);
    EXPECT_EQ(got[i].fatalErrors, want[i].fatalErrors);
  }
}

// Every section's palette and pixels are giflib's for the same image.
void ExpectGiflibImages(const std::vector<RecordedSection> &sections,
                        const std::vector<uint8_t> &bytes) {
  OracleResult want = DecodeWithGiflib(bytes);
  ASSERT_FALSE(want.failed) << "the fixture must be valid";
  ASSERT_EQ(sections.size(), want.images.size());
  for (size_t i = 0; i < sections.size(); ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    EXPECT_EQ(sections[i].palette, want.images[i].palette);
    EXPECT_EQ(sections[i].header.width, uint32_t(want.images[i].width));
    EXPECT_EQ(sections[i].header.height, uint32_t(want.images[i].height));
    EXPECT_EQ(SectionPixels(sections[i]), want.images[i].pixels);
  }
}

// ---- short reads inside image data
// -------------------------------------------
//
// A host may deliver fewer bytes than asked. Inside image data that must
// not end the data or split a sub-block: the rest is asked for.

struct NamedFile {
  std::string name;
  GifFile gif;
};

std::vector<NamedFile> ShortReadFiles() {
  std::vector<NamedFile> v;
  // More data than one 4096-byte read, an extension between the images.
  v.push_back(
      {"largeData", WithGlobal(256, {Image(300, 60, 256, 14), Comment("c"),
                                     Image(200, 50, 256, 15, true)})});
  {
    // Sub-blocks of one to three bytes, and 12-bit codes each spread over
    // several sub-blocks of one byte.
    GifImage a = Image(40, 8, 64, 16), b = Image(33, 9, 64, 17, true);
    GifImage c = Image(300, 20, 256, 18);
    a.subBlockSizes = {1};
    b.subBlockSizes = {2, 1, 3};
    c.subBlockSizes = {1};
    c.lzw.deferredClear = true;
    v.push_back({"tinySubBlocks", WithGlobal(256, {a, b, c})});
  }
  v.push_back({"localTables", WithGlobal(4, {LocalImage(37, 11, 16, 1),
                                             LocalImage(20, 9, 2, 2, true),
                                             LocalImage(64, 30, 256, 3)})});
  return v;
}

// Every image's data, from its minimum code size byte to one past its
// terminator.
std::vector<PositionRange> DataRanges(const GifLayout &at) {
  std::vector<PositionRange> v;
  for (const GifLayout::Image &img : at.images)
    v.push_back({uint32_t(img.data), uint32_t(img.end)});
  return v;
}

size_t ShortReads(const std::vector<HostCall> &calls) {
  size_t n = 0;
  for (const HostCall &c : calls)
    n += c.kind == HostCallKind::kRead && c.given != 0 && c.given < c.asked;
  return n;
}

// However few bytes each read inside the data gives, every image arrives
// exactly as giflib reads it, and exactly as for a host that gives all.
TEST(ShortReadsInImageData, EveryImageArrivesAsGiflibReadsIt) {
  for (const NamedFile &f : ShortReadFiles()) {
    SCOPED_TRACE(f.name);
    GifLayout at;
    std::vector<uint8_t> bytes = WriteGif(f.gif, &at);
    HostRun whole = RunHost(bytes);
    ASSERT_EQ(whole.end, RunEnd::kEndBreak);
    ExpectGiflibImages(whole.sections, bytes);
    for (uint32_t cap :
         {1u, 2u, 3u, 7u, 254u, 255u, 256u, 257u, 1000u, 4095u}) {
      SCOPED_TRACE("at most " + std::to_string(cap) + " bytes a read");
      HostOptions o;
      o.maxRead = cap;
      o.shortReadsIn = DataRanges(at);
      HostRun run = RunHost(bytes, o);
      EXPECT_GT(ShortReads(run.fileCalls), 0u);
      EXPECT_EQ(run.end, RunEnd::kEndBreak);
      EXPECT_TRUE(run.fatalErrors.empty());
      ExpectGiflibImages(run.sections, bytes);
      ExpectSameSections(run.sections, whole.sections);
    }
  }
}

// A read inside the data that gives fewer bytes than asked, while the
// sub-block being entered is not yet whole, is followed at once by a read
// for the rest of the 4096 bytes, from where it stopped.
TEST(ShortReadsInImageData, AShortReadIsFollowedByAReadForTheRest) {
  struct Case {
    const char *name;
    uint32_t from; // short reads start here, counted from the data
    uint32_t gives;
  };
  // The data's first read starts after the minimum code size byte, at 1:
  // ten bytes do not hold its first sub-block of 255. The second read
  // starts at 1 + 4096, at the length byte after the sub-block that starts
  // at 1 + 15 * 256: entering that sub-block needs the length byte after
  // it and one byte more, which a read of one byte cannot give.
  const Case cases[] = {{"firstRead", 1, 10}, {"secondRead", 2, 1}};
  std::vector<GifBlock> blocks = {Image(300, 60, 256, 21),
                                  Image(20, 5, 256, 22)};
  GifLayout at;
  std::vector<uint8_t> bytes = WriteGif(WithGlobal(256, blocks), &at);
  ASSERT_GT(at.images[0].end - at.images[0].data, 2u * 4096u);
  const uint32_t data = uint32_t(at.images[0].data);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HostOptions o;
    o.shortReadsIn = {{data + c.from, uint32_t(at.images[0].end)}};
    o.readScript = {c.gives};
    HostRun run = RunHost(bytes, o);
    ExpectGiflibImages(run.sections, bytes);
    EXPECT_TRUE(run.fatalErrors.empty());

    const std::vector<HostCall> &calls = run.fileCalls;
    size_t shortAt = calls.size();
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i].kind == HostCallKind::kRead && calls[i].given == c.gives &&
          calls[i].asked > c.gives) {
        shortAt = i;
        break;
      }
    ASSERT_LT(shortAt + 1, calls.size()) << "no short read";
    const HostCall &cut = calls[shortAt], &next = calls[shortAt + 1];
    EXPECT_EQ(cut.asked, 4096u);
    EXPECT_GE(cut.posAfter - cut.given, data + c.from);
    EXPECT_EQ(next.kind, HostCallKind::kRead);
    EXPECT_EQ(next.asked, cut.asked - cut.given);
    EXPECT_EQ(next.posAfter - next.given, cut.posAfter);
  }
}

// ---- a local colour table cut by the end of the file ----------------------
//
// The palette is handed out all the same, one entry per table entry; the
// bytes the file does not hold are 0, never what the LineBuffer held.

TEST(CutPalette, EntriesTheFileDoesNotHoldAreBlack) {
  struct Case {
    std::string name;
    GifFile gif;
    size_t image; // the image whose local table is cut
    size_t keep;  // bytes of it the file holds
  };
  std::vector<Case> cases;
  for (size_t keep : {0, 1, 4, 8, 9, 10, 47})
    cases.push_back({"firstImage16Keep" + std::to_string(keep),
                     WithGlobal(4, {LocalImage(9, 4, 16, 1)}), 0, keep});
  // After an image whose rows and palette filled the LineBuffer.
  for (size_t keep : {0, 2, 300, 767})
    cases.push_back(
        {"afterWideImage256Keep" + std::to_string(keep),
         WithGlobal(256, {Image(300, 5, 256, 2), LocalImage(7, 3, 256, 3)}), 1,
         keep});
  for (size_t keep : {1, 5})
    cases.push_back(
        {"twoEntriesKeep" + std::to_string(keep),
         WithGlobal(16, {Image(40, 3, 16, 4), LocalImage(8, 2, 2, 5)}), 1,
         keep});
  {
    GifFile f;
    f.blocks = {LocalImage(20, 3, 16, 6), LocalImage(5, 5, 8, 7)};
    cases.push_back({"noGlobalTableKeep10", f, 1, 10});
  }
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    GifLayout at;
    std::vector<uint8_t> full = WriteGif(c.gif, &at);
    const size_t palettePos = at.images[c.image].descriptor + 10;
    const uint8_t flags = full[at.images[c.image].descriptor + 9];
    ASSERT_NE(flags & 0x80, 0) << "the image has a local table";
    const size_t entries = size_t(2) << (flags & 7);
    ASSERT_LT(c.keep, 3 * entries);
    c.gif.truncateAt = palettePos + c.keep;
    std::vector<uint8_t> bytes = WriteGif(c.gif);

    Palette want(entries);
    for (size_t i = 0; i < entries; ++i) {
      uint8_t rgb[3] = {0, 0, 0};
      for (size_t k = 0; k < 3; ++k)
        if (3 * i + k < c.keep)
          rgb[k] = full[palettePos + 3 * i + k];
      want[i] = Rgb{rgb[0], rgb[1], rgb[2]};
    }
    HostRun run = RunHost(bytes);
    ASSERT_GT(run.sections.size(), c.image);
    const RecordedSection &s = run.sections[c.image];
    EXPECT_TRUE(s.paletteBegun);
    EXPECT_TRUE(s.paletteEnded);
    EXPECT_EQ(s.palette, want);
    // One begin, exactly `entries` entries, one end, in that order.
    std::vector<OutKind> palette;
    for (const OutEvent &e : run.events)
      if (e.kind == OutKind::kPaletteBegin ||
          e.kind == OutKind::kPaletteEntry || e.kind == OutKind::kPaletteEnd)
        palette.push_back(e.kind);
    std::vector<OutKind> expected;
    for (size_t i = 0; i <= c.image; ++i) {
      const size_t n = run.sections[i].palette.size();
      expected.push_back(OutKind::kPaletteBegin);
      expected.insert(expected.end(), i == c.image ? entries : n,
                      OutKind::kPaletteEntry);
      expected.push_back(OutKind::kPaletteEnd);
    }
    EXPECT_EQ(palette, expected);
  }
}

// ---- a tell that fails at a local colour table ------------------------------
//
// The table follows the descriptor: when the host cannot tell the position
// there, the palette and the data are still found just after it.

TEST(FailingTell, AtALocalTableThePaletteAndPixelsAreTheFiles) {
  struct Case {
    const char *name;
    GifFile gif;
    size_t image; // the image whose tell fails
  };
  GifFile noGlobal;
  noGlobal.blocks = {LocalImage(13, 10, 4, 5, true), LocalImage(17, 6, 2, 6)};
  const Case cases[] = {
      {"firstImage16",
       WithGlobal(4, {LocalImage(31, 9, 16, 1), Image(5, 5, 4, 2)}), 0},
      {"secondImage256",
       WithGlobal(
           16, {Image(20, 6, 16, 3), Comment("c"), LocalImage(40, 12, 256, 4)}),
       1},
      {"interlacedNoGlobal", noGlobal, 0},
      {"twoEntriesNoGlobal", noGlobal, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GifLayout at;
    std::vector<uint8_t> bytes = WriteGif(c.gif, &at);
    HostRun straight = RunHost(bytes);
    HostOptions o;
    o.tellFailsAt = {uint32_t(at.images[c.image].descriptor + 10)};
    HostRun run = RunHost(bytes, o);
    size_t failed = 0;
    for (const HostCall &call : run.fileCalls)
      failed += call.kind == HostCallKind::kTell && call.status != 0;
    EXPECT_GE(failed, 1u) << "the tell did not fail";
    EXPECT_TRUE(run.fatalErrors.empty());
    ExpectGiflibImages(run.sections, bytes);
    ExpectSameSections(run.sections, straight.sections);
  }
}

// ---- a return to the empty section after the last image
// ----------------------
//
// A host that starts a section after the end break gets an empty one: no
// rows, no palette, one end break. A place recorded there and returned to
// later, from wherever the instance stands, gives that again and nothing
// else, and no descriptor is read from the bytes at the end of the file.

// A host over bytes, opened, stopping after every row.
struct Session : OpenHost {
  explicit Session(const std::vector<uint8_t> &bytes)
      : OpenHost(bytes, [] {
          HostOptions o;
          o.breakAnswer = AnswerAlways(1); // one row per call
          return o;
        }()) {}
};

// The output calls from event `from` on, as kinds and values.
std::vector<std::pair<OutKind, int32_t>> OutsSince(const OutputRecorder &rec,
                                                   size_t from) {
  std::vector<std::pair<OutKind, int32_t>> v;
  for (size_t i = from; i < rec.events().size(); ++i)
    v.push_back({rec.events()[i].kind, rec.events()[i].value});
  return v;
}

// Reads of a descriptor's nine bytes among the file calls from `from` on.
size_t DescriptorReads(const MemoryHostFile &file, size_t from) {
  size_t n = 0;
  for (size_t i = from; i < file.calls.size(); ++i)
    n += file.calls[i].kind == HostCallKind::kRead && file.calls[i].asked == 9;
  return n;
}

TEST(ReturnToEmptySection, GivesItsOneEndBreakAgainFromAnywhere) {
  struct Case {
    const char *name;
    GifFile gif;
  };
  GifFile noImage;
  noImage.globalPalette = TestPalette(4);
  // The empty section then stands wherever the decoder's read-ahead left
  // the file: at the end of the file just after a data terminator, or
  // among bytes after the trailer.
  GifFile noTrailer = WithGlobal(16, {Image(8, 5, 16, 1)});
  noTrailer.trailer = false;
  GifFile junkAfterTrailer = noTrailer;
  junkAfterTrailer.blocks.push_back(
      GifRaw{{0x3B, 0x2C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}});
  GifFile muchAfterTrailer = WithGlobal(16, {Image(300, 40, 16, 1)});
  muchAfterTrailer.trailer = false;
  std::vector<uint8_t> tail(6000, 0x2C);
  tail[0] = 0x3B;
  muchAfterTrailer.blocks.push_back(GifRaw{tail});
  const Case cases[] = {
      {"imageDataEndsTheFile", noTrailer},
      {"bytesAfterTheTrailer", junkAfterTrailer},
      {"manyBytesAfterTheTrailer", muchAfterTrailer},
      {"lastImageThenTrailer",
       WithGlobal(16, {Image(8, 5, 16, 1), LocalImage(6, 4, 4, 2, true)})},
      {"extensionBeforeTrailer",
       WithGlobal(16, {Image(8, 5, 16, 1), Comment("after")})},
      {"endCodeAloneLast",
       WithGlobal(16,
                  {Image(5, 3, 16, 1), EndCodeAlone(Image(9, 4, 16, 2), 4)})},
      {"largeLastImage",
       WithGlobal(256, {Image(120, 9, 256, 3), Image(300, 40, 256, 4)})},
      {"trailerRightAfterTheScreen", noImage},
  };
  const std::vector<std::pair<OutKind, int32_t>> oneEndBreak = {
      {OutKind::kBreak, VW_BREAK_END}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = WriteGif(c.gif);
    const bool images = !c.gif.blocks.empty() &&
                        std::holds_alternative<GifImage>(c.gif.blocks[0]);
    Session s(bytes);
    // The straight read: every image, recording the first image's start
    // and a place two rows into it, then the empty section.
    std::vector<SaveData> elsewhere;
    ReadEnd end = images ? ReadEnd::kNextSection : ReadEnd::kEnd;
    for (int image = 0; end == ReadEnd::kNextSection; ++image) {
      s.Section();
      if (image == 0)
        elsewhere.push_back(s.Record());
      do {
        end = s.Read();
        if (image == 0 && s.rec().Sections().back().rows.size() == 2)
          elsewhere.push_back(s.Record());
      } while (end == ReadEnd::kRow);
    }
    ASSERT_EQ(end, ReadEnd::kEnd);
    if (images)
      elsewhere.push_back(s.Record()); // the last image's end break
    s.Section();
    const SaveData empty = s.Record();
    size_t from = s.rec().events().size();
    EXPECT_EQ(s.Read(), ReadEnd::kEnd);
    EXPECT_EQ(s.Read(), ReadEnd::kIdle);
    EXPECT_EQ(OutsSince(s.rec(), from), oneEndBreak);
    const std::vector<RecordedSection> secs = s.rec().Sections();
    ASSERT_FALSE(secs.empty());
    EXPECT_EQ(secs.back().header.width, 0u);
    EXPECT_EQ(secs.back().header.height, 0u);
    EXPECT_FALSE(secs.back().paletteBegun);
    EXPECT_TRUE(secs.back().rows.empty());

    // Back to it at once, then after reading from each place elsewhere.
    std::vector<const SaveData *> detours = {nullptr, nullptr};
    for (const SaveData &d : elsewhere)
      detours.push_back(&d);
    for (const SaveData *detour : detours) {
      SCOPED_TRACE(detour == nullptr
                       ? std::string("from the empty section")
                       : "from sectionPos " +
                             std::to_string(detour->sectionPos) + " rows " +
                             std::to_string(detour->rowsDelivered));
      if (detour != nullptr) {
        s.Return(*detour);
        s.Read();
        s.Read();
      }
      from = s.rec().events().size();
      const size_t calls = s.file().calls.size();
      s.Return(empty);
      EXPECT_EQ(s.Read(), ReadEnd::kEnd);
      EXPECT_EQ(s.Read(), ReadEnd::kIdle);
      EXPECT_EQ(OutsSince(s.rec(), from), oneEndBreak);
      EXPECT_EQ(DescriptorReads(s.file(), calls), 0u);
    }
  }
}

// ---- a tell that fails at a section start -----------------------------------
//
// The file stands at the descriptor the end of the image before (or the
// open) left it at, and the filter knows where that is: a host that cannot
// tell the position there still gets the image. So a return to a place
// before it, with the tell working on the later pass, meets the same
// section, and a record inside the image leads back to its rows.

// The scan lines and headers handed out from event `from` on.
std::vector<std::vector<uint8_t>> RowsSince(const OutputRecorder &rec,
                                            size_t from) {
  std::vector<std::vector<uint8_t>> v;
  for (size_t i = from; i < rec.events().size(); ++i)
    if (rec.events()[i].kind == OutKind::kScanLine)
      v.push_back(rec.events()[i].row);
  return v;
}

std::vector<BitmapHeader> HeadersSince(const OutputRecorder &rec, size_t from) {
  std::vector<BitmapHeader> v;
  for (size_t i = from; i < rec.events().size(); ++i)
    if (rec.events()[i].kind == OutKind::kBitmapHeader)
      v.push_back(rec.events()[i].header);
  return v;
}

void ExpectHeader(const std::vector<BitmapHeader> &got,
                  const RecordedSection &want) {
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(memcmp(&got[0], &want.header, sizeof want.header), 0)
      << got[0].width << "x" << got[0].height << " instead of "
      << want.header.width << "x" << want.header.height;
}

TEST(FailingTell, AtASectionStartTheImageIsFoundOnEveryPass) {
  struct Case {
    const char *name;
    GifFile gif;
    size_t image; // the image whose section start the tell fails at
  };
  const Case cases[] = {
      {"firstImage", WithGlobal(16, {Image(9, 7, 16, 1), Image(6, 5, 16, 2)}),
       0},
      {"secondImage",
       WithGlobal(16, {Image(9, 7, 16, 1), Image(13, 24, 16, 2)}), 1},
      {"afterAnExtension",
       WithGlobal(4, {Image(5, 6, 4, 3), Comment("between"),
                      LocalImage(11, 9, 16, 4), Image(7, 3, 4, 5)}),
       1},
      {"interlacedLast",
       WithGlobal(16, {Image(8, 4, 16, 6), Image(12, 19, 16, 7, true)}), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GifLayout at;
    const std::vector<uint8_t> bytes = WriteGif(c.gif, &at);
    // The section start's tell is made at the byte after the ",".
    const uint32_t start = uint32_t(at.images[c.image].descriptor + 1);
    const HostRun straight = RunHost(bytes);
    ASSERT_GT(straight.sections.size(), c.image);
    const RecordedSection &want = straight.sections[c.image];
    ASSERT_GE(want.rows.size(), 4u);

    // A whole run whose tell fails there every time.
    HostOptions o;
    o.tellFailsAt = {start};
    const HostRun run = RunHost(bytes, o);
    size_t failed = 0;
    for (const HostCall &call : run.fileCalls)
      failed += call.kind == HostCallKind::kTell && call.status != 0;
    EXPECT_GE(failed, 1u) << "the tell did not fail";
    ExpectGiflibImages(run.sections, bytes);
    ExpectSameSections(run.sections, straight.sections);

    // The tell fails there on the first pass only.
    Session s(bytes);
    s.file().options.tellFailsAt = {start};
    SaveData before{};
    for (size_t image = 0; image < c.image; ++image) {
      s.Section();
      s.ReadRows(1);
      before = s.Record(); // one row into the image before
      s.ReadToEnd();
    }
    size_t from = s.rec().events().size();
    s.Section();
    ExpectHeader(HeadersSince(s.rec(), from), want);
    s.ReadRows(2);
    const SaveData inside = s.Record();
    s.ReadToEnd();
    EXPECT_EQ(RowsSince(s.rec(), from), want.rows);
    s.file().options.tellFailsAt.clear();

    if (c.image > 0) {
      SCOPED_TRACE("back to the image before, then on");
      s.Return(before);
      s.ReadToEnd();
      from = s.rec().events().size();
      s.Section();
      ExpectHeader(HeadersSince(s.rec(), from), want);
      s.ReadRows(3);
      EXPECT_EQ(RowsSince(s.rec(), from),
                std::vector<std::vector<uint8_t>>(want.rows.begin(),
                                                  want.rows.begin() + 3));
    }
    SCOPED_TRACE("back to two rows into the image");
    from = s.rec().events().size();
    s.Return(inside);
    s.ReadToEnd();
    EXPECT_EQ(RowsSince(s.rec(), from),
              std::vector<std::vector<uint8_t>>(want.rows.begin() + 2,
                                                want.rows.end()));
    EXPECT_TRUE(HeadersSince(s.rec(), from).empty());
  }
}

// ---- packed rows of indices above the colour table's size -------------------
//
// The data may hold any index the code size allows. A 1-bit row keeps bit
// 0 of each index, (v & 1) << (7 - k) at place k of its group of eight; a
// 4-bit row keeps bits 0..3, each byte ((first & 15) << 4) | (second & 15):
// an index the table does not have changes no neighbour. The pixels after
// the row's last one count as 0.

uint8_t Packed1(const std::vector<uint8_t> &row, size_t byte) {
  unsigned v = 0;
  for (size_t k = 0; k < 8; ++k)
    if (8 * byte + k < row.size())
      v |= unsigned(row[8 * byte + k] & 1) << (7 - k);
  return uint8_t(v);
}

uint8_t Packed4(const std::vector<uint8_t> &row, size_t byte) {
  const unsigned first = row[2 * byte] & 15;
  const unsigned second =
      2 * byte + 1 < row.size() ? row[2 * byte + 1] & 15 : 0;
  return uint8_t(first << 4 | second);
}

// Rows in groups (8 pixels for 1 bit, 4 for 4 bits) of three kinds: all
// below the fast limit (2 or 16), one value above it at a random place, or
// all values random.
std::vector<uint8_t> MixedPixels(int width, int height, unsigned limit,
                                 uint32_t seed) {
  std::mt19937 rng(seed);
  const int group = limit == 2 ? 8 : 4;
  static const uint8_t kHigh[] = {2,    3,    4,    7,    8,    15,
                                  16,   0x1F, 0x20, 0x35, 0x55, 0x7F,
                                  0x80, 0xAA, 0xF0, 0xFE, 0xFF};
  std::vector<uint8_t> px(size_t(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x0 = 0; x0 < width; x0 += group) {
      const unsigned kind = rng() % 3;
      const int place = int(rng() % group);
      for (int k = 0; k < group && x0 + k < width; ++k) {
        uint8_t v = uint8_t(rng() % limit);
        if (kind == 2)
          v = uint8_t(rng());
        else if (kind == 1 && k == place) {
          do
            v = kHigh[rng() % std::size(kHigh)];
          while (v < limit);
        }
        px[size_t(y) * width + x0 + k] = v;
      }
    }
  }
  return px;
}

TEST(PackedRows, IndicesAboveTheTableKeepTheirLowBits) {
  const int widths[] = {4,  5,  6,  7,  8,  9,  12, 15,  16,
                        17, 24, 25, 31, 33, 64, 65, 100, 257};
  struct Table {
    size_t entries;
    bool local;
  };
  const Table tables[] = {{2, false}, {2, true},   {4, false},
                          {8, true},  {16, false}, {16, true}};
  for (const Table &t : tables) {
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE(std::to_string(t.entries) +
                   (t.local ? " local" : " global") +
                   (interlaced ? " interlaced" : ""));
      const unsigned outBits = t.entries == 2 ? 1 : 4;
      GifFile gif;
      gif.globalPalette = TestPalette(t.local ? 4 : t.entries, 9);
      std::vector<GifImage> images;
      uint32_t seed = 1;
      for (int w : widths) {
        GifImage img;
        img.width = uint16_t(w);
        img.height = 6;
        img.interlaced = interlaced;
        img.pixels = MixedPixels(w, 6, outBits == 1 ? 2 : 16, seed++);
        img.minCodeSize = 8; // codes for any index 0..255
        if (t.local)
          img.localPalette = TestPalette(t.entries, seed);
        images.push_back(img);
        gif.blocks.push_back(img);
      }
      std::vector<uint8_t> bytes = WriteGif(gif);
      OracleResult oracle = DecodeWithGiflib(bytes);
      ASSERT_EQ(oracle.images.size(), images.size());
      HostRun run = RunHost(bytes);
      ASSERT_EQ(run.sections.size(), images.size());
      EXPECT_TRUE(run.fatalErrors.empty());
      for (size_t i = 0; i < images.size(); ++i) {
        const GifImage &img = images[i];
        SCOPED_TRACE("width " + std::to_string(img.width));
        ASSERT_EQ(oracle.images[i].pixels, img.pixels)
            << "the file holds these indices";
        const RecordedSection &s = run.sections[i];
        ASSERT_EQ(s.header.outBits, outBits);
        ASSERT_EQ(s.rows.size(), size_t(img.height));
        const size_t rowBytes = (img.width * outBits + 7) / 8;
        for (size_t y = 0; y < s.rows.size(); ++y) {
          const std::vector<uint8_t> px(img.pixels.begin() + y * img.width,
                                        img.pixels.begin() +
                                            (y + 1) * img.width);
          std::vector<uint8_t> want(rowBytes);
          for (size_t b = 0; b < rowBytes; ++b)
            want[b] = outBits == 1 ? Packed1(px, b) : Packed4(px, b);
          EXPECT_EQ(s.rows[y], want) << "row " << y;
        }
      }
    }
  }
}

} // namespace
} // namespace gftest
