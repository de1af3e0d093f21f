// The row decoder: one row of pixel indices per call, with the GIF LZW
// string table. It is organised by the steps of LZW, one function each:
//
//   ReadCode       a code from the window (a refill near a length byte)
//   StartString    the first code after a clear: written as it is
//   ClearCodes     a clear code: the codes narrow, the next starts anew
//   EmitCode       a code becomes its string: a root or a known entry
//                  (WriteLanes), the entry about to be made (made first by
//                  AddEntry, then written the same way)
//   AddEntry       the entry a code defines, and the wider codes
//   SliceString    a string cut at the row's end; ResumeRest gives its rest
//                  to the next row
//   FinishRow      the state saved, the pixels no code reached made 0
//
// A code past nextCode (which only damaged data holds) is the one case the
// lanes cannot tell: from it on the image walks the one-entry chains
// (ExactSteps, with the same ReadCode, StartString, ClearCodes and
// SliceString), so its pixels are those of a plain stack decoder.
//
// The table keeps two views of every entry. The one-entry chain (prefix and
// suffix: the string without its last byte, and that byte) is the table of
// the format itself, kept for the damaged case. The lanes serve every
// other: each code keeps the last 1 to 8 bytes of its string in an 8-byte
// lane, the code of the string before those bytes (a whole number of lanes
// back: its lane prefix) and its length, so a string of L bytes is written
// in ceil(L / 8) stores of eight bytes, from its last lane back.
#include "lzw/rowdecoder.h"

#include <string.h>

#include "lzw/trace.h"
#include "platform/bytes.h"
#include "platform/invariant.h"

#define GF_INLINE inline __attribute__((always_inline))
#define GF_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define GF_LIKELY(x) __builtin_expect(!!(x), 1)
// The row loop's loops start on a cache line in 32-bit builds: there it
// made the same code 1-6% faster than where it happened to fall (the
// 64-bit code measured the same or slower so, and is left as it is).
#if defined(__GNUC__) && !defined(__clang__) && UINTPTR_MAX == 0xFFFFFFFFu
#define GF_ALIGN_LOOPS __attribute__((optimize("align-loops=64")))
#else
#define GF_ALIGN_LOOPS
#endif

