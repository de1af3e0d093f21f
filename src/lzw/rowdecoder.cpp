// The row decoder: one row of pixel indices per call, with the GIF LZW
// string table, from the steps of steps.h. This file decodes valid data on
// the lanes:
//
//   LaneString     a code becomes its string, as the lanes tell it
//   WriteLanes     a string written eight bytes a store
//   EmitString     a string into the row: straight in, or cut at the row's
//                  end by the row slicer
//   LaneSteps      the row loop; its fast path is a known string that fits
//                  the row and leaves the width as it is (EmitKnown)
//   DecodeAhead    narrow rows of long strings: the next rows' pixels
//                  decoded into the StringBuffer
//
// A code past nextCode (which only damaged data holds) is the one case the
// lanes cannot tell: from it on the image walks the one-entry chains
// (exactchains.cpp, from the same steps), so its pixels are those of a
// plain stack decoder.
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

#include "lzw/steps.h"

// The row loop's loops start on a cache line: in 32-bit builds that made
// the same code 1-6 % faster than where it happened to fall. In 64-bit
// builds GCC's usual block order put the fast loop's common case (a known
// string that fits the row) in a block of its own after the slow path, so
// every code took two branches; its simple order, which keeps the blocks
// in the order of the source, lets that case fall through. With the loops
// on a cache line too, the 64-bit row loop measured 1.5-2.3 % faster on
// icons and a drawing of 16 colours, 1 % on a 256-colour plasma, the same
// on an animation of narrow rows. (Alone, the simple order made that
// animation 1-4 % slower, and the alignment was no faster.)
// The decode-ahead loop starts on a cache line in both builds: in 64-bit
// ones the narrow rows of an animation decoded 4 to 8 % slower where it
// happened to fall.
#if defined(__GNUC__) && !defined(__clang__)
#define GF_LOOP_ALIGN "align-loops=64"
#define GF_AHEAD_LOOP __attribute__((optimize(GF_LOOP_ALIGN)))
#if UINTPTR_MAX == 0xFFFFFFFFu
#define GF_ROW_LOOP GF_AHEAD_LOOP
#else
#define GF_ROW_LOOP                                                            \
  __attribute__((optimize(GF_LOOP_ALIGN, "reorder-blocks-algorithm=simple")))
#endif
#endif
#if !defined(GF_ROW_LOOP)
#define GF_ROW_LOOP
#endif
#if !defined(GF_AHEAD_LOOP)
#define GF_AHEAD_LOOP
#endif

