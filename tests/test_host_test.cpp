// The test host itself: the memory HostFile as the filter's own file
// wrappers call it, the recorder in the slots the filter calls, the driver's
// call order and its safety stops, row unpacking, and the corpus index.
// Below the public interface: the filter's file wrappers and output calls
// are called directly (frame/hostfile.h, frame/output.h, frame/instance.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "frame/hostfile.h"
#include "frame/instance.h"
#include "frame/output.h"
#include "refhost/host_file.h"
#include "refhost/output_recorder.h"
#include "support/corpus.h"
#include "support/fixtures.h"
#include "support/gif_writer.h"
#include "support/giflib_oracle.h"
#include "support/host.h"
#include "support/sample_gif.h"

namespace gftest {
namespace {

// A real instance and StreamLocal over a MemoryHostFile, so the filter's
// own wrappers and slot calls can be used on the test host.
struct Wired {
  // Outlives the destructor body below, so the StreamLocal can still be taken down while its
  // HostFile exists.
  MemoryHostFile file;
  FilterInstance *inst = nullptr;
  StreamLocal *local = nullptr;
  explicit Wired(std::vector<uint8_t> bytes = {}) : file(std::move(bytes)) {
    inst = VwAllocProc();
    VwLocalUp(file.hostFile(), &local, inst);
    // No stream is opened here, and the gf:: wrappers are given the instance without a
    // StreamLocal, so the link between the two is made by hand.
    inst->local = local;
  }
  // The same order as Host::Finish: the StreamLocal goes first, as the instance it was made with
  // is freed after it.
  ~Wired() {
    HostFile *back = nullptr;
    VwLocalDown(local, &back);
    VwFreeProc(inst);
  }
};

// ---- the filter's reads ----------------------------------------------------

// A read of the filter asks again after a short read until it has the
// count, and stops at a read that gives nothing or fails.
TEST(HostRead, AsksAgainUntilItHasTheCount) {
  // given is the total that one HostRead returns, and calls is the number of reads it made on the
  // file to get there.
  struct Case {
    const char *name;
    std::vector<uint32_t> script;
    uint32_t maxRead;
    uint32_t failFrom;
    uint32_t startAt;
    uint16_t given;
    size_t calls;
  };
  // With a cap of 4, ten bytes arrive as 4 + 4 + 2 in three calls. The script {3, 0, 2} stops at
  // its 0, so the 2 is never used. When read 1 fails, the 4 bytes it delivered still count, giving
  // 8. From position 15 of 20 the reads give 4, 1 and 0, and the empty third one ends it.
  const Case cases[] = {
      {"wholeAtOnce", {}, 0, UINT32_MAX, 0, 10, 1},
      {"fourAtATime", {}, 4, UINT32_MAX, 0, 10, 3},
      {"oneAtATime", {}, 1, UINT32_MAX, 0, 10, 10},
      {"anEmptyReadEndsIt", {3, 0, 2}, 0, UINT32_MAX, 0, 3, 2},
      {"aFailingReadEndsIt", {}, 4, 1, 0, 8, 2},
      {"theEndOfTheFile", {}, 4, UINT32_MAX, 15, 5, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(20);
    // Starting at 1 keeps 0 out of the data, so a byte of the zeroed buf that was never filled
    // cannot pass for a delivered one.
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<uint8_t>(i + 1);
    Wired w(bytes);
    w.file.options.readScript = c.script;
    w.file.options.maxRead = c.maxRead;
    w.file.options.readsFailFrom = c.failFrom;
    w.file.position = c.startAt;
    uint8_t buf[10] = {};
    EXPECT_EQ(gf::HostRead(w.inst, buf, 10), c.given);
    EXPECT_EQ(w.file.calls.size(), c.calls);
    // Compares the delivered part alone, and from startAt, so a short read that skipped or
    // repeated bytes shows as well as a wrong count.
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + c.given),
              std::vector<uint8_t>(bytes.begin() + c.startAt,
                                   bytes.begin() + c.startAt + c.given));
  }
}

// Positions formed from a position and a length read from the file never
// wrap: a sum past the last position is "no position", which every user
// takes for the end of what can be reached.
TEST(AddPosition, NeverWraps) {
  struct Case {
    uint32_t pos, n, want;
  };
  // The largest sum that is still a position is 0xFFFFFFFE, since 0xFFFFFFFF is the marker. The
  // last case adds up to 2^32, which would come out as 0 in 32 bits.
  const Case cases[] = {
      {0, 0, 0},
      {13, 768, 781},
      {0xFFFFFFF0u, 14, 0xFFFFFFFEu},
      {0xFFFFFFF0u, 15, gf::kNoPosition}, // would land on the marker itself
      {0xFFFFFFF7u, 9, gf::kNoPosition},  // would wrap to 0
      {0xFFFFFFFFu, 0, gf::kNoPosition},  // none stays none
      {0x80000000u, 0x80000000u, gf::kNoPosition},
  };
  for (const Case &c : cases)
    EXPECT_EQ(gf::AddPosition(c.pos, c.n), c.want) << c.pos << " + " << c.n;
}

// ---- MemoryHostFile --------------------------------------------------------

TEST(MemoryHostFile, ShortReadsFollowTheScriptThenTheCap) {
  std::vector<uint8_t> bytes(20);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(i);
  Wired w(bytes);
  w.file.options.readScript = {3, 0, 2};
  w.file.options.maxRead = 4;

  struct Step {
    uint16_t ask, given;
    uint32_t posAfter;
  };
  const Step steps[] = {{10, 3, 3},  {10, 0, 3},  {10, 2, 5},
                        {10, 4, 9},  {2, 2, 11},  {10, 4, 15},
                        {10, 4, 19}, {10, 1, 20}, {10, 0, 20}};
  std::vector<uint8_t> got;
  for (const Step &s : steps) {
    uint8_t buf[16] = {};
    // The host's entry itself: the filter's wrapper would take the empty
    // read for the end of the file and ask for nothing after it.
    uint32_t n = 0;
    MemoryHostFile::Read(w.file.hostFile(), buf, s.ask, &n);
    EXPECT_EQ(n, s.given);
    got.insert(got.end(), buf, buf + n);
  }
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(w.file.bytesDelivered, 20u);
  ASSERT_EQ(w.file.calls.size(), std::size(steps));
  for (size_t i = 0; i < std::size(steps); ++i) {
    const HostCall &c = w.file.calls[i];
    EXPECT_EQ(c.kind, HostCallKind::kRead);
    EXPECT_EQ(c.asked, steps[i].ask);
    EXPECT_EQ(c.given, steps[i].given);
    EXPECT_EQ(c.posAfter, steps[i].posAfter);
  }
}

// Short reads confined to ranges: a read that starts inside one takes the
// script, then the cap; reads that start elsewhere deliver all they can
// and leave the script alone.
TEST(MemoryHostFile, ShortReadsOnlyWhereTheyStartInsideTheRanges) {
  std::vector<uint8_t> bytes(40);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(i);
  Wired w(bytes);
  // The end of a range is not part of it: position 19 is inside the first range and 20 is not, and
  // the second range holds position 30 alone.
  w.file.options.shortReadsIn = {{10, 20}, {30, 31}};
  w.file.options.readScript = {2};
  w.file.options.maxRead = 3;

  struct Step {
    uint16_t ask, given;
    uint32_t posAfter;
  };
  // 0: outside; 8: outside, runs into the range; 11: script; 13, 16, 19:
  // the cap (19 ends past the range, started inside it); 22: outside; 30:
  // the cap again; 33: outside.
  const Step steps[] = {{8, 8, 8},   {3, 3, 11},  {10, 2, 13},
                        {10, 3, 16}, {10, 3, 19}, {10, 3, 22},
                        {8, 8, 30},  {10, 3, 33}, {10, 7, 40}};
  std::vector<uint8_t> got;
  for (const Step &s : steps) {
    uint8_t buf[16] = {};
    uint16_t n = gf::HostReadOnce(w.inst, buf, s.ask);
    EXPECT_EQ(n, s.given);
    EXPECT_EQ(w.file.position, s.posAfter);
    got.insert(got.end(), buf, buf + n);
  }
  // The steps cover the file from 0 to 40 without a gap, so the pieces must join up to the source
  // bytes.
  EXPECT_EQ(got, bytes);
}

TEST(MemoryHostFile, TellFailsOnlyAtTheGivenPositions) {
  Wired w(std::vector<uint8_t>(10, 0x55));
  w.file.options.tellFailsAt = {3, 7};
  // Pairs of a seek target and what HostTell then returns; 0xFFFFFFFF is its answer to a failed
  // tell. Position 12 lies past the ten bytes, where a tell still works.
  const std::pair<int32_t, uint32_t> steps[] = {
      {0, 0}, {3, 0xFFFFFFFFu}, {4, 4}, {7, 0xFFFFFFFFu}, {12, 12}};
  for (const auto &[at, told] : steps) {
    gf::HostSeek(w.inst, at, 0);
    EXPECT_EQ(gf::HostTell(w.inst), told) << at;
    // The file has moved even where the tell failed, so the failure lies in the tell and not in
    // the seek before it.
    EXPECT_EQ(w.file.position, uint32_t(at));
  }
  std::vector<HostCall> tells = w.file.CallsOf(HostCallKind::kTell);
  ASSERT_EQ(tells.size(), 5u);
  // Entry 1 is the tell made at position 3, and entry 2 the one at 4, which shows that the failure
  // does not last.
  EXPECT_EQ(tells[1].status, -1);
  EXPECT_EQ(tells[2].status, 0);
}

TEST(MemoryHostFile, SeeksAnywhereAfterTheStartAndTellsOrFails) {
  Wired w(std::vector<uint8_t>(10, 0x55));
  // (origin, offset) as the filter passes them, through its own wrapper.
  gf::HostSeek(w.inst, 100, 0);
  // The file has ten bytes; a position past its end is still accepted and told.
  EXPECT_EQ(gf::HostTell(w.inst), 100u);
  uint8_t b = 0;
  // A read out there gives nothing and does not move the position, which the next seek relies on.
  EXPECT_EQ(gf::HostRead(w.inst, &b, 1), 0);
  // HostSeek takes the offset before the origin, the reverse of the HostFile entry. Origin 1
  // counts from the current position: 100 - 95 = 5.
  gf::HostSeek(w.inst, -95, 1);
  EXPECT_EQ(w.file.position, 5u);
  gf::HostSeek(w.inst, -6, 1); // before the start: refused
  EXPECT_EQ(w.file.position, 5u);
  w.file.options.tellFails = true;
  EXPECT_EQ(gf::HostTell(w.inst), 0xFFFFFFFFu);

  std::vector<HostCall> seeks = w.file.CallsOf(HostCallKind::kSeek);
  ASSERT_EQ(seeks.size(), 3u);
  EXPECT_EQ(seeks[0].origin, 0);
  EXPECT_EQ(seeks[0].offset, 100);
  EXPECT_EQ(seeks[1].origin, 1);
  EXPECT_EQ(seeks[1].offset, -95);
  EXPECT_EQ(seeks[1].posAfter, 5u);
  // The refused seek is logged too, with its status.
  EXPECT_EQ(seeks[2].status, -1);
  std::vector<HostCall> tells = w.file.CallsOf(HostCallKind::kTell);
  ASSERT_EQ(tells.size(), 2u);
  EXPECT_EQ(tells[0].status, 0);
  EXPECT_EQ(tells[1].status, -1);
  // Three seeks, two tells and the single read.
  EXPECT_EQ(w.file.calls.size(), 6u);
}

// ---- OutputRecorder
// ----------------------------------------------------------

TEST(OutputRecorder, TakesEveryCallTheFilterMakesThroughItsSlots) {
  Wired w;
  OutputRecorder rec;
  rec.Install(w.inst);
  // Eight bytes of buffer for a row of three: the header's width of 3 decides how many are
  // recorded, so the rest must not turn up in the row.
  uint8_t line[8] = {0xA1, 0xB2, 0xC3};
  w.inst->lineBuffer = line;
  w.inst->bitmapHeader = BitmapHeader{40, 8, 3, 1, 3, 1, 8, 1, 0, 0};

  gf::OutSectionKind(w.inst);
  gf::OutBitmapHeader(w.inst);
  gf::OutPaletteBegin(w.inst);
  gf::OutPaletteEntry(w.inst, 1, 2, 3);
  gf::OutPaletteEntry(w.inst, 4, 5, 6);
  gf::OutPaletteEnd(w.inst);
  gf::OutScanLine(w.inst);
  line[0] = 0xEE; // the filter reuses its buffer for the next row
  gf::OutBreak(w.inst, VW_BREAK_ROW);
  gf::OutFatalError(w.inst, VW_FATAL_INTERLACE_ROW);
  gf::OutBreak(w.inst, VW_BREAK_END);

  EXPECT_EQ(rec.Kinds(), (std::vector<OutKind>{
                             OutKind::kSectionKind, OutKind::kBitmapHeader,
                             OutKind::kPaletteBegin, OutKind::kPaletteEntry,
                             OutKind::kPaletteEntry, OutKind::kPaletteEnd,
                             OutKind::kScanLine, OutKind::kBreak,
                             OutKind::kFatalError, OutKind::kBreak}));
  EXPECT_EQ(rec.UserMismatches(), 0u);
  // If the two values were equal, a filter that handed them back in the wrong order would go
  // unnoticed.
  EXPECT_NE(rec.user1(), rec.user2());

  std::vector<RecordedSection> s = rec.Sections();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].kind, VW_SECTION_BITMAP);
  EXPECT_EQ(s[0].header.width, 3u);
  EXPECT_TRUE(s[0].paletteBegun && s[0].paletteEnded);
  EXPECT_EQ(s[0].palette, (Palette{{1, 2, 3}, {4, 5, 6}}));
  ASSERT_EQ(s[0].rows.size(), 1u);
  // Still 0xA1 although line[0] was overwritten: the recorder has to copy the row during the call
  // and may not keep the pointer.
  EXPECT_EQ(s[0].rows[0], (std::vector<uint8_t>{0xA1, 0xB2, 0xC3}));
  EXPECT_EQ(s[0].breakKinds, (std::vector<int32_t>{8, 2}));
  std::vector<RecordedFatal> f = rec.FatalErrors();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].code, VW_FATAL_INTERLACE_ROW);
  EXPECT_EQ(f[0].section, 0);
  // The row of a fatal error is the number of rows already recorded in its section, here one.
  EXPECT_EQ(f[0].row, 1u);
}