namespace gf {

namespace {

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
// Decoding ahead (DecodeAhead): for rows narrower than kAheadWidth (so
// that at least eight of them wait), up to kAheadBytes of pixels wait in
// the StringBuffer, after rows whose codes made kAheadRun pixels or more
// each on average. Rows of 480 pixels measured 4 to 12 % slower so (the
// pixels moved twice cost more than entering the row loop saves), rows of
// 24 to 70 pixels up to 13 % faster.
constexpr unsigned kAheadWidth = 256;
constexpr unsigned kAheadBytes = 2048;
constexpr unsigned kAheadRun = 4;
static_assert(kAheadBytes <= kStackBytes, "what waits fits the StringBuffer");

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

// Reads the next code. Fast path: one compare, a four-byte load, a shift
// and a mask (codeLimit is always 1 << codeSize). Slow path, near a length
// byte: the container enters the next sub-block(s) first. False when the
// data ran out.
GF_INLINE bool ReadCode(Regs &r, LzwState &s, const LzwSource &source,
                        unsigned *code) {
  GF_TRACE("ReadCode");
  if (GF_UNLIKELY(r.readPtr >= r.fastLimit)) {
    r.Save(s);
    if (source.refill(source.context) == 0)
      return false;
    r.Reload(s);
  }
  const uint32_t v = Load32(r.readPtr); // little-endian, as codes are packed
  *code = (v >> r.bitOffset) & r.codeMask;
  const unsigned t = r.bitOffset + r.codeSize;
  r.readPtr += t >> 3;
  r.bitOffset = t & 7;
  return true;
}

// ---- the row slicer ---------------------------------------------------------

// Copies n bytes between the row and the StringBuffer (n <= room, the
// bytes before bufEnd at `to`; `from` has n + 7 readable bytes, as both
// buffers have after what they hold): eight bytes a move where `to` has
// room for the last move's slack, as it has after nearly every row.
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
                           uint8_t *&out, uint8_t *const end,
                           uint8_t *const bufEnd) {
  GF_TRACE("SliceString");
  const unsigned room = static_cast<unsigned>(end - out);
  const unsigned take = n < room ? n : room;
  CopyBytes(out, from, take, static_cast<unsigned>(bufEnd - out));
  out += take;
  s.restLeft = static_cast<uint16_t>(n - take);
  s.restFrom = static_cast<uint16_t>(from + take - s.stackBase);
  GF_INVARIANT(s.restFrom + s.restLeft <= kStackBytes);
}

// The rest of a string written in place over the row's end: the n bytes
// past `end` (with 8 readable there) move to the StringBuffer for the next
// rows.
GF_INLINE void KeepRest(LzwState &s, const Table &t, const uint8_t *end,
                        unsigned n) {
  GF_TRACE("KeepRest");
  CopyBytes(t.strings, end, n, kStackBytes);
  s.restFrom = 0;
  s.restLeft = static_cast<uint16_t>(n);
}

// The rest of the string that ran over the previous row's end. Its code
// made its entry when it was read, so nothing but bytes is left to give.
GF_INLINE void ResumeRest(LzwState &s, uint8_t *&out, uint8_t *const end,
                          uint8_t *const bufEnd) {
  GF_TRACE("ResumeRest");
  SliceString(s, s.stackBase + s.restFrom, s.restLeft, out, end, bufEnd);
}

// ---- the table's entries ------------------------------------------------

// The lane of a new entry e: oldCode's last lane and the byte `first` at
// place k (its lanes are zero above their bytes), or, with k 0 (that lane
// full), the byte alone. In 32 bits the lane is made as two words: a
// 64-bit shift there costs a dozen instructions.
GF_INLINE void StoreLane(const Table &t, unsigned e, unsigned old, unsigned k,
                         unsigned first) {
#if UINTPTR_MAX == 0xFFFFFFFFu
  const uint8_t *from = t.Lane(old);
  uint8_t *to = t.Lane(e);
  // The byte goes to the high word from place 4 on: selected by a mask,
  // since a branch on k would follow the strings' lengths.
  const uint32_t placed = first << (8 * (k & 3));
  const uint32_t high = 0u - (k >> 2 & 1u);
  const uint32_t lo = (k != 0 ? Load32(from) : 0) | (placed & ~high);
  const uint32_t hi = (k != 0 ? Load32(from + 4) : 0) | (placed & high);
  Store32(to, lo);
  Store32(to + 4, hi);
#else
  const uint64_t lane = (k != 0 ? t.LaneOf(old) : 0) | uint64_t{first}
                                                           << (8 * k);
  Store64(t.Lane(e), lane);
#endif
}

// Makes the entry that the code just read defines: oldCode's string and
// `first`, the first byte of the code's string; and widens the codes once
// the table reaches the current width's limit (tested once per code, so
// the width grows right after the code that made entry codeLimit - 1).
// With no room (the table full at 12 bits; or the minimum code sizes 0 and
// 1, which start with more roots than their first width holds) no entry is
// made and oldCode stays, and codes below 12 bits widen all the same.
// Both views of the entry are made: its one-entry chain, and its lane, which
// is oldCode's last lane and the byte when that lane has room (its lane
// prefix then oldCode's), else the byte alone (its lane prefix oldCode).
GF_INLINE void MakeEntry(const Table &t, unsigned e, unsigned old,
                         unsigned first) {
  GF_TRACE("MakeEntry");
  GF_INVARIANT(old < e && first <= 0xFF);
  const unsigned oldWord = t.Word(old);
  const unsigned oldLen = LenOf(oldWord);
  GF_INVARIANT(oldLen >= 1 && oldLen < kMaxLaneString);
  const unsigned k = oldLen % kLaneBytesEach; // the byte's place in the lane
  // With room in oldCode's last lane the entry's word is oldCode's with a
  // length one more; else its lane prefix is oldCode.
  const unsigned word =
      k != 0 ? oldWord + 1
             : ((oldWord & ~(kLenMask << kLanePrefixShift)) + 1) |
                   old << kLanePrefixShift;
  StoreLane(t, e, old, k, first);
  t.SetWord(e, word);
  t.Prefix()[e] = static_cast<uint16_t>(old);
}

GF_INLINE void AddEntry(Regs &r, const Table &t, unsigned code,
                        unsigned first) {
  GF_TRACE("AddEntry");
  const unsigned e = r.nextCode;
  if (GF_LIKELY(e <= r.codeMask)) {
    MakeEntry(t, e, r.oldCode, first);
    r.nextCode = e + 1;
    r.oldCode = code;
    if (GF_UNLIKELY(e == r.codeMask) && r.codeSize < kMaxCodeBits) {
      r.codeMask = r.codeMask * 2 + 1;
      r.codeSize++;
    }
  } else if (r.codeSize < kMaxCodeBits) {
    r.codeMask = r.codeMask * 2 + 1;
    r.codeSize++;
  }
}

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

// A code above nextCode, which only damaged data holds: its entry is not
// made yet, but the code becomes oldCode and so the prefix of the next
// entry, whose chain then runs through it. Entries this image has not
// reached (from tableUsed, or nextCode if higher, on) are zeroed up to it
// first, so that chain reads the tables' starting state and not what an
// earlier image or the allocator left. Each entry is zeroed at most once an
// image.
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

// ---- a code becomes its string --------------------------------------------

// The first code after a clear (and at the start of the data) is written
// directly and makes no entry; more clear codes act as one. A table code
// here has no string yet and is taken as 0. The row has room for the pixel.
GF_INLINE Step StartString(Regs &r, LzwState &s, const LzwSource &source,
                           uint8_t *&out) {
  GF_TRACE("StartString");
  const unsigned clear = s.clearCode;
  unsigned code;
  do {
    if (!ReadCode(r, s, source, &code))
      return Step::kRanOut;
  } while (code == clear);
  if (code == clear + 1u)
    return Step::kCutShort;
  if (code >= r.nextCode)
    code = 0;
  r.oldCode = code;
  r.firstByte = code & 0xFFu;
  *out++ = static_cast<uint8_t>(code);
  return Step::kGoOn;
}

// Writes the string of `code`, whose lane word is `word`, at `to`: its last
// lane at its place, then along the lane prefixes one lane back each, a
// whole lane a store. Overwrites up to 7 bytes after the string (with
// zeros). Fast path in 64-bit builds, strings of one or two lanes (nearly
// all of them in most images): the lane prefix's lane at the start, then
// the code's own lane at its place, which for a string of one lane is the
// start too and overwrites the other, with no branch on the length (which
// images of long runs mispredict often). In 32-bit builds an eight-byte
// move is four instructions, and the store a string of one lane does not
// need costs more than the branch there.
GF_INLINE void WriteLanes(const Table &t, unsigned code, unsigned word,
                          uint8_t *to) {
  GF_TRACE("WriteLanes");
  unsigned pos = (LenOf(word) - 1) & ~(kLaneBytesEach - 1);
  unsigned q = LanePrefixOf(word);
#if UINTPTR_MAX != 0xFFFFFFFFu
  if (GF_LIKELY(pos <= kLaneBytesEach)) {
    // A string of one lane has lane prefix 0 (a root's, kept by every
    // entry that extends a lane), so the first store reads a real lane.
    Store64(to, t.LaneOf(q));
    Store64(to + pos, t.LaneOf(code));
    return;
  }
#endif
  Store64(to + pos, t.LaneOf(code));
  while (pos != 0) {
    pos -= kLaneBytesEach;
    const unsigned qWord = t.Word(q);
    // A lane prefix's string fills whole lanes up to where it stands.
    GF_INVARIANT(LenOf(qWord) == pos + kLaneBytesEach);
    Store64(to + pos, t.LaneOf(q));
    q = LanePrefixOf(qWord);
  }
}

// A code whose string the lanes know (a root, an entry made since the last
// clear), with its lane word. Fast path: the string fits in the row before
// directEnd, and is written there. Slow path: it runs over the row's end
// (or so close to the buffer's that the last store's slack does not fit).
// With room for it after the row it is written in place all the same, and
// the bytes past the row's end are its rest, moved to the StringBuffer;
// else it is written to the StringBuffer, from which the row takes what
// fits.
GF_INLINE void EmitCode(LzwState &s, const Table &t, unsigned code,
                        unsigned word, uint8_t *&out, uint8_t *const end,
                        uint8_t *const directEnd, uint8_t *const bufEnd) {
  GF_TRACE("EmitCode");
  const unsigned len = LenOf(word);
  GF_INVARIANT(len >= 1 && len <= kMaxLaneString);
  if (GF_LIKELY(static_cast<long>(len) <= directEnd - out)) {
    WriteLanes(t, code, word, out);
    out += len;
    return;
  }
  if (static_cast<long>(len + kLaneBytesEach - 1) <= bufEnd - out) {
    WriteLanes(t, code, word, out);
    // The string runs over the row's end (it would fit the direct path
    // otherwise), and everything up to 7 bytes past it is in the buffer.
    KeepRest(s, t, end, static_cast<unsigned>(out + len - end));
    out = end;
    return;
  }
  WriteLanes(t, code, word, t.strings);
  SliceString(s, t.strings, len, out, end, bufEnd);
}

// ---- damaged data: the one-entry chains -------------------------------------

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

// The rest of an image that held a code above nextCode, code by code as
// the format's own table has it: a string is walked along its one-entry
// chain onto the StringBuffer from its top down and sliced into the row
// from there. A code above nextCode is decoded as nextCode would be; a walk
// of kMaxString bytes (only a prefix cycle makes one) is cut where it
// stands and told to the container. `code` is a code read but not yet
// decoded, or kNoCode.
constexpr unsigned kNoCode = 0x10000;
__attribute__((noinline)) Step
ExactSteps(Regs &r, LzwState &s, const LzwSource &source, const Table &t,
           uint8_t *&out, uint8_t *const end, uint8_t *const bufEnd,
           unsigned code) {
  GF_TRACE("ExactSteps");
  const unsigned firstFree = s.firstFreeCode;
  const unsigned clear = s.clearCode;
  uint8_t *const top = t.strings + kMaxString;
  for (;;) {
    if (code == kNoCode) {
      if (out >= end)
        return Step::kComplete;
      if (!ReadCode(r, s, source, &code))
        return Step::kRanOut;
    }
    const unsigned c = code;
    code = kNoCode;
    if (c == clear) {
      ClearCodes(r, s);
      const Step step = StartString(r, s, source, out);
      if (step != Step::kGoOn)
        return step;
      continue;
    }
    if (c == clear + 1u)
      return Step::kCutShort;
    uint8_t *p = top;
    unsigned cur = c;
    if (c >= r.nextCode) {
      if (c > r.nextCode)
        ClearAhead(s, r.nextCode, c);
      *--p = static_cast<uint8_t>(r.firstByte);
      cur = r.oldCode;
    }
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
    if (r.nextCode <= r.codeMask) {
      const unsigned e = r.nextCode;
      r.firstByte = cur & 0xFFu;
      t.suffix[e] = static_cast<uint8_t>(cur);
      t.Prefix()[e] = static_cast<uint16_t>(r.oldCode);
      r.nextCode = e + 1;
      r.oldCode = c;
    }
    if (r.nextCode > r.codeMask && r.codeSize < kMaxCodeBits) {
      r.codeMask = r.codeMask * 2 + 1;
      r.codeSize++;
    }
    SliceString(s, p, static_cast<unsigned>(top - p), out, end, bufEnd);
  }
}

// ---- decoding ahead -------------------------------------------------------

// The rows of a narrow image take a few codes each, and entering and
// leaving the row loop for every row would cost more than its codes. So
// once such a row is complete, the codes the window holds go on into the
// StringBuffer, behind what the row left of its last string, until `target`
// bytes are waiting there; the next rows take their pixels from there
// (ResumeRest) without entering the row loop. It stops before a code that
// would need the container (a code that may cross a length byte or the
// window's end), before a clear or end code and before a code past
// nextCode: the row loop reads those in the row they come in, so the
// container is asked for bytes, and told of damage, for the same rows as
// if every row were decoded on its own. Valid data only: the image does
// not walk one-entry chains here.
GF_INLINE void DecodeAhead(Regs &r, LzwState &s, const Table &t,
                           unsigned target) {
  GF_TRACE("DecodeAhead");
  GF_INVARIANT(r.oldCode < kTableEntries);
  if (s.restLeft == 0)
    s.restFrom = 0;
  uint8_t *const from = t.strings + s.restFrom;
  uint8_t *o = from + s.restLeft;
  uint8_t *const stop = t.strings + target;
  // A string must end here or before: its last store's slack.
  uint8_t *const limit = t.strings + kStackBytes - (kLaneBytesEach - 1);
  while (o < stop && r.readPtr < r.fastLimit) {
    // Each code is looked at first and taken only if it is decoded here.
    const unsigned code = (Load32(r.readPtr) >> r.bitOffset) & r.codeMask;
    const unsigned bits = r.bitOffset + r.codeSize;
    // Fast path, as the row loop's: a known string, the width unchanged.
    // Length 0 (the clear and end codes) fails the test of the length.
    if (GF_LIKELY(code < r.nextCode && r.nextCode < r.codeMask)) {
      const unsigned word = t.Word(code);
      if (LenOf(word) - 1 >= static_cast<unsigned>(limit - o))
        break;
      r.readPtr += bits >> 3;
      r.bitOffset = bits & 7;
      WriteLanes(t, code, word, o);
      o += LenOf(word);
      MakeEntry(t, r.nextCode, r.oldCode, FirstOf(word));
      r.nextCode++;
      r.oldCode = code;
      continue;
    }
    // Slow path: the width grows after this code, or it is the entry about
    // to be made (oldCode's string and its first byte), or a code the row
    // loop must read.
    unsigned len, first;
    if (code < r.nextCode) {
      const unsigned word = t.Word(code);
      len = LenOf(word);
      first = FirstOf(word);
    } else if (code == r.nextCode && code <= r.codeMask) {
      const unsigned oldWord = t.Word(r.oldCode);
      len = LenOf(oldWord) + 1;
      first = FirstOf(oldWord);
    } else {
      break;
    }
    if (len - 1 >= static_cast<unsigned>(limit - o))
      break;
    r.readPtr += bits >> 3;
    r.bitOffset = bits & 7;
    AddEntry(r, t, code, first);
    WriteLanes(t, code, t.Word(code), o);
    o += len;
  }
  s.restLeft = static_cast<uint16_t>(o - from);
  GF_INVARIANT(s.restFrom + s.restLeft <= kStackBytes);
}

// ---- the row --------------------------------------------------------------

// Ends the call: the state back into the block and the pixels no code
// reached as 0, so a row cut short reads the same whether it was reached
// straight or by returning to a recorded place. When the data ran out,
// the state was saved before the container was asked, and the container
// may have moved the window since.
GF_INLINE int16_t FinishRow(const Regs &r, LzwState &s, uint8_t *const out,
                            uint8_t *const end, Step step) {
  GF_TRACE("FinishRow");
  if (step != Step::kRanOut)
    r.Save(s);
  if (out < end)
    memset(out, 0, static_cast<size_t>(end - out));
  switch (step) {
  case Step::kRanOut:
    return kRowRanOut;
  case Step::kCutShort:
    return kRowCutShort;
  default:
    return kRowComplete;
  }
}

// The codes of valid data, until the row is complete or the data says
// otherwise: each code becomes its string from the lanes, then makes its
// entry (the entry about to be made the other way round: it is made first,
// and is then a known string like any other).
__attribute__((noinline)) GF_ALIGN_LOOPS int16_t LaneSteps(
    LzwState &s, const LzwSource &source, uint8_t *out, uint8_t *const end,
    uint8_t *const directEnd, uint8_t *const bufEnd, unsigned aheadCodes) {
  // A call of its own, so that the state's copies, whose address no call
  // sees, stay in registers.
  GF_TRACE("LaneSteps");
  Regs r(s);
  const Table t(s);
  const unsigned clear = s.clearCode;
  Step step = Step::kComplete;
  // The first code after a clear, and at the start of the data.
  if (r.oldCode == kNoOldCode) {
    step = StartString(r, s, source, out);
    if (step != Step::kGoOn)
      return FinishRow(r, s, out, end, step);
    step = Step::kComplete;
  }
  for (;;) {
    // Fast path: codes of known strings that fit in the row before
    // directEnd, the bulk of every image. One unsigned test of the length
    // sends the clear and end codes (length 0) and strings the row cannot
    // take straight to the slow path below, with the code read.
    unsigned code = 0, word = 0;
    bool haveCode = false;
    while (out < directEnd && r.nextCode < r.codeMask) {
      if (!ReadCode(r, s, source, &code)) {
        step = Step::kRanOut;
        goto done;
      }
      haveCode = true;
      if (code >= r.nextCode)
        break;
      word = t.Word(code);
      if (LenOf(word) - 1 >= static_cast<unsigned>(directEnd - out))
        break;
      WriteLanes(t, code, word, out);
      out += LenOf(word);
      // AddEntry where the entry leaves the width as it is.
      MakeEntry(t, r.nextCode, r.oldCode, FirstOf(word));
      r.nextCode++;
      r.oldCode = code;
      haveCode = false;
    }
    if (!haveCode) {
      // The row is complete, or near the buffer's end: the slow path reads
      // the next code itself.
      if (out >= end)
        break;
      if (!ReadCode(r, s, source, &code)) {
        step = Step::kRanOut;
        break;
      }
    }
    // Slow path: the code in hand is one of the rare kinds, or its string
    // runs over the row's end.
    if (code < r.nextCode) {
      word = t.Word(code);
      if (LenOf(word) == 0) {
        // A clear or an end code, the two codes with no string.
        if (code != clear) {
          step = Step::kCutShort;
          break;
        }
        ClearCodes(r, s);
        step = StartString(r, s, source, out);
        if (step != Step::kGoOn)
          break;
        step = Step::kComplete;
      } else {
        EmitCode(s, t, code, word, out, end, directEnd, bufEnd);
        AddEntry(r, t, code, FirstOf(word));
      }
    } else if (code == r.nextCode && code <= r.codeMask) {
      // The entry about to be made: oldCode's string and its own first
      // byte. Growing runs of one colour are made of these.
      AddEntry(r, t, code, FirstOf(t.Word(r.oldCode)));
      EmitCode(s, t, code, t.Word(code), out, end, directEnd, bufEnd);
    } else {
      // A code past nextCode: from here on the one-entry chains.
      s.exactChains = 1;
      r.firstByte = FirstOf(t.Word(r.oldCode));
      FillSuffixes(t, s.firstFreeCode,
                   s.tableUsed > r.nextCode ? s.tableUsed : r.nextCode);
      // (Copies again, so that r's and out's addresses stay unseen.)
      Regs rx = r;
      uint8_t *o = out;
      const Step exact = ExactSteps(rx, s, source, t, o, end, bufEnd, code);
      return FinishRow(rx, s, o, end, exact);
    }
    if (out >= end)
      break;
  }
  // The loop ends with kComplete only on a complete row. Only rows of long
  // strings are worth decoding ahead: for those of short ones the codes
  // cost more than entering the row loop does. The entries the row made
  // count its codes: the block holds nextCode as it was when the row began
  // (or at its last refill; after a clear the difference wraps and is
  // large). Nothing kept for this test stays live in the loops above, where
  // a 32-bit build has no register to spare.
  if (step == Step::kComplete && r.nextCode - s.nextCode < aheadCodes)
    DecodeAhead(r, s, t, kAheadBytes);
done:
  return FinishRow(r, s, out, end, step);
}

// A row of an image that walks the one-entry chains.
__attribute__((noinline)) int16_t ExactRow(LzwState &s, const LzwSource &source,
                                           uint8_t *out, uint8_t *const end,
                                           uint8_t *const bufEnd) {
  GF_TRACE("ExactRow");
  Regs r(s);
  const Table t(s);
  if (r.oldCode == kNoOldCode) {
    const Step step = StartString(r, s, source, out);
    if (step != Step::kGoOn)
      return FinishRow(r, s, out, end, step);
  }
  const Step step = ExactSteps(r, s, source, t, out, end, bufEnd, kNoCode);
  return FinishRow(r, s, out, end, step);
}

// The lanes and lane words of 256 roots in a row, as LzwStart sets them: a
// string of one byte, the code modulo 256.
constexpr unsigned kRootBlock = 256;
struct RootBlock {
  uint32_t words[kRootBlock];
  uint8_t lanes[kRootBlock * kLaneBytesEach];
  constexpr RootBlock() : words(), lanes() {
    for (unsigned c = 0; c < kRootBlock; ++c) {
      words[c] = 1u | c << kFirstShift;
      lanes[c * kLaneBytesEach] = static_cast<uint8_t>(c);
    }
  }
};
constexpr RootBlock kRoots;

} // namespace

