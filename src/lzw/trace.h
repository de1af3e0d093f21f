// The row decoder names each step it takes to a hook, in a build made for
// that (GF_LZW_TRACE: a test compiles the decoder so, and checks the walk
// through a real file in README.md against it). Elsewhere the names are
// not even compiled.
#pragma once

#if defined(GF_LZW_TRACE)
namespace gf {
// Defined by the program that builds the decoder with GF_LZW_TRACE.
void LzwTraceStep(const char *step);
} // namespace gf
#define GF_TRACE(step) ::gf::LzwTraceStep(step)
#else
#define GF_TRACE(step) ((void)0)
#endif
