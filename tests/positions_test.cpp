// Recording a place and returning to it. A host records a place with
// VwStreamTell and VwGetData at any break (or right after a section start)
// and returns with VwSetData, VwStreamSeek and VwStreamRead; from then on
// it must receive exactly what a straight read gave after that place, and
// nothing for the rows it already holds. The property runs over
// multi-image files, returning to every recorded place in shuffled order;
// the single cases pin the SaveData fields and the counts and positions a
// host can get wrong.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "giffilter/testing.h"
#include "refhost/driver.h"
#include "refhost/host_file.h"
#include "refhost/output_recorder.h"
#include "refhost/return_oracle.h"
#include "support/corpus.h"
#include "support/fixtures.h"
#include "support/gif_writer.h"
#include "support/giflib_oracle.h"
#include "support/host.h"

namespace gftest {
namespace {

// ---- fixtures
// ------------------------------------------------------------------

struct FileCase {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Test names and listings show the case by its name, not its bytes.
void PrintTo(const FileCase &c, std::ostream *os) { *os << c.name; }

std::vector<FileCase> FixtureFiles() {
  std::vector<FileCase> v;
  auto add = [&v](const std::string &name, const GifFile &gif) {
    v.push_back({name, WriteGif(gif)});
  };
  add("twoImagesExtensionBetween",
      WithGlobal(16, {Image(20, 12, 16, 1), Comment("between"),
                      LocalImage(9, 7, 16, 2)}));
  add("threeInterlaced", WithGlobal(4, {LocalImage(11, 10, 16, 3, true),
                                        LocalImage(4, 1, 2, 4, true),
                                        LocalImage(6, 17, 256, 5, true)}));
  add("interlacedAndNot",
      WithGlobal(8, {Image(7, 9, 8, 6, true), Image(12, 5, 8, 7),
                     Image(5, 12, 8, 8, true), Image(3, 3, 8, 9)}));
  // Images without rows: each is a section with one end break.
  add("withRowLessImages",
      WithGlobal(4,
                 {Image(6, 5, 4, 10), Image(0, 4, 4), Image(7, 9, 4, 11, true),
                  Image(4097, 1, 4, 12), Image(3, 3, 4, 13), Image(5, 0, 4)}));
  {
    // More data than one buffer fill, so places fall between refills.
    GifImage a = Image(300, 60, 256, 14), b = Image(200, 50, 256, 15, true);
    add("largeData", WithGlobal(256, {a, b}));
  }
  {
    GifImage a = Image(40, 8, 64, 16), b = Image(33, 9, 64, 17, true);
    a.subBlockSizes = {1};
    b.subBlockSizes = {2, 1, 3};
    add("tinySubBlocks", WithGlobal(64, {a, b}));
  }
  add("endCodeAlone", WithGlobal(16, {EndCodeAlone(Image(23, 6, 16, 18), 4),
                                      Image(5, 5, 16, 19),
                                      EndCodeAlone(Image(9, 4, 16, 20), 4)}));
  {
    GifFile f = WithGlobal(4, {Image(10, 3, 4, 21), Image(7, 6, 4, 22, true)});
    f.trailer = false;
    add("dataEndsTheFile", f);
  }
  {
    GifFile f;
    f.blocks = {Image(13, 4, 200, 23), Image(4, 9, 7, 24, true)};
    add("noTable", f);
  }
  return v;
}

// Damaged files: rows after the damage are whatever the filter makes of
// them (rows that ran out, rows an early end code cut short), but they
// must be the same, and have the same breaks, on every way of reaching
// them.
std::vector<FileCase> DamagedFiles() {
  std::vector<FileCase> v;
  {
    GifLayout at;
    GifFile f = WithGlobal(16, {Image(9, 6, 16, 1), Image(60, 30, 16, 2)});
    WriteGif(f, &at);
    f.truncateAt = at.images[1].data + 300;
    v.push_back({"truncatedSecondImage", WriteGif(f)});
  }
  {
    GifLayout at;
    GifFile f = WithGlobal(16, {Image(9, 6, 16, 1), Image(8, 5, 16, 2)});
    WriteGif(f, &at);
    f.truncateAt = at.images[1].data + 1;
    v.push_back({"secondImageWithoutData", WriteGif(f)});
  }
  // Minimum code sizes the set-up reports (12: past what the tables hold,
  // so the image decodes nothing; 1: below what the format allows), with
  // an image after each: the report came at the section start, before
  // every place in the image, so no return may give it again.
  for (uint8_t size : {12, 1}) {
    GifImage bad = Image(7, 5, 16, 2, size == 12);
    bad.minCodeSizeByte = size;
    v.push_back({"minimumCodeSize" + std::to_string(size),
                 WriteGif(WithGlobal(
                     16, {Image(9, 6, 16, 1), bad, Image(4, 3, 16, 3)}))});
  }
  return v;
}

// Interlaced images whose data runs out: in pass 1 (while reading ahead)
// and in pass 4, each cut where giflib first finishes `rows` rows of the
// second image.
std::vector<FileCase> InterlacedDamagedFiles() {
  std::vector<FileCase> v;
  for (int rows : {3, 12}) {
    GifLayout at;
    GifFile f =
        WithGlobal(16, {Image(9, 6, 16, 1), Image(60, 20, 16, 3, true)});
    std::vector<uint8_t> full = WriteGif(f, &at);
    const size_t data = at.images[1].data;
    size_t cut = data + 1;
    for (; cut < at.images[1].end; ++cut) {
      OracleResult r = DecodeWithGiflib(Reblocked(full, data, cut));
      if (r.images.size() == 2 && r.images[1].rowsDecoded >= rows)
        break;
    }
    f.truncateAt = cut;
    v.push_back(
        {rows < 10 ? "truncatedInPass1" : "truncatedInPass4", WriteGif(f)});
  }
  return v;
}

// The end code four pixels into the first row of ten, of the second image.
std::vector<uint8_t> EndCodeInsideTheFirstRow() {
  GifImage img = Image(10, 3, 4, 4);
  LzwCodeStream codes(2);
  codes.Clear();
  for (uint16_t p : {1, 2, 3, 1})
    codes.Data(p);
  codes.End();
  img.codes = codes.codes();
  return WriteGif(WithGlobal(4, {Image(3, 2, 4), img}));
}

// A developer may point the corpus checks at other files.
std::string CorpusDirectory() {
  const char *dir = getenv("GF_CORPUS_DIR");
  return dir != nullptr && *dir != '\0' ? dir : CorpusDir();
}

// Every corpus file.
std::vector<FileCase> CorpusCases() {
  std::vector<std::string> names = GifNamesIn(CorpusDirectory());
  std::vector<FileCase> v;
  for (const std::string &n : names)
    v.push_back({n, ReadFileBytes(PathIn(CorpusDirectory(), n))});
  return v;
}

// ---- a straight read with every place recorded
// ------------------------------------

// What the single cases below compare: the output calls without the
// bookkeeping of when they came.
struct Out {
  OutKind kind;
  int32_t value;
  std::vector<uint8_t> row;
  BitmapHeader header;
  Rgb rgb;
  bool operator==(const Out &o) const {
    return kind == o.kind && value == o.value && row == o.row &&
           memcmp(&header, &o.header, sizeof header) == 0 && rgb == o.rgb;
  }
};

std::ostream &operator<<(std::ostream &os, const Out &o) {
  os << OutKindName(o.kind);
  if (o.kind == OutKind::kBreak || o.kind == OutKind::kFatalError)
    os << "(" << o.value << ")";
  if (o.kind == OutKind::kScanLine) {
    os << "[";
    for (size_t i = 0; i < o.row.size() && i < 8; ++i)
      os << (i ? " " : "") << int(o.row[i]);
    os << (o.row.size() > 8 ? " ...]" : "]");
  }
  return os;
}

std::vector<Out> OutsOf(const std::vector<OutEvent> &events, size_t from,
                        size_t to) {
  std::vector<Out> out;
  for (size_t i = from; i < to && i < events.size(); ++i) {
    const OutEvent &e = events[i];
    out.push_back({e.kind, e.value, e.row, e.header, e.rgb});
  }
  return out;
}

std::string Show(const std::vector<Out> &v) {
  std::vector<Out> head(v.begin(), v.begin() + std::min<size_t>(v.size(), 6));
  return std::to_string(v.size()) + " calls " + ::testing::PrintToString(head);
}

struct Place {
  size_t index = 0; // in the driver's places
  SaveData save{};
  ReturnOracle::Place where; // the image and rows the host held
  bool afterImage = false;   // at a break 3: the next section follows
  // After an image's last row, where the record names the block after the
  // image data (a break 3, or a break 2 where a byte that starts no block
  // follows): a return stands behind the image again.
  bool behindImage = false;
  // At the one end break of a row-less image with nothing after it: the
  // record is the one made at its section start, so it cannot be told
  // apart from that place.
  bool sameAsSectionStart = false;
};

// A host session through the protocol driver over the bytes, opened, with
// one row per call; its outputs are held to `oracle` and counted, not kept
// (a return to every row of a tall image reads it again and again).
struct DriverSession {
  MemoryHostFile file;
  ProtocolDriver d;
  size_t outputs = 0;    // output calls in all
  size_t duringSeek = 0; // of them, during a VwStreamSeek
  DriverSession(const std::vector<uint8_t> &bytes, ReturnOracle *oracle)
      : file(bytes), d(FilterApi::Linked(), file.hostFile(), oracle) {
    d.recorder().SetKeepEvents(false);
    d.SetObserver([this](const OutEvent &e, bool) -> int16_t {
      ++outputs;
      duringSeek += e.step == HostStep::kSeek;
      return 1;
    });
    EXPECT_TRUE(d.Start());
    EXPECT_EQ(d.Open(), 0);
  }
};

HostOptions OneRowPerCall() {
  HostOptions o;
  o.breakAnswer = AnswerAlways(1);
  return o;
}

// Reads to the end with one row per call, recording a place right after
// every section start and at every break, and going on after a break 2 for
// as long as rows come; the oracle has every output, reports included.
// With checkImmediate, every place is also returned to at once, which must
// cost one seek and no output (behind an image: no output, the file left
// where the straight read left it, at the next descriptor or the end).
std::vector<Place> ReadStraight(DriverSession &s, bool checkImmediate) {
  std::vector<Place> places;
  size_t start = 0; // the current section start in `places`
  ReadStraightRecording(s.d, [&](size_t i) {
    const RecordedPlace &r = s.d.places()[i];
    Place p;
    p.index = i;
    p.save = r.save;
    p.where = r.where;
    p.afterImage = r.lastBreak == VW_BREAK_SECTION;
    if (r.lastBreak == 0) {
      start = places.size();
    } else {
      const SaveData &st = places[start].save;
      p.sameAsSectionStart = r.where.row == 0 && !p.afterImage &&
                             r.save.sectionPos == st.sectionPos &&
                             r.save.rowsDelivered == st.rowsDelivered;
      p.behindImage = p.afterImage || (r.lastBreak == VW_BREAK_END &&
                                       r.save.sectionPos != st.sectionPos);
    }
    places.push_back(p);
    if (!checkImmediate)
      return;
    const size_t calls = s.file.calls.size();
    const size_t outputs = s.outputs;
    const uint32_t position = s.file.position;
    s.d.Return(i);
    EXPECT_EQ(s.outputs, outputs) << "output during a seek";
    if (p.behindImage) {
      EXPECT_EQ(s.file.position, position) << "not where the image left it";
      return;
    }
    std::vector<HostCall> made(s.file.calls.begin() + calls,
                               s.file.calls.end());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].kind, HostCallKind::kSeek);
    EXPECT_EQ(made[0].origin, 0);
    EXPECT_EQ(uint32_t(made[0].offset), p.save.resumePos);
  });
  return places;
}

// Returns to p and reads until no more rows come (after a place at a
// break 3, with goOn, the next section first); the oracle holds all of it,
// reports included, to what followed p in the straight read. The seek
// itself hands out nothing.
void Restore(DriverSession &s, const Place &p, bool goOn) {
  const size_t before = s.duringSeek;
  ReturnAndReadOn(s.d, p.index, SIZE_MAX, goOn);
  EXPECT_EQ(s.duringSeek, before) << "output during a seek";
}

std::string Where(const Place &p) {
  return "image " + std::to_string(p.where.section) + " after " +
         std::to_string(p.where.row) + " rows" +
         (p.afterImage ? " (after the image)" : "") + ", sectionPos " +
         std::to_string(p.save.sectionPos) + " rowsDelivered " +
         std::to_string(p.save.rowsDelivered);
}

// The oracle's differences kept from the `from`-th on, a few of them.
std::string Differences(const ReturnOracle &oracle, size_t from) {
  std::string s;
  const std::vector<ReturnMismatch> &all = oracle.mismatches();
  for (size_t i = from; i < all.size() && i < from + 4; ++i)
    s += "\n  image " + std::to_string(all[i].section) +
         (all[i].atRow ? " row " + std::to_string(all[i].row) : "") + ": " +
         all[i].what;
  return s;
}

struct ReturnMode {
  bool goOn = true;  // a section after a place at a break 3
  bool twice = true; // every return made twice in a row
};

// Every place, in shuffled order: what follows is what followed it in the
// straight read.
void CheckReturns(const FileCase &fc, const ReturnMode &mode,
                  size_t maxPlaces) {
  ReturnOracle oracle;
  // A straight read; with checkImmediate, one that returns at once to
  // every place, which changes nothing of what follows.
  auto straight = [&](DriverSession &s, bool checkImmediate) {
    size_t kept = oracle.mismatches().size();
    std::vector<Place> places = ReadStraight(s, checkImmediate);
    EXPECT_EQ(oracle.mismatches().size(), kept)
        << "straight read" << (checkImmediate ? " with returns at once" : "")
        << ":" << Differences(oracle, kept);
    return places;
  };
  {
    DriverSession s(fc.bytes, &oracle);
    ASSERT_FALSE(straight(s, false).empty());
  }
  oracle.Seal();
  {
    DriverSession s(fc.bytes, &oracle);
    straight(s, true);
  }

  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    DriverSession s(fc.bytes, &oracle);
    std::vector<Place> order;
    for (const Place &p : straight(s, false))
      if (!p.sameAsSectionStart)
        order.push_back(p);
    std::mt19937 rng(seed);
    std::shuffle(order.begin(), order.end(), rng);
    if (order.size() > maxPlaces)
      order.resize(maxPlaces);
    size_t failures = 0;
    for (const Place &p : order) {
      const int times = mode.twice ? 2 : 1;
      for (int time = 0; time < times && failures < 4; ++time) {
        const size_t count = oracle.mismatchCount();
        const size_t kept = oracle.mismatches().size();
        Restore(s, p, mode.goOn);
        if (oracle.mismatchCount() == count)
          continue;
        ++failures;
        ADD_FAILURE() << "return " << time + 1 << " to " << Where(p) << ":"
                      << Differences(oracle, kept);
      }
    }
  }
}

class ReturnTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(ReturnTest, EveryPlaceGivesWhatFollowedIt) {
  CheckReturns(GetParam(), ReturnMode{}, 400);
}

// A host that returns to a place at a break 3 and then, instead of going
// on with the next section, returns elsewhere (or there again).
TEST_P(ReturnTest, EveryPlaceGivesWhatFollowedItWithoutGoingOn) {
  ReturnMode mode;
  mode.goOn = false;
  CheckReturns(GetParam(), mode, 400);
}

std::string CaseName(const ::testing::TestParamInfo<FileCase> &i) {
  return i.param.name;
}

std::vector<FileCase> AllDamagedFiles() {
  std::vector<FileCase> v = DamagedFiles();
  for (FileCase &c : InterlacedDamagedFiles())
    v.push_back(c);
  // Images cut short with another image after them: the zero rows, the
  // one report and the way to the next image are the same on a return.
  for (const CutImageCase &c : CutImageCases())
    v.push_back({c.name, WriteGif(CutFirstImage(c))});
  v.push_back({"endCodeInsideTheFirstRow", EndCodeInsideTheFirstRow()});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReturnTest,
                         ::testing::ValuesIn(FixtureFiles()), CaseName);
INSTANTIATE_TEST_SUITE_P(Damaged, ReturnTest,
                         ::testing::ValuesIn(AllDamagedFiles()), CaseName);

