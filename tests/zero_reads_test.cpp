// Hosts whose read gives 0 bytes once and then goes on giving the file's
// bytes (a stream with nothing ready at that moment). A read of 0 bytes
// ends the file at its position: every such session must hand out exactly
// what the file cut there hands out, returns included, and the filter must
// never again ask for a byte at or past that position. The host file's
// own cases call the filter's file wrappers below the public interface
// (frame/hostfile.h, frame/instance.h).
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/hostfile.h"
#include "frame/instance.h"
#include "support/corpus.h"
#include "support/fixtures.h"
#include "support/gif_writer.h"
#include "support/host.h"

namespace gftest {
namespace {

// Every file of a directory but its README, sorted.
std::vector<std::string> FilesIn(const std::string &dir) {
  std::vector<std::string> out;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() != ".md")
      out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A row as its length and a 64-bit FNV-1a hash of its bytes: rows of 4096
// bytes in hundreds of sessions, compared without keeping them.
std::string RowDigest(const std::vector<uint8_t> &row) {
  uint64_t h = 0xcbf29ce484222325u;
  for (uint8_t v : row)
    h = (h ^ v) * 0x100000001b3u;
  char b[40];
  snprintf(b, sizeof b, "%zu:%016llx", row.size(),
           static_cast<unsigned long long>(h));
  return b;
}

// One output call as a line, with everything the host can see of it.
std::string EventLine(const OutEvent &e) {
  char b[160];
  switch (e.kind) {
  case OutKind::kBreak:
    snprintf(b, sizeof b, "%s break %d %d", HostStepName(e.step), e.value,
             e.zeroA);
    return b;
  case OutKind::kSectionKind:
    snprintf(b, sizeof b, "%s section %d %d %d", HostStepName(e.step), e.value,
             e.zeroA, e.zeroB);
    return b;
  case OutKind::kFatalError:
    snprintf(b, sizeof b, "%s fatal %d", HostStepName(e.step), e.value);
    return b;
  case OutKind::kBitmapHeader: {
    const BitmapHeader &h = e.header;
    snprintf(b, sizeof b, "%s header %u %u %u %u %u %u %u %u %u %u",
             HostStepName(e.step), h.headerSize, h.kind, h.width, h.height,
             h.widthAgain, h.oneA, h.outBits, h.oneB, h.zeroA, h.zeroB);
    return b;
  }
  case OutKind::kPaletteBegin:
    return "palette";
  case OutKind::kPaletteEntry:
    snprintf(b, sizeof b, " %02x%02x%02x", e.rgb.r, e.rgb.g, e.rgb.b);
    return b;
  case OutKind::kPaletteEnd:
    return "palette end";
  case OutKind::kScanLine:
    return std::string(HostStepName(e.step)) + " row " + RowDigest(e.row);
  }
  return "?";
}

// What one session gave the host, and the reads it made.
struct Session {
  std::vector<std::string> lines;
  std::vector<HostCall> reads;
};

// Reads until the break that ends the section (3 or 2) or until the filter
// stops giving breaks; records the place after the first row break when
// `place` is given.
void ReadSection(Host &host, std::vector<std::string> &lines,
                 std::vector<SaveData> *places) {
  bool recorded = places == nullptr;
  for (int idle = 0, reads = 0; idle < 4 && reads < 40000; ++reads) {
    const ReadEnd end = host.Read();
    if (host.readResults().back() != 0)
      lines.push_back("read status");
    if (end == ReadEnd::kIdle) {
      ++idle;
      continue;
    }
    idle = 0;
    if (end == ReadEnd::kEnd || end == ReadEnd::kNextSection)
      return;
    if (!recorded) {
      places->push_back(host.Record());
      recorded = true;
    }
  }
  lines.push_back("stopped");
}

// Every section to its end break, a place recorded after each section's
// first row; then a return to each place and that section read again to
// its end. Every break is answered 1, so every row is a call of its own.
Session RunSession(const std::vector<uint8_t> &bytes,
                   const HostFileOptions &fileOptions) {
  HostOptions o;
  static_cast<HostFileOptions &>(o) = fileOptions;
  o.breakAnswer = AnswerAlways(1);
  Host host(bytes, o);
  Session s;
  if (!host.Start()) {
    s.lines.push_back("no instance");
    return s;
  }
  s.lines.push_back("open " + std::to_string(host.Open()));
  std::vector<SaveData> places;
  if (host.opened()) {
    int32_t end = VW_BREAK_SECTION;
    for (int n = 0; end == VW_BREAK_SECTION && n < 64; ++n) {
      const size_t before = places.size();
      if (host.Section() != 0)
        s.lines.push_back("section status");
      ReadSection(host, s.lines, &places);
      if (places.size() == before)
        places.push_back(SaveData{}); // no row break: no return
      end = host.recorder().lastBreakKind();
    }
    for (const SaveData &place : places) {
      if (place.sectionPos == 0 && place.resumePos == 0)
        continue;
      s.lines.push_back("return");
      host.Return(place);
      ReadSection(host, s.lines, nullptr);
    }
  }
  host.Finish();
  std::vector<std::string> out;
  for (const OutEvent &e : host.recorder().events())
    out.push_back(EventLine(e));
  // Every output call, each named with the host call it came in, then the
  // host's own notes (statuses, returns) in their order.
  s.lines.insert(s.lines.begin(), out.begin(), out.end());
  s.reads = host.file().CallsOf(HostCallKind::kRead);
  return s;
}

HostFileOptions ZeroAt(uint32_t readIndex, HostFileOptions o = {}) {
  // The script entries run first; the reads before this one are held to
  // the same short-read limit as without the zero.
  const uint32_t most = o.maxRead != 0 ? o.maxRead : UINT32_MAX;
  o.readScript.assign(readIndex, most);
  o.readScript.push_back(0);
  return o;
}

// Where the first differing line is, for the failure message.
std::string FirstDifference(const std::vector<std::string> &a,
                            const std::vector<std::string> &b) {
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string x = i < a.size() ? a[i] : "(none)";
    const std::string y = i < b.size() ? b[i] : "(none)";
    if (x != y)
      return "line " + std::to_string(i) + ": \"" + x +
             "\" where the cut file gives \"" + y + "\"";
  }
  return "";
}

// For every read call of the straight session: a session whose read at
// that call gives 0 asks for nothing at or past that position afterwards.
// When the read stands at the frontier (no byte at or past its position
// had been delivered before), the session equals the session on the file
// cut there. A read behind the frontier (a palette read again, a return's
// rebuild) has no such twin: the bytes after it were used before it gave
// nothing. Returns the count of read calls at the frontier.
size_t CheckEveryZeroRead(const std::vector<uint8_t> &bytes,
                          const std::string &name,
                          const HostFileOptions &reads = {}) {
  const Session straight = RunSession(bytes, reads);
  size_t failures = 0, atFrontier = 0;
  uint32_t frontier = 0; // one past the last byte delivered so far
  for (size_t k = 0; k < straight.reads.size() && failures < 3; ++k) {
    const Session zero =
        RunSession(bytes, ZeroAt(static_cast<uint32_t>(k), reads));
    EXPECT_GT(zero.reads.size(), k) << name;
    if (zero.reads.size() <= k)
      break;
    const uint32_t end = zero.reads[k].posAfter; // it gave nothing
    for (size_t i = k + 1; i < zero.reads.size(); ++i) {
      const HostCall &r = zero.reads[i];
      const uint64_t from = r.posAfter - r.given;
      EXPECT_LE(from + r.asked, end)
          << name << ", read call " << k << " gave 0 at " << end
          << ": read call " << i << " asks for " << r.asked << " bytes at "
          << from;
      if (from + r.asked > end) {
        ++failures;
        break;
      }
    }
    if (end >= frontier) {
      ++atFrontier;
      const std::vector<uint8_t> cut(
          bytes.begin(), bytes.begin() + std::min<size_t>(end, bytes.size()));
      const Session cutRun = RunSession(cut, reads);
      const bool same = zero.lines == cutRun.lines;
      EXPECT_TRUE(same) << name << ", read call " << k << " gives 0 at " << end
                        << ": " << FirstDifference(zero.lines, cutRun.lines);
      failures += same ? 0 : 1;
    }
    const HostCall &r = straight.reads[k];
    if (r.given != 0)
      frontier = std::max(frontier, r.posAfter);
  }
  return atFrontier;
}

TEST(ZeroReads, EveryCorpusAndRegressionFileReadsAsIfCutThere) {
  std::vector<std::string> paths = FilesIn(CorpusDir());
  const std::vector<std::string> regressions = FilesIn(GF_REGRESSION_DIR);
  paths.insert(paths.end(), regressions.begin(), regressions.end());
  ASSERT_GT(paths.size(), 40u);
  size_t calls = 0;
  for (const std::string &path : paths) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    ASSERT_FALSE(bytes.empty()) << path;
    calls += CheckEveryZeroRead(bytes, path);
  }
  EXPECT_GT(calls, paths.size());
}

