// Heap use of a stretch of code, measured by this process's own malloc:
// the benchmark executable defines malloc and its relatives, forwarding to
// the C library's allocator and keeping count. The filter's memory layer
// and giflib both allocate through malloc, so the count covers them; the
// shared library resolves malloc to this definition like any other.
#pragma once

#include <stdint.h>

namespace gfbench {

struct HeapUse {
  int64_t peakBytes = 0;  // highest level above the level at Begin
  int64_t allocCalls = 0; // malloc, calloc, realloc and the aligned kinds
  int64_t leftBytes = 0;  // level at End above the level at Begin
};

// False in builds that keep their own allocator (the sanitizers): then
// Begin and End do nothing and End reports zeros.
bool HeapCounterAvailable();
void HeapCounterBegin();
HeapUse HeapCounterEnd();

} // namespace gfbench