// Every row of every image of every corpus file.
TEST(Corpus, EveryPlaceGivesWhatFollowedIt) {
  std::vector<FileCase> files = CorpusCases();
  if (files.empty())
    GTEST_SKIP() << "no GIFs in " << CorpusDirectory();
  for (const FileCase &fc : files) {
    SCOPED_TRACE(fc.name);
    CheckReturns(fc, ReturnMode{}, SIZE_MAX);
  }
}

// The GIF part of every fuzz regression file (its control bytes cut off
// as the fuzz target cuts them), read by a plain host: every place of
// every image (of the tall ones, 400 in shuffled order), returned to, gives
// what followed it.
TEST(FuzzRegressions, EveryPlaceGivesWhatFollowedIt) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(GF_REGRESSION_DIR))
    if (e.is_regular_file())
      names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_FALSE(names.empty());
  for (const std::string &n : names) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> bytes = ReadFileBytes(PathIn(GF_REGRESSION_DIR, n));
    if (bytes.empty())
      continue;
    const size_t control =
        std::min<size_t>(bytes.back() & 63, bytes.size() - 1);
    bytes.resize(bytes.size() - 1 - control);
    CheckReturns({n, bytes}, ReturnMode{}, 400);
  }
}

} // namespace
} // namespace gftest

namespace gftest {
namespace {

// ---- single places
// ----------------------------------------------------------------

// A host over bytes, opened, stopping after every row, with what the
// single cases look at.
struct Session : OpenHost {
  explicit Session(const std::vector<uint8_t> &bytes)
      : OpenHost(bytes, OneRowPerCall()) {}
  // The BitmapHeader as the host sees it: at the address the latest
  // OutBitmapHeader handed over, which stays valid in the instance.
  const BitmapHeader &Header() {
    const std::vector<OutEvent> &e = rec().events();
    for (size_t i = e.size(); i-- > 0;)
      if (e[i].kind == OutKind::kBitmapHeader && e[i].address != nullptr)
        return *static_cast<const BitmapHeader *>(e[i].address);
    ADD_FAILURE() << "no BitmapHeader yet";
    static const BitmapHeader none{};
    return none;
  }
  // Rows the filter has produced in the section, handed out or not.
  int16_t CurrentRow() {
    GfTestView v;
    GfTestViewOf(inst(), &v);
    return v.currentRow;
  }
  size_t events() { return rec().events().size(); }
  std::vector<Out> Since(size_t from) {
    return OutsOf(rec().events(), from, rec().events().size());
  }
  // A returning host sizes rows by the header of the image it returns to;
  // the recorder is told it, as the filter does not send it again.
  void HostKnows(const BitmapHeader &header) {
    OutEvent e;
    e.kind = OutKind::kBitmapHeader;
    e.header = header;
    rec().Record(e, nullptr);
  }
};

// Rows of image `image` of a straight one-row-per-call read, packed as sent.
std::vector<std::vector<uint8_t>>
StraightRows(const std::vector<uint8_t> &bytes, size_t image) {
  HostRun run = RunHost(bytes, OneRowPerCall());
  return image < run.sections.size() ? run.sections[image].rows
                                     : std::vector<std::vector<uint8_t>>{};
}

TEST(SaveData, FreshInstanceHoldsTwelveZeroBytes) {
  FilterInstance *inst = VwAllocProc();
  ASSERT_NE(inst, nullptr);
  uint8_t got[16];
  memset(got, 0xEE, sizeof got);
  VwGetData(got, inst);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 12), std::vector<uint8_t>(12, 0));
  EXPECT_EQ(std::vector<uint8_t>(got + 12, got + 16),
            std::vector<uint8_t>(4, 0xEE)); // exactly 12 bytes are written
  VwFreeProc(inst);
}

// sectionPos names the image descriptor from the section start on, and
// the block after the image data once a break 3 says another image follows;
// rowsDelivered counts the rows handed out.
TEST(SaveData, FollowsTheSectionAndItsRows) {
  GifLayout at;
  std::vector<uint8_t> bytes =
      WriteGif(WithGlobal(16, {Image(8, 4, 16, 1), Comment("c"),
                               Image(5, 6, 16, 2, true), Image(7, 3, 16, 3)}),
               &at);
  Session s(bytes);
  for (size_t i = 0; i < at.images.size(); ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    s.Section();
    const uint32_t descriptor = uint32_t(at.images[i].descriptor + 1);
    SaveData d = s.Record();
    EXPECT_EQ(d.sectionPos, descriptor);
    EXPECT_EQ(d.rowsDelivered, 0);
    EXPECT_EQ(d.resumePos, s.file().position);
    for (int row = 1;; ++row) {
      const ReadEnd end = s.Read();
      d = s.Record();
      EXPECT_EQ(d.rowsDelivered, row);
      EXPECT_EQ(d.resumePos, s.file().position);
      if (end != ReadEnd::kRow) {
        EXPECT_EQ(d.sectionPos, end == ReadEnd::kNextSection
                                    ? uint32_t(at.images[i].end)
                                    : descriptor);
        break;
      }
      EXPECT_EQ(d.sectionPos, descriptor);
    }
  }
}

// The two bytes after rowsDelivered are the host's: they come back as set,
// across returns, rows and sections.
TEST(SaveData, ReservedBytesComeBackAsSet) {
  std::vector<uint8_t> bytes =
      WriteGif(WithGlobal(16, {Image(8, 6, 16, 1), Image(5, 6, 16, 2, true)}));
  Session s(bytes);
  s.Section();
  s.ReadRows(2);
  SaveData d = s.Record();
  d.reserved[0] = 0xA5;
  d.reserved[1] = 0x5A;
  s.ReadRows(2);
  s.Return(d); // a rebuild
  EXPECT_EQ(s.GetData().reserved[0], 0xA5);
  s.ReadToEnd();
  s.Section();
  s.ReadRows(3);
  SaveData now = s.GetData();
  EXPECT_EQ(now.reserved[0], 0xA5);
  EXPECT_EQ(now.reserved[1], 0x5A);
  s.Return(now); // the quick return
  s.Tell();
  EXPECT_EQ(s.GetData().reserved[0], 0xA5);
  EXPECT_EQ(s.GetData().reserved[1], 0x5A);
}