TEST(OutputRecorder, CopiesTheRowBytesTheLatestHeaderImplies) {
  struct Case {
    bool header;
    uint32_t width, outBits;
    size_t limit, expect;
  };
  // The expected size is width * outBits rounded up to whole bytes, then cut to the limit: 9
  // pixels of 1 bit take 2 bytes, 5 pixels of 4 bits take 3, and 100 pixels of 8 bits are cut to
  // 10. Without a header there is no width to go by, and 64 bytes are taken.
  const Case cases[] = {
      {true, 9, 1, 4096, 2},       {true, 8, 1, 4096, 1},
      {true, 5, 4, 4096, 3},       {true, 3, 8, 4096, 3},
      {true, 4096, 8, 4096, 4096}, {true, 65535, 8, 4096, 4096},
      {true, 100, 8, 10, 10},      {false, 0, 0, 4096, 64},
  };
  // As long as the widest row in the table, so a copy of the full row would still stay inside the
  // buffer.
  std::vector<uint8_t> line(65535, 0x5A);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.outBits));
    OutputRecorder rec;
    rec.SetRowCopyLimit(c.limit);
    if (c.header) {
      // Events are handed to Record directly, so this test needs no filter instance. The header
      // event has no row to copy, hence the null pointer.
      OutEvent h;
      h.kind = OutKind::kBitmapHeader;
      h.header.width = c.width;
      h.header.outBits = c.outBits;
      rec.Record(h, nullptr);
    }
    OutEvent row;
    row.kind = OutKind::kScanLine;
    rec.Record(row, line.data());
    EXPECT_EQ(rec.events().back().row.size(), c.expect);
    // Tells a row whose length came from a header from one whose length was assumed.
    EXPECT_EQ(rec.events().back().rowSizedByHeader, c.header);
  }
}

