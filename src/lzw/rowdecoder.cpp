// The row decoder: one row of pixel indices per call, with the GIF LZW
// string table, and packing of the row in place to 1, 4 or 8 bits.
//
// The table knows the exact length of nearly every string, and whether it
// is one byte repeated, so most strings go straight into the row: short
// ones gathered in a fixed number of steps, runs of one byte as a fill,
// the code that repeats the previous string as a copy from the row, and
// others written from their end back along the prefix chain (a loop, never
// recursion). Strings do not respect rows: when one does not fit, the row
// takes what fits and the rest begins the next row, copied from where it
// was kept beyond the row (or, when it cannot be kept, walked again from
// the same code). A row is made of these steps:
//
//   ResumeString   the rest of the string that ended the previous row
//   RunShort       a run of codes of strings of 1 to 7 bytes, in a loop of
//                  its own; the first other code goes on below
//   NextCode       one code from the window (a refill near a length byte)
//   StartString    the first code after a clear, written as it is
//   EmitFour /     strings of up to eight bytes, gathered at once; with
//   EmitEight      room after the row, also one that runs over its end
//                  (EndRunOver keeps what lies past the row)
//   EmitRepeat     the entry about to be made, copied from the row
//   EmitKnown      any string of known length that fits: a fill or a walk
//   EmitBySteps    any other string: one the row cannot take whole, or of
//                  unknown length (walked once more first, to count it)
//   AddEntry       the entry each code defines, and the wider codes
//   FinishRow      the state saved, the pixels no code reached made 0
#include "lzw/rowdecoder.h"

#include <string.h>

#include "platform/bytes.h"
#include "platform/cpu.h"

#define GF_INLINE inline __attribute__((always_inline))
#define GF_UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace gf {

namespace {

// What the table knows of a string's length. The PrefixTable's 16-bit
// entries hold a prefix code of at most 4095 in their low 12 bits, and in
// their high 4 bits a length field f:
//   0       not known: every entry at or above nextCode, and any entry
//           built on one (its chain changes when that entry is made)
//   1..8    the exact length (a root's entry holds 1)
//   9..15   a longer string: with the DecodeStack block's byte for the
//           entry, i = (f - 9) * 256 + byte; the length is 9 + i / 2, and
//           i odd says every byte of the string is the same
// Strings longer than kLongMax are not known either. Only the decoder reads
// these bits, and every walk masks them off. The DecodeStack block serves
// as that byte table: with lengths known, no string needs a stack.
constexpr unsigned kLenShift = 12;
constexpr unsigned kPrefixMask = 0xFFF;
constexpr unsigned kShortMax = 8;
constexpr unsigned kLongFirst = 9;
constexpr unsigned kLongIndexEnd = 7 * 256; // i stays below it
constexpr unsigned kLongMax = kLongFirst + kLongIndexEnd / 2 - 1;
static_assert(kLongMax == 904, "the longest string the table knows");
// The longest string a walk makes: 4095 bytes pushed and the last code's
// own byte, cut there (only a prefix cycle gets that far).
constexpr unsigned kMaxString = kStackBytes;
// pendingCode: the code whose string goes on in the next row, and whether
// the rest of it is kept at the far end of the row buffer.
constexpr uint16_t kPendingFlag = 0x8000;
constexpr uint16_t kPendingKept = 0x4000;
// A kept rest whose code has made its entry already (a short string that
// ran past the row's end).
constexpr uint16_t kPendingMade = 0x2000;
// Bytes after a row that packing and the fast paths' wide stores may touch.
constexpr unsigned kRowSlack = 8;

GF_INLINE unsigned FieldOf(const uint16_t *prefix, unsigned code) {
  return unsigned{prefix[code]} >> kLenShift;
}

// The length of a string of 9 bytes or more, and whether it is one byte
// repeated, from its field (9..15) and its byte.
GF_INLINE unsigned LongLength(unsigned f, unsigned extByte, bool *run) {
  const unsigned i = (f - kLongFirst) << 8 | extByte;
  *run = (i & 1) != 0;
  return kLongFirst + (i >> 1);
}

// The decoder's working state, held in locals while a row is decoded: the
// row is a byte store, which may alias anything, so state kept in the
// block would be reloaded after every pixel. Saved back before the
// container is asked for more bytes and when the call returns. The fast
// paths that take it are inlined; the slow ones (a string past the row,
// its rest, a long entry's length) are calls, so that the hot loop keeps
// its registers.
// oldWord carries oldCode with what the next entry's prefix word needs:
// most strings are short, and the code that wrote one knows its length, so
// the next entry's word (its length one more, and oldCode) is ready before
// that entry is made, and making it reads nothing from the table. It is
// kept in the block between rows as it is, so a row starts with it ready.
// oldCode alone (below kOldReady, its length field 0): the next entry's
// length is worked out from oldCode's entry.
constexpr unsigned kOldReady = 2u << kLenShift; // a length field of 2..8
struct Regs {
  const uint8_t *readPtr;
  const uint8_t *fastLimit;
  unsigned bitOffset;
  unsigned codeSize;
  unsigned nextCode;
  unsigned codeLimit;
  unsigned oldWord; // as LzwState's
  unsigned firstByte;
  unsigned forwardCodes;

  GF_INLINE unsigned OldCode() const { return oldWord & kPrefixMask; }

  explicit Regs(const LzwState &s)
      : readPtr(s.readPtr), fastLimit(s.fastLimit),
        bitOffset(static_cast<unsigned>(s.bitOffset)),
        codeSize(static_cast<unsigned>(s.codeSize)), nextCode(s.nextCode),
        codeLimit(s.codeLimit), oldWord(s.oldWord), firstByte(s.firstByte),
        forwardCodes(s.forwardCodes) {}

