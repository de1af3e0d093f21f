// The Linux global-memory layer on its own: movable blocks keep their
// handle and their bytes through resizes, whether the bytes start after
// the block's header (small blocks) or apart from it (large ones).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/globalmem.h"

namespace gftest {
namespace {

// Fills n bytes with a pattern that tells each offset apart.
void Fill(void *p, size_t n) {
  unsigned char *b = static_cast<unsigned char *>(p);
  for (size_t i = 0; i < n; ++i)
    b[i] = static_cast<unsigned char>(i * 7 + 3);
}

bool Holds(const void *p, size_t n) {
  const unsigned char *b = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != static_cast<unsigned char>(i * 7 + 3))
      return false;
  return true;
}

TEST(GlobalMem, MovableBlocksKeepHandleAndBytesThroughResizes) {
  struct Case {
    const char *name;
    std::vector<size_t> sizes; // the first is GlobalAlloc's, then resizes
  };
  const std::vector<Case> cases = {
      {"smallGrowsTwice", {100, 200, 5000}},
      {"smallShrinksThenGrows", {4096, 50, 300}},
      {"largeGrowsAndShrinks", {131072, 262144, 1000}},
      {"smallGrowsPastTheInlineSize", {8192, 65536, 70000}},
      {"zeroBytes", {0, 16, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const long liveBefore = gf::GlobalMemGetStats().liveBlocks;
    GlobalHandle h = gf::GlobalAlloc(gf::kGmemMoveable, c.sizes[0]);
    ASSERT_NE(h, nullptr);
    void *p = gf::GlobalLock(h);
    ASSERT_NE(p, nullptr);
    Fill(p, c.sizes[0]);
    gf::GlobalUnlock(h);
    size_t kept = c.sizes[0];
    for (size_t k = 1; k < c.sizes.size(); ++k) {
      const size_t bytes = c.sizes[k];
      ASSERT_EQ(gf::GlobalReAlloc(h, bytes, 0), h) << "resize " << k;
      kept = kept < bytes ? kept : bytes;
      p = gf::GlobalLock(h);
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(Holds(p, kept)) << "resize " << k;
      Fill(p, bytes); // every byte of the new size is writable
      kept = bytes;
      gf::GlobalUnlock(h);
    }
    EXPECT_EQ(gf::GlobalFree(h), nullptr);
    EXPECT_EQ(gf::GlobalMemGetStats().liveBlocks, liveBefore);
    EXPECT_EQ(gf::GlobalMemGetStats().lockedBlocks, 0);
  }
}

TEST(GlobalMem, LockedOrFixedBlocksDoNotResize) {
  GlobalHandle movable = gf::GlobalAlloc(gf::kGmemMoveable, 64);
  ASSERT_NE(gf::GlobalLock(movable), nullptr);
  EXPECT_EQ(gf::GlobalReAlloc(movable, 128, 0), nullptr);
  gf::GlobalUnlock(movable);
  EXPECT_EQ(gf::GlobalReAlloc(movable, 128, 0), movable);
  gf::GlobalFree(movable);

  GlobalHandle fixed = gf::GlobalAlloc(0, 64);
  EXPECT_EQ(gf::GlobalLock(fixed), fixed); // a fixed block is its address
  EXPECT_EQ(gf::GlobalReAlloc(fixed, 128, 0), nullptr);
  gf::GlobalFree(fixed);
}

TEST(GlobalMem, ZeroInitialisedBlocksAreZeroAfterTheHeaderOrApart) {
  for (size_t bytes :
       {size_t{16}, size_t{4096}, size_t{16385}, size_t{100000}}) {
    SCOPED_TRACE(bytes);
    GlobalHandle h =
        gf::GlobalAlloc(gf::kGmemMoveable | gf::kGmemZeroInit, bytes);
    const unsigned char *p = static_cast<unsigned char *>(gf::GlobalLock(h));
    ASSERT_NE(p, nullptr);
    size_t nonZero = 0;
    for (size_t i = 0; i < bytes; ++i)
      nonZero += p[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    gf::GlobalUnlock(h);
    gf::GlobalFree(h);
  }
}

} // namespace
} // namespace gftest
