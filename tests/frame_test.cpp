// The host frame: the routine table, the two blocks, the output slots, the
// file access wrappers and the information queries. Below the public
// interface: the blocks' own fields and the file wrappers
// (frame/instance.h, frame/hostfile.h).
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "frame/hostfile.h"
#include "frame/instance.h"
#include "giffilter/giffilter.h"

namespace {

// Drives the filter through the same calls a host makes and compares what each call writes with
// bytes or pointers laid out beforehand. An instance from VwAllocProc comes first; VwLocalUp then
// fills its slots and attaches a host file to a local block, which VwLocalDown gives up before
// VwFreeProc ends the instance. Destinations are filled with a marker value beforehand, so both a
// missing write and a write too many show up. The block counts belong to the global-memory layer
// and are shared between tests, so tests compare them with a reading of their own.
VwRoutine R(void (*f)()) { return f; }
// Entries differ in signature, so a cast brings them to the one type the table stores. The result
// serves for comparison; a call has to cast it back to the real signature first.
template <typename F> VwRoutine R(F f) {
  return reinterpret_cast<VwRoutine>(f);
}

// Marks an entry as untouched, and also stands in as a host routine to install. It is compared but
// not called, as no code lives at that address.
const VwRoutine kPoison = reinterpret_cast<VwRoutine>(uintptr_t{0x5A5A5A5A});

// Holds 22 entries, of which 15, 16 and 19 to 21 are null. The filter writes those nulls too,
// which the test can tell from kPoison.
std::vector<VwRoutine> ExpectedTable() {
  return {R(VwStreamOpen),  R(VwStreamSection),
          R(VwStreamRead),  R(VwStreamTell),
          R(VwStreamSeek),  R(VwGetInfo),
          R(VwGetData),     R(VwSetData),
          R(VwLocalUp),     R(VwLocalDown),
          R(VwAllocProc),   R(VwFreeProc),
          R(VwSetUser),     R(VwSetSoRtn),
          R(VwStreamClose), nullptr,
          nullptr,          R(VwStreamReadRecord),
          R(VwDoSpecial),   nullptr,
          nullptr,          nullptr};
}

struct TableCase {
  uint16_t count;
  // Not simply the smaller of count and 22: counts 20 and 21 still give 19, because entries 19 to
  // 21 are written together or not at all.
  unsigned written; // entries 0..written-1 hold the filter's values
};

class RoutineTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(RoutineTable, WritesExactlyTheEntriesTheCountAllows) {
  const TableCase c = GetParam();
  // Larger than the greatest 16-bit count, so index 65535 can be checked even when the count is
  // 65535.
  std::vector<VwRoutine> table(70000, kPoison);
  VwGetRtns(table.data(), c.count);
  std::vector<VwRoutine> want = ExpectedTable();
  // Runs past the 22 known entries to catch an overrun; want is indexed only below c.written,
  // which never exceeds 22.
  for (unsigned i = 0; i < 40; ++i) {
    if (i < c.written)
      EXPECT_EQ(table[i], want[i]) << "entry " << i;
    else
      EXPECT_EQ(table[i], kPoison) << "entry " << i << " must stay the host's";
  }
  EXPECT_EQ(table[65535], kPoison);
  // The same values on every call.
  std::vector<VwRoutine> again(table);
  VwGetRtns(again.data(), c.count);
  EXPECT_EQ(again, table);
}

INSTANTIATE_TEST_SUITE_P(Counts, RoutineTable,
                         ::testing::Values(TableCase{0, 0}, TableCase{5, 5},
                                           TableCase{17, 17}, TableCase{18, 18},
                                           TableCase{19, 19}, TableCase{20, 19},
                                           TableCase{21, 19}, TableCase{22, 22},
                                           TableCase{100, 22},
                                           TableCase{65535, 22}));

// There is no result to compare: the test passes when all four calls come back.
TEST(DoNothingEntries, ReturnAtOnce) {
  VwStreamReadRecord();
  VwDoSpecial();
  VwGetSectionData();
  VwSetSectionData();
}

// Restarts the allocation counts on both sides of a test, so one test's allocations do not shift
// the counting in the next.
class Blocks : public ::testing::Test {
protected:
  void SetUp() override { gf::GlobalMemResetCounts(); }
  void TearDown() override { gf::GlobalMemResetCounts(); }
};

TEST_F(Blocks, FreshInstanceIsZeroWithItsOwnHandle) {
  long live = gf::GlobalMemGetStats().liveBlocks;
  FilterInstance *inst = VwAllocProc();
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(gf::GlobalMemGetStats().liveBlocks, live + 1);
  EXPECT_EQ(inst->user1, 0u);
  EXPECT_EQ(inst->user2, 0u);
  EXPECT_EQ(inst->reserved, 0u);
  EXPECT_NE(inst->instanceHandle, nullptr);
  for (int i = 0; i < VW_SLOT_COUNT; ++i)
    EXPECT_EQ(inst->slots[i], nullptr) << "slot " << i + 1;
  SaveData save;
  // The fill is non-zero, so the twelve zeros found afterwards must have been written by
  // VwGetData.
  std::memset(&save, 0xEE, sizeof save);
  VwGetData(&save, inst);
  const uint8_t zeros[12] = {};
  EXPECT_EQ(std::memcmp(&save, zeros, 12), 0);
  VwFreeProc(inst);
  EXPECT_EQ(gf::GlobalMemGetStats().liveBlocks, live);
}

TEST_F(Blocks, FailedAllocationsYieldNull) {
  // Makes the next allocation fail and only that one: the VwAllocProc that follows succeeds
  // without a reset.
  gf::GlobalMemFailAt(1);
  EXPECT_EQ(VwAllocProc(), nullptr);

  FilterInstance *inst = VwAllocProc();
  ASSERT_NE(inst, nullptr);
  VwSetSoRtn(7, kPoison, inst);
  // Starts as its own address, a handy non-null value, so the null seen later must have been
  // stored by VwLocalUp.
  StreamLocal *local = reinterpret_cast<StreamLocal *>(&local);
  gf::GlobalMemFailAt(1);
  VwLocalUp(nullptr, &local, inst);
  EXPECT_EQ(local, nullptr);
  // The slots are reset all the same.
  EXPECT_NE(inst->slots[6], kPoison);
  // Slot 7 is index 6. Neither the installed routine nor null remains, so the default went in
  // although the block could not be allocated.
  EXPECT_NE(inst->slots[6], nullptr);
  VwFreeProc(inst);
}

TEST_F(Blocks, FreeOfAnInstanceWithoutHandleReleasesNothing) {
  FilterInstance *inst = VwAllocProc();
  ASSERT_NE(inst, nullptr);
  // VwFreeProc releases through this field, not through the pointer it is given. Saving the handle
  // keeps the block reachable, so the second call can really free it.
  GlobalHandle h = inst->instanceHandle;
  inst->instanceHandle = nullptr;
  long live = gf::GlobalMemGetStats().liveBlocks;
  VwFreeProc(inst);
  EXPECT_EQ(gf::GlobalMemGetStats().liveBlocks, live);
  inst->instanceHandle = h;
  VwFreeProc(inst);
  EXPECT_EQ(gf::GlobalMemGetStats().liveBlocks, live - 1);
}

TEST_F(Blocks, LocalBlockCarriesTheHostFileAndHandsItBack) {
  FilterInstance *inst = VwAllocProc();
  // All its entries are null, so VwLocalUp and VwLocalDown must carry the pointer along without
  // calling through it.
  HostFile file{};
  StreamLocal *local = nullptr;
  long live = gf::GlobalMemGetStats().liveBlocks;
  VwLocalUp(&file, &local, inst);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(gf::GlobalMemGetStats().liveBlocks, live + 1);
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(local);
  // Checks only the bytes ahead of hostFile, since that field and the handle are filled in by
  // VwLocalUp.
  for (size_t i = 0; i < offsetof(StreamLocal, hostFile); ++i)
    ASSERT_EQ(bytes[i], 0) << "byte " << i;
  EXPECT_EQ(local->hostFile, &file);
  // The handle is the block's own address, as with a fixed block of the memory layer.
  EXPECT_EQ(local->handle, static_cast<GlobalHandle>(local));
  EXPECT_EQ(inst->local, nullptr) << "VwLocalUp leaves the instance's local";
  HostFile *back = nullptr;
  VwLocalDown(local, &back);
  EXPECT_EQ(back, &file);
  EXPECT_EQ(gf::GlobalMemGetStats().liveBlocks, live);
  VwFreeProc(inst);
}

TEST_F(Blocks, SetUserStoresBothValues) {
  FilterInstance *inst = VwAllocProc();
  VwSetUser(0xDEADBEEFu, 7u, inst);
  EXPECT_EQ(inst->user1, 0xDEADBEEFu);
  EXPECT_EQ(inst->user2, 7u);
  EXPECT_EQ(inst->reserved, 0u);
  VwFreeProc(inst);
}

struct SlotCase {
  int16_t slot;
  // Slot numbers start at 1 and array indexes at 0, so slot 5 changes index 4.
  int changedIndex; // -1: no slot changes
};

class SlotInstall : public ::testing::TestWithParam<SlotCase> {};

TEST_P(SlotInstall, ChangesOnlySlotsOneToOneHundredTwo) {
  const SlotCase c = GetParam();
  FilterInstance *inst = VwAllocProc();
  StreamLocal *local = nullptr;
  HostFile file{};
  VwLocalUp(&file, &local, inst);
  // Read after VwLocalUp, because a fresh instance has null in its slots and would give no default
  // to compare with.
  const VwRoutine dflt = inst->slots[0];
  VwSetSoRtn(c.slot, kPoison, inst);
  for (int i = 0; i < VW_SLOT_COUNT; ++i)
    EXPECT_EQ(inst->slots[i], i == c.changedIndex ? kPoison : dflt)
        << "slot " << i + 1;
  EXPECT_EQ(inst->user1, 0u) << "nothing beyond slot 102 is touched";
  HostFile *back;
  VwLocalDown(local, &back);
  VwFreeProc(inst);
}

// Takes both sides of each limit, 0 and 1, 102 and 103, plus the extremes of the signed 16-bit
// type; numbers out of range are ignored.
INSTANTIATE_TEST_SUITE_P(Numbers, SlotInstall,
                         ::testing::Values(SlotCase{0, -1}, SlotCase{-1, -1},
                                           SlotCase{-32768, -1},
                                           SlotCase{103, -1},
                                           SlotCase{32767, -1}, SlotCase{1, 0},
                                           SlotCase{5, 4}, SlotCase{102, 101}));

TEST_F(Blocks, NullRoutineAndLocalUpRestoreTheDefault) {
  FilterInstance *inst = VwAllocProc();
  StreamLocal *local = nullptr;
  HostFile file{};
  VwLocalUp(&file, &local, inst);
  const VwRoutine dflt = inst->slots[0];
  ASSERT_NE(dflt, nullptr);
  for (int i = 0; i < VW_SLOT_COUNT; ++i)
    ASSERT_EQ(inst->slots[i], dflt);
  VwSetSoRtn(30, kPoison, inst);
  VwSetSoRtn(30, nullptr, inst);
  EXPECT_EQ(inst->slots[29], dflt);
  VwSetSoRtn(1, kPoison, inst);
  VwSetSoRtn(102, kPoison, inst);
  // A second local block on the same instance resets the slots but does not release the first
  // block, so each needs its own VwLocalDown.
  StreamLocal *second = nullptr;
  VwLocalUp(&file, &second, inst);
  for (int i = 0; i < VW_SLOT_COUNT; ++i)
    EXPECT_EQ(inst->slots[i], dflt) << "slot " << i + 1;
  // The default routine answers 0 to every argument list it is called with.
  EXPECT_EQ(reinterpret_cast<OutBreakFn>(dflt)(8, 0, 1, 2), 0);
  reinterpret_cast<OutScanLineFn>(dflt)(nullptr, 1, 2);
  HostFile *back;
  VwLocalDown(local, &back);
  VwLocalDown(second, &back);
  VwFreeProc(inst);
}

// A HostFile whose entries misbehave in the ways the wrappers guard against.
struct OddFile {
  // Must stay the first member: the entries below receive a HostFile pointer and cast it back to
  // the OddFile around it.
  HostFile file;
  uint32_t claim; // the count the read entry reports
  int32_t tellRc; // what the tell entry returns
  int32_t lastOrigin = -1, lastOffset = -1;
};

// Leaves the buffer alone and reports claim whatever was asked for, so the count can be less or
// more than the request.
int32_t VW_CALL OddRead(HostFile *f, void *, uint32_t, uint32_t *got) {
  *got = reinterpret_cast<OddFile *>(f)->claim;
  return 1; // a status the filter never looks at
}
int32_t VW_CALL OddSeek(HostFile *f, int32_t origin, int32_t offset) {
  OddFile *o = reinterpret_cast<OddFile *>(f);
  o->lastOrigin = origin;
  o->lastOffset = offset;
  return 0;
}
// Stores a position even when it returns a failure, so a wrapper that ignored the status would
// hand out 1234.
int32_t VW_CALL OddTell(HostFile *f, uint32_t *pos) {
  *pos = 1234;
  return reinterpret_cast<OddFile *>(f)->tellRc;
}

TEST(HostFileAccess, WrappersPassArgumentsAndGuardCounts) {
  OddFile odd{};
  odd.file.read = OddRead;
  odd.file.seek = OddSeek;
  odd.file.tell = OddTell;
  FilterInstance *inst = VwAllocProc();
  StreamLocal *local = nullptr;
  VwLocalUp(&odd.file, &local, inst);
  // The wrappers are given only the instance and reach the host file through this field, which
  // VwLocalUp does not set.
  inst->local = local;
  uint8_t buf[16];
  // A short count passes through unchanged: 9 of the 13 bytes asked for.
  odd.claim = 9;
  EXPECT_EQ(gf::HostRead(inst, buf, 13), 9);
  odd.claim = 100000; // more than asked: held to what was asked
  EXPECT_EQ(gf::HostRead(inst, buf, 13), 13);
  // The wrapper takes offset then origin, while the host's entry takes origin then offset; the
  // unequal values 781 and 0 would reveal a mix-up.
  gf::HostSeek(inst, 781, 0);
  EXPECT_EQ(odd.lastOrigin, 0);
  EXPECT_EQ(odd.lastOffset, 781);
  gf::HostSeek(inst, 5, 1);
  EXPECT_EQ(odd.lastOrigin, 1);
  EXPECT_EQ(odd.lastOffset, 5);
  odd.tellRc = 0;
  EXPECT_EQ(gf::HostTell(inst), 1234u);
  odd.tellRc = -1;
  // A negative status turns into all bits set, and the stored 1234 is dropped.
  EXPECT_EQ(gf::HostTell(inst), 0xFFFFFFFFu);
  HostFile *back;
  VwLocalDown(local, &back);
  VwFreeProc(inst);
}

// ---- Information queries ----------------------------------------------

struct InfoCase {
  uint16_t id;
  std::vector<uint8_t> bytes; // exactly what is written
};

// Low byte first, whatever the machine's own order: 400 is 0x0190 and gives 0x90, 0x01.
std::vector<uint8_t> Le16(uint16_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

class InfoQuery : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoQuery, WritesExactlyItsBytes) {
  const InfoCase c = GetParam();
  // The answer goes in at offset 16, so a two-byte answer has 16 guard bytes before it and 46
  // after.
  uint8_t buf[64];
  std::memset(buf, 0xA5, sizeof buf);
  EXPECT_EQ(VwGetInfo(buf + 16, c.id), 1u);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(buf[i], 0xA5) << "guard before, byte " << i;
  for (size_t i = 0; i < c.bytes.size(); ++i)
    EXPECT_EQ(buf[16 + i], c.bytes[i]) << "byte " << i;
  for (size_t i = 16 + c.bytes.size(); i < sizeof buf; ++i)
    EXPECT_EQ(buf[i], 0xA5) << "guard after, byte " << i;
}

// Ids 8 and 9 are left out because they answer with the build's date and time, which have no fixed
// bytes; their form is tested separately.
INSTANTIATE_TEST_SUITE_P(
    Ids, InfoQuery,
    ::testing::Values(InfoCase{1, Le16(12)},
                      // The state area ends where slot 1 begins: 228 in
                      // the 32-bit reference layout, 296 in the 64-bit one.
                      InfoCase{2, Le16(sizeof(void *) == 4 ? 228 : 296)},
                      InfoCase{3, Le16(52)}, InfoCase{4, Le16(400)},
                      InfoCase{5, Le16(440)}, InfoCase{6, Le16(1)},
                      InfoCase{7, Le16(1503)}, InfoCase{10, Le16(0)},
                      InfoCase{11, Le16(0)},
                      InfoCase{12, {0x78, 0x56, 0x34, 0x12}},
                      InfoCase{13, {0, 0, 0, 0}}));

TEST(InfoQueries, BuildStampsHaveTheirFixedForms) {
  char date[16], time[16];
  std::memset(date, 0x7F, sizeof date);
  std::memset(time, 0x7F, sizeof time);
  ASSERT_EQ(VwGetInfo(date, 8), 1u);
  ASSERT_EQ(VwGetInfo(time, 9), 1u);
  EXPECT_EQ(date[11], '\0');
  EXPECT_EQ(date[12], 0x7F) << "exactly 12 bytes";
  EXPECT_EQ(time[8], '\0');
  EXPECT_EQ(time[9], 0x7F) << "exactly 9 bytes";
  // "Nov 15 1996": month, space-padded day, year.
  const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const std::string d(date);
  // Stops here on a wrong length, since the checks below index up to d[10].
  ASSERT_EQ(d.size(), 11u);
  // A real month starts at a multiple of 3, as "Nov" does at 30, while a match across two names,
  // such as "anF" at 1, does not.
  EXPECT_EQ(months.find(d.substr(0, 3)) % 3, 0u) << d;
  // Needed besides the remainder check, because npos is itself divisible by 3 and would pass it.
  EXPECT_NE(months.find(d.substr(0, 3)), std::string::npos) << d;
  EXPECT_TRUE(d[3] == ' ' && d[6] == ' ') << d;
  EXPECT_TRUE(d[4] == ' ' || (d[4] >= '1' && d[4] <= '3')) << d;
  // Position 4 is missing because it holds a space for days below 10.
  for (int i : {5, 7, 8, 9, 10})
    EXPECT_TRUE(isdigit(static_cast<unsigned char>(d[i]))) << d;
  // "17:23:30"
  const std::string t(time);
  ASSERT_EQ(t.size(), 8u);
  for (int i : {0, 1, 3, 4, 6, 7})
    EXPECT_TRUE(isdigit(static_cast<unsigned char>(t[i]))) << t;
  EXPECT_TRUE(t[2] == ':' && t[5] == ':') << t;
}

TEST(InfoQueries, UnknownIdsWriteNothing) {
  // 0 and 14 lie just outside the known ids 1 to 13.
  for (uint16_t id : {0, 14, 15, 255, 65535}) {
    uint8_t buf[16];
    std::memset(buf, 0xA5, sizeof buf);
    EXPECT_EQ(VwGetInfo(buf, id), 0u) << id;
    for (uint8_t b : buf)
      EXPECT_EQ(b, 0xA5) << "id " << id;
  }
}

TEST(InfoQueries, AnswersDoNotDependOnAnInstance) {
  // Gathers 17 bytes per id, the return value and a zeroed buffer, so a change in either the
  // status or the bytes shows. The 16 bytes hold the longest answer, the 12-byte date.
  auto all = [] {
    std::vector<uint8_t> out;
    for (uint16_t id = 0; id <= 14; ++id) {
      uint8_t buf[16] = {};
      out.push_back(static_cast<uint8_t>(VwGetInfo(buf, id)));
      out.insert(out.end(), buf, buf + 16);
    }
    return out;
  };
  std::vector<uint8_t> before = all();
  FilterInstance *inst = VwAllocProc();
  // Taken while an instance is alive; the last comparison asks again once it is freed.
  std::vector<uint8_t> during = all();
  VwFreeProc(inst);
  EXPECT_EQ(before, during);
  EXPECT_EQ(before, all());
}

} // namespace