TEST(OutputRecorder, AnswersBreaksAsScripted) {
  struct Case {
    const char *name;
    BreakAnswer answer;
    uint32_t limit;
    std::vector<int16_t> expect;
  };
  // One expected answer for each break in kinds below. every3rd answers 1 at the third and sixth
  // break whatever their kind, while onKind3 looks at the kind and so answers 1 once. With limit4
  // the scripted 0 holds for four breaks, and from the fifth on the recorder answers 1 to stop the
  // filter.
  const std::vector<Case> cases = {
      {"always0", AnswerAlways(0), 100, {0, 0, 0, 0, 0, 0}},
      {"always7", AnswerAlways(7), 100, {7, 7, 7, 7, 7, 7}},
      {"every3rd", AnswerEveryKth(3), 100, {0, 0, 1, 0, 0, 1}},
      {"onKind3",
       [](uint32_t, int32_t kind) -> int16_t { return kind == 3; },
       100,
       {0, 0, 1, 0, 0, 0}},
      {"limit4", AnswerAlways(0), 4, {0, 0, 0, 0, 1, 1}},
  };
  const int32_t kinds[] = {8, 8, 3, 8, 8, 2};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Wired w;
    OutputRecorder rec;
    rec.Install(w.inst);
    rec.SetBreakAnswer(c.answer);
    rec.SetBreakLimit(c.limit);
    std::vector<int16_t> got;
    for (int32_t k : kinds)
      got.push_back(gf::OutBreak(w.inst, k));
    EXPECT_EQ(got, c.expect);
    // Six breaks are sent, so of the limits used here just the 4 is passed.
    EXPECT_EQ(rec.breakLimitHit(), c.limit < 6);
    // The last break is noted even when it comes after the limit, as in limit4.
    EXPECT_EQ(rec.lastBreakKind(), 2);
  }
}