  GF_INLINE void Save(LzwState &s) const {
    if (nextCode > s.tableUsed)
      s.tableUsed = static_cast<uint16_t>(nextCode);
    s.readPtr = const_cast<uint8_t *>(readPtr);
    s.bitOffset = static_cast<int16_t>(bitOffset);
    s.codeSize = static_cast<int16_t>(codeSize);
    s.nextCode = static_cast<uint16_t>(nextCode);
    s.codeLimit = static_cast<uint16_t>(codeLimit);
    s.oldWord = static_cast<uint16_t>(oldWord);
    s.firstByte = static_cast<uint16_t>(firstByte);
    s.forwardCodes = static_cast<uint16_t>(forwardCodes);
  }

  GF_INLINE void Reload(const LzwState &s) {
    readPtr = s.readPtr;
    fastLimit = s.fastLimit;
    bitOffset = static_cast<unsigned>(s.bitOffset);
  }
};

// Pixels left in the row being filled: from out (the next pixel) to end.
GF_INLINE unsigned Left(const uint8_t *out, const uint8_t *end) {
  return static_cast<unsigned>(end - out);
}

// Copies 0 to 8 bytes without a call: two loads and stores that may
// overlap, each within the n bytes. The rests a row leaves are that short.
GF_INLINE void CopyFew(uint8_t *to, const uint8_t *from, unsigned n) {
  if (n >= 4) {
    const uint32_t a = Load32(from), b = Load32(from + n - 4);
    Store32(to, a);
    Store32(to + n - 4, b);
  } else if (n != 0) {
    const uint8_t a = from[0], b = from[n / 2], c = from[n - 1];
    to[0] = a;
    to[n / 2] = b;
    to[n - 1] = c;
  }
}

// What a step leaves the row loop to do.
enum class Step { kGoOn, kComplete, kRanOut, kCutShort };

// Reads the next code. Fast path: one compare, a four-byte load, a shift
// and a mask (codeLimit is always 1 << codeSize). Slow path, near a length
// byte: the container enters the next sub-block(s) first. False when the
// data ran out.
GF_INLINE bool NextCode(Regs &r, LzwState &s, const LzwSource &source,
                        unsigned *code) {
  if (GF_UNLIKELY(r.readPtr >= r.fastLimit)) {
    r.Save(s);
    if (source.refill(source.context) == 0)
      return false;
    r.Reload(s);
  }
  const uint32_t v = Load32(r.readPtr); // little-endian, as codes are packed
  *code = (v >> r.bitOffset) & (r.codeLimit - 1);
  const unsigned t = r.bitOffset + r.codeSize;
  r.readPtr += t >> 3;
  r.bitOffset = t & 7;
  return true;
}

// True when the string of an entry of length 8 is one byte repeated: the
// eight bytes along its chain all equal its last.
__attribute__((noinline)) bool
EightAlike(const uint8_t *suffix, const uint16_t *prefix, unsigned code) {
  const unsigned b = suffix[code];
  for (unsigned k = 1; k < kShortMax; ++k) {
    code = prefix[code] & kPrefixMask;
    if (suffix[code] != b)
      return false;
  }
  return true;
}

// The length field of an entry made of oldCode's string and the byte
// `first`, when that string has exactly 8 bytes or no known length (AddEntry
// works out the others in line). The first long string (9 bytes) finds
// whether it is a run along the chain, and sets the DecodeStack block's
// byte for entry e.
__attribute__((noinline)) unsigned LongField(const uint8_t *suffix,
                                             const uint16_t *prefix,
                                             uint8_t *ext, unsigned oldCode,
                                             unsigned first, unsigned e) {
  if (FieldOf(prefix, oldCode) != kShortMax)
    return 0;
  const bool run =
      EightAlike(suffix, prefix, oldCode) && (first & 0xFFu) == suffix[oldCode];
  ext[e] = run ? 1u : 0u; // index 0: length 9, odd for a run
  return kLongFirst;
}

// Makes the entry that the code just decoded defines, and widens the codes
// once the table reaches the current width's limit (tested once per code,
// so the width grows right after the code that made entry codeLimit - 1).
// `first` is the string's first byte; nextWord is the code just decoded,
// as the next entry's oldWord.
GF_INLINE void AddEntry(Regs &r, uint8_t *suffix, uint16_t *prefix,
                        uint8_t *ext, unsigned first, unsigned nextWord) {
  const unsigned e = r.nextCode;
  if (e < r.codeLimit) {
    unsigned word = r.oldWord; // fast path: the length came with oldCode
    if (GF_UNLIKELY(word < kOldReady)) {
      // The new string is the previous one and a byte. Its length is known
      // when the previous code's is; a previous code above nextCode (which
      // no encoder writes) has none, and neither has anything built on it.
      const unsigned old = r.OldCode();
      const unsigned fo = FieldOf(prefix, old);
      unsigned f;
      if (fo - 1 < kShortMax - 1) {
        f = fo + 1;
      } else if (fo >= kLongFirst) {
        // A long string one byte longer steps its index by two, and loses
        // its odd bit when the new byte breaks a run.
        unsigned i = ((fo - kLongFirst) << 8 | ext[old]) + 2;
        if ((i & 1) != 0 && (first & 0xFFu) != suffix[old])
          --i;
        f = 0;
        if (i < kLongIndexEnd) {
          ext[e] = static_cast<uint8_t>(i);
          f = kLongFirst + (i >> 8);
        }
      } else {
        f = LongField(suffix, prefix, ext, old, first, e);
      }
      word = f << kLenShift | old;
    }
    r.firstByte = first;
    suffix[e] = static_cast<uint8_t>(first);
    prefix[e] = static_cast<uint16_t>(word);
    r.nextCode = e + 1;
    r.oldWord = nextWord;
    if (GF_UNLIKELY(e + 1 == r.codeLimit) && r.codeSize < kMaxCodeBits) {
      r.codeLimit <<= 1;
      r.codeSize++;
    }
  } else {
    // No entry: oldCode stays, so the string just written is not oldCode's
    // and the next code must not repeat it from the row. Below 12 bits
    // (only the minimum code sizes 0 and 1 start with a full table) the
    // codes widen all the same.
    r.forwardCodes = 1;
    if (r.codeSize < kMaxCodeBits) {
      r.codeLimit <<= 1;
      r.codeSize++;
    }
  }
}

// A clear code: entries from firstFree up to nextCode go back to "length
// not known" (their prefix codes and suffixes stay), the codes narrow
// again, and the next code starts a string anew.
GF_INLINE void ClearTable(Regs &r, LzwState &s, uint16_t *prefix,
                          unsigned firstFree) {
  for (unsigned e = firstFree; e < r.nextCode; ++e)
    prefix[e] = static_cast<uint16_t>(prefix[e] & kPrefixMask);
  if (r.nextCode > s.tableUsed)
    s.tableUsed = static_cast<uint16_t>(r.nextCode);
  r.codeSize = s.rootSize + 1u;
  r.nextCode = firstFree;
  r.codeLimit = 1u << r.codeSize;
  r.oldWord = kNoOldCode;
  // The next code starts a string anew: the string written after it is
  // oldCode's again.
  r.forwardCodes = 0;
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
  const unsigned from = s.tableUsed > nextCode ? s.tableUsed : nextCode;
  if (code < from)
    return;
  memset(s.prefix + from, 0, (code + 1 - from) * sizeof(uint16_t));
  memset(s.suffix + from, 0, code + 1 - from);
  s.tableUsed = static_cast<uint16_t>(code + 1);
}

// The first code after a clear (and at the start of the data) is written
// directly and makes no entry; more clear codes act as one. A table code
// here has no string yet and is taken as 0.
GF_INLINE Step StartString(Regs &r, LzwState &s, const LzwSource &source,
                           uint8_t *&out, uint8_t *const end,
                           unsigned firstFree) {
  unsigned code;
  do {
    if (!NextCode(r, s, source, &code))
      return Step::kRanOut;
  } while (code == firstFree - 2);
  if (code == firstFree - 1)
    return Step::kCutShort;
  if (code >= r.nextCode)
    code = 0;
  r.oldWord = code | 2u << kLenShift; // a root: the next entry has 2 bytes
  r.firstByte = code;
  *out++ = static_cast<uint8_t>(code);
  return out == end ? Step::kComplete : Step::kGoOn;
}

// Fast path 1: strings of up to eight bytes that end before the row does,
// the common case. Their length is in the table; the chain is walked a
// fixed number of steps whatever the length (a root's suffix entry holds
// the root itself, and steps past it read entries in the table
// harmlessly), the suffixes are gathered into a word, last byte highest,
// and the word is shifted so that only the string's bytes remain, its
// first byte lowest. No branch depends on the length. Bytes past the
// string land in the row's unwritten part and are overwritten later.
// EmitFour takes strings of 1 to 4 bytes with 5 or more pixels left in the
// row; EmitEight strings of 5 to 8 bytes with 9 or more left.
//
// GatherFour: the suffixes of `code` and the three entries along its chain
// (c1 its prefix), in string order, code's own byte highest; *back gets
// the third of those entries, where the chain goes on. GatherEight: the
// string of 5 to 8 bytes whose last four GatherFour gave as `hi`, its
// first byte lowest.
GF_INLINE uint32_t GatherFour(const uint8_t *suffix, const uint16_t *prefix,
                              unsigned code, unsigned c1, unsigned *back) {
  const unsigned c2 = prefix[c1] & kPrefixMask;
  const unsigned c3 = prefix[c2] & kPrefixMask;
  *back = c3;
  return uint32_t{suffix[c3]} | uint32_t{suffix[c2]} << 8 |
         uint32_t{suffix[c1]} << 16 | uint32_t{suffix[code]} << 24;
}

GF_INLINE uint64_t GatherEight(const uint8_t *suffix, const uint16_t *prefix,
                               uint32_t hi, unsigned back, unsigned len) {
  const unsigned c4 = prefix[back] & kPrefixMask;
  unsigned end;
  const uint32_t lo =
      GatherFour(suffix, prefix, c4, prefix[c4] & kPrefixMask, &end);
  return (uint64_t{hi} << 32 | lo) >> (64 - 8 * len);
}

GF_INLINE void EmitFour(Regs &r, uint8_t *suffix, uint16_t *prefix,
                        uint8_t *ext, unsigned code, unsigned len,
                        uint8_t *&out) {
  unsigned back;
  const uint32_t w =
      GatherFour(suffix, prefix, code, prefix[code] & kPrefixMask, &back) >>
      (32 - 8 * len);
  Store32(out, w);
  AddEntry(r, suffix, prefix, ext, w & 0xFFu, code | (len + 1) << kLenShift);
  out += len;
}

GF_INLINE void EmitEight(Regs &r, uint8_t *suffix, uint16_t *prefix,
                         uint8_t *ext, unsigned code, unsigned len,
                         uint8_t *&out) {
  unsigned back;
  const uint32_t hi =
      GatherFour(suffix, prefix, code, prefix[code] & kPrefixMask, &back);
  const uint64_t w = GatherEight(suffix, prefix, hi, back, len);
  Store64(out, w);
  AddEntry(r, suffix, prefix, ext, static_cast<unsigned>(w) & 0xFFu,
           len < kShortMax ? code | (len + 1) << kLenShift : code);
  out += len;
}

// Fast path 0: a run of codes of short strings, the bulk of most images,
// in a loop of its own that keeps only what such codes touch: the window,
// nextCode, oldWord and the row. A code of 1 to 7 bytes (not a clear or an
// end code, and below nextCode) whose entry needs no wider codes is written
// as EmitFour or EmitEight writes it; its entry's word is ready in oldWord.
// The first other code is handed back to the row loop, read but not acted
// on; kNoCode when the loop stopped before reading one (the window needs a
// refill, or the row is at its end: without room after the row, a string
// must end before the row does, with it only the last may run over).
constexpr unsigned kNoCode = 0x10000;
template <bool kRunOver>
GF_INLINE unsigned RunShort(Regs &r, uint8_t *suffix, uint16_t *prefix,
                            uint8_t *&outRef, uint8_t *const end) {
  const uint8_t *readPtr = r.readPtr;
  unsigned bitOffset = r.bitOffset;
  unsigned nextCode = r.nextCode;
  unsigned oldWord = r.oldWord;
  uint8_t *out = outRef;
  const uint8_t *const fastLimit = r.fastLimit;
  const unsigned codeSize = r.codeSize;
  const unsigned mask = r.codeLimit - 1;
  // The entry a code makes must leave the width as it is: below
  // codeLimit - 1.
  const unsigned entryEnd = r.codeLimit - 1;
  unsigned code = kNoCode;
  // With room after the row a string may start anywhere before the end
  // and run over it (out then stands past end, and the loop stops); without
  // it, a string of up to 4 bytes needs 5 pixels left, as in EmitFour (a
  // longer one is tested below).
  while (readPtr < fastLimit && (kRunOver ? out < end : end - out > 4)) {
    const uint32_t v = Load32(readPtr);
    const unsigned c = (v >> bitOffset) & mask;
    const unsigned t = bitOffset + codeSize;
    readPtr += t >> 3;
    bitOffset = t & 7;
    const unsigned p = prefix[c];
    const unsigned len = p >> kLenShift;
    // (The clear and end codes' length field is 0.)
    if (c >= nextCode || len - 1 >= kShortMax - 1 || nextCode >= entryEnd) {
      code = c;
      break;
    }
    unsigned back;
    const uint32_t hi = GatherFour(suffix, prefix, c, p & kPrefixMask, &back);
    unsigned first;
    if (len <= 4) {
      // 32 - 8 * len, as the shift takes it (modulo 32: 0 for 4 bytes).
      const uint32_t w = hi >> ((0u - 8 * len) & 31);
      Store32(out, w);
      first = w & 0xFFu;
    } else {
      if (!kRunOver && out + 9 > end) {
        code = c;
        break;
      }
      const uint64_t w8 = GatherEight(suffix, prefix, hi, back, len);
      Store64(out, w8);
      first = static_cast<unsigned>(w8) & 0xFFu;
    }
    suffix[nextCode] = static_cast<uint8_t>(first);
    prefix[nextCode] = static_cast<uint16_t>(oldWord);
    ++nextCode;
    oldWord = c | (len + 1) << kLenShift;
    out += len;
  }
  // The last string's first byte, as its entry has it.
  if (nextCode != r.nextCode)
    r.firstByte = suffix[nextCode - 1];
  r.readPtr = readPtr;
  r.bitOffset = bitOffset;
  r.nextCode = nextCode;
  r.oldWord = oldWord;
  outRef = out;
  return code;
}

// Fast path 2: the code of the entry about to be made, when the previous
// string lies whole in this row just before it: the new string is that
// string and its first byte again, copied from the row eight bytes at a
// time. Growing runs of one colour are made of such codes. The copy may
// write up to seven bytes past the string, into the row's unwritten part;
// reads stay before the bytes they feed, since the source ends where the
// copy begins. The bytes before the copy are oldCode's string when its
// length is known (its chain then runs through entries that no longer
// change) and every code since the last clear made an entry (so oldCode is
// the previous code); a code above nextCode is left to the general paths
// too.
GF_INLINE void EmitRepeat(Regs &r, uint8_t *suffix, uint16_t *prefix,
                          uint8_t *ext, unsigned code, unsigned n,
                          uint8_t *&out) {
  const uint8_t *src = out - n;
  for (unsigned i = 0; i < n; i += 8)
    Store64(out + i, Load64(src + i));
  const unsigned first = src[0];
  out[n] = static_cast<uint8_t>(first);
  AddEntry(r, suffix, prefix, ext, first, code);
  out += n + 1;
}

// Fast path 3: any other string whose length the table knows, and which
// ends before the row does. One byte repeated is a fill; any other string
// goes into the row from its end back along its chain. isNew: the code is
// the entry about to be made (the previous string and its own first byte).
GF_INLINE bool EmitKnown(Regs &r, uint8_t *suffix, uint16_t *prefix,
                         uint8_t *ext, unsigned code, bool isNew,
                         unsigned firstFree, uint8_t *&out,
                         uint8_t *const end) {
  const unsigned start = isNew ? r.OldCode() : code;
  const unsigned f = FieldOf(prefix, start);
  if (f == 0)
    return false;
  bool run = false;
  unsigned len = f <= kShortMax ? f : LongLength(f, ext[start], &run);
  const unsigned walkLen = len; // bytes along start's chain
  if (isNew)
    ++len;
  if (len >= Left(out, end))
    return false;
  unsigned first;
  if (run) {
    // A run: its one byte is its last, and its first.
    first = suffix[start];
    const unsigned n = walkLen;
    if (n + 8 <= Left(out, end)) {
      const uint64_t pattern = uint64_t{first} * 0x0101010101010101ull;
      for (unsigned i = 0; i < n; i += 8)
        Store64(out + i, pattern);
    } else {
      memset(out, static_cast<int>(first), n);
    }
    if (isNew)
      out[n] = static_cast<uint8_t>(r.firstByte);
  } else {
    uint8_t *p = out + len - 1;
    unsigned cur = start;
    if (isNew)
      *p-- = static_cast<uint8_t>(r.firstByte);
    while (p > out) {
      *p-- = suffix[cur];
      cur = prefix[cur] & kPrefixMask;
    }
    // A known length always ends at a root; the test keeps the general walk
    // in charge should it not.
    if (cur >= firstFree)
      return false;
    *out = static_cast<uint8_t>(cur);
    first = cur;
  }
  AddEntry(r, suffix, prefix, ext, first, code);
  out += len;
  return true;
}

// The bytes of a string in the order its chain gives them, last first: for
// the entry about to be made the previous string's first byte, then the
// suffixes along the chain, then the code the chain ends at. A walk of
// kMaxString bytes (only a prefix cycle makes one) stops where it stands:
// its last suffix leaves cur as it is.
struct Walk {
  const uint8_t *suffix;
  const uint16_t *prefix;
  unsigned cur;   // where the chain stands
  unsigned steps; // suffixes still to give before the last byte
  bool cut;
  int lead; // the leading byte still to give, or -1