// VwStreamTell records the position of the file of the latest stream call,
// whatever StreamLocal it is given; a tell that fails records all ones.
TEST(StreamTell, RecordsThePositionOfTheLatestStreamCallsFile) {
  std::vector<uint8_t> bytes =
      WriteGif(WithGlobal(16, {Image(300, 20, 16, 1)}));
  Session s(bytes);
  s.Section();
  s.ReadRows(3);
  FilterInstance *inst = s.inst();
  MemoryHostFile other(bytes);
  other.position = 5;
  StreamLocal *second = nullptr;
  VwLocalUp(other.hostFile(), &second, inst);
  ASSERT_NE(second, nullptr);
  s.rec().Install(inst); // VwLocalUp resets the slots

  // By hand: the driver has one StreamLocal, and this host hands the
  // filter a second one. The latest stream call used the host's own.
  VwStreamTell(second, inst);
  EXPECT_EQ(s.GetData().resumePos, s.file().position);
  EXPECT_TRUE(other.calls.empty());

  // Now the latest uses the second one.
  SaveData d = s.GetData();
  VwSetData(&d, inst);
  VwStreamSeek(second, inst);
  other.position = 7;
  s.Tell();
  EXPECT_EQ(s.GetData().resumePos, 7u);

  other.options.tellFails = true;
  s.Tell();
  EXPECT_EQ(s.GetData().resumePos, 0xFFFFFFFFu);

  HostFile *back = nullptr;
  VwLocalDown(second, &back);
  EXPECT_EQ(back, other.hostFile());
}

TEST(StreamTell, AFailedTellRecordsAllOnes) {
  Session s(WriteGif(WithGlobal(4, {Image(8, 6, 4, 1)})));
  s.Section();
  s.ReadRows(2);
  s.file().options.tellFails = true;
  s.Tell();
  EXPECT_EQ(s.GetData().resumePos, 0xFFFFFFFFu);
  EXPECT_EQ(s.GetData().rowsDelivered, 2);
}

// Back five rows: the rebuilt image re-produces rows 0 to 4 without a
// call, and row 5 is the first the host receives.
TEST(Return, FiveRowsBackAfterTen) {
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "plain");
    std::vector<uint8_t> bytes = WriteGif(
        WithGlobal(16, {Image(12, 20, 16, 4, interlaced), Image(3, 3, 16)}));
    std::vector<std::vector<uint8_t>> rows = StraightRows(bytes, 0);
    ASSERT_EQ(rows.size(), 20u);
    Session s(bytes);
    s.Section();
    s.ReadRows(5);
    SaveData five = s.Record();
    s.ReadRows(5);
    ASSERT_EQ(s.CurrentRow(), 10);
    size_t from = s.events();
    s.Return(five);
    EXPECT_EQ(s.events(), from) << "output during the return";
    EXPECT_EQ(s.CurrentRow(), 0); // rebuilt, nothing re-produced yet
    EXPECT_EQ(s.Read(), ReadEnd::kRow);
    EXPECT_EQ(s.CurrentRow(), 6);
    std::vector<Out> got = s.Since(from);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].kind, OutKind::kScanLine);
    EXPECT_EQ(got[0].row, rows[5]);
    s.ReadToEnd();
    std::vector<std::vector<uint8_t>> after;
    for (const Out &o : s.Since(from))
      if (o.kind == OutKind::kScanLine)
        after.push_back(o.row);
    EXPECT_EQ(after,
              std::vector<std::vector<uint8_t>>(rows.begin() + 5, rows.end()));
  }
}

// A place in the first image, returned to while the second is current: the
// first image is rebuilt, its header is the instance's again, and nothing
// of its section start is sent again.
TEST(Return, ToTheFirstImageWhileTheSecondIsCurrent) {
  GifFile gif;
  gif.globalPalette = GrayPalette(4);
  gif.blocks = {LocalImage(12, 8, 16, 1), Comment("c"),
                LocalImage(30, 5, 256, 2, true)};
  std::vector<uint8_t> bytes = WriteGif(gif);
  std::vector<std::vector<uint8_t>> rows = StraightRows(bytes, 0);
  Session s(bytes);
  s.Section();
  const BitmapHeader first = s.Header();
  s.ReadRows(2);
  SaveData two = s.Record();
  s.ReadToEnd();
  s.Section();
  s.ReadRows(2);
  ASSERT_NE(s.Header().width, first.width);

  s.HostKnows(first);
  size_t from = s.events();
  size_t calls = s.file().calls.size();
  s.Return(two);
  EXPECT_EQ(s.events(), from) << "output during the return";
  EXPECT_EQ(memcmp(&s.Header(), &first, sizeof first), 0);
  EXPECT_GT(s.file().calls.size(), calls + 1); // more than the quick seek
  s.ReadToEnd();
  std::vector<Out> got = s.Since(from);
  std::vector<Out> want;
  for (size_t y = 2; y < rows.size(); ++y) {
    want.push_back({OutKind::kScanLine, 0, rows[y], {}, {}});
    want.push_back({OutKind::kBreak,
                    y + 1 < rows.size() ? VW_BREAK_ROW : VW_BREAK_SECTION,
                    {},
                    {},
                    {}});
  }
  EXPECT_TRUE(got == want) << Show(got) << " / " << Show(want);
}

// A return right after recording costs one seek to resumePos and no
// output, at the section start, between rows and after a break 2: a host
// may rely on it ("File calls a host may rely on", giffilter.h).
TEST(Return, RightAfterRecordingOnlySeeks) {
  std::vector<uint8_t> bytes = WriteGif(
      WithGlobal(256, {Image(300, 30, 256, 1), Image(200, 20, 256, 2, true)}));
  Session s(bytes);
  int checked = 0;
  for (int image = 0; image < 2; ++image) {
    s.Section();
    for (ReadEnd end = ReadEnd::kRow;;) {
      SaveData d = s.Record();
      if (end == ReadEnd::kNextSection)
        break; // a place behind the image: see PlaceBehindAnImage
      size_t from = s.events(), calls = s.file().calls.size();
      uint32_t position = s.file().position;
      s.Return(d);
      ASSERT_EQ(s.file().calls.size(), calls + 1);
      const HostCall &c = s.file().calls.back();
      EXPECT_EQ(c.kind, HostCallKind::kSeek);
      EXPECT_EQ(c.origin, 0);
      EXPECT_EQ(uint32_t(c.offset), d.resumePos);
      EXPECT_EQ(s.file().position, position);
      EXPECT_EQ(s.events(), from);
      ++checked;
      if (end == ReadEnd::kEnd)
        break;
      end = s.Read();
    }
  }
  EXPECT_EQ(checked, 1 + 29 + 1 + 20);
  // The rows are those of a read without returns.
  HostRun plain = RunHost(bytes, OneRowPerCall());
  std::vector<RecordedSection> secs = s.rec().Sections();
  ASSERT_EQ(secs.size(), plain.sections.size());
  for (size_t i = 0; i < secs.size(); ++i)
    EXPECT_EQ(secs[i].rows, plain.sections[i].rows);
}