TEST(OutputRecorder, KeepsRecordersApartAndCountsStrayCalls) {
  // Two filters at once, each with its own recorder: an event must reach the recorder installed in
  // the instance that sent it.
  Wired a, b;
  OutputRecorder ra, rb;
  ra.Install(a.inst);
  rb.Install(b.inst);
  gf::OutFatalError(a.inst, 1);
  gf::OutBreak(b.inst, 8);
  EXPECT_EQ(ra.Kinds(), std::vector<OutKind>{OutKind::kFatalError});
  EXPECT_EQ(rb.Kinds(), std::vector<OutKind>{OutKind::kBreak});

  // The count is shared by all recorders and may not be 0 here, so the test compares against its
  // value beforehand.
  uint64_t stray = OutputRecorder::StrayCalls();
  VwSetUser(12345, 0, a.inst); // no recorder has this id
  EXPECT_NE(gf::OutBreak(a.inst, 8), 0) << "a break nobody hears stops";
  gf::OutPaletteEnd(a.inst);
  // The break and the palette end above, both sent under an id that belongs to no recorder. They
  // must not land in ra, which still holds just its one fatal error.
  EXPECT_EQ(OutputRecorder::StrayCalls(), stray + 2);
  EXPECT_EQ(ra.events().size(), 1u);

  // user1 is right again, so the call finds its recorder; the wrong user2 is then counted there as
  // a mismatch and not as a stray call.
  VwSetUser(ra.user1(), ra.user2() + 1, a.inst); // user2 damaged
  gf::OutPaletteEnd(a.inst);
  EXPECT_EQ(ra.UserMismatches(), 1u);
}