  // Gives the next `count` bytes, each stored at *--to when `to` is set.
  GF_INLINE void Take(unsigned count, uint8_t *to) {
    if (count != 0 && lead >= 0) {
      if (to != nullptr)
        *--to = static_cast<uint8_t>(lead);
      lead = -1;
      --count;
    }
    const unsigned n = count < steps ? count : steps;
    const unsigned moving = cut && n == steps && n != 0 ? n - 1 : n;
    if (to != nullptr) {
      for (unsigned k = moving; k != 0; --k) {
        *--to = suffix[cur];
        cur = prefix[cur] & kPrefixMask;
      }
      if (moving != n)
        *--to = suffix[cur];
    } else {
      for (unsigned k = moving; k != 0; --k)
        cur = prefix[cur] & kPrefixMask;
    }
    steps -= n;
    if (count > n && to != nullptr)
      *--to = static_cast<uint8_t>(cur); // the last byte given: the first
  }
};

// Where the first byte of a string is: the code its chain ends at, or
// where a cut walk stands (the walk of EmitBySteps without its writes).
// count gets the string's length.
GF_INLINE unsigned FirstOfString(const uint16_t *prefix, unsigned start,
                                 unsigned lead, unsigned firstFree,
                                 unsigned *count, bool *cut) {
  unsigned n = lead;
  unsigned cur = start;
  *cut = false;
  while (cur >= firstFree) {
    if (++n == kMaxString - 1) {
      *cut = true;
      break;
    }
    cur = prefix[cur] & kPrefixMask;
  }
  *count = n + 1;
  return cur;
}

// Slow path: a string that does not fit in what is left of the row, or
// whose length the table does not know. An unknown length is found by a
// walk that counts the bytes (and finds the first byte, and a cut: a cycle
// is told to the container once, on the first walk). Then bytes `done` and
// on go into the row, as many as it takes: a run as a fill, any other
// string by a walk that meets the bytes after them first. Those bytes, the
// rest of the string, are kept at the far end of the row buffer when they
// fit there beside the row, followed by the string's first byte (as the
// 16-bit value the entry takes), so the next row copies them; otherwise
// the next row walks the string again. The entry is made once the string is
// out: the tables stay as they were, so a second walk gives the same
// bytes. True when the row is complete.
__attribute__((noinline)) bool
EmitBySteps(Regs &r, LzwState &s, const LzwSource &source, uint8_t *suffix,
            uint16_t *prefix, uint8_t *ext, unsigned code, bool isNew,
            unsigned firstFree, unsigned done, uint8_t *const rowStart,
            const LzwRowBuffer &buffer, uint8_t *&out, uint8_t *const end) {
  const unsigned start = isNew ? r.OldCode() : code;
  const unsigned lead = isNew ? 1u : 0u; // the previous string's first byte
  unsigned total;
  unsigned first = 0; // set by the count, or once the string is out
  bool run = false;
  bool cut = false;
  bool counted = false;
  const unsigned f = FieldOf(prefix, start);
  if (f != 0) {
    total = (f <= kShortMax ? f : LongLength(f, ext[start], &run)) + lead;
  } else {
    first = FirstOfString(prefix, start, lead, firstFree, &total, &cut);
    // 4095 bytes pushed: only a prefix cycle, made by codes above nextCode,
    // gets there. The string is cut where the walk stands.
    if (cut && done == 0) {
      r.Save(s);
      source.damaged(source.context);
    }
    counted = true;
  }

  const unsigned room = Left(out, end);
  const unsigned to = total - done <= room ? total : done + room;
  const unsigned rest = total - to;
  const unsigned width = static_cast<unsigned>(end - rowStart);
  const unsigned capacity = buffer.capacity;
  const unsigned floor = buffer.keepFrom;
  const bool keep =
      !run && rest != 0 &&
      capacity >=
          (floor > width + kRowSlack ? floor : width + kRowSlack) + rest + 2;
  if (run) {
    first = suffix[start];
    memset(out, static_cast<int>(first), to - done);
    if (lead != 0 && to == total)
      out[total - 1 - done] = static_cast<uint8_t>(r.firstByte);
  } else {
    Walk w{suffix, prefix,
           start,  total - 1 - lead,
           cut,    lead != 0 ? static_cast<int>(r.firstByte & 0xFFu) : -1};
    // The bytes after what this row takes, kept or passed over, then the
    // row's part.
    w.Take(rest, keep ? rowStart + capacity - 2 : nullptr);
    w.Take(to - done, out + (to - done));
    if (!counted && (to == total || keep)) {
      // The first byte is where the chain ends; a walk that wrote the
      // string's start stands there already.
      w.Take(w.steps, nullptr);
      first = w.cur;
    }
  }
  out += to - done;
  if (keep) {
    rowStart[capacity - 2] = static_cast<uint8_t>(first);
    rowStart[capacity - 1] = static_cast<uint8_t>(first >> 8);
  }
  if (to < total) {
    s.pendingCode =
        static_cast<uint16_t>(code | kPendingFlag | (keep ? kPendingKept : 0));
    s.pendingDone = static_cast<uint16_t>(keep ? rest : to);
    return true;
  }
  s.pendingCode = 0;
  AddEntry(r, suffix, prefix, ext, first, code);
  return out == end;
}

// The rest of the string that ended the previous row: its code has made
// no entry yet, so nextCode still tells whether it was the entry about to
// be made. A rest kept at the row buffer's far end is copied (it lies
// beyond the row, and its front is what comes next); any other is walked
// again. True when it fills this row too.
__attribute__((noinline)) bool
ResumeString(Regs &r, LzwState &s, const LzwSource &source, uint8_t *suffix,
             uint16_t *prefix, uint8_t *ext, unsigned firstFree,
             uint8_t *const rowStart, const LzwRowBuffer &buffer, uint8_t *&out,
             uint8_t *const end) {
  const unsigned code = s.pendingCode & kPrefixMask;
  const bool isNew = code >= r.nextCode;
  if ((s.pendingCode & kPendingKept) == 0)
    return EmitBySteps(r, s, source, suffix, prefix, ext, code, isNew,
                       firstFree, s.pendingDone, rowStart, buffer, out, end);
  const unsigned capacity = buffer.capacity;
  const unsigned rest = s.pendingDone;
  const unsigned n = rest <= Left(out, end) ? rest : Left(out, end);
  if (n <= 8)
    CopyFew(out, rowStart + capacity - 2 - rest, n);
  else
    memcpy(out, rowStart + capacity - 2 - rest, n);
  out += n;
  if (n < rest) {
    s.pendingDone = static_cast<uint16_t>(rest - n);
    return true;
  }
  const bool made = (s.pendingCode & kPendingMade) != 0;
  s.pendingCode = 0;
  if (made)
    return out == end;
  const unsigned first =
      rowStart[capacity - 2] | unsigned{rowStart[capacity - 1]} << 8;
  AddEntry(r, suffix, prefix, ext, first, code);
  return out == end;
}

// Ends the call: the state back into the block and the pixels no code
// reached as 0, so a row cut short reads the same whether it was reached
// straight or by returning to a recorded place. When the data ran out,
// the state was saved before the container was asked, and the container
// may have moved the window since.
GF_INLINE int16_t FinishRow(const Regs &r, LzwState &s, uint8_t *const &out,
                            uint8_t *const end, Step step) {
  if (step != Step::kRanOut)
    r.Save(s);
  if (out < end)
    memset(out, 0, Left(out, end));
  switch (step) {
  case Step::kRanOut:
    return kRowRanOut;
  case Step::kCutShort:
    return kRowCutShort;
  default:
    return kRowComplete;
  }
}

} // namespace