namespace gf {

using namespace lzw;

namespace {

// Decoding ahead (DecodeAhead): for rows narrower than kAheadWidth (so
// that at least eight of them wait), up to kAheadBytes of pixels wait in
// the StringBuffer, after rows whose codes made kAheadRun pixels or more
// each on average. Rows of 480 pixels measured 4 to 12 % slower so (the
// pixels moved twice cost more than entering the row loop saves), rows of
// 24 to 70 pixels up to 13 % faster.
constexpr unsigned kAheadWidth = 256;
constexpr unsigned kAheadBytes = 2048;
constexpr unsigned kAheadRun = 4;
static_assert(kAheadBytes <= kStackBytes - (kLaneBytesEach - 1),
              "what waits, and its last store's slack, fit the StringBuffer");

// ---- a code becomes its string --------------------------------------------

// The lane word of a code's string: a root's or a known entry's (length 0
// for the clear and end codes, which have none), or for the entry about to
// be made the word AddEntry is about to give it. kPast: the lanes cannot
// tell this code's string.
GF_INLINE Kind LaneString(const Regs &r, const Table &t, unsigned code,
                          unsigned *word) {
  GF_TRACE("LaneString");
  const Kind kind = KindOf(r, code);
  if (kind == Kind::kKnown)
    *word = t.Word(code);
  else if (kind == Kind::kNext)
    *word = EntryWord(r.oldCode, t.Word(r.oldCode));
  return kind;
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

// A string that fits straight into the row (row.FitsDirect), written there.
GF_INLINE void EmitDirect(const Table &t, unsigned code, unsigned word,
                          RowOut &row) {
  WriteLanes(t, code, word, row.out);
  row.out += LenOf(word);
}

// A code whose string the lanes know, with its lane word, into the row.
// Fast path: the string fits in the row before directEnd, and is written
// there. Slow path: it runs over the row's end (or so close to the
// buffer's that the last store's slack does not fit). With room for it
// after the row it is written in place all the same, and the bytes past
// the row's end are its rest, moved to the StringBuffer; else it is
// written to the StringBuffer, from which the row takes what fits.
GF_INLINE void EmitString(LzwState &s, const Table &t, unsigned code,
                          unsigned word, RowOut &row) {
  GF_TRACE("EmitString");
  const unsigned len = LenOf(word);
  GF_INVARIANT(len >= 1 && len <= kMaxLaneString);
  if (GF_LIKELY(row.FitsDirect(len))) {
    EmitDirect(t, code, word, row);
    return;
  }
  if (row.FitsBuffer(len)) {
    WriteLanes(t, code, word, row.out);
    // The string runs over the row's end (it would fit the direct path
    // otherwise), and everything up to 7 bytes past it is in the buffer.
    KeepRest(s, t, row, static_cast<unsigned>(row.out + len - row.end));
    return;
  }
  WriteLanes(t, code, word, t.strings);
  SliceString(s, t.strings, len, row);
}

// The fast paths' one step: a known string, not the clear or end code,
// that fits straight into the row and whose entry leaves the width as it
// is (KindOf gave kKnown, WidthStays holds). False, with nothing done, for
// any other code.
GF_INLINE bool EmitKnown(Regs &r, const Table &t, unsigned code, RowOut &row) {
  GF_TRACE("EmitKnown");
  if (GF_UNLIKELY(KindOf(r, code) != Kind::kKnown))
    return false;
  const unsigned word = t.Word(code);
  if (GF_UNLIKELY(!row.FitsDirect(LenOf(word))))
    return false;
  EmitDirect(t, code, word, row);
  AddEntry<View::kLanes, Width::kWidthStays>(r, t, code, FirstOf(word));
  return true;
}

// ---- decoding ahead -------------------------------------------------------

// The rows of a narrow image take a few codes each, and entering and
// leaving the row loop for every row would cost more than its codes. So
// once such a row is complete, the codes the window holds go on into the
// StringBuffer, behind what the row left of its last string, until `target`
// bytes are waiting there; the next rows take their pixels from there
// (ResumeRest) without entering the row loop. The StringBuffer is sliced
// there as a row would be, each string with its last store's slack. It
// stops before a code that would need the container (a code that may cross
// a length byte or the window's end), before a clear or end code and
// before a code past nextCode: the row loop reads those in the row they
// come in, so the container is asked for bytes, and told of damage, for the
// same rows as if every row were decoded on its own. Valid data only: the
// image does not walk one-entry chains here.
__attribute__((noinline)) GF_AHEAD_LOOP void DecodeAhead(LzwState &s,
                                                         unsigned target) {
  // A call of its own, after the row's state is saved: the row loop's
  // registers are not shared with this loop's.
  GF_TRACE("DecodeAhead");
  Regs r(s);
  const Table t(s);
  GF_INVARIANT(r.oldCode < kTableEntries);
  if (s.restLeft == 0)
    s.restFrom = 0;
  uint8_t *const from = t.strings + s.restFrom;
  RowOut ahead{from + s.restLeft, t.strings + target,
               t.strings + kStackBytes - (kLaneBytesEach - 1),
               t.strings + kStackBytes};
  while (!ahead.Full() && CodeInWindow(r)) {
    // Each code is looked at first and taken only if it is decoded here.
    const unsigned code = PeekCode(r);
    // What waits ends before the last store's slack would leave the
    // StringBuffer, so a string of one byte always fits: said to the
    // compiler, which then tests only the string's length.
    GF_ASSUME(ahead.DirectRoom());
    // Fast path: EmitKnown's steps, called here one by one (through
    // EmitKnown the 64-bit build decoded a small animation 5 % slower, for
    // 1 % fewer instructions: the loop's layout, not its work).
    if (GF_LIKELY(KindOf(r, code) == Kind::kKnown && WidthStays(r))) {
      const unsigned word = t.Word(code);
      if (!ahead.FitsDirect(LenOf(word)))
        break;
      TakeCode(r, code);
      EmitDirect(t, code, word, ahead);
      AddEntry<View::kLanes, Width::kWidthStays>(r, t, code, FirstOf(word));
      continue;
    }
    // Slow path: the width grows after this code, or it is the entry about
    // to be made, or a code the row loop must read.
    unsigned word = 0;
    if (LaneString(r, t, code, &word) == Kind::kPast ||
        !ahead.FitsDirect(LenOf(word)))
      break;
    TakeCode(r, code);
    AddEntry<View::kLanes>(r, t, code, FirstOf(word));
    EmitDirect(t, code, word, ahead);
  }
  s.restLeft = static_cast<uint16_t>(ahead.out - from);
  GF_INVARIANT(s.restFrom + s.restLeft <= kStackBytes);
  r.Save(s);
}

// ---- the row --------------------------------------------------------------

// The codes of valid data, until the row is complete or the data says
// otherwise: each code becomes its string from the lanes and makes its
// entry (the entry about to be made is made first, and is then a known
// string like any other).
__attribute__((noinline)) GF_ROW_LOOP int16_t
LaneSteps(LzwState &s, const LzwSource &source, uint8_t *out, uint8_t *end,
          uint8_t *directEnd, uint8_t *bufEnd, unsigned aheadCodes) {
  // A call of its own, so that the state's copies, whose address no call
  // sees, stay in registers.
  GF_TRACE("LaneSteps");
  // The row's bounds come as four values, not as a RowOut in memory: read
  // back whole after the caller's stores, a struct stalls the load.
  RowOut row{out, end, directEnd, bufEnd};
  Regs r(s);
  const Table t(s);
  const unsigned clear = s.clearCode;
  Step step = Step::kComplete;
  // The first code after a clear, and at the start of the data.
  if (r.oldCode == kNoOldCode) {
    step = StartString(r, s, source, row);
    if (step != Step::kGoOn)
      return FinishRow(r, s, row, step);
    step = Step::kComplete;
  }
  for (;;) {
    // Fast path: codes of known strings that fit in the row before
    // directEnd, the bulk of every image. The clear and end codes (length
    // 0) and strings the row cannot take straight go to the slow path
    // below, with the code read.
    unsigned code = 0;
    bool haveCode = false;
    while (row.DirectRoom() && WidthStays(r)) {
      if (!ReadCode(r, s, source, &code)) {
        step = Step::kRanOut;
        goto done;
      }
      haveCode = !EmitKnown(r, t, code, row);
      if (haveCode)
        break;
    }
    if (!haveCode) {
      // The row is complete, or near the buffer's end: the slow path reads
      // the next code itself.
      if (row.Full())
        break;
      if (!ReadCode(r, s, source, &code)) {
        step = Step::kRanOut;
        break;
      }
    }
    // Slow path: the code in hand is one of the rare kinds, or its string
    // runs over the row's end.
    unsigned word = 0;
    if (GF_UNLIKELY(LaneString(r, t, code, &word) == Kind::kPast)) {
      // From here on the one-entry chains. (Copies again, so that r's and
      // row's addresses stay unseen.)
      BeginExactChains(r, s, t);
      Regs rx = r;
      RowOut ox = row;
      const Step exact = ExactSteps(rx, s, source, t, ox, code);
      return FinishRow(rx, s, ox, exact);
    }
    if (LenOf(word) == 0) {
      // A clear or an end code, the two codes with no string.
      if (code != clear) {
        step = Step::kCutShort;
        break;
      }
      ClearCodes(r, s);
      step = StartString(r, s, source, row);
      if (step != Step::kGoOn)
        break;
      step = Step::kComplete;
    } else {
      // Growing runs of one colour are made of entries about to be made:
      // the entry first, then written like any other.
      AddEntry<View::kLanes>(r, t, code, FirstOf(word));
      EmitString(s, t, code, word, row);
    }
    if (row.Full())
      break;
  }
  // The loop ends with kComplete only on a complete row. Only rows of long
  // strings are worth decoding ahead: for those of short ones the codes
  // cost more than entering the row loop does. The entries the row made
  // count its codes: the block holds nextCode as it was when the row began
  // (or at its last refill; after a clear the difference wraps and is
  // large). Nothing kept for this test stays live in the loops above, where
  // a 32-bit build has no register to spare.
  if (step == Step::kComplete && r.nextCode - s.nextCode < aheadCodes) {
    FinishRow(r, s, row, step);
    DecodeAhead(s, kAheadBytes);
    return kRowComplete;
  }
done:
  return FinishRow(r, s, row, step);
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

bool LzwRowFromRest(LzwState &s, uint8_t *row, uint16_t width,
                    unsigned capacity) {
  if (s.restLeft < width)
    return false;
  uint8_t *const end = row + width;
  RowOut out{row, end, end, row + capacity};
  ResumeRest(s, out);
  return true;
}

int16_t LzwDecodeRow(LzwState &s, uint8_t *row, uint16_t width,
                     unsigned capacity, const LzwSource &source) {
  GF_TRACE("LzwDecodeRow");
  uint8_t *const end = row + width;
  uint8_t *const bufEnd = row + capacity;
  // A string written straight into the row must leave room for its last
  // store's slack: 7 bytes, which the buffer has after most rows.
  uint8_t *const directEnd = capacity - width >= kLaneBytesEach - 1u ? end
                             : capacity >= kLaneBytesEach - 1u
                                 ? bufEnd - (kLaneBytesEach - 1u)
                                 : row;
  RowOut out{row, end, directEnd, bufEnd};
  if (s.restLeft != 0) {
    // The rest of the last string: the state stays as it was.
    ResumeRest(s, out);
    if (out.Full())
      return kRowComplete;
  }
  // Rows narrower than kAheadWidth are decoded ahead when their codes are
  // fewer than aheadCodes (0: never); wider ones spend little on the row
  // loop's entry, and would only move their pixels twice.
  const unsigned aheadCodes = width < kAheadWidth ? width / kAheadRun + 1 : 0;
  return s.exactChains != 0
             ? ExactRow(s, source, out.out, end, directEnd, bufEnd)
             : LaneSteps(s, source, out.out, end, directEnd, bufEnd,
                         aheadCodes);
}

} // namespace gf
