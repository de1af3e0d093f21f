// Every allocation of a whole session made to fail in turn: the instance,
// the StreamLocal, the five work buffers, and each InterlaceStore's
// creation and growth, over one file of several interlaced images whose
// stores grow. Each failure must end as the filter promises (a null block, a
// report, zero rows), nothing may crash or leak, and what does not depend on
// the failed block must arrive exactly as in a run without failures.
// Below the public interface: it tests the memory layer
// (platform/globalmem.h) and which of the instance's blocks it holds
// (frame/instance.h).
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "frame/instance.h"
#include "platform/globalmem.h"
#include "support/gif_writer.h"
#include "support/host.h"

namespace {

using namespace gftest;

struct ImageSpec {
  int width, height;
  bool interlaced;
  bool local; // a local table of 16 colours instead of the global 256
  // Rows the store holds when each of its growths is asked for.
  std::vector<long> storedBeforeGrowth;
};

// The store is created at the smaller of 128 KiB and the size of all its
// rows, and each growth doubles it, up to that size. Image A: 4096 wide at
// 8 bits, 70 rows, 35 of them stored: created at 128 KiB, 32 rows, it grows
// once, at the 33rd stored row, to the size of its 35 rows. B: small, its
// store is created at the size of its rows and never grows. C: 4096 wide,
// 200 rows, 100 stored: two growths, at the 33rd row to 256 KiB (64 rows)
// and at the 65th to the 400 KiB of its rows. D: not interlaced, so no
// store at all.
const ImageSpec kImages[] = {
    {4096, 70, true, false, {32}},
    {13, 9, true, true, {}},
    {4096, 200, true, false, {32, 64}},
    {21, 5, false, false, {}},
};

std::vector<uint8_t> SessionFile() {
  GifFile gif;
  gif.globalPalette = TestPalette(256);
  uint32_t seed = 11;
  for (const ImageSpec &s : kImages) {
    GifImage img;
    img.width = static_cast<uint16_t>(s.width);
    img.height = static_cast<uint16_t>(s.height);
    img.interlaced = s.interlaced;
    int colours = s.local ? 16 : 256;
    if (s.local)
      img.localPalette = TestPalette(16, seed);
    img.pixels = TestPixels(s.width, s.height, colours, seed++);
    // No pixel 0 at all: a zero-filled row can never pass for a real one.
    for (uint8_t &p : img.pixels)
      p = static_cast<uint8_t>(p == 0 ? 1 : p);
    gif.blocks.push_back(Comment("image"));
    gif.blocks.push_back(img);
  }
  return WriteGif(gif);
}

// Index of row r of an interlaced image among the rows the store holds:
// its place among the even rows (passes 1 to 3) in the order the data
// holds them; -1 for the odd rows, decoded on delivery.
long StoreIndex(int r, int height) {
  if (r % 2 != 0)
    return -1;
  long k = 0;
  for (int y : InterlacedRowOrder(height)) {
    if (y == r)
      return k;
    k += y % 2 == 0;
  }
  return -1;
}

// What the allocation with a given number is for, found from a run
// without failures: allocation calls counted after each entry point.
struct Allocation {
  enum Kind { kInstance, kLocal, kBuffer, kStoreCreate, kStoreGrow } kind;
  int image = -1; // store allocations: the section
  int growth = 0; // kStoreGrow: 1 for the first growth
};

struct Baseline {
  std::vector<Allocation> allocations; // index n - 1 for allocation n
  std::vector<RecordedSection> sections;
};

long Calls() { return gf::GlobalMemGetStats().allocCalls; }

Baseline RunClean(const std::vector<uint8_t> &bytes) {
  Baseline b;
  gf::GlobalMemResetCounts();
  Host host(bytes);
  EXPECT_TRUE(host.Start());
  EXPECT_EQ(Calls(), 2) << "instance and StreamLocal";
  b.allocations.push_back({Allocation::kInstance});
  b.allocations.push_back({Allocation::kLocal});
  EXPECT_EQ(host.Open(), 0);
  EXPECT_EQ(Calls(), 7) << "the five buffers";
  for (int i = 0; i < 5; ++i)
    b.allocations.push_back({Allocation::kBuffer});
  // Section by section, as ReadAll would go, noting what each allocates.
  int image = 0;
  for (;;) {
    long before = Calls();
    host.Section();
    for (long n = before; n < Calls(); ++n) {
      if (n == before)
        b.allocations.push_back({Allocation::kStoreCreate, image});
      else
        b.allocations.push_back(
            {Allocation::kStoreGrow, image, static_cast<int>(n - before)});
    }
    host.Read();
    int32_t last = host.recorder().lastBreakKind();
    ++image;
    if (last != VW_BREAK_SECTION)
      break;
  }
  b.sections = host.recorder().Sections();
  host.Finish();
  return b;
}

class AllocationFailure : public ::testing::Test {
protected:
  void SetUp() override {
    gf::GlobalMemFailAt(0);
    gf::GlobalMemResetCounts();
    live_ = gf::GlobalMemGetStats().liveBlocks;
  }
  void TearDown() override { gf::GlobalMemFailAt(0); }