// A place recorded at a break 3, before the next section start, names the
// block after the image data; returning to it leaves the file at the next
// image descriptor, so the next section is the next image, from wherever
// the host returns.
TEST(Return, PlaceBehindAnImage) {
  struct Case {
    std::string name;
    GifFile gif;
  };
  const std::vector<Case> cases = {
      {"imageThenImage", WithGlobal(16, {Image(8, 4, 16, 1), Image(5, 6, 16, 2),
                                         Image(3, 3, 16, 3)})},
      {"extensionsBetween",
       WithGlobal(16, {Image(8, 4, 16, 1), GraphicControl(1), Comment("x", {1}),
                       Image(5, 6, 16, 2, true), LoopExtension(),
                       Image(3, 3, 16, 3)})},
      {"endCodeAlone",
       WithGlobal(16, {EndCodeAlone(Image(8, 4, 16, 1), 4), Image(5, 6, 16, 2),
                       Image(3, 3, 16, 3)})},
      {"rowLessImage", WithGlobal(16, {Image(0, 4, 16, 1), Image(5, 6, 16, 2),
                                       Image(3, 3, 16, 3)})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GifLayout at;
    std::vector<uint8_t> bytes = WriteGif(c.gif, &at);
    HostRun plain = RunHost(bytes, OneRowPerCall());
    ASSERT_EQ(plain.sections.size(), 3u);
    Session s(bytes);
    s.Section();
    s.ReadToEnd();
    ASSERT_EQ(s.rec().lastBreakKind(), VW_BREAK_SECTION);
    SaveData behind = s.Record();
    EXPECT_EQ(behind.sectionPos, uint32_t(at.images[0].end));
    if (!plain.sections[0].rows.empty()) {
      EXPECT_EQ(behind.rowsDelivered, int16_t(plain.sections[0].rows.size()));
    }
    // Go on into the second and third images, then return.
    s.Section();
    s.ReadRows(2);
    for (int where = 0; where < 2; ++where) {
      size_t from = s.events();
      s.Return(behind);
      EXPECT_EQ(s.events(), from);
      EXPECT_EQ(s.file().position, uint32_t(at.images[1].descriptor + 1));
      s.Section();
      s.ReadToEnd();
      std::vector<RecordedSection> secs = s.rec().Sections();
      const RecordedSection &again = secs.back();
      EXPECT_EQ(
          memcmp(&again.header, &plain.sections[1].header, sizeof again.header),
          0);
      EXPECT_EQ(again.palette, plain.sections[1].palette);
      EXPECT_EQ(again.rows, plain.sections[1].rows);
      EXPECT_EQ(again.breakKinds, plain.sections[1].breakKinds);
      s.Section(); // the third image, for the next return
      s.ReadRows(1);
    }
  }
}

// Counts a record cannot hold for its image are taken as the nearest it
// can: below 0 as 0, above the height as the height (every row handed
// out), with or without VwStreamSeek.
TEST(Return, CountsOutsideTheImage) {
  struct Case {
    const char *name;
    int16_t rows;
    bool seek;
    bool fromStart; // else nothing more comes
  };
  const int16_t h = 9;
  const Case cases[] = {{"minusOne", -1, true, true},
                        {"mostNegative", -32768, true, true},
                        {"heightPlusOne", h + 1, true, false},
                        {"mostPositive", 32767, true, false},
                        {"minusThreeWithoutSeek", -3, false, true},
                        {"heightPlusFiveWithoutSeek", h + 5, false, false}};
  for (bool interlaced : {false, true}) {
    std::vector<uint8_t> bytes = WriteGif(
        WithGlobal(16, {Image(7, h, 16, 5, interlaced), Image(3, 2, 16)}));
    std::vector<std::vector<uint8_t>> rows = StraightRows(bytes, 0);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (interlaced ? " interlaced" : ""));
      Session s(bytes);
      s.Section();
      s.ReadRows(2);
      SaveData d = s.Record();
      s.ReadRows(4); // the host stands at row 6
      d.rowsDelivered = c.rows;
      size_t from = s.events();
      if (c.seek) {
        s.Return(d);
        EXPECT_EQ(s.events(), from);
        EXPECT_EQ(s.GetData().rowsDelivered, c.fromStart ? 0 : h);
      } else {
        s.SetData(d);
      }
      const ReadEnd end = s.Read();
      std::vector<Out> got = s.Since(from);
      if (c.fromStart) {
        EXPECT_EQ(end, ReadEnd::kRow);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].row, rows[0]);
        EXPECT_EQ(s.GetData().rowsDelivered, 1);
      } else {
        EXPECT_TRUE(got.empty()) << Show(got);
        EXPECT_EQ(s.GetData().rowsDelivered, h);
      }
    }
  }
}

// A host that restores a record without VwStreamSeek: VwStreamRead entered
// with fewer rows delivered than produced returns to the record's place
// first, and hands out the row after the recorded ones.
TEST(Return, SetDataWithoutSeek) {
  struct Case {
    const char *name;
    int recordImage, recordRows; // the record
    int standImage, standRows;   // where the host stands
  };
  const Case cases[] = {{"backInTheSameImage", 0, 3, 0, 8},
                        {"backToTheSectionStart", 0, 0, 0, 5},
                        {"backToTheFirstImageFromTheSecond", 0, 3, 1, 6},
                        {"backInTheSecondImage", 1, 1, 1, 7},
                        {"fromTheThirdToTheSecond", 1, 2, 2, 4}};
  std::vector<uint8_t> bytes =
      WriteGif(WithGlobal(16, {Image(9, 10, 16, 1), Image(6, 12, 16, 2, true),
                               Image(5, 8, 16, 3)}));
  HostRun plain = RunHost(bytes, OneRowPerCall());
  ASSERT_EQ(plain.sections.size(), 3u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Session s(bytes);
    SaveData record{};
    for (int image = 0; image <= c.standImage; ++image) {
      s.Section();
      if (image == c.recordImage) {
        s.ReadRows(c.recordRows);
        record = s.Record();
        s.ReadRows((image == c.standImage ? c.standRows : 100) - c.recordRows);
      } else {
        s.ReadRows(image == c.standImage ? c.standRows : 100);
      }
    }
    s.HostKnows(plain.sections[c.recordImage].header);
    size_t from = s.events();
    s.SetData(record);
    s.ReadToEnd();
    std::vector<Out> got = s.Since(from);
    const RecordedSection &want = plain.sections[c.recordImage];
    std::vector<Out> expected;
    for (size_t y = c.recordRows; y < want.rows.size(); ++y) {
      expected.push_back({OutKind::kScanLine, 0, want.rows[y], {}, {}});
      expected.push_back({OutKind::kBreak, want.breakKinds[y], {}, {}, {}});
    }
    EXPECT_TRUE(got == expected) << Show(got) << " / " << Show(expected);
  }
}

