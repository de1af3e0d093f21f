// The steps of LZW decoding, one function each, shared by the decoder of
// valid data (rowdecoder.cpp, on the lanes) and the decoder of damaged data
// (exactchains.cpp, on the one-entry chains):
//
//   ReadCode       a code from the window (PeekCode and TakeCode, for
//                  decoding ahead, which looks before it takes)
//   KindOf         what a code stands for: a known string, the entry about
//                  to be made, or a code past it
//   AddEntry       the entry a code defines, in both views of the table,
//                  and the wider codes (GrowWidth)
//   ClearCodes     a clear code: the codes narrow, the next starts anew
//   StartString    the first code after a clear: written as it is
//   SliceString    the row slicer: what of a string the row takes, and the
//                  rest kept for the next rows (KeepRest, ResumeRest)
//   FinishRow      the state saved, the pixels no code reached made 0
//
// A step's fast path is a specialisation of the step itself (a template
// argument says which case it handles), never a second copy of it.
#pragma once

#include <string.h>

#include "lzw/rowdecoder.h"
#include "lzw/state.h"
#include "lzw/trace.h"
#include "platform/bytes.h"
#include "platform/invariant.h"

#define GF_INLINE inline __attribute__((always_inline))
#define GF_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define GF_LIKELY(x) __builtin_expect(!!(x), 1)

namespace gf {
namespace lzw {

// ---- the lanes ------------------------------------------------------------
//
// A lane word: bits 0-11 the string's length (1..4094; 0 for the clear and
// end codes, which have none), bits 12-19 the string's first byte, bits
// 20-31 the lane prefix (0..4095: the code whose string is the first
// length - r bytes, r = 1 + (length - 1) % 8 the bytes in this code's
// lane). The lane prefix stands highest so that a step back along a long
// string is a load and a shift. The lane holds its r bytes lowest first and
// zeros above them, so the bytes an eight-byte store writes past a string
// are zeros.
constexpr unsigned kLenMask = 0xFFF;
constexpr unsigned kFirstShift = 12;
constexpr unsigned kLanePrefixShift = 20;
constexpr unsigned kLaneBytesEach = 8;
// The longest string of valid data: one byte and one more per entry, at
// most 4093 entries (codes 3..4095 with a minimum code size of 0).
constexpr unsigned kMaxLaneString = 4094;
// The longest walk of a one-entry chain: 4095 bytes pushed and the last
// code's own byte, cut there (only a prefix cycle gets that far).
constexpr unsigned kMaxString = 4096;
static_assert(kMaxLaneString + kLaneBytesEach - 1 <= kStackBytes,
              "a string and its last store's slack fit the StringBuffer");
static_assert(kMaxString <= kStackBytes, "a walk fits the StringBuffer");

GF_INLINE unsigned LenOf(unsigned word) { return word & kLenMask; }
GF_INLINE unsigned LanePrefixOf(unsigned word) {
  return word >> kLanePrefixShift;
}
GF_INLINE unsigned FirstOf(unsigned word) { return word >> kFirstShift & 0xFF; }

// The tables, reached from the PrefixTable block at fixed offsets (one
// base register for all three in the row loop) and the SuffixTable.
struct Table {
  uint8_t *block;   // the PrefixTable block
  uint8_t *suffix;  // one-entry chain: the entry's last byte
  uint8_t *strings; // the StringBuffer

  explicit Table(const LzwState &s)
      : block(reinterpret_cast<uint8_t *>(s.prefix)), suffix(s.suffix),
        strings(s.stackBase) {}