void LzwStart(LzwState &s, uint16_t rootSize) {
  s.rootSize = rootSize;
  s.restLeft = 0;
  s.restFrom = 0;
  s.firstByte = 0;
  s.exactChains = 0;
  // The start of the data acts as a clear code, so data without a leading
  // clear decodes as every encoder means it.
  s.oldCode = kNoOldCode;
  s.codeSize = static_cast<int16_t>(rootSize + 1);
  s.codeLimit = static_cast<uint16_t>(1u << s.codeSize);
  s.clearCode = static_cast<uint16_t>(1u << rootSize);
  s.endCode = static_cast<uint16_t>(s.clearCode + 1);
  s.firstFreeCode = static_cast<uint16_t>(s.clearCode + 2);
  s.nextCode = s.firstFreeCode;
  s.tableUsed = s.firstFreeCode;

  // Entries from firstFree on keep whatever the allocator or earlier
  // images left: valid data reads only entries this image has made, and a
  // code above nextCode (which no encoder writes) zeroes the one-entry
  // chains up to it (ClearAhead) before it can become a prefix. So every
  // image decodes as from all-zero tables, and a return to a damaged image
  // decodes it exactly as the first time, without clearing 56 KiB of table
  // per image.
  const Table t(s);
  // The roots' lanes: only the codes no earlier image of the stream has
  // set (below rootsReady they are roots still, since entries are made
  // only from clearCode + 2 on), copied 256 at a time from a ready block.
  const unsigned clear = s.clearCode; // rootSize <= 11: at most 2048
  for (unsigned c = s.rootsReady; c < clear;) {
    const unsigned at = c % kRootBlock;
    const unsigned n =
        clear - c < kRootBlock - at ? clear - c : kRootBlock - at;
    memcpy(t.block + kPrefixBytes + 4 * c, kRoots.words + at,
           n * sizeof(uint32_t));
    memcpy(t.Lane(c), kRoots.lanes + kLaneBytesEach * at, n * kLaneBytesEach);
    c += n;
  }
  // Entries from firstFree on are this image's to make.
  s.rootsReady = s.clearCode;
  // The row slicer moves up to 8 bytes at once, also from the top of a
  // walk: what lies past the walk's top is zeros, so the bytes such a move
  // puts past a row's end are the same on every run.
  memset(t.strings + kMaxString, 0, kStackBytes - kMaxString);
  // The clear and end codes have no string: their length 0 sends them out
  // of the row loop's fast path with its one test of the length.
  t.SetWord(s.clearCode, 0);
  t.SetWord(s.endCode, 0);
}