// Records made of anything: every call returns, hands out at most one row
// and one break for a host that stops at every break, and the instance
// still returns to a real place afterwards.
TEST(Return, HostileRecordsEndAndLeaveTheInstanceUsable) {
  GifLayout at;
  std::vector<uint8_t> bytes =
      WriteGif(WithGlobal(16, {Image(40, 12, 16, 1), Comment("c"),
                               Image(20, 30, 16, 2, true), Image(9, 9, 16, 3)}),
               &at);
  std::vector<std::vector<uint8_t>> rows = StraightRows(bytes, 1);
  Session s(bytes);
  s.Section();
  s.ReadToEnd();
  s.Section();
  s.ReadRows(4);
  SaveData real = s.Record();
  s.ReadRows(3);

  std::mt19937 rng(7);
  std::vector<uint32_t> positions;
  for (const GifLayout::Image &img : at.images)
    for (size_t p : {img.descriptor, img.descriptor + 1, img.descriptor + 2,
                     img.data, img.end - 1, img.end, img.end + 1})
      positions.push_back(uint32_t(p));
  for (int i = 0; i < 400; ++i) {
    SaveData d;
    uint8_t raw[12];
    for (uint8_t &b : raw)
      b = static_cast<uint8_t>(rng());
    memcpy(&d, raw, sizeof d);
    switch (i % 4) {
    case 0:
      break; // all random
    case 1:
      d.sectionPos = positions[rng() % positions.size()];
      break;
    case 2:
      d.sectionPos = positions[rng() % positions.size()];
      d.resumePos = uint32_t(rng() % (bytes.size() + 8));
      d.rowsDelivered = static_cast<int16_t>(int(rng() % 80) - 20);
      break;
    case 3:
      d.sectionPos = uint32_t(rng() % (bytes.size() + 8));
      break;
    }
    SCOPED_TRACE("record " + std::to_string(i) + ": sectionPos " +
                 std::to_string(d.sectionPos) + " rows " +
                 std::to_string(d.rowsDelivered));
    if (i % 8 < 4) {
      s.Return(d);
    } else {
      s.SetData(d); // without the seek
    }
    for (int call = 0; call < 4; ++call) {
      size_t from = s.events();
      s.Read();
      size_t lines = 0, breaks = 0;
      for (const Out &o : s.Since(from)) {
        lines += o.kind == OutKind::kScanLine;
        breaks += o.kind == OutKind::kBreak;
      }
      ASSERT_LE(lines, 1u);
      ASSERT_LE(breaks, 1u);
    }
  }
  s.HostKnows(RunHost(bytes).sections.at(1).header);
  size_t from = s.events();
  s.Return(real);
  s.ReadToEnd();
  std::vector<std::vector<uint8_t>> after;
  for (const Out &o : s.Since(from))
    if (o.kind == OutKind::kScanLine)
      after.push_back(o.row);
  EXPECT_EQ(after,
            std::vector<std::vector<uint8_t>>(rows.begin() + 4, rows.end()));
}

// A record that counts every row of an image (or more, as a hostile host
// may give), returned to with the seek, which rebuilds the image, or
// restored without it while the instance holds that image, and then a
// section: the image is finished first, and the section is the image after
// it, at its descriptor, although the decoder's read-ahead (an interlaced
// image's, at the rebuild) has left the file past every later image. The
// sections after it go on from there, each further into the file, as in the
// straight read.
TEST(Return, ASectionAfterEveryRowOfAnImageIsTheNextImage) {
  struct Case {
    const char *name;
    int16_t rows;
    bool seek;
  };
  const int16_t h = 5;
  const Case cases[] = {{"everyRow", h, true},
                        {"moreRowsThanTheImageHas", 315, true},
                        {"everyRowWithoutSeek", h, false},
                        {"mostRowsWithoutSeek", 32767, false}};
  GifLayout at;
  const std::vector<uint8_t> bytes =
      WriteGif(WithGlobal(16, {Image(7, 4, 16, 1), Image(6, h, 16, 2, true),
                               Comment("c"), Image(5, 3, 16, 3, true),
                               Image(4, 2, 16, 4)}),
               &at);
  HostRun plain = RunHost(bytes, OneRowPerCall());
  ASSERT_EQ(plain.sections.size(), 4u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Session s(bytes);
    s.Section();
    s.ReadToEnd();
    s.Section(); // the image whose rows the record counts
    SaveData d = s.Record();
    d.rowsDelivered = c.rows;
    s.ReadRows(1);
    if (c.seek) {
      s.ReadToEnd();
      s.Section();
      s.ReadRows(1); // the host stands in the image after it
      s.Return(d);
    } else {
      s.SetData(d);
    }
    ASSERT_GT(s.file().position, at.images[3].descriptor);
    const size_t before = s.rec().Sections().size();
    for (size_t image = 2; image < 4; ++image) {
      s.Section();
      EXPECT_EQ(s.GetData().sectionPos, at.images[image].descriptor + 1)
          << "section of image " << image;
      s.ReadToEnd();
    }
    const std::vector<RecordedSection> got = s.rec().Sections();
    ASSERT_EQ(got.size(), before + 2);
    for (size_t i = 0; i < 2; ++i) {
      const RecordedSection &want = plain.sections[2 + i];
      EXPECT_EQ(got[before + i].header.height, want.header.height);
      EXPECT_EQ(got[before + i].rows, want.rows);
      EXPECT_EQ(got[before + i].breakKinds, want.breakKinds);
    }
  }
}

} // namespace
} // namespace gftest