// The same with short reads before and after the empty one: the header,
// the walk over extensions, descriptors, palettes and sub-blocks are cut in
// every place a read can stop.
TEST(ZeroReads, ShortReadsAroundTheEmptyOneToo) {
  GifImage blocks = Image(9, 6, 16, 5);
  blocks.subBlockSizes = {7, 1, 30, 2};
  const std::vector<uint8_t> bytes = WriteGif(WithGlobal(
      8, {GraphicControl(5, 2), Comment(std::string(40, 'c')),
          LocalImage(7, 5, 16, 1), Application("NETSCAPE", "2.0", {1, 0, 0}),
          Image(6, 9, 8, 2, true), blocks}));
  for (uint32_t most : {1u, 3u, 64u}) {
    SCOPED_TRACE("reads of at most " + std::to_string(most));
    HostFileOptions o;
    o.maxRead = most;
    EXPECT_GT(CheckEveryZeroRead(bytes, "fixture", o), 10u);
  }
}

// The faults a zero read caused before the filter held the file to it, each
// on a small file: an empty section in place of the first image, a dropped
// image, an image made of the bytes after the hole.
TEST(ZeroReads, TheSessionsThatWentWrong) {
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"three images",
       WriteGif(WithGlobal(
           4, {Image(5, 3, 4, 1), Image(4, 4, 4, 2), Image(3, 5, 4, 3)}))},
      {"one long image", WriteGif(WithGlobal(256, {Image(300, 40, 256, 7)}))},
      {"interlaced", WriteGif(WithGlobal(16, {Image(17, 13, 16, 4, true)}))},
  };
  for (const Case &c : cases)
    EXPECT_GT(CheckEveryZeroRead(c.bytes, c.name), 2u);
}