// A fatal error reported while a section is being set up, before its
// section kind, belongs to that section; one before any output to none.
TEST(OutputRecorder, PlacesFatalErrorsAtTheirSectionAndRow) {
  Wired w;
  OutputRecorder rec;
  rec.Install(w.inst);
  uint8_t line[4] = {};
  w.inst->lineBuffer = line;
  w.inst->bitmapHeader = BitmapHeader{40, 2, 4, 3, 4, 1, 8, 1, 0, 0};

  // BeginCall marks the events that follow with the host's step, as Host does before its stream
  // calls.
  rec.BeginCall(HostStep::kOpen);
  gf::OutFatalError(w.inst, 1);
  rec.BeginCall(HostStep::kSection);
  gf::OutSectionKind(w.inst);
  gf::OutBitmapHeader(w.inst);
  rec.BeginCall(HostStep::kRead);
  // Two rows come before the next fatal error and one after it, so the error is expected at row 2
  // of a section that ends with 3 rows.
  for (int i = 0; i < 2; ++i) {
    gf::OutScanLine(w.inst);
    gf::OutBreak(w.inst, 8);
  }
  gf::OutFatalError(w.inst, 1);
  gf::OutScanLine(w.inst);
  gf::OutBreak(w.inst, 3);
  rec.BeginCall(HostStep::kSection);
  gf::OutFatalError(w.inst, 2); // the read-ahead of the next image
  gf::OutFatalError(w.inst, 2);
  gf::OutSectionKind(w.inst);
  gf::OutBitmapHeader(w.inst);

  std::vector<RecordedFatal> f = rec.FatalErrors();
  ASSERT_EQ(f.size(), 4u);
  // Reported during the open, before any section exists, so its section is -1.
  EXPECT_EQ(f[0].section, -1);
  EXPECT_EQ(f[0].step, HostStep::kOpen);
  EXPECT_EQ(f[1].section, 0);
  EXPECT_EQ(f[1].row, 2u);
  EXPECT_EQ(f[1].step, HostStep::kRead);
  // Both errors came before the second section kind but after the section call began, so they
  // count for section 1 at row 0 and not for the section just ended.
  EXPECT_EQ(f[2].section, 1);
  EXPECT_EQ(f[2].row, 0u);
  EXPECT_EQ(f[3].section, 1);
  std::vector<RecordedSection> s = rec.Sections();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].rows.size(), 3u);
  // The error from the open has the same code 1, so a second 1 in this list would mean that it had
  // been put into the first section.
  EXPECT_EQ(s[0].fatalErrors, std::vector<int32_t>{1});
  EXPECT_EQ(s[1].fatalErrors, (std::vector<int32_t>{2, 2}));
  EXPECT_EQ(s[1].kind, VW_SECTION_BITMAP);
}

// ---- row unpacking
// -------------------------------------------------------------

TEST(UnpackRow, TakesPixelsMostSignificantBitsFirst) {
  struct Case {
    std::vector<uint8_t> row;
    unsigned bits, width;
    std::vector<uint8_t> expect;
  };
  // 0xB0 is 1011 0000 in bits, and the first four are the pixels. Nine 1-bit pixels run into a
  // second byte and take its top bit. Three 4-bit pixels leave the low half of 0xCF unused. A row
  // of one byte holds two 4-bit pixels, so the third is missing from the result and not filled in.
  const Case cases[] = {
      {{0xB0}, 1, 4, {1, 0, 1, 1}},
      {{0x81, 0x80}, 1, 9, {1, 0, 0, 0, 0, 0, 0, 1, 1}},
      {{0xAB, 0xCF}, 4, 3, {0xA, 0xB, 0xC}},
      {{7, 0, 255}, 8, 3, {7, 0, 255}},
      {{0xFF}, 4, 3, {0xF, 0xF}}, // row too short
      {{0xFF}, 2, 4, {}},         // no such packing
  };
  for (const Case &c : cases)
    EXPECT_EQ(UnpackRow(c.row, c.bits, c.width), c.expect)
        << c.bits << " bits, width " << c.width;
}

// ---- the driver
// ----------------------------------------------------------------

// A stand-in filter behind the FilterApi, so the driver's loop and its
// stops can be checked against behaviour the real filter must never show.
struct FakeFilter {
  // kImages sends the rows in heights with proper breaks. kNoBreaks returns from a read without
  // any output, kRowsForever never reaches a last row, and kFatalInRead adds a fatal error after
  // every row.
  enum Mode { kImages, kNoBreaks, kRowsForever, kOpenFails, kFatalInRead };
  Mode mode = kImages;
  std::vector<int> heights; // rows of each image
  // image starts at -1 because a section call counts it up before using it as an index.
  int image = -1, row = 0;
  int closes = 0, localDowns = 0, frees = 0;
  FilterInstance inst{};
  StreamLocal local{};
  uint8_t line[4] = {};
};

// The functions in FakeApi capture nothing, so they find the fake through this pointer. It has to
// be set before RunHost and the fake must live until RunHost returns, as closing and freeing go
// through it too.
FakeFilter *g_fake = nullptr;