  // One-entry chain: the code of the string without its last byte.
  GF_INLINE uint16_t *Prefix() const {
    return reinterpret_cast<uint16_t *>(block);
  }
  GF_INLINE unsigned Word(unsigned code) const {
    return Load32(block + kPrefixBytes + 4 * size_t{code});
  }
  GF_INLINE void SetWord(unsigned code, unsigned word) const {
    Store32(block + kPrefixBytes + 4 * size_t{code}, word);
  }
  GF_INLINE uint8_t *Lane(unsigned code) const {
    return block + kPrefixBytes + kLaneWordBytes +
           kLaneBytesEach * size_t{code};
  }
  GF_INLINE uint64_t LaneOf(unsigned code) const { return Load64(Lane(code)); }
};

// The decoder's working state, held in locals while a row is decoded: the
// row is a byte store, which may alias anything, so state kept in the
// block would be reloaded after every pixel. Saved back before the
// container is asked for more bytes and when the call returns.
struct Regs {
  const uint8_t *readPtr;
  const uint8_t *fastLimit;
  unsigned bitOffset;
  unsigned codeSize;
  unsigned nextCode;
  unsigned codeMask; // codeLimit - 1
  unsigned oldCode;
  unsigned firstByte; // kept only while the image walks one-entry chains

  explicit Regs(const LzwState &s)
      : readPtr(s.readPtr), fastLimit(s.fastLimit),
        bitOffset(static_cast<unsigned>(s.bitOffset)),
        codeSize(static_cast<unsigned>(s.codeSize)), nextCode(s.nextCode),
        codeMask(s.codeLimit - 1u), oldCode(s.oldCode), firstByte(s.firstByte) {
  }

  GF_INLINE void Save(LzwState &s) const {
    if (nextCode > s.tableUsed)
      s.tableUsed = static_cast<uint16_t>(nextCode);
    s.readPtr = const_cast<uint8_t *>(readPtr);
    s.bitOffset = static_cast<int16_t>(bitOffset);
    s.codeSize = static_cast<int16_t>(codeSize);
    s.nextCode = static_cast<uint16_t>(nextCode);
    s.codeLimit = static_cast<uint16_t>(codeMask + 1);
    s.oldCode = static_cast<uint16_t>(oldCode);
    s.firstByte = static_cast<uint16_t>(firstByte);
  }