namespace gftest {
namespace {

// ---- returns in the orders that once went wrong
// ------------------------------------
//
// Each case is the smallest file and call order that shows one way a
// return can go wrong.

// After a return to a place behind an image, a return to the section
// start of the image the instance was built for: that image's rows, all
// of them, not the quick path into an image marked as having none.
TEST(Return, ToTheCurrentImageAfterAPlaceBehindAnImage) {
  std::vector<uint8_t> bytes =
      WriteGif(WithGlobal(4, {Image(6, 4, 4, 1), Image(5, 3, 4, 2)}));
  std::vector<std::vector<uint8_t>> rows = StraightRows(bytes, 0);
  Session s(bytes);
  s.Section();
  SaveData start = s.Record();
  s.ReadToEnd();
  SaveData behind = s.Record(); // at the break 3
  s.Return(behind);
  size_t from = s.events();
  s.Return(start);
  s.ReadToEnd();
  std::vector<std::vector<uint8_t>> got;
  for (const Out &o : s.Since(from))
    if (o.kind == OutKind::kScanLine)
      got.push_back(o.row);
  EXPECT_EQ(got, rows);
}

// Returning twice in a row to a place behind an image: the second return
// must leave the file at the next descriptor and hand out nothing, as the
// first did, not rebuild an "image" at the block after the data. When the
// host's tell failed the record holds no file position, so the second
// return cannot take the quick way and rebuilds the place from the record.
TEST(Return, ReturnTwiceToAPlaceBehindAnImage) {
  for (bool tellFails : {false, true}) {
    SCOPED_TRACE(tellFails ? "tell fails" : "tell works");
    GifLayout at;
    std::vector<uint8_t> bytes =
        WriteGif(WithGlobal(4, {Image(6, 4, 4, 1), Image(5, 3, 4, 2)}), &at);
    Session s(bytes);
    s.Section();
    s.ReadToEnd();
    s.file().options.tellFails = tellFails; // only the host's own tell
    SaveData behind = s.Record();           // at the break 3
    s.file().options.tellFails = false;
    for (int time = 0; time < 2; ++time) {
      SCOPED_TRACE("return " + std::to_string(time + 1));
      size_t from = s.events();
      s.Return(behind);
      EXPECT_EQ(s.file().position, uint32_t(at.images[1].descriptor + 1));
      EXPECT_EQ(s.Read(), ReadEnd::kIdle);
      EXPECT_EQ(s.events(), from) << Show(s.Since(from));
    }
  }
}

// A row-less image: returning to its section start after its one end
// break gives that break again, once.
TEST(Return, RowLessImageGivesItsBreakAgainAfterAReturn) {
  for (bool last : {false, true}) {
    SCOPED_TRACE(last ? "last image" : "another image follows");
    std::vector<GifBlock> blocks = {Image(0, 4, 4, 1)};
    if (!last)
      blocks.push_back(Image(5, 3, 4, 2));
    Session s(WriteGif(WithGlobal(4, blocks)));
    s.Section();
    SaveData start = s.Record();
    const ReadEnd end = s.Read();
    ASSERT_EQ(end, last ? ReadEnd::kEnd : ReadEnd::kNextSection);
    for (int time = 0; time < 2; ++time) {
      size_t from = s.events();
      s.Return(start);
      EXPECT_EQ(s.Read(), end);
      EXPECT_EQ(s.Read(), ReadEnd::kIdle);
      EXPECT_EQ(s.events(), from + 1);
    }
  }
}

// A row that runs out, or that an end code ends early, is the same after
// a return as it was straight: its unwritten pixels do not show what the
// LineBuffer held (after a section start the palette just read, after a
// rebuild the image descriptor).
TEST(Return, RowThatRunsOutReadsTheSameAfterAReturn) {
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
  };
  GifLayout at;
  GifFile cut = WithGlobal(16, {Image(9, 6, 16, 1), Image(8, 5, 16, 2)});
  WriteGif(cut, &at);
  cut.truncateAt = at.images[1].data + 1;
  const Case cases[] = {
      {"noDataAtAll", WriteGif(cut)},
      {"endCodeInsideTheFirstRow", EndCodeInsideTheFirstRow()}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Session s(c.bytes);
    s.Section();
    s.ReadToEnd();
    s.Section();
    const BitmapHeader header = s.Header();
    SaveData start = s.Record();
    size_t from = s.events();
    s.Read();
    std::vector<Out> first = s.Since(from);
    s.Read();
    s.HostKnows(header);
    from = s.events();
    s.Return(start);
    s.Read();
    std::vector<Out> again = s.Since(from);
    EXPECT_TRUE(again == first) << Show(again) << " / " << Show(first);
  }
}

// In an interlaced image whose data runs out, a stored row after a row
// that ran out has the same break after a return (which re-produces the
// failed row silently) as in the straight read, where it came in a call
// of its own. A row the data ran out for is a zero row with the usual
// break, not the end.
TEST(Return, StoredRowKeepsItsBreakAfterAReturn) {
  std::vector<FileCase> files = InterlacedDamagedFiles();
  ASSERT_EQ(files[0].name, "truncatedInPass1");
  Session s(files[0].bytes);
  s.Section();
  s.ReadToEnd();
  s.Section();
  const BitmapHeader header = s.Header();
  s.Read();                           // row 0, stored
  ASSERT_EQ(s.Read(), ReadEnd::kRow); // row 1 runs out
  SaveData two = s.Record();
  const ReadEnd straight = s.Read(); // row 2, stored
  s.HostKnows(header);
  s.Return(two);
  EXPECT_EQ(s.Read(), straight);
}

} // namespace
} // namespace gftest

