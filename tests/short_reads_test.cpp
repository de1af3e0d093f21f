// Hosts whose reads deliver fewer bytes than asked: a pipe or a network
// stream. Every read of the filter asks again, so such a host gets what a
// host with whole reads gets; and a return to a recorded place gives the
// straight read's rows even when the reads split differently on the pass
// that leads there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/fixtures.h"
#include "support/gif_writer.h"
#include "support/host.h"

namespace gftest {
namespace {

bool SameOutput(const std::vector<RecordedSection> &a,
                const std::vector<RecordedSection> &b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].rows != b[i].rows || a[i].breakKinds != b[i].breakKinds ||
        a[i].palette != b[i].palette || a[i].fatalErrors != b[i].fatalErrors ||
        a[i].header.width != b[i].header.width ||
        a[i].header.height != b[i].header.height ||
        a[i].header.outBits != b[i].header.outBits ||
        a[i].header.kind != b[i].header.kind)
      return false;
  }
  return true;
}

TEST(ShortReads, EveryCorpusFileDecodesAsWithWholeReads) {
  const std::vector<std::string> files = CorpusFiles();
  ASSERT_FALSE(files.empty());
  for (const std::string &name : files) {
    const std::vector<uint8_t> bytes = CorpusFile(name);
    const HostRun whole = RunHost(bytes);
    ASSERT_EQ(whole.end, RunEnd::kEndBreak) << name;
    for (uint32_t most = 1; most <= 7; ++most) {
      HostOptions o;
      o.maxRead = most;
      const HostRun run = RunHost(bytes, o);
      EXPECT_EQ(run.end, RunEnd::kEndBreak) << name << " reads of " << most;
      EXPECT_TRUE(SameOutput(run.sections, whole.sections))
          << name << " reads of at most " << most << " bytes";
    }
  }
}

TEST(ShortReads, ExtensionsLocalTablesAndCutImagesToo) {
  // Extensions of every kind, local tables and damaged data: the header,
  // the walk over extensions, the descriptors and the palettes are read
  // in pieces as well.
  std::vector<std::vector<uint8_t>> files;
  files.push_back(WriteGif(WithGlobal(
      8, {GraphicControl(5, 2), LoopExtension(), Comment(std::string(300, 'c')),
          LocalImage(13, 7, 16, 1), Application("NETSCAPE", "2.0", {1, 0, 0}),
          Image(20, 11, 8, 2, true), LocalImage(9, 4, 256, 3)})));
  for (const CutImageCase &c : CutImageCases())
    files.push_back(WriteGif(CutFirstImage(c)));
  for (const std::vector<uint8_t> &bytes : files) {
    const HostRun whole = RunHost(bytes);
    for (uint32_t most : {1u, 2u, 3u, 7u}) {
      HostOptions o;
      o.maxRead = most;
      EXPECT_TRUE(SameOutput(RunHost(bytes, o).sections, whole.sections))
          << "reads of at most " << most;
    }
  }
}

// A host that stops after every row and records every place.
struct Places {
  Host host;
  std::vector<SaveData> records; // records[k]: after k rows
  std::vector<std::vector<uint8_t>> rows;

  Places(const std::vector<uint8_t> &bytes, std::vector<uint32_t> cycle)
      : host(bytes, [&] {
          HostOptions o;
          o.breakAnswer = AnswerAlways(1);
          o.readCycle = cycle;
          return o;
        }()) {
    EXPECT_TRUE(host.Start());
    EXPECT_EQ(host.Open(), 0);
    host.Section();
    for (;;) {
      host.Tell();
      records.push_back(host.GetData());
      const size_t before = host.recorder().breakCount();
      host.Read();
      if (host.recorder().breakCount() == before)
        break;
      rows.push_back(host.recorder().Sections().back().rows.back());
      if (host.recorder().lastBreakKind() != VW_BREAK_ROW)
        break;
    }
  }
  // Returns to the place after k rows and reads one row.
  std::vector<uint8_t> NextRowFrom(size_t k) {
    host.SetData(records[k]);
    host.Seek();
    host.Read();
    return host.recorder().Sections().back().rows.back();
  }
};

// The record of row 7 is made on the straight pass. After a return to the
// record of row 6 the image is rebuilt and the reads split otherwise, so
// when the next row has been read the instance stands at row 7 with its
// window of the file ending elsewhere: a seek to the record's position
// alone would skip bytes or read some twice.
TEST(ShortReads, AReturnGivesTheStraightRowsWhateverTheReadsDid) {
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> cycle;
  };
  GifImage blocks = Image(37, 30, 16, 5);
  blocks.subBlockSizes = {7, 1, 30, 255};
  const Case cases[] = {
      {"fuzzFinding",
       Hex("47494638396108000a00f100005c191e54585a3a2e396f46792c00000000080"
           "00a00000204dc12a68604a928180304460860b1041dda8a74046558a0010454"
           "e08900049a9a4001003b"),
       {1, 3, 2, 5, 4, 7, 6}},
      {"shortSubBlocks", WriteGif(WithGlobal(16, {blocks})), {5, 13, 2, 40, 9}},
      {"interlaced",
       WriteGif(WithGlobal(16, {Image(41, 33, 16, 6, true)})),
       {3, 17, 64, 1, 8}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Places p(c.bytes, c.cycle);
    ASSERT_GE(p.rows.size(), 3u);
    for (size_t k = 0; k + 2 < p.rows.size(); ++k) {
      SCOPED_TRACE("from row " + std::to_string(k));
      EXPECT_EQ(p.NextRowFrom(k), p.rows[k]);
      EXPECT_EQ(p.NextRowFrom(k + 1), p.rows[k + 1]);
    }
  }
}

} // namespace
} // namespace gftest