namespace {

// The entries of 256 roots in a row, as LzwStart sets them: length 1, and
// the root's own byte (the code modulo 256) as suffix.
constexpr unsigned kRootBlock = 256;
struct RootBlock {
  uint16_t prefix[kRootBlock];
  uint8_t suffix[kRootBlock];
  constexpr RootBlock() : prefix(), suffix() {
    for (unsigned c = 0; c < kRootBlock; ++c) {
      prefix[c] = static_cast<uint16_t>(1u << kLenShift);
      suffix[c] = static_cast<uint8_t>(c);
    }
  }
};
constexpr RootBlock kRoots;

} // namespace

void LzwStart(LzwState &s, uint16_t rootSize) {
  s.rootSize = rootSize;
  s.pendingCode = 0;
  s.pendingDone = 0;
  s.firstByte = 0;
  // The start of the data acts as a clear code, so data without a leading
  // clear decodes as every encoder means it.
  s.oldWord = kNoOldCode;
  s.forwardCodes = 0;
  s.codeSize = static_cast<int16_t>(rootSize + 1);
  s.codeLimit = static_cast<uint16_t>(1u << s.codeSize);
  s.clearCode = static_cast<uint16_t>(1u << rootSize);
  s.endCode = static_cast<uint16_t>(s.clearCode + 1);
  s.firstFreeCode = static_cast<uint16_t>(s.clearCode + 2);
  s.nextCode = s.firstFreeCode;

  // Entries from firstFree on keep whatever the allocator or earlier
  // images left: a code reads only entries this image has made, except
  // one above nextCode (which no encoder writes), and ClearAhead zeroes
  // the entries up to such a code before it can become a prefix. So every
  // image decodes as from all-zero tables, and a return to a damaged image
  // decodes it exactly as the first time, without clearing 12 KB of table
  // per image: on small files that clear was a visible part of the work.
  uint16_t *prefix = s.prefix;
  uint8_t *suffix = s.suffix;
  const unsigned firstFree = s.firstFreeCode;
  // Roots have no entries; theirs serve the walk of fast path 1: length 1,
  // and the root's own byte as suffix.
  // Copied 256 entries at a time from a ready-made block: on small images
  // the start is a visible part of the work.
  const unsigned roots = firstFree < kTableEntries ? firstFree : kTableEntries;
  for (unsigned c = 0; c < roots; c += kRootBlock) {
    const unsigned n = roots - c < kRootBlock ? roots - c : kRootBlock;
    memcpy(prefix + c, kRoots.prefix, n * sizeof(uint16_t));
    memcpy(suffix + c, kRoots.suffix, n);
  }
  // The clear and end codes have no string: their length field 0 sends
  // them out of the short-string loop with its one test of the length.
  prefix[s.clearCode] = 0; // rootSize <= 11: both below 4096
  prefix[s.endCode] = 0;
  s.tableUsed = static_cast<uint16_t>(firstFree);
}