  void ExpectNothingLeft() {
    gf::GlobalMemStats st = gf::GlobalMemGetStats();
    EXPECT_EQ(st.liveBlocks, live_) << "blocks left after the session";
    EXPECT_EQ(st.lockedBlocks, 0) << "blocks left locked";
  }

  long live_ = 0;
};

// The sweep below means something only if the file really makes each kind
// of allocation: a store that grows once, one that never grows, one that
// grows several times, an image without a store.
TEST_F(AllocationFailure, TheFileMakesEveryKindOfAllocation) {
  Baseline b = RunClean(SessionFile());
  ASSERT_EQ(b.sections.size(), 4u);
  int creates[4] = {}, growths[4] = {};
  for (const Allocation &a : b.allocations) {
    if (a.kind == Allocation::kStoreCreate)
      ++creates[a.image];
    if (a.kind == Allocation::kStoreGrow)
      ++growths[a.image];
  }
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    EXPECT_EQ(creates[i], kImages[i].interlaced ? 1 : 0);
    EXPECT_EQ(growths[i], int(kImages[i].storedBeforeGrowth.size()));
  }
  EXPECT_EQ(growths[0], 1) << "A grows at its 33rd stored row";
  EXPECT_EQ(growths[2], 2);
  for (const RecordedSection &s : b.sections)
    EXPECT_TRUE(s.fatalErrors.empty());
  ExpectNothingLeft();
}

TEST_F(AllocationFailure, InstanceGivesNull) {
  gf::GlobalMemFailAt(1);
  EXPECT_EQ(VwAllocProc(), nullptr);
  ExpectNothingLeft();
}

TEST_F(AllocationFailure, StreamLocalGivesNullAndStillResetsTheSlots) {
  FilterInstance *inst = VwAllocProc();
  ASSERT_NE(inst, nullptr);
  // Slots a previous stream left: VwLocalUp must put the default back in
  // every one, whether or not it gets its block.
  VwRoutine previous = OutputRecorder::RoutineFor(VW_SLOT_SCAN_LINE);
  for (int slot = 1; slot <= VW_SLOT_COUNT; ++slot)
    VwSetSoRtn(static_cast<int16_t>(slot), previous, inst);
  StreamLocal *local = reinterpret_cast<StreamLocal *>(&inst); // not null
  MemoryHostFile file;
  gf::GlobalMemFailAt(1);
  VwLocalUp(file.hostFile(), &local, inst);
  gf::GlobalMemFailAt(0);
  EXPECT_EQ(local, nullptr);
  for (int slot = 1; slot <= VW_SLOT_COUNT; ++slot) {
    EXPECT_NE(inst->slots[slot - 1], previous) << "slot " << slot;
    EXPECT_EQ(inst->slots[slot - 1], inst->slots[0]) << "slot " << slot;
  }
  EXPECT_TRUE(file.calls.empty());
  VwFreeProc(inst);
  ExpectNothingLeft();
}