FilterApi FakeApi() {
  // Tell, seek, getData and setData are not set here. RunHost does not use them, but a test that
  // calls those methods on a Host over this table must add them first.
  FilterApi api;
  api.allocProc = []() -> FilterInstance * { return &g_fake->inst; };
  api.freeProc = [](FilterInstance *) { g_fake->frees++; };
  api.localUp = [](HostFile *f, StreamLocal **out, FilterInstance *) {
    g_fake->local.hostFile = f;
    *out = &g_fake->local;
  };
  api.localDown = [](StreamLocal *l, HostFile **out) {
    g_fake->localDowns++;
    *out = l->hostFile;
  };
  // Being the real ones, they let the recorder install itself in the fake instance, and the
  // gf::Out calls below then reach it just as they would from the filter.
  api.setSoRtn = VwSetSoRtn; // these two touch only the instance's tail
  api.setUser = VwSetUser;
  api.streamOpen = [](StreamLocal *, uint16_t, uint32_t, FileInfo *,
                      FilterInstance *) -> int16_t {
    return g_fake->mode == FakeFilter::kOpenFails ? -1 : 0;
  };
  api.streamSection = [](StreamLocal *, FilterInstance *i) -> int16_t {
    g_fake->image++;
    g_fake->row = 0;
    i->bitmapHeader = BitmapHeader{40, 2, 2, 0, 2, 1, 8, 1, 0, 0};
    // Needs one height per section call. The break of kind 2 after the last image keeps the driver
    // from asking for another.
    i->bitmapHeader.height = g_fake->heights[g_fake->image];
    gf::OutSectionKind(i);
    gf::OutBitmapHeader(i);
    return 0;
  };
  api.streamRead = [](StreamLocal *, FilterInstance *i) -> int16_t {
    FakeFilter &f = *g_fake;
    if (f.mode == FakeFilter::kNoBreaks)
      return 0;
    i->lineBuffer = f.line;
    // Goes on row by row while breaks are answered with 0. A nonzero answer ends the read, and the
    // next read goes on from the row kept in the fake.
    for (;;) {
      f.line[0] = static_cast<uint8_t>(f.image);
      f.line[1] = static_cast<uint8_t>(f.row);
      gf::OutScanLine(i);
      if (f.mode == FakeFilter::kFatalInRead)
        gf::OutFatalError(i, 1);
      int32_t kind = VW_BREAK_ROW;
      // The mode is tested first, so under kRowsForever row is not counted up and the break stays
      // a row break. Otherwise the last row of an image gives a section break, or an end break
      // after the last image.
      if (f.mode != FakeFilter::kRowsForever && ++f.row == f.heights[f.image])
        kind = f.image + 1 < static_cast<int>(f.heights.size())
                   ? VW_BREAK_SECTION
                   : VW_BREAK_END;
      // A section or end break ends the read whatever the answer, since there are no more rows in
      // this image.
      if (gf::OutBreak(i, kind) != 0 || kind != VW_BREAK_ROW)
        return 0;
    }
  };
  api.streamClose = [](StreamLocal *, FilterInstance *) { g_fake->closes++; };
  return api;
}

