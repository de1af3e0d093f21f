// The row decoder names each step it takes, each code it reads (its value
// and width) and each entry it makes (its number, prefix code and last
// byte) to hooks, in a build made for that (GF_LZW_TRACE: a test compiles
// the decoder so, and checks the walk through a real file in README.md
// against it, column by column). Elsewhere none of it is even compiled.
#pragma once

#if defined(GF_LZW_TRACE)
namespace gf {
// Defined by the program that builds the decoder with GF_LZW_TRACE.
void LzwTraceStep(const char *step);
void LzwTraceCode(unsigned code, unsigned width);
void LzwTraceEntry(unsigned entry, unsigned prefix, unsigned last);
} // namespace gf
#define GF_TRACE(step) ::gf::LzwTraceStep(step)
#define GF_TRACE_CODE(code, width) ::gf::LzwTraceCode(code, width)
#define GF_TRACE_ENTRY(entry, prefix, last)                                    \
  ::gf::LzwTraceEntry(entry, prefix, last)
#else
#define GF_TRACE(step) ((void)0)
#define GF_TRACE_CODE(code, width) ((void)0)
#define GF_TRACE_ENTRY(entry, prefix, last) ((void)0)
#endif
