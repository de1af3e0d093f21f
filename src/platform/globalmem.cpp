// The global-memory layer for platforms without KERNEL32.
//
// Every handle points just past a BlockHeader. A fixed block's bytes follow
// its header, so its handle is its address, as the filter expects of fixed
// blocks. A movable block's bytes follow its header too, until
// GlobalReAlloc resizes it: then they move to an allocation of their own,
// which later resizes go to realloc. One malloc a block, not two: a small
// file's decode opens five blocks (the largest 56 KiB) and frees them
// again. A block of more than kInlineMax bytes has its bytes apart from the
// start, so that a resize leaves no dead copy behind: an InterlaceStore that
// grows was created at 128 KiB, and one created smaller holds all its rows
// and never grows. Under the sanitizers every movable block has its bytes
// apart from the start, and their realloc always moves, so code that kept
// an address across an unlock fails loudly instead of working by luck.
#if !defined(_WIN32)
#include "platform/globalmem.h"

#include <stdlib.h>
#include <string.h>

namespace gf {
namespace {

constexpr uint32_t kMagic = 0x676d656d; // "gmem"
// Blocks not zero-initialised hold whatever malloc gives, as on Windows, so
// that valgrind reports a read of bytes the filter never wrote; opening a
// file costs no fill of its 25 KB of work buffers. Under the sanitizers,
// which cannot see such reads, they are filled with kFreshByte instead, so
// a read of them gives the same value every time and a decode that
// depended on one would differ from giflib's.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFillFresh = true;
#else
constexpr bool kFillFresh = false;
#endif
constexpr unsigned char kFreshByte = 0xCD;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMovableApart = true;
#else
constexpr bool kMovableApart = false;
#endif
constexpr size_t kInlineMax = 65536;

struct BlockHeader {
  uint32_t magic;
  unsigned flags;
  size_t size;
  long lockCount;
  unsigned char *data; // movable blocks only: the bytes, after the header
                       // or apart from it
};
// A fixed block's bytes start here, aligned for any field type.
constexpr size_t kHeaderBytes = (sizeof(BlockHeader) + 15) & ~size_t(15);

unsigned char *Payload(BlockHeader *h) {
  return reinterpret_cast<unsigned char *>(h) + kHeaderBytes;
}

// The layer's own counters. They are test bookkeeping, not filter state:
// the tests that read them allocate from one thread at a time, where they
// are exact. Instances on several threads (the command's -j) still update
// them at once, so every access is atomic (relaxed: nothing else is ordered
// by them), but as a load and a store, not a locked read-modify-write: a
// small file's decode makes some thirty of these updates, and locked ones
// cost more than the rest of the layer together. Counts that threads lose
// that way are read by nobody.
long gLive = 0;
long gLocked = 0;
long gCalls = 0;
long gFailAt = 0;
GlobalMemRequest gLog[kGlobalMemLogCalls]; // slot n - 1: the n-th request

long Get(const long *counter) {
  return __atomic_load_n(counter, __ATOMIC_RELAXED);
}
void Set(long *counter, long v) {
  __atomic_store_n(counter, v, __ATOMIC_RELAXED);
}
void Add(long *counter, long d) { Set(counter, Get(counter) + d); }

bool ShouldFail(size_t bytes, bool resize) {
  const long n = Get(&gCalls);
  Set(&gCalls, n + 1);
  if (n < kGlobalMemLogCalls) {
    // Atomic too: threads that read the same count share its slot.
    __atomic_store_n(&gLog[n].bytes, bytes, __ATOMIC_RELAXED);
    __atomic_store_n(&gLog[n].resize, resize, __ATOMIC_RELAXED);
  }
  const long failAt = Get(&gFailAt);
  if (failAt > 0) {
    Set(&gFailAt, failAt - 1);
    return failAt == 1;
  }
  return false;
}

BlockHeader *HeaderOf(GlobalHandle handle) {
  if (handle == nullptr)
    return nullptr;
  BlockHeader *h = reinterpret_cast<BlockHeader *>(
      static_cast<unsigned char *>(handle) - kHeaderBytes);
  if (h->magic != kMagic)
    abort(); // a handle that never came from here: a filter bug
  return h;
}

// Not inlined: GCC turns a malloc that a memset of zeros may follow into
// calloc, which then clears every large work buffer at every open.
__attribute__((noinline)) void Fill(unsigned char *p, size_t n,
                                    unsigned flags) {
  if (flags & kGmemZeroInit)
    memset(p, 0, n);
  else if (kFillFresh)
    memset(p, kFreshByte, n);
}

} // namespace

GlobalHandle GlobalAlloc(unsigned flags, size_t bytes) {
  if (ShouldFail(bytes, false))
    return nullptr;
  const bool movable = (flags & kGmemMoveable) != 0;
  const bool apart = movable && (kMovableApart || bytes > kInlineMax);
  size_t total = kHeaderBytes + (apart ? 0 : bytes);
  BlockHeader *h = static_cast<BlockHeader *>(malloc(total));
  if (h == nullptr)
    return nullptr;
  h->magic = kMagic;
  h->flags = flags;
  h->size = bytes;
  h->lockCount = 0;
  h->data = movable ? Payload(h) : nullptr;
  if (apart) {
    h->data = static_cast<unsigned char *>(malloc(bytes ? bytes : 1));
    if (h->data == nullptr) {
      free(h);
      return nullptr;
    }
    Fill(h->data, bytes, flags);
  } else {
    Fill(Payload(h), bytes, flags);
  }
  Add(&gLive, 1);
  return Payload(h);
}

void *GlobalLock(GlobalHandle handle) {
  BlockHeader *h = HeaderOf(handle);
  if (h == nullptr)
    return nullptr;
  if (!(h->flags & kGmemMoveable))
    return Payload(h);
  if (h->lockCount++ == 0)
    Add(&gLocked, 1);
  return h->data;
}

int GlobalUnlock(GlobalHandle handle) {
  BlockHeader *h = HeaderOf(handle);
  if (h == nullptr || !(h->flags & kGmemMoveable) || h->lockCount == 0)
    return 0;
  if (--h->lockCount == 0)
    Add(&gLocked, -1);
  return h->lockCount != 0;
}

GlobalHandle GlobalReAlloc(GlobalHandle handle, size_t bytes, unsigned flags) {
  BlockHeader *h = HeaderOf(handle);
  if (h == nullptr)
    return nullptr;
  if (ShouldFail(bytes, true))
    return nullptr;
  // Only unlocked movable blocks can move, and growing needs a move here.
  if (!(h->flags & kGmemMoveable) || h->lockCount != 0)
    return nullptr;
  size_t keep = h->size < bytes ? h->size : bytes;
  unsigned char *fresh;
  if (h->data == Payload(h)) {
    // Bytes still after the header move out to an allocation of their own.
    fresh = static_cast<unsigned char *>(malloc(bytes ? bytes : 1));
    if (fresh == nullptr)
      return nullptr;
    memcpy(fresh, h->data, keep);
  } else {
    fresh = static_cast<unsigned char *>(realloc(h->data, bytes ? bytes : 1));
    if (fresh == nullptr)
      return nullptr;
  }
  if (bytes > keep)
    Fill(fresh + keep, bytes - keep, flags);
  h->data = fresh;
  h->size = bytes;
  return handle;
}

GlobalHandle GlobalFree(GlobalHandle handle) {
  BlockHeader *h = HeaderOf(handle);
  if (h == nullptr)
    return nullptr;
  if (h->lockCount != 0)
    Add(&gLocked, -1);
  h->magic = 0;
  if (h->data != Payload(h))
    free(h->data); // null for a fixed block
  free(h);
  Add(&gLive, -1);
  return nullptr;
}

void GlobalMemFailAt(long n) {
  __atomic_store_n(&gFailAt, n, __ATOMIC_RELAXED);
}

GlobalMemStats GlobalMemGetStats() {
  return {Get(&gLive), Get(&gCalls), Get(&gLocked)};
}

void GlobalMemResetCounts() {
  __atomic_store_n(&gCalls, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&gFailAt, 0, __ATOMIC_RELAXED);
}

GlobalMemRequest GlobalMemRequestOf(long n) {
  if (n < 1 || n > Get(&gCalls) || n > kGlobalMemLogCalls)
    return {0, false};
  return {__atomic_load_n(&gLog[n - 1].bytes, __ATOMIC_RELAXED),
          __atomic_load_n(&gLog[n - 1].resize, __ATOMIC_RELAXED)};
}

} // namespace gf
#endif
