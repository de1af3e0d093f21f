// Global memory: the five block routines the filter uses for all of its
// memory. On Windows these are the KERNEL32 functions themselves; elsewhere
// globalmem.cpp provides a small layer with the same names and the
// behaviour the filter relies on.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef void *GlobalHandle;

namespace gf {
enum : unsigned {
  kGmemFixed = 0x0,    // handle and address are the same, always locked
  kGmemMoveable = 0x2, // must be locked for an address; may move when unlocked
  kGmemZeroInit = 0x40,
};
} // namespace gf

#if defined(_WIN32)
#define GF_WINAPI __stdcall
extern "C" {
__declspec(dllimport) GlobalHandle GF_WINAPI
    GlobalAlloc(unsigned flags, size_t bytes);
__declspec(dllimport) void *GF_WINAPI GlobalLock(GlobalHandle handle);
__declspec(dllimport) int GF_WINAPI GlobalUnlock(GlobalHandle handle);
__declspec(dllimport) GlobalHandle GF_WINAPI
    GlobalReAlloc(GlobalHandle handle, size_t bytes, unsigned flags);
__declspec(dllimport) GlobalHandle GF_WINAPI GlobalFree(GlobalHandle handle);
}
#else
namespace gf {
GlobalHandle GlobalAlloc(unsigned flags, size_t bytes);
void *GlobalLock(GlobalHandle handle);
int GlobalUnlock(GlobalHandle handle);
GlobalHandle GlobalReAlloc(GlobalHandle handle, size_t bytes, unsigned flags);
GlobalHandle GlobalFree(GlobalHandle handle);

// Test hooks, reachable only from code linked against the static library:
// the shared library's export list keeps them hidden.
struct GlobalMemStats {
  long liveBlocks;   // blocks allocated and not yet freed
  long allocCalls;   // GlobalAlloc and GlobalReAlloc calls since the reset
  long lockedBlocks; // blocks with a lock count above zero
};
// Makes the n-th GlobalAlloc/GlobalReAlloc call from now on fail (1 is the
// next call); 0 turns failures off.
void GlobalMemFailAt(long n);
GlobalMemStats GlobalMemGetStats();
void GlobalMemResetCounts();
// What the n-th GlobalAlloc/GlobalReAlloc call since the reset asked for
// (1 is the first; failed calls too). The first kGlobalMemLogCalls calls
// are kept; for any other n, bytes is 0 and resize false.
constexpr long kGlobalMemLogCalls = 64;
struct GlobalMemRequest {
  size_t bytes;
  bool resize; // GlobalReAlloc; else GlobalAlloc
};
GlobalMemRequest GlobalMemRequestOf(long n);
} // namespace gf
using gf::GlobalAlloc;
using gf::GlobalFree;
using gf::GlobalLock;
using gf::GlobalReAlloc;
using gf::GlobalUnlock;
#endif
