// Damaged data: the rest of an image that held a code above nextCode (or
// the entry about to be made with no room for it), decoded code by code as
// the format's own table has it, from the same steps as valid data
// (steps.h). A string is walked along its one-entry chain onto the
// StringBuffer from its top down (ChainString) and sliced into the row from
// there. Such a code stands for the entry about to be made, but it becomes
// oldCode and so the prefix of the next entry, whose chain then runs
// through entries made before the last clear, or never made: the lanes
// cannot tell those strings, the chains can.
#include <string.h>

#include "lzw/steps.h"

namespace gf {
namespace lzw {

namespace {

// The one-entry chains' last bytes of the entries from `from` up to `to`,
// from their lanes: the byte at place (length - 1) % 8 of each. The row
// loop keeps only the prefixes of the one-entry chains (a store less per
// code), so an image that comes to need them fills their suffixes once,
// for the entries it has made (every one made with its lane).
__attribute__((noinline)) void FillSuffixes(const Table &t, unsigned from,
                                            unsigned to) {
  GF_TRACE("FillSuffixes");
  for (unsigned e = from; e < to; ++e)
    t.suffix[e] = t.Lane(e)[(LenOf(t.Word(e)) - 1) % kLaneBytesEach];
}

// A code above nextCode: its entry is not made yet, but the code becomes
// oldCode and so the prefix of the next entry, whose chain then runs
// through it. Entries this image has not reached (from tableUsed, or
// nextCode if higher, on) are zeroed up to it first, so that chain reads
// the tables' starting state and not what an earlier image or the
// allocator left. Each entry is zeroed at most once an image.
__attribute__((noinline)) void ClearAhead(LzwState &s, unsigned nextCode,
                                          unsigned code) {
  GF_TRACE("ClearAhead");
  const unsigned from = s.tableUsed > nextCode ? s.tableUsed : nextCode;
  if (code < from)
    return;
  memset(s.prefix + from, 0, (code + 1 - from) * sizeof(uint16_t));
  memset(s.suffix + from, 0, code + 1 - from);
  s.tableUsed = static_cast<uint16_t>(code + 1);
}

// A code becomes its string, as the one-entry chains tell it: its bytes
// from the StringBuffer's top down, last byte first; returns where the
// string begins. The entry about to be made, and any code past it, is
// oldCode's string and that string's first byte. A walk of kMaxString
// bytes (only a prefix cycle makes one) is cut where it stands and told to
// the container.
GF_INLINE uint8_t *ChainString(Regs &r, LzwState &s, const LzwSource &source,
                               const Table &t, unsigned code) {
  GF_TRACE("ChainString");
  uint8_t *const top = t.strings + kMaxString;
  uint8_t *p = top;
  unsigned cur = code;
  if (KindOf(r, code) != Kind::kKnown) {
    if (code > r.nextCode)
      ClearAhead(s, r.nextCode, code);
    *--p = static_cast<uint8_t>(r.firstByte);
    cur = r.oldCode;
  }
  const unsigned firstFree = s.firstFreeCode;
  while (cur >= firstFree) {
    *--p = t.suffix[cur];
    if (GF_UNLIKELY(top - p == kMaxString - 1)) {
      r.Save(s);
      source.damaged(source.context);
      break;
    }
    GF_INVARIANT(t.Prefix()[cur] < kTableEntries);
    cur = t.Prefix()[cur] & (kTableEntries - 1);
  }
  *--p = static_cast<uint8_t>(cur);
  return p;
}

} // namespace

void BeginExactChains(Regs &r, LzwState &s, const Table &t) {
  GF_TRACE("BeginExactChains");
  s.exactChains = 1;
  r.firstByte = FirstOf(t.Word(r.oldCode));
  FillSuffixes(t, s.firstFreeCode,
               s.tableUsed > r.nextCode ? s.tableUsed : r.nextCode);
}

Step ExactSteps(Regs &r, LzwState &s, const LzwSource &source, const Table &t,
                RowOut &row, unsigned code) {
  GF_TRACE("ExactSteps");
  const unsigned clear = s.clearCode;
  uint8_t *const top = t.strings + kMaxString;
  for (;;) {
    if (code == kNoCode) {
      if (row.Full())
        return Step::kComplete;
      if (!ReadCode(r, s, source, &code))
        return Step::kRanOut;
    }
    const unsigned c = code;
    code = kNoCode;
    if (c == clear) {
      ClearCodes(r, s);
      const Step step = StartString(r, s, source, row);
      if (step != Step::kGoOn)
        return step;
      continue;
    }
    if (c == clear + 1u)
      return Step::kCutShort;
    uint8_t *const p = ChainString(r, s, source, t, c);
    AddEntry<View::kChains>(r, t, c, *p);
    SliceString(s, p, static_cast<unsigned>(top - p), row);
  }
}

int16_t ExactRow(LzwState &s, const LzwSource &source, uint8_t *out,
                 uint8_t *end, uint8_t *directEnd, uint8_t *bufEnd) {
  GF_TRACE("ExactRow");
  RowOut row{out, end, directEnd, bufEnd};
  Regs r(s);
  const Table t(s);
  if (r.oldCode == kNoOldCode) {
    const Step step = StartString(r, s, source, row);
    if (step != Step::kGoOn)
      return FinishRow(r, s, row, step);
  }
  const Step step = ExactSteps(r, s, source, t, row, kNoCode);
  return FinishRow(r, s, row, step);
}

} // namespace lzw
} // namespace gf