  GF_INLINE void Reload(const LzwState &s) {
    readPtr = s.readPtr;
    fastLimit = s.fastLimit;
    bitOffset = static_cast<unsigned>(s.bitOffset);
  }
};

// What a step leaves the row loop to do.
enum class Step { kGoOn, kComplete, kRanOut, kCutShort };

// ---- reading a code ---------------------------------------------------------

// The next code's bits, taken only by TakeCode: decoding ahead looks at a
// code before it decides to decode it. Needs CodeInWindow (or a refill that
// said yes).
GF_INLINE unsigned PeekCode(const Regs &r) {
  const uint32_t v = Load32(r.readPtr);   // little-endian, as codes are packed
  return (v >> r.bitOffset) & r.codeMask; // codeLimit is 1 << codeSize
}

GF_INLINE void TakeCode(Regs &r, unsigned code) {
  GF_TRACE_CODE(code, r.codeSize);
  (void)code; // named for the trace alone
  const unsigned t = r.bitOffset + r.codeSize;
  r.readPtr += t >> 3;
  r.bitOffset = t & 7;
}

// True when the next code can be read without the container.
GF_INLINE bool CodeInWindow(const Regs &r) { return r.readPtr < r.fastLimit; }

// Reads the next code. Fast path: one compare, a four-byte load, a shift
// and a mask. Slow path, near a length byte: the container enters the next
// sub-block(s) first. False when the data ran out.
GF_INLINE bool ReadCode(Regs &r, LzwState &s, const LzwSource &source,
                        unsigned *code) {
  GF_TRACE("ReadCode");
  if (GF_UNLIKELY(!CodeInWindow(r))) {
    r.Save(s);
    if (source.refill(source.context) == 0)
      return false;
    r.Reload(s);
  }
  *code = PeekCode(r);
  TakeCode(r, *code);
  return true;
}

// ---- what a code stands for -----------------------------------------------

// The three kinds of code, by where they stand against the table:
//   kKnown  below nextCode: a root, an entry made since the last clear, or
//           the clear or end code (which stand for no string)
//   kNext   nextCode itself, with room in the table: the entry this code
//           makes, the previous code's string and its own first byte
//   kPast   a code past that, or nextCode with no room for its entry; no
//           encoder writes one, and each view decodes it as nextCode
enum class Kind { kKnown, kNext, kPast };

GF_INLINE Kind KindOf(const Regs &r, unsigned code) {
  if (GF_LIKELY(code < r.nextCode))
    return Kind::kKnown;
  return code == r.nextCode && code <= r.codeMask ? Kind::kNext : Kind::kPast;
}

// ---- the table's entries ------------------------------------------------

// The two views an entry is made in. kLanes: the lane, the lane word and
// the one-entry chain's prefix (its last byte is in the lane; the
// SuffixTable is filled from there when an image first needs it, a store
// less for every code of valid data). kChains: the one-entry chain alone,
// prefix and suffix, once the lanes no longer tell the strings.
enum class View { kLanes, kChains };
// Whether the entry may be the one that widens the codes (or find no
// room). The fast paths make only entries that cannot: kWidthStays.
enum class Width { kMayGrow, kWidthStays };

// The lane word of the entry made from `old` (whose word is oldWord): one
// byte longer, the same first byte; and when old's last lane is full, a
// lane of its own whose lane prefix is old.
GF_INLINE unsigned EntryWord(unsigned old, unsigned oldWord) {
  const unsigned k = LenOf(oldWord) % kLaneBytesEach;
  return k != 0 ? oldWord + 1
                : ((oldWord & ~(kLenMask << kLanePrefixShift)) + 1) |
                      old << kLanePrefixShift;
}

// The lane of entry e: old's last lane with the byte `first` at place k
// (its lanes are zero above their bytes), or, with k 0 (that lane full),
// the byte alone. One store for both word sizes where the compiler can:
// in 64-bit builds the lane is one load, shift, or and store. In 32-bit
// builds that 64-bit shift is a dozen instructions, and the compiler does
// not split it by itself, so there the lane is two words and the byte
// goes into its half by a mask (a branch on k would follow the strings'
// lengths, and mispredict).
GF_INLINE void StoreLane(const Table &t, unsigned e, unsigned old, unsigned k,
                         unsigned first) {
  const uint8_t *from = t.Lane(old);
  uint8_t *to = t.Lane(e);
  if (sizeof(void *) == 8) {
    const uint64_t lane = (k != 0 ? Load64(from) : 0) | uint64_t{first}
                                                            << (8 * k);
    Store64(to, lane);
    return;
  }
  const uint32_t placed = first << (8 * (k & 3));
  const uint32_t high = 0u - (k >> 2 & 1u);
  Store32(to, (k != 0 ? Load32(from) : 0) | (placed & ~high));
  Store32(to + 4, (k != 0 ? Load32(from + 4) : 0) | (placed & high));
}

// One bit more per code, up to 12: right after the code that made entry
// codeLimit - 1, or any code that found no room below it.
GF_INLINE void GrowWidth(Regs &r) {
  if (r.codeSize < kMaxCodeBits) {
    r.codeMask = r.codeMask * 2 + 1;
    r.codeSize++;
  }
}

// Makes the entry that the code just read defines: oldCode's string and
// `first`, the first byte of the code's string; and widens the codes once
// the table reaches the current width's limit (tested once per code, so
// the width grows right after the code that made entry codeLimit - 1).
// With no room (the table full at 12 bits; or the minimum code sizes 0 and
// 1, which start with more roots than their first width holds) no entry is
// made and oldCode stays, and codes below 12 bits widen all the same.
template <View view, Width width = Width::kMayGrow>
GF_INLINE void AddEntry(Regs &r, const Table &t, unsigned code,
                        unsigned first) {
  GF_TRACE("AddEntry");
  unsigned e = r.nextCode;
#if UINTPTR_MAX != 0xFFFFFFFFu
  // Left opaque to the optimiser: in 64-bit builds GCC otherwise gives the
  // entry's lane, lane word and prefix a pointer each that steps with
  // nextCode, and the row loop's state no longer fits the registers (8 %
  // more instructions on a photo-like image, and slower). In 32-bit builds
  // it does not, and the barrier there costs 9 %.
  __asm__("" : "+r"(e));
#endif
  const unsigned old = r.oldCode;
  GF_INVARIANT(first <= 0xFF);
  if (width == Width::kMayGrow && GF_UNLIKELY(e > r.codeMask)) {
    GrowWidth(r);
    return;
  }
  GF_INVARIANT(e <= r.codeMask && old < kTableEntries);
  GF_TRACE_ENTRY(e, old, first);
  if (view == View::kLanes) {
    // Valid data: oldCode is a code the table knew.
    GF_INVARIANT(old < e);
    const unsigned oldWord = t.Word(old);
    GF_INVARIANT(LenOf(oldWord) >= 1 && LenOf(oldWord) < kMaxLaneString);
    StoreLane(t, e, old, LenOf(oldWord) % kLaneBytesEach, first);
    t.SetWord(e, EntryWord(old, oldWord));
  } else {
    t.suffix[e] = static_cast<uint8_t>(first);
    r.firstByte = first;
  }
  t.Prefix()[e] = static_cast<uint16_t>(old);
  r.nextCode = e + 1;
  r.oldCode = code;
  if (width == Width::kMayGrow && GF_UNLIKELY(e == r.codeMask))
    GrowWidth(r);
}

// True while the next entry leaves the width as it is: the fast paths'
// condition for AddEntry<..., Width::kWidthStays>.
GF_INLINE bool WidthStays(const Regs &r) { return r.nextCode < r.codeMask; }

// ---- the start of a string --------------------------------------------------

// A clear code: the codes narrow again and the next code starts a string
// anew. The entries stay as they are: valid data reads none of them before
// making it again, and the one-entry chains of a damaged image read them as
// they were made.
GF_INLINE void ClearCodes(Regs &r, LzwState &s) {
  GF_TRACE("ClearCodes");
  if (r.nextCode > s.tableUsed)
    s.tableUsed = static_cast<uint16_t>(r.nextCode);
  r.codeSize = s.rootSize + 1u;
  r.nextCode = s.firstFreeCode;
  r.codeMask = (1u << r.codeSize) - 1;
  r.oldCode = kNoOldCode;
}

// ---- the row slicer ---------------------------------------------------------

// Where the row stands: the next pixel, the row's end, how far a string
// may be written straight into it (its last eight-byte store's slack must
// fit the buffer) and the buffer's end. Every test of a row's end is one
// of these.
struct RowOut {
  uint8_t *out;
  uint8_t *end;
  uint8_t *directEnd;
  uint8_t *bufEnd;