namespace gftest {
namespace {

// ---- the table of returns, row by row
// ------------------------------------------
//
// Each case brings the instance to one stand against a record and makes
// the return, with the seek or without it; the HostFile calls the return
// makes show which action it took, and what comes after it is what came
// after the recorded place in the straight read.

const char *StandingName(int standing) {
  switch (standing) {
  case GF_TEST_AT_PLACE:
    return "at the place";
  case GF_TEST_AT_PLACE_MOVED:
    return "at the place, file moved";
  case GF_TEST_ROWS_TO_REPLAY:
    return "rows to re-make";
  case GF_TEST_AFTER_LAST_ROW:
    return "after the last row";
  case GF_TEST_ELSEWHERE:
    return "elsewhere";
  }
  return "?";
}

const char *ActionName(int action) {
  switch (action) {
  case GF_TEST_SEEK_ONLY:
    return "seek only";
  case GF_TEST_GO_ON:
    return "go on";
  case GF_TEST_REBUILD_IMAGE:
    return "rebuild the image";
  case GF_TEST_REBUILD_EMPTY:
    return "rebuild the empty section";
  case GF_TEST_STAND_BEHIND:
    return "stand behind it";
  }
  return "?";
}

// One cell of the two tables of returns (src/gif/README.md): the stand
// and the seek pick the step, and for a rebuild the record's kind picks
// which one; the action names both.
struct TableCase {
  const char *name; // how the case reaches its cell
  int file;         // 0: two images and the trailer; 1: the same, then a
                    // stray byte where the trailer should be
  // Brings the session to the stand and gives the record to return to.
  std::function<SaveData(Session &)> reach;
  bool withSeek;
  int standing; // GF_TEST_AT_PLACE...
  int action;   // GF_TEST_SEEK_ONLY...
  int image;    // the section whose rows follow the return; -1: none; -2:
                // the empty section's one break 2
  int fromRow;  // the first of them
};

TEST(ReturnTable, EveryCellIsReachedAndTakesItsAction) {
  const std::vector<uint8_t> files[] = {
      WriteGif(WithGlobal(
          16, {Image(8, 6, 16, 1), Comment("c"), Image(5, 4, 16, 2, true)})),
      [] {
        GifFile f = WithGlobal(16, {Image(8, 6, 16, 1), Comment("c"),
                                    Image(5, 4, 16, 2, true), GifRaw{{0x11}}});
        f.trailer = false;
        return WriteGif(f);
      }()};
  // Records the reaches share.
  auto atRow3 = [](Session &s) {
    s.Section();
    s.ReadRows(3);
    return s.Record();
  };
  auto atBreak3 = [](Session &s) {
    s.Section();
    s.ReadToEnd();
    return s.Record();
  };
  // The same records made with a tell that fails: no file position.
  auto tellFails = [](Session &s, auto reach) {
    SaveData d = reach(s);
    s.file().options.tellFails = true;
    d = s.Record();
    s.file().options.tellFails = false;
    return d;
  };
  auto rebuiltNotRemade = [&](Session &s) {
    SaveData d = atRow3(s);
    s.ReadRows(2);
    s.Return(d); // rebuilt: three rows to re-make
    return d;
  };
  auto inEmptySection = [](Session &s) {
    s.Section();
    s.ReadToEnd();
    s.Section();
    s.ReadToEnd(); // the break 2 of the last image
    s.Section();   // the empty section
    return s.Record();
  };

  const TableCase cases[] = {
      // The first table, cell by cell.
      {"a record in an image, returned to at once", 0, atRow3, true,
       GF_TEST_AT_PLACE, GF_TEST_SEEK_ONLY, 0, 3},
      {"the same without the seek", 0, atRow3, false, GF_TEST_AT_PLACE,
       GF_TEST_GO_ON, 0, 3},
      {"a record the host's tell could not place", 0,
       [&](Session &s) { return tellFails(s, atRow3); }, true,
       GF_TEST_AT_PLACE_MOVED, GF_TEST_REBUILD_IMAGE, 0, 3},
      {"the same without the seek", 0,
       [&](Session &s) { return tellFails(s, atRow3); }, false,
       GF_TEST_AT_PLACE_MOVED, GF_TEST_GO_ON, 0, 3},
      {"a record in an image rebuilt but not re-made yet", 0, rebuiltNotRemade,
       true, GF_TEST_ROWS_TO_REPLAY, GF_TEST_REBUILD_IMAGE, 0, 3},
      {"the same without the seek", 0, rebuiltNotRemade, false,
       GF_TEST_ROWS_TO_REPLAY, GF_TEST_GO_ON, 0, 3},
      {"a record after an image's last row, in the straight read", 0, atBreak3,
       true, GF_TEST_AFTER_LAST_ROW, GF_TEST_STAND_BEHIND, -1, 0},
      {"the same without the seek", 0, atBreak3, false, GF_TEST_AFTER_LAST_ROW,
       GF_TEST_GO_ON, -1, 0},
      {"a record further back in the image", 0,
       [&](Session &s) {
         SaveData d = atRow3(s);
         s.ReadRows(2);
         return d;
       },
       true, GF_TEST_ELSEWHERE, GF_TEST_REBUILD_IMAGE, 0, 3},
      {"a record of another image, without the seek", 0,
       [&](Session &s) {
         SaveData d = atRow3(s);
         s.ReadToEnd();
         s.Section();
         s.ReadRows(2);
         return d;
       },
       false, GF_TEST_ELSEWHERE, GF_TEST_REBUILD_IMAGE, 0, 3},
      // The second table: each kind's rebuild, from other stands.
      {"a record in an image, from behind another image", 0,
       [&](Session &s) {
         SaveData d = atRow3(s);
         s.ReadToEnd();
         s.Return(s.Record()); // behind the first image
         return d;
       },
       true, GF_TEST_ELSEWHERE, GF_TEST_REBUILD_IMAGE, 0, 3},
      {"a record of another image, from the second image", 0,
       [&](Session &s) {
         SaveData d = atRow3(s);
         s.ReadToEnd();
         s.Section();
         s.ReadRows(1);
         return d;
       },
       true, GF_TEST_ELSEWHERE, GF_TEST_REBUILD_IMAGE, 0, 3},
      {"a hostile record: a position the host could not tell", 0,
       [&](Session &s) {
         SaveData d = atRow3(s);
         d.resumePos = 0xFFFFFFFFu;
         return d;
       },
       true, GF_TEST_AT_PLACE_MOVED, GF_TEST_REBUILD_IMAGE, 0, 3},
      {"an empty section's record, returned to at once", 0, inEmptySection,
       true, GF_TEST_AT_PLACE, GF_TEST_SEEK_ONLY, -2, 0},
      {"an empty section's record, after its end break", 0,
       [&](Session &s) {
         SaveData d = inEmptySection(s);
         s.ReadToEnd();
         return d;
       },
       true, GF_TEST_ELSEWHERE, GF_TEST_REBUILD_EMPTY, -2, 0},
      {"an empty section's record, from an image, without the seek", 0,
       [&](Session &s) {
         SaveData row3{};
         s.Section();
         s.ReadRows(3);
         row3 = s.Record();
         s.ReadToEnd();
         s.Section();
         s.ReadToEnd();
         s.Section();
         SaveData d = s.Record();
         s.Return(row3);
         return d;
       },
       false, GF_TEST_ELSEWHERE, GF_TEST_REBUILD_EMPTY, -2, 0},
      {"a record behind an image, where a return left the instance", 0,
       [&](Session &s) {
         SaveData d = atBreak3(s);
         s.Return(d);
         return d;
       },
       true, GF_TEST_AT_PLACE, GF_TEST_SEEK_ONLY, -1, 0},
      {"the same with a tell that failed", 0,
       [&](Session &s) {
         SaveData d = tellFails(s, atBreak3);
         s.Return(d);
         return d;
       },
       true, GF_TEST_AT_PLACE_MOVED, GF_TEST_STAND_BEHIND, -1, 0},
      {"a record behind an image, from the next image", 0,
       [&](Session &s) {
         SaveData d = atBreak3(s);
         s.Section();
         s.ReadRows(2);
         return d;
       },
       true, GF_TEST_ELSEWHERE, GF_TEST_STAND_BEHIND, -1, 0},
      {"the same without the seek", 0,
       [&](Session &s) {
         SaveData d = atBreak3(s);
         s.Section();
         s.ReadRows(2);
         return d;
       },
       false, GF_TEST_ELSEWHERE, GF_TEST_STAND_BEHIND, -1, 0},
      {"the end: after the last image's last row", 1,
       [&](Session &s) {
         s.Section();
         s.ReadToEnd();
         s.Section();
         s.ReadToEnd(); // break 2: a stray byte follows, not an image
         return s.Record();
       },
       true, GF_TEST_AFTER_LAST_ROW, GF_TEST_STAND_BEHIND, -1, 0},
      {"the end, from the first image", 1,
       [&](Session &s) {
         SaveData row3 = atRow3(s);
         s.ReadToEnd();
         s.Section();
         s.ReadToEnd();
         SaveData d = s.Record();
         s.Return(row3);
         return d;
       },
       true, GF_TEST_ELSEWHERE, GF_TEST_STAND_BEHIND, -1, 0},
  };

  std::vector<HostRun> plain;
  for (const std::vector<uint8_t> &f : files)
    plain.push_back(RunHost(f, OneRowPerCall()));
  // Every cell of both tables is reached by a case above.
  std::set<std::pair<int, bool>> steps;
  std::set<int> rebuilds;
  for (const TableCase &c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + StandingName(c.standing) +
                 (c.withSeek ? ", with the seek" : ", without it") + ": " +
                 ActionName(c.action));
    Session s(files[c.file]);
    const SaveData d = c.reach(s);
    if (c.image >= 0)
      s.HostKnows(plain[c.file].sections.at(c.image).header);
    const size_t from = s.events();
    s.SetData(d);
    // The return: VwStreamSeek, or the VwStreamRead that finds the record
    // restored without it (before it hands anything out).
    ReadEnd end = ReadEnd::kRow;
    if (c.withSeek) {
      s.Seek();
      EXPECT_EQ(s.events(), from) << "output during the seek";
    } else {
      end = s.Read();
    }
    GfTestView v;
    GfTestViewOf(s.inst(), &v);
    EXPECT_STREQ(StandingName(v.standing), StandingName(c.standing));
    EXPECT_STREQ(ActionName(v.action), ActionName(c.action));
    steps.insert({v.standing, c.withSeek});
    if (v.action != GF_TEST_SEEK_ONLY && v.action != GF_TEST_GO_ON)
      rebuilds.insert(v.action);
    // What follows: the straight read's rows and breaks from the record's
    // row on, or nothing at all.
    if (end == ReadEnd::kRow)
      s.ReadToEnd();
    std::vector<Out> want;
    if (c.image == -2)
      want.push_back({OutKind::kBreak, VW_BREAK_END, {}, {}, {}});
    if (c.image >= 0) {
      const RecordedSection &sec = plain[c.file].sections.at(c.image);
      for (size_t y = c.fromRow; y < sec.breakKinds.size(); ++y) {
        want.push_back({OutKind::kScanLine, 0, sec.rows.at(y), {}, {}});
        want.push_back({OutKind::kBreak, sec.breakKinds[y], {}, {}, {}});
      }
    }
    std::vector<Out> got = s.Since(from);
    EXPECT_TRUE(got == want) << Show(got) << " / " << Show(want);
  }
  EXPECT_EQ(steps.size(), 10u) << "a cell of the first table is not reached";
  EXPECT_EQ(rebuilds.size(), 3u) << "a rebuild is not reached";
}

} // namespace
} // namespace gftest