int16_t LzwDecodeRow(LzwState &s, uint8_t *row, uint16_t width,
                     unsigned capacity, const LzwSource &source) {
  GF_TRACE("LzwDecodeRow");
  uint8_t *out = row;
  uint8_t *const end = row + width;
  uint8_t *const bufEnd = row + capacity;
  // A string written straight into the row must leave room for its last
  // store's slack: 7 bytes, which the buffer has after most rows.
  uint8_t *const directEnd = capacity - width >= kLaneBytesEach - 1u ? end
                             : capacity >= kLaneBytesEach - 1u
                                 ? bufEnd - (kLaneBytesEach - 1u)
                                 : row;
  if (s.restLeft != 0) {
    // The rest of the last string: the state stays as it was.
    ResumeRest(s, out, end, bufEnd);
    if (out == end)
      return kRowComplete;
  }
  // Rows narrower than kAheadWidth are decoded ahead when their codes are
  // fewer than aheadCodes (0: never); wider ones spend little on the row
  // loop's entry, and would only move their pixels twice.
  const unsigned aheadCodes = width < kAheadWidth ? width / kAheadRun + 1 : 0;
  return s.exactChains != 0
             ? ExactRow(s, source, out, end, bufEnd)
             : LaneSteps(s, source, out, end, directEnd, bufEnd, aheadCodes);
}

} // namespace gf