namespace {

// A short string that ran past the row's end (fast path 1 with room after
// the row): its entry is made, and the bytes past the row are its rest,
// moved to the buffer's far end for the next row. Its eight-byte store
// stays within the room after the row, and the rest is at most seven
// bytes, so the room kept for it (kRoomToRunOver) always holds it.
constexpr unsigned kRoomToRunOver = kRowSlack + (kShortMax - 1) + 2;
GF_INLINE int16_t EndRunOver(const Regs &r, LzwState &s,
                             uint8_t *const rowStart,
                             const LzwRowBuffer &buffer, uint8_t *&out,
                             uint8_t *const end) {
  const unsigned rest = static_cast<unsigned>(out - end);
  if (rest != 0) {
    CopyFew(rowStart + buffer.capacity - 2 - rest, end, rest);
    s.pendingCode = kPendingFlag | kPendingKept | kPendingMade;
    s.pendingDone = static_cast<uint16_t>(rest);
    out = end;
  }
  return FinishRow(r, s, out, end, Step::kComplete);
}

// The row loop. kRunOver: the buffer has kRoomToRunOver bytes after the row
// (and above keepFrom), so fast path 1 may start a string anywhere in the
// row and let it run over the end; without it (rows near the buffer's
// width) fast path 1 takes only strings that end before the row does.
// kShortLoop: runs of short strings go through RunShort. Images of two or
// four colours (roots of 2 bits) are mostly long strings, and there the
// short-string loop costs the row loop more than it saves.
template <bool kRunOver, bool kShortLoop>
GF_INLINE int16_t DecodeRow(LzwState &s, uint8_t *rowStart, uint16_t width,
                            const LzwRowBuffer &buffer,
                            const LzwSource &source) {
  uint8_t *out = rowStart;
  uint8_t *const end = rowStart + width;
  uint8_t *const ext = s.stackBase;
  uint8_t *const suffix = s.suffix;
  uint16_t *const prefix = s.prefix;
  const unsigned firstFree = s.firstFreeCode; // clear + 2
  Regs r(s);

  if ((s.pendingCode & kPendingFlag) != 0 &&
      ResumeString(r, s, source, suffix, prefix, ext, firstFree, rowStart,
                   buffer, out, end))
    return FinishRow(r, s, out, end, Step::kComplete);

  for (;;) {
    // The first code after a clear, and at the start of the data.
    if (r.oldWord == kNoOldCode) {
      const Step step = StartString(r, s, source, out, end, firstFree);
      if (step != Step::kGoOn)
        return FinishRow(r, s, out, end, step);
    }
    for (;;) {
      unsigned code = kNoCode;
      if (kShortLoop && r.oldWord >= kOldReady) {
        // The previous code was short too: more are likely to follow.
        code = RunShort<kRunOver>(r, suffix, prefix, out, end);
        if (kRunOver && GF_UNLIKELY(out >= end))
          return EndRunOver(r, s, rowStart, buffer, out, end);
      }
      if (code == kNoCode && !NextCode(r, s, source, &code))
        return FinishRow(r, s, out, end, Step::kRanOut);

      if (GF_UNLIKELY(code + 2 - firstFree < 2)) {
        // Slow path: a clear or an end code, rare, and both before any
        // string work.
        if (code == firstFree - 1) // the end code ends the row here
          return FinishRow(r, s, out, end, Step::kCutShort);
        ClearTable(r, s, prefix, firstFree);
        break;
      }

      // A code at or above nextCode stands for the entry about to be made:
      // the previous string and its own first byte. Larger codes, which no
      // encoder writes, take the same path.
      const bool isNew = code >= r.nextCode;
      if (isNew) {
        if (code != r.nextCode) {
          r.forwardCodes = 1;
          ClearAhead(s, r.nextCode, code);
        } else if (r.forwardCodes == 0) {
          // The previous string is oldCode's; it can be copied when its
          // length is known and it lies whole in this row.
          const unsigned old = r.OldCode();
          const unsigned f = FieldOf(prefix, old);
          bool run;
          const unsigned n = f <= kShortMax ? f : LongLength(f, ext[old], &run);
          if (n != 0 && n <= static_cast<unsigned>(out - rowStart) &&
              n + 8 <= Left(out, end)) {
            EmitRepeat(r, suffix, prefix, ext, code, n, out);
            continue;
          }
        }
      } else if (kRunOver || Left(out, end) > 4) {
        // Fast path 1: short strings; with room after the row, also the
        // one that ends it.
        const unsigned len = FieldOf(prefix, code);
        if (len - 1 < 4) {
          EmitFour(r, suffix, prefix, ext, code, len, out);
          if (kRunOver && GF_UNLIKELY(out >= end))
            return EndRunOver(r, s, rowStart, buffer, out, end);
          continue;
        }
        if (len - 5 < 4 && (kRunOver || Left(out, end) > 8)) {
          EmitEight(r, suffix, prefix, ext, code, len, out);
          if (kRunOver && GF_UNLIKELY(out >= end))
            return EndRunOver(r, s, rowStart, buffer, out, end);
          continue;
        }
      }
      if (EmitKnown(r, suffix, prefix, ext, code, isNew, firstFree, out, end))
        continue;
      if (EmitBySteps(r, s, source, suffix, prefix, ext, code, isNew, firstFree,
                      0, rowStart, buffer, out, end))
        return FinishRow(r, s, out, end, Step::kComplete);
    }
  }
}

} // namespace