// Allocations 3 to the end of the session, each failing once. Every result
// is compared with the run without failures.
TEST_F(AllocationFailure, EachAllocationOfTheSessionInTurn) {
  const std::vector<uint8_t> bytes = SessionFile();
  const Baseline clean = RunClean(bytes);
  ASSERT_EQ(clean.sections.size(), 4u);
  ExpectNothingLeft();

  for (size_t n = 3; n <= clean.allocations.size(); ++n) {
    const Allocation &a = clean.allocations[n - 1];
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails (kind " +
                 std::to_string(a.kind) + ", image " + std::to_string(a.image) +
                 ")");
    gf::GlobalMemResetCounts();
    // One whole session; its blocks are checked once it is over.
    [&] {
      Host host(bytes);
      ASSERT_TRUE(host.Start());
      const long liveStarted = gf::GlobalMemGetStats().liveBlocks;
      gf::GlobalMemFailAt(static_cast<long>(n) - 2); // counted from now
      const int16_t opened = host.Open();

      if (a.kind == Allocation::kBuffer) {
        gf::GlobalMemFailAt(0);
        EXPECT_EQ(opened, -1);
        EXPECT_EQ(gf::GlobalMemGetStats().liveBlocks, liveStarted)
            << "every buffer obtained is freed";
        EXPECT_EQ(gf::GlobalMemGetStats().lockedBlocks, 0);
        EXPECT_TRUE(host.recorder().events().empty()) << "no output call";
        FilterInstance *inst = host.instance();
        EXPECT_EQ(inst->lineBufferHandle, nullptr);
        EXPECT_EQ(inst->window.dataBufferHandle, nullptr);
        EXPECT_EQ(inst->lzw.stackHandle, nullptr);
        EXPECT_EQ(inst->lzw.suffixHandle, nullptr);
        EXPECT_EQ(inst->lzw.prefixHandle, nullptr);
        host.Finish();
        return;
      }

      ASSERT_EQ(opened, 0);
      EXPECT_EQ(host.ReadAll(), RunEnd::kEndBreak);
      gf::GlobalMemFailAt(0);
      const std::vector<RecordedSection> got = host.recorder().Sections();
      ASSERT_EQ(got.size(), clean.sections.size())
          << "the following images still arrive";

      // Rows the store took before it failed: none when it could not be
      // created, else as many as it held when the growth was asked for.
      const BitmapHeader &failedHeader = clean.sections[a.image].header;
      const int rowBytes =
          static_cast<int>((failedHeader.width * failedHeader.outBits + 7) / 8);
      const long stored =
          a.kind == Allocation::kStoreCreate
              ? 0
              : kImages[a.image].storedBeforeGrowth.at(size_t(a.growth) - 1);

      for (size_t s = 0; s < got.size(); ++s) {
        SCOPED_TRACE("section " + std::to_string(s));
        const RecordedSection &want = clean.sections[s];
        EXPECT_EQ(memcmp(&got[s].header, &want.header, sizeof want.header), 0);
        EXPECT_EQ(got[s].palette, want.palette);
        EXPECT_EQ(got[s].breakKinds, want.breakKinds);
        ASSERT_EQ(got[s].rows.size(), want.rows.size());
        if (static_cast<int>(s) != a.image) {
          EXPECT_TRUE(got[s].fatalErrors.empty());
          EXPECT_EQ(got[s].rows, want.rows) << "an image the failure missed";
          continue;
        }
        EXPECT_EQ(got[s].fatalErrors, std::vector<int32_t>{VW_FATAL_BAD_DATA})
            << "the failure is reported once";
        const int height = kImages[s].height;
        for (int r = 0; r < height; ++r) {
          const long idx = StoreIndex(r, height);
          if (idx >= 0 && idx >= stored) {
            EXPECT_EQ(got[s].rows[r], std::vector<uint8_t>(rowBytes, 0))
                << "row " << r << " (store row " << idx
                << ") could not be stored: zeros";
          } else {
            EXPECT_EQ(got[s].rows[r], want.rows[r])
                << "row " << r << " arrives intact";
            EXPECT_NE(got[s].rows[r], std::vector<uint8_t>(rowBytes, 0));
          }
        }
      }
      host.Finish();
    }();
    ExpectNothingLeft();
  }

  // One past the session's allocations: nothing fails, nothing changes.
  gf::GlobalMemResetCounts();
  Host host(bytes);
  ASSERT_TRUE(host.Start());
  gf::GlobalMemFailAt(static_cast<long>(clean.allocations.size()) - 1);
  ASSERT_EQ(host.Open(), 0);
  EXPECT_EQ(host.ReadAll(), RunEnd::kEndBreak);
  gf::GlobalMemFailAt(0);
  const std::vector<RecordedSection> got = host.recorder().Sections();
  ASSERT_EQ(got.size(), clean.sections.size());
  for (size_t s = 0; s < got.size(); ++s)
    EXPECT_EQ(got[s].rows, clean.sections[s].rows);
  host.Finish();
  ExpectNothingLeft();
}

} // namespace