// The filter's reads themselves, on an instance over a 20-byte file whose
// second read gives nothing: what each asks the host for afterwards.
TEST(ZeroReads, NoReadAsksForAByteAtOrPastTheEnd) {
  std::vector<uint8_t> bytes(20);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(i + 1);
  MemoryHostFile file(bytes);
  file.options.readScript = {4, 0}; // then whole reads
  FilterInstance *inst = VwAllocProc();
  StreamLocal *local = nullptr;
  VwLocalUp(file.hostFile(), &local, inst);
  inst->local = local;

  struct Step {
    const char *name;
    int32_t seekTo; // -1: no seek first
    bool once;      // HostReadOnce, else HostRead
    uint16_t ask;
    uint16_t given;
    std::vector<uint32_t> asked; // the host calls it makes
  };
  const Step steps[] = {
      {"the read that meets the end", -1, false, 10, 4, {10, 6}},
      {"at the end", -1, false, 1, 0, {}},
      {"at the end, once", -1, true, 7, 0, {}},
      {"back to the start", 0, false, 10, 4, {4}},
      {"from inside", 2, true, 10, 2, {2}},
      {"past the end", 11, false, 3, 0, {}},
      {"just before it", 3, false, 9, 1, {1}},
  };
  for (const Step &st : steps) {
    SCOPED_TRACE(st.name);
    if (st.seekTo >= 0)
      gf::HostSeek(inst, st.seekTo, 0);
    file.calls.clear();
    uint8_t buf[16] = {};
    const uint16_t got = st.once ? gf::HostReadOnce(inst, buf, st.ask)
                                 : gf::HostRead(inst, buf, st.ask);
    EXPECT_EQ(got, st.given);
    std::vector<uint32_t> asked;
    for (const HostCall &c : file.CallsOf(HostCallKind::kRead))
      asked.push_back(c.asked);
    EXPECT_EQ(asked, st.asked);
    const uint32_t from = st.seekTo >= 0 ? st.seekTo : 0;
    if (got != 0) {
      EXPECT_EQ(std::vector<uint8_t>(buf, buf + got),
                std::vector<uint8_t>(bytes.begin() + from,
                                     bytes.begin() + from + got));
    }
  }
  HostFile *back = nullptr;
  VwLocalDown(local, &back);
  VwFreeProc(inst);
}

// The end belongs to the stream: a stream opened again on the same instance
// reads the whole file.
TEST(ZeroReads, ANewStreamForgetsTheEnd) {
  const std::vector<uint8_t> bytes =
      WriteGif(WithGlobal(4, {Image(5, 3, 4, 1), Image(4, 4, 4, 2)}));
  const HostRun whole = RunHost(bytes);
  ASSERT_EQ(whole.sections.size(), 2u);
  HostOptions o;
  o.readScript = {UINT32_MAX, UINT32_MAX, 0}; // the first image's data
  Host host(bytes, o);
  ASSERT_TRUE(host.Start());
  EXPECT_EQ(host.Open(), 0);
  EXPECT_EQ(host.ReadAll(), RunEnd::kEndBreak);
  EXPECT_EQ(host.recorder().Sections().size(), 1u);
  host.Close();
  host.recorder().Clear();
  host.file().position = 0;
  EXPECT_EQ(host.Open(), 0);
  EXPECT_EQ(host.ReadAll(), RunEnd::kEndBreak);
  const std::vector<RecordedSection> again = host.recorder().Sections();
  ASSERT_EQ(again.size(), 2u);
  for (size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(again[i].rows, whole.sections[i].rows);
    EXPECT_EQ(again[i].breakKinds, whole.sections[i].breakKinds);
  }
}

} // namespace
} // namespace gftest