TEST(Host, DrivesSectionsAndReadsToTheEndAndStopsAFilterThatDoesNot) {
  struct Case {
    const char *name;
    FakeFilter::Mode mode;
    BreakAnswer answer;
    RunEnd end;
    size_t sectionCalls, readCalls;
    int closes;
  };
  // The images have 2, 3 and 1 rows, six breaks in all. Answering every second break ends reads at
  // breaks 2, 4 and 6; break 5 ends the second image by itself, which makes four reads. noBreaks
  // gives up after the default four idle reads. rowsForever uses the limit of 50 as one section
  // call and 49 reads.
  const std::vector<Case> cases = {
      {"allRowsPerCall", FakeFilter::kImages, AnswerAlways(0),
       RunEnd::kEndBreak, 3, 3, 1},
      {"oneRowPerCall", FakeFilter::kImages, AnswerAlways(1), RunEnd::kEndBreak,
       3, 6, 1},
      {"everySecondRow", FakeFilter::kImages, AnswerEveryKth(2),
       RunEnd::kEndBreak, 3, 4, 1},
      {"noBreaks", FakeFilter::kNoBreaks, AnswerAlways(0), RunEnd::kIdle, 1, 4,
       1},
      {"rowsForever", FakeFilter::kRowsForever, AnswerAlways(1),
       RunEnd::kCallLimit, 1, 49, 1},
      {"openFails", FakeFilter::kOpenFails, AnswerAlways(0), RunEnd::kNotOpen,
       0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeFilter fake;
    fake.mode = c.mode;
    fake.heights = {2, 3, 1};
    g_fake = &fake;
    HostOptions o;
    o.breakAnswer = c.answer;
    o.maxStreamCalls = 50;
    // The fake does not read its file, so no bytes are needed.
    HostRun run = RunHost({}, o, FakeApi());
    EXPECT_EQ(run.end, c.end) << RunEndName(run.end);
    EXPECT_EQ(run.sectionResults.size(), c.sectionCalls);
    EXPECT_EQ(run.readResults.size(), c.readCalls);
    EXPECT_EQ(fake.closes, c.closes);
    // Expected in every case, the failed open included: the StreamLocal and the instance exist by
    // then and must be released exactly once, although no stream is closed.
    EXPECT_EQ(fake.localDowns, 1);
    EXPECT_EQ(fake.frees, 1);
    EXPECT_EQ(run.localDownFile, run.hostFile);
    // The other cases stop early and have no full set of sections to compare.
    if (c.end == RunEnd::kEndBreak) {
      ASSERT_EQ(run.sections.size(), 3u);
      for (size_t s = 0; s < 3; ++s) {
        ASSERT_EQ(run.sections[s].rows.size(), size_t(fake.heights[s]));
        for (size_t r = 0; r < run.sections[s].rows.size(); ++r) {
          // The fake writes the image number and the row number into the row's two bytes, so a row
          // that is lost, repeated or out of order shows however the reads were split.
          EXPECT_EQ(run.sections[s].rows[r][0], s);
          EXPECT_EQ(run.sections[s].rows[r][1], r);
        }
      }
    }
  }
  g_fake = nullptr;
}

TEST(Host, StopsAtTheFirstFatalErrorWhenAsked) {
  FakeFilter fake;
  fake.mode = FakeFilter::kFatalInRead;
  fake.heights = {5};
  g_fake = &fake;
  HostOptions o;
  o.stopOnFatal = true;
  // Ends the read after its first row. With an answer of 0 the same read would send all five rows
  // and report five fatal errors before the driver could look.
  o.breakAnswer = AnswerAlways(1);
  HostRun run = RunHost({}, o, FakeApi());
  g_fake = nullptr;
  EXPECT_EQ(run.end, RunEnd::kFatal);
  EXPECT_EQ(run.readResults.size(), 1u);
  ASSERT_EQ(run.fatalErrors.size(), 1u);
  EXPECT_EQ(run.fatalErrors[0].step, HostStep::kRead);
  // stopOnFatal ends the reading, but the stream was opened and Finish still closes it.
  EXPECT_EQ(fake.closes, 1);
}

// What the driver keeps of the host's place, which the fuzz target's checks
// read: the section's header and the rows held (from its section kind on),
// the break before the place and whether the section came after an end
// break. A return takes all of it up from the recorded place; a record no
// VwGetData made, the break the host says it follows.
TEST(ProtocolDriver, KeepsWhatTheHostKnowsOfItsPlace) {
  MemoryHostFile file(
      WriteGif(WithGlobal(16, {Image(5, 3, 16), Image(4, 2, 16, 2)})));
  ProtocolDriver d(FilterApi::Linked(), file.hostFile());
  ASSERT_TRUE(d.Start());
  ASSERT_EQ(d.Open(), 0);
  EXPECT_EQ(d.header(), nullptr);
  d.Section();
  ASSERT_NE(d.header(), nullptr);
  EXPECT_EQ(d.header()->height, 3u);
  EXPECT_EQ(d.Read(), ReadEnd::kRow);
  const size_t afterRow = d.Record();
  EXPECT_EQ(d.Read(), ReadEnd::kRow);
  EXPECT_EQ(d.Read(), ReadEnd::kNextSection);
  EXPECT_EQ(d.rowsHeld(), 3);
  d.Section();
  EXPECT_EQ(d.header()->height, 2u);
  EXPECT_EQ(d.rowsHeld(), 0);
  EXPECT_FALSE(d.afterEnd());
  EXPECT_EQ(d.Read(), ReadEnd::kRow);
  EXPECT_EQ(d.Read(), ReadEnd::kEnd);
  d.Section(); // after the end break: the empty section
  EXPECT_TRUE(d.afterEnd());
  EXPECT_EQ(d.header()->height, 0u);
  const size_t empty = d.Record();
  EXPECT_TRUE(d.places()[empty].afterEnd);
  EXPECT_FALSE(d.places()[afterRow].afterEnd);
  EXPECT_EQ(d.places()[afterRow].rows, 1);

  d.Return(afterRow);
  EXPECT_EQ(d.header()->height, 3u);
  EXPECT_EQ(d.rowsHeld(), 1);
  EXPECT_EQ(d.lastBreak(), VW_BREAK_ROW);
  EXPECT_FALSE(d.afterEnd());
  EXPECT_EQ(d.Read(), ReadEnd::kRow);
  EXPECT_EQ(d.rowsHeld(), 2);
  d.Return(empty);
  EXPECT_TRUE(d.afterEnd());
  EXPECT_EQ(d.header()->height, 0u);
  EXPECT_TRUE(d.oracle().mismatches().empty());

  d.ReturnToRecord(d.places()[afterRow].save, true, VW_BREAK_SECTION);
  EXPECT_FALSE(d.tracking());
  EXPECT_EQ(d.lastBreak(), VW_BREAK_SECTION);
  EXPECT_FALSE(d.afterEnd());
}

TEST(FilterApi, RoutineTableGivesTheLinkedEntryPoints) {
  VwRoutine table[VW_RTN_MAX_ENTRIES] = {};
  VwGetRtns(table, VW_RTN_MAX_ENTRIES);
  // Compared pointer by pointer, because several routines share a signature, such as streamSection
  // and streamRead, and the compiler would accept them in each other's place.
  FilterApi t = FilterApi::FromTable(table), l = FilterApi::Linked();
  EXPECT_EQ(t.allocProc, l.allocProc);
  EXPECT_EQ(t.freeProc, l.freeProc);
  EXPECT_EQ(t.localUp, l.localUp);
  EXPECT_EQ(t.localDown, l.localDown);
  EXPECT_EQ(t.setSoRtn, l.setSoRtn);
  EXPECT_EQ(t.setUser, l.setUser);
  EXPECT_EQ(t.streamOpen, l.streamOpen);
  EXPECT_EQ(t.streamSection, l.streamSection);
  EXPECT_EQ(t.streamRead, l.streamRead);
  EXPECT_EQ(t.streamTell, l.streamTell);
  EXPECT_EQ(t.streamSeek, l.streamSeek);
  EXPECT_EQ(t.streamClose, l.streamClose);
  EXPECT_EQ(t.getData, l.getData);
  EXPECT_EQ(t.setData, l.setData);
}

// The whole harness on the real filter: what the host collects must be the
// pixels and palettes giflib decodes, however the rows are asked for.
TEST(Host, CollectsWhatGiflibDecodesFromTheRealFilter) {
  struct Case {
    const char *name;
    BreakAnswer answer;
  };
  const std::vector<Case> cases = {
      {"allRowsPerCall", AnswerAlways(0)},
      {"everyThirdRow", AnswerEveryKth(3)},
      {"oneRowPerCall", AnswerAlways(1)},
  };
  std::vector<uint8_t> bytes = SampleGif();
  OracleResult want = DecodeWithGiflib(bytes);
  // Checked first, as images from a failed decode would be no measure for the filter.
  ASSERT_FALSE(want.failed);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HostOptions o;
    o.breakAnswer = c.answer;
    uint64_t stray = OutputRecorder::StrayCalls();
    HostRun run = RunHost(bytes, o);
    EXPECT_EQ(run.openResult, 0);
    EXPECT_EQ(run.end, RunEnd::kEndBreak) << RunEndName(run.end);
    EXPECT_TRUE(run.fatalErrors.empty());
    EXPECT_EQ(run.userMismatches, 0u);
    EXPECT_EQ(OutputRecorder::StrayCalls(), stray);
    EXPECT_EQ(run.localDownFile, run.hostFile);
    // An ASSERT, since the loop below indexes both lists with the same i.
    ASSERT_EQ(run.sections.size(), want.images.size());
    for (size_t i = 0; i < want.images.size(); ++i) {
      SCOPED_TRACE("image " + std::to_string(i));
      const RecordedSection &s = run.sections[i];
      EXPECT_EQ(s.header.width, uint32_t(want.images[i].width));
      EXPECT_EQ(s.header.height, uint32_t(want.images[i].height));
      // The oracle gives the table in effect, local before global, so the filter must have made
      // the same choice for this image.
      EXPECT_EQ(s.palette, want.images[i].palette);
      // Both sides have one byte per pixel in display order. For the interlaced images this means
      // that the filter's rows must arrive from top to bottom and not in file order.
      EXPECT_EQ(SectionPixels(s), want.images[i].pixels);
    }
  }
}