  GF_INLINE bool Full() const { return out >= end; }
  GF_INLINE unsigned Room() const { return static_cast<unsigned>(end - out); }
  // Before directEnd: a string of one byte at least can go straight in.
  GF_INLINE bool DirectRoom() const { return out < directEnd; }
  // A string of len bytes (1..) goes straight into the row; length 0 (the
  // clear and end codes) does not. (Where the fast loop has tested
  // DirectRoom, the compiler drops the test here.)
  GF_INLINE bool FitsDirect(unsigned len) const {
    return DirectRoom() && len - 1 < static_cast<unsigned>(directEnd - out);
  }
  // The string and its last store's slack fit the buffer, though perhaps
  // not the row.
  GF_INLINE bool FitsBuffer(unsigned len) const {
    return static_cast<long>(len + kLaneBytesEach - 1) <= bufEnd - out;
  }
};

// The first code after a clear (and at the start of the data) is written
// directly and makes no entry; more clear codes act as one. A code from
// the table here has no string yet and is taken as 0. The row has room for
// the pixel.
GF_INLINE Step StartString(Regs &r, LzwState &s, const LzwSource &source,
                           RowOut &row) {
  GF_TRACE("StartString");
  GF_INVARIANT(!row.Full());
  const unsigned clear = s.clearCode;
  unsigned code;
  do {
    if (!ReadCode(r, s, source, &code))
      return Step::kRanOut;
  } while (code == clear);
  if (code == clear + 1u)
    return Step::kCutShort;
  if (KindOf(r, code) != Kind::kKnown)
    code = 0;
  r.oldCode = code;
  r.firstByte = code & 0xFFu;
  *row.out++ = static_cast<uint8_t>(code);
  return Step::kGoOn;
}

// Copies n bytes between the row and the StringBuffer (`to` has room bytes
// of its buffer from it; `from` has n + 7 readable bytes, as both buffers
// have after what they hold): eight bytes a move where `to` has room for
// the last move's slack, as it has after nearly every row.
GF_INLINE void CopyBytes(uint8_t *to, const uint8_t *from, unsigned n,
                         unsigned room) {
  if (GF_LIKELY(room >= n + kLaneBytesEach - 1)) {
    for (unsigned i = 0; i < n; i += kLaneBytesEach)
      Store64(to + i, Load64(from + i));
  } else {
    memcpy(to, from, n);
  }
}

// Copies what the row still takes of the n string bytes at `from` (in the
// StringBuffer) and keeps the rest there for the next rows. Strings do not
// respect rows: a code's string may run on over any number of them.
GF_INLINE void SliceString(LzwState &s, const uint8_t *from, unsigned n,
                           RowOut &row) {
  GF_TRACE("SliceString");
  const unsigned room = row.Room();
  const unsigned take = n < room ? n : room;
  CopyBytes(row.out, from, take, static_cast<unsigned>(row.bufEnd - row.out));
  row.out += take;
  s.restLeft = static_cast<uint16_t>(n - take);
  s.restFrom = static_cast<uint16_t>(from + take - s.stackBase);
  GF_INVARIANT(s.restFrom + s.restLeft <= kStackBytes);
}

// The rest of a string written in place over the row's end: the n bytes
// past the end (with 8 readable there) move to the StringBuffer for the
// next rows, and the row is complete.
GF_INLINE void KeepRest(LzwState &s, const Table &t, RowOut &row, unsigned n) {
  GF_TRACE("KeepRest");
  CopyBytes(t.strings, row.end, n, kStackBytes);
  s.restFrom = 0;
  s.restLeft = static_cast<uint16_t>(n);
  row.out = row.end;
}

// The rest of the string that ran over the previous row's end (and what
// was decoded ahead). Its code made its entry when it was read, so nothing
// but bytes is left to give.
GF_INLINE void ResumeRest(LzwState &s, RowOut &row) {
  GF_TRACE("ResumeRest");
  SliceString(s, s.stackBase + s.restFrom, s.restLeft, row);
}

// ---- the end of a call ----------------------------------------------------

// Ends the call: the state back into the block and the pixels no code
// reached as 0, so a row cut short reads the same whether it was reached
// straight or by returning to a recorded place. When the data ran out,
// the state was saved before the container was asked, and the container
// may have moved the window since.
GF_INLINE int16_t FinishRow(const Regs &r, LzwState &s, const RowOut &row,
                            Step step) {
  GF_TRACE("FinishRow");
  if (step != Step::kRanOut)
    r.Save(s);
  if (!row.Full())
    memset(row.out, 0, row.Room());
  switch (step) {
  case Step::kRanOut:
    return kRowRanOut;
  case Step::kCutShort:
    return kRowCutShort;
  default:
    return kRowComplete;
  }
}

// The rest of an image from a code past nextCode on, along the one-entry
// chains (exactchains.cpp). `code` is a code read but not yet decoded, or
// kNoCode; LaneSteps hands it over the moment the lanes cannot tell.
constexpr unsigned kNoCode = 0x10000;
Step ExactSteps(Regs &r, LzwState &s, const LzwSource &source, const Table &t,
                RowOut &row, unsigned code);
// An image's switch from the lanes to the one-entry chains.
void BeginExactChains(Regs &r, LzwState &s, const Table &t);
// A row of an image that walks the one-entry chains.
int16_t ExactRow(LzwState &s, const LzwSource &source, uint8_t *out,
                 uint8_t *end, uint8_t *directEnd, uint8_t *bufEnd);

} // namespace lzw
} // namespace gf
