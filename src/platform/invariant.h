// Checks of what the code assumes but never needs to test in a release
// build: a first byte is a byte, a length agrees with the chain it
// describes, a guard that should never fire has not. The sanitizer and
// fuzz builds define GF_CHECK_INVARIANTS, so a broken invariant there stops
// the process with its place (the fuzzer keeps the input); in the release
// builds, the DLLs among them, the condition is not even evaluated.
#pragma once

#if defined(GF_CHECK_INVARIANTS)
#include <stdio.h>
#include <stdlib.h>

namespace gf {
[[noreturn]] inline void InvariantFailed(const char *what, const char *file,
                                         int line) {
  fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  abort();
}
} // namespace gf

#define GF_INVARIANT(cond)                                                     \
  ((cond) ? (void)0 : ::gf::InvariantFailed(#cond, __FILE__, __LINE__))
#else
#define GF_INVARIANT(cond) ((void)0)
#endif

// An invariant the optimiser may build on (a test it can then leave out);
// checked like GF_INVARIANT in the builds that check.
#if defined(GF_CHECK_INVARIANTS)
#define GF_ASSUME(cond) GF_INVARIANT(cond)
#else
#define GF_ASSUME(cond) ((cond) ? (void)0 : __builtin_unreachable())
#endif