// ---- the corpus
// ----------------------------------------------------------------

// Every committed file is documented, every documented file is there, and
// giflib reads each one whole: a regeneration that broke a file shows here.
TEST(Corpus, EveryFileIsListedAndDecodes) {
  std::vector<std::string> files = CorpusFiles();
  ASSERT_FALSE(files.empty()) << "no GIFs in " << CorpusDir();
  std::ifstream readme(CorpusDir() + "/README.md");
  ASSERT_TRUE(readme.good());
  std::set<std::string> listed;
  std::string line;
  while (std::getline(readme, line)) {
    // "- `name.gif`: what it is"
    size_t a = line.find('`'), b = line.find(".gif`");
    // Other lines of the README may hold backquotes too; just those that start as a list entry
    // count. For "- `x.gif`" a is 2 and b is 4, so five characters are taken from index 3:
    // "x.gif".
    if (line.rfind("- `", 0) == 0 && b != std::string::npos)
      listed.insert(line.substr(a + 1, b + 4 - a - 1));
  }
  // Comparing whole sets catches both a file without an entry and an entry without a file.
  EXPECT_EQ(listed, std::set<std::string>(files.begin(), files.end()));
  for (const std::string &name : files) {
    OracleResult r = DecodeWithGiflib(CorpusFile(name));
    EXPECT_FALSE(r.failed) << name << ": giflib error " << r.error;
    // Checked apart from failed, so that a file must be read through to its trailer and not merely
    // without an error.
    EXPECT_TRUE(r.reachedTrailer) << name;
    EXPECT_FALSE(r.images.empty()) << name;
  }
}

} // namespace
} // namespace gftest
