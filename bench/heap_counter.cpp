// Counts bytes as malloc_usable_size reports them, so every block adds and
// later removes the same amount whichever entry made it. Sizes include the
// allocator's rounding (up to 16 bytes a block, pages for mapped blocks).
#include "heap_counter.h"

#if defined(__SANITIZE_ADDRESS__) || defined(GF_BENCH_NO_HEAP_COUNTER)

namespace gfbench {
bool HeapCounterAvailable() { return false; }
void HeapCounterBegin() {}
HeapUse HeapCounterEnd() { return HeapUse(); }
} // namespace gfbench

#else

#include <errno.h>
#include <malloc.h>
#include <stddef.h>
#include <unistd.h>

#include <atomic>

extern "C" {
// The C library's allocator under its internal names. Calling these instead of malloc and free
// keeps the definitions below from calling themselves.
void *__libc_malloc(size_t);
void __libc_free(void *);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
}

namespace {

std::atomic<int64_t> gLevel{0};
std::atomic<int64_t> gPeak{0};
std::atomic<int64_t> gCalls{0};
// Plain integers, set by Begin and read by End: a second Begin replaces the first one's start, so
// measured stretches cannot nest.
int64_t gBeginLevel = 0;
int64_t gBeginCalls = 0;

inline void Added(void *p) {
  if (p == nullptr)
    return;
  gCalls.fetch_add(1, std::memory_order_relaxed);
  int64_t n = static_cast<int64_t>(malloc_usable_size(p));
  int64_t level = gLevel.fetch_add(n, std::memory_order_relaxed) + n;
  int64_t peak = gPeak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop stops once another thread has stored a higher one:
  // with level 300 and peak 200, a rival's 350 ends it.
  while (level > peak &&
         !gPeak.compare_exchange_weak(peak, level, std::memory_order_relaxed)) {
  }
}

inline void Removed(void *p) {
  if (p != nullptr)
    gLevel.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)),
                     std::memory_order_relaxed);
}

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

} // namespace

extern "C" {

void *malloc(size_t n) {
  void *p = __libc_malloc(n);
  Added(p);
  return p;
}

void free(void *p) {
  // The size has to be read while the block still exists.
  Removed(p);
  __libc_free(p);
}

void *calloc(size_t count, size_t n) {
  void *p = __libc_calloc(count, n);
  Added(p);
  return p;
}

void *realloc(void *p, size_t n) {
  if (p == nullptr)
    return malloc(n);
  if (n == 0) { // the C library frees here and gives nothing back
    free(p);
    return nullptr;
  }
  // Taken before the call, since realloc may release p.
  int64_t old = static_cast<int64_t>(malloc_usable_size(p));
  void *q = __libc_realloc(p, n);
  // On failure the old block stays allocated, so its bytes stay counted.
  if (q != nullptr) {
    // Old size off first, so growing 100 bytes to 160 lifts the peak by at most 60, even if the
    // allocator briefly held both blocks.
    gLevel.fetch_sub(old, std::memory_order_relaxed);
    Added(q);
  }
  return q;
}

void *memalign(size_t alignment, size_t n) {
  void *p = __libc_memalign(alignment, n);
  Added(p);
  return p;
}

void *aligned_alloc(size_t alignment, size_t n) {
  return memalign(alignment, n);
}

int posix_memalign(void **out, size_t alignment, size_t n) {
  // For example 24 is a multiple of 8, but 24 & 23 is 16, so it is refused and *out stays
  // untouched.
  if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0)
    return EINVAL;
  void *p = memalign(alignment, n);
  if (p == nullptr)
    return ENOMEM;
  *out = p;
  return 0;
}

void *valloc(size_t n) { return memalign(PageSize(), n); }

void *pvalloc(size_t n) {
  size_t page = PageSize();
  // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 9095 / 4096 * 4096 = 8192.
  return memalign(page, (n + page - 1) / page * page);
}

} // extern "C"

namespace gfbench {

bool HeapCounterAvailable() { return true; }

void HeapCounterBegin() {
  gBeginLevel = gLevel.load();
  gBeginCalls = gCalls.load();
  gPeak.store(gBeginLevel);
}

HeapUse HeapCounterEnd() {
  HeapUse u;
  u.peakBytes = gPeak.load() - gBeginLevel;
  u.allocCalls = gCalls.load() - gBeginCalls;
  // Negative when blocks from before Begin were freed in the stretch.
  u.leftBytes = gLevel.load() - gBeginLevel;
  return u;
}

} // namespace gfbench

#endif