int16_t LzwDecodeRow(LzwState &s, uint8_t *rowStart, uint16_t width,
                     const LzwRowBuffer &buffer, const LzwSource &source) {
  const unsigned room = buffer.capacity - width;
  const bool shortLoop = s.clearCode > 4; // roots of more than 2 bits
  if (buffer.capacity >= width && room >= kRoomToRunOver &&
      buffer.capacity - buffer.keepFrom >= kRoomToRunOver)
    return shortLoop
               ? DecodeRow<true, true>(s, rowStart, width, buffer, source)
               : DecodeRow<true, false>(s, rowStart, width, buffer, source);
  return shortLoop
             ? DecodeRow<false, true>(s, rowStart, width, buffer, source)
             : DecodeRow<false, false>(s, rowStart, width, buffer, source);
}

#if defined(__i386__) || defined(__x86_64__)
namespace {

typedef uint16_t V8u16 __attribute__((vector_size(16)));
typedef int16_t V8i16 __attribute__((vector_size(16)));
typedef uint8_t V16u8 __attribute__((vector_size(16)));
typedef char V16i8 __attribute__((vector_size(16)));

// Fast path of four-bit rows with SSE2: sixteen pixels make eight bytes.
// In each 16-bit lane the first pixel's low four bits go high and the
// second pixel is ORed in whole, as the byte-wise rule has it, so no value
// needs a slower way; the lanes then narrow to bytes. Returns the pixels
// done, a multiple of 16.
__attribute__((target("sse2"))) unsigned PackNibblesSse2(uint8_t *p,
                                                         unsigned width) {
  unsigned i = 0;
  for (; i + 16 <= width; i += 16) {
    V8u16 v;
    __builtin_memcpy(&v, p + i, 16);
    const V8u16 t = ((v << 4) & 0xF0) | (v >> 8);
    const V16i8 packed = __builtin_ia32_packuswb128(V8i16(t), V8i16(t));
    __builtin_memcpy(p + i / 2, &packed, 8); // pixels already read
  }
  return i;
}

// Sixteen pixels of 0 or 1 as two bytes, the first pixel in the most
// significant bit of the first: the sign mask gives byte k's top bit as bit
// k, so the pixels of each eight are first put in reverse order (the words
// of each half turned round, then the two bytes of each word swapped as
// each is moved to the top of the other: its bit 0 to bit 15 and bit 8 to
// bit 7).
__attribute__((target("sse2"))) GF_INLINE unsigned BitsOfSixteen(V16u8 v) {
  V8i16 w = __builtin_ia32_pshuflw(V8i16(v), 0x1B);
  w = __builtin_ia32_pshufhw(w, 0x1B);
  const V8u16 u = V8u16(w);
  return unsigned(__builtin_ia32_pmovmskb128(V16i8((u << 15) | (u >> 1))));
}

// Fast path of one-bit rows with SSE2: sixteen pixels of 0 or 1 make two
// bytes, thirty-two at a step while they last. Stops at pixels with a
// larger value; returns the pixels done, a multiple of 16.
__attribute__((target("sse2"))) unsigned PackBitsSse2(uint8_t *p,
                                                      unsigned width) {
  unsigned i = 0;
  for (; i + 32 <= width; i += 32) {
    V16u8 a, b;
    __builtin_memcpy(&a, p + i, 16);
    __builtin_memcpy(&b, p + i + 16, 16);
    const V16u8 high = (a | b) & 0xFE;
    if (__builtin_ia32_pmovmskb128(V16i8(high == 0)) != 0xFFFF)
      break;
    const uint32_t packed = BitsOfSixteen(a) | BitsOfSixteen(b) << 16;
    Store32(p + i / 8, packed); // pixels already read
  }
  for (; i + 16 <= width; i += 16) {
    V16u8 v;
    __builtin_memcpy(&v, p + i, 16);
    const V16u8 high = v & 0xFE;
    if (__builtin_ia32_pmovmskb128(V16i8(high == 0)) != 0xFFFF)
      break;
    const unsigned bits = BitsOfSixteen(v);
    p[i / 8] = static_cast<uint8_t>(bits);
    p[i / 8 + 1] = static_cast<uint8_t>(bits >> 8);
  }
  return i;
}

} // namespace
#endif

void PackRow(uint8_t *p, uint16_t widthIn, int bitsPerPixel) {
  const unsigned width = widthIn;
  if (bitsPerPixel > 4)
    return; // 8 bits per pixel: the row is already one byte per pixel
  // The pixels after the row's last one, up to the end of its last group,
  // make up the last byte's unused bits: they are 0, so a row reads the
  // same whether it was reached straight or by returning to a recorded
  // place.
  const unsigned group = bitsPerPixel == 1 ? 8u : 2u;
  for (unsigned i = width; i % group != 0; ++i)
    p[i] = 0;
  if (bitsPerPixel == 1) {
    unsigned i = 0;
#if defined(__i386__) || defined(__x86_64__)
    if (HasSse2())
      i = PackBitsSse2(p, width);
#endif
    for (; i < width; i += 8) {
      // Fast path: eight pixels of 0 or 1 (as a two-colour table gives)
      // packed by two multiplies: pixel k of a word sits at bit 8k, and
      // the multiplier moves it to bit 27 - k without carries.
      const uint32_t lo = Load32(p + i), hi = Load32(p + i + 4);
      if (((lo | hi) & 0xFEFEFEFEu) == 0) {
        p[i / 8] = static_cast<uint8_t>(((lo * 0x08040201u) >> 20 & 0xF0) |
                                        ((hi * 0x08040201u) >> 24 & 0x0F));
        continue;
      }
      // Slow path: larger values, ORed in unmasked as they come.
      uint8_t a = p[i];
      for (unsigned k = 1; k < 8; ++k)
        a = static_cast<uint8_t>((a << 1) | p[i + k]);
      p[i / 8] = a;
    }
  } else {
    unsigned i = 0;
#if defined(__i386__) || defined(__x86_64__)
    if (HasSse2())
      i = PackNibblesSse2(p, width);
#endif
    // Fast path: eight pixels below 16 make four bytes at once. In each
    // word, pixel pairs (0,1) and (2,3) meet in bytes 0 and 2, which then
    // close up. The store covers pixels already read.
    for (; i + 8 <= width; i += 8) {
      const uint32_t lo = Load32(p + i), hi = Load32(p + i + 4);
      if ((lo | hi) & 0xF0F0F0F0u)
        break;
      const uint32_t a = (lo << 4 | lo >> 8) & 0x00FF00FFu;
      const uint32_t b = (hi << 4 | hi >> 8) & 0x00FF00FFu;
      Store32(p + i / 2, ((a | a >> 8) & 0xFFFFu) | (b | b >> 8) << 16);
    }
    // Slow path: the rest, and values of 16 and more.
    for (; i < width; i += 2)
      p[i / 2] = static_cast<uint8_t>(((p[i] << 4) & 0xFF) | p[i + 1]);
  }
}

} // namespace gf
