// The row decoder: one row of pixel indices per call, with the GIF LZW
// string table, and packing of the row in place to 1, 4 or 8 bits.
//
// A string is expanded by walking its prefix chain (a loop, never
// recursion) onto the DecodeStack, last byte first, and popped into the
// row. Strings do not respect rows: what does not fit stays on the stack
// and begins the next row. A row is made of these steps:
//
//   DrainStack     the rest of the string that ended the previous row
//   NextCode       one code from the window (a refill near a length byte)
//   StartString    the first code after a clear, written as it is
//   EmitShort /    a string whose length the table knows, gathered in a
//   EmitKnown      fixed number of steps or written from its end back
//   EmitByStack    any other string, through the DecodeStack
//   AddEntry       the entry each code defines, and the wider codes
//   FinishRow      the state saved, the pixels no code reached made 0
#include "lzw/rowdecoder.h"

#include <string.h>

#include "platform/bytes.h"

#define GF_INLINE inline __attribute__((always_inline))
#define GF_UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace gf {

namespace {

// The PrefixTable's 16-bit entries hold a prefix code of at most 4095 in
// their low 12 bits; the high 4 bits keep the entry's string length when
// the table knows it and it is below 15. 15 means longer or not known:
// every entry at or above nextCode holds 15, and a root's entry holds 1.
// Only the decoder reads these bits, and every walk masks them off.
constexpr unsigned kLenShift = 12;
constexpr unsigned kPrefixMask = 0xFFF;
constexpr unsigned kLenUnknown = 15;

GF_INLINE unsigned LengthOf(const uint16_t *prefix, unsigned code) {
  return unsigned{prefix[code]} >> kLenShift;
}

// The decoder's working state, held in locals while a row is decoded: the
// row and stack are byte stores, which may alias anything, so state kept
// in the block would be reloaded after every pixel. Saved back before the
// container is asked for more bytes and when the call returns. Every
// helper that takes it is inlined, so it never leaves registers.
struct Regs {
  const uint8_t *readPtr;
  const uint8_t *fastLimit;
  unsigned bitOffset;
  unsigned codeSize;
  unsigned nextCode;
  unsigned codeLimit;
  unsigned oldCode;
  unsigned firstByte;
  unsigned forwardCodes;
  // The previous code's string when it lies whole in this row just before
  // the next pixel: its length; 0 when it does not (at the start of a call
  // the previous string, if any, began in an earlier row).
  unsigned lastLen = 0;

  explicit Regs(const LzwState &s)
      : readPtr(s.readPtr), fastLimit(s.fastLimit),
        bitOffset(static_cast<unsigned>(s.bitOffset)),
        codeSize(static_cast<unsigned>(s.codeSize)), nextCode(s.nextCode),
        codeLimit(s.codeLimit), oldCode(s.oldCode), firstByte(s.firstByte),
        forwardCodes(s.forwardCodes) {}

  GF_INLINE void Save(LzwState &s) const {
    if (nextCode > s.tableUsed)
      s.tableUsed = static_cast<uint16_t>(nextCode);
    s.readPtr = const_cast<uint8_t *>(readPtr);
    s.bitOffset = static_cast<int16_t>(bitOffset);
    s.codeSize = static_cast<int16_t>(codeSize);
    s.nextCode = static_cast<uint16_t>(nextCode);
    s.codeLimit = static_cast<uint16_t>(codeLimit);
    s.oldCode = static_cast<uint16_t>(oldCode);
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

// Makes the entry that the code just decoded defines, and widens the codes
// once the table reaches the current width's limit (tested once per code,
// so the width grows right after the code that made entry codeLimit - 1).
GF_INLINE void AddEntry(Regs &r, uint8_t *suffix, uint16_t *prefix,
                        unsigned code, unsigned first) {
  const unsigned e = r.nextCode;
  if (e < r.codeLimit) {
    // The new string is the previous one and a byte. Its length is known
    // when the previous code's is; a previous code above nextCode (which
    // no encoder writes) has none, and neither has anything built on it,
    // since such a chain changes when that entry is made later.
    unsigned len = LengthOf(prefix, r.oldCode) + 1;
    if (len > kLenUnknown)
      len = kLenUnknown;
    r.firstByte = first;
    suffix[e] = static_cast<uint8_t>(first);
    prefix[e] = static_cast<uint16_t>(len << kLenShift | r.oldCode);
    r.nextCode = e + 1;
    r.oldCode = code;
  } else {
    // No entry: oldCode stays, so the string just written is not oldCode's
    // and the next code cannot repeat it from the row.
    r.lastLen = 0;
  }
  if (r.nextCode >= r.codeLimit && r.codeSize < kMaxCodeBits) {
    r.codeLimit <<= 1;
    r.codeSize++;
  }
}

// A clear code: entries from firstFree up to nextCode go back to "length
// unknown" (their prefix codes and suffixes stay), the codes narrow again,
// and the next code starts a string anew.
GF_INLINE void ClearTable(Regs &r, LzwState &s, uint16_t *prefix,
                          unsigned firstFree) {
  for (unsigned e = firstFree; e < r.nextCode; ++e)
    prefix[e] = static_cast<uint16_t>(prefix[e] | kLenUnknown << kLenShift);
  if (r.nextCode > s.tableUsed)
    s.tableUsed = static_cast<uint16_t>(r.nextCode);
  r.codeSize = s.rootSize + 1u;
  r.nextCode = firstFree;
  r.codeLimit = 1u << r.codeSize;
  r.oldCode = kNoOldCode;
  // Entries made from here on take prefixes below themselves again, until
  // the next code above nextCode.
  r.forwardCodes = 0;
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
  r.oldCode = code;
  r.firstByte = code;
  *out++ = static_cast<uint8_t>(code);
  r.lastLen = 1;
  return out == end ? Step::kComplete : Step::kGoOn;
}

// Fast path 1: strings of up to eight bytes that end before the row does,
// the common case. Their length is in the table; the chain is walked a
// fixed number of steps whatever the length (a root's suffix entry holds
// the root itself, and steps past it read entries in the table
// harmlessly), the suffixes are gathered into a word, last byte lowest,
// and the word is shifted so that only the string's bytes remain, its
// first byte lowest. No branch depends on the length. Bytes past the
// string land in the row's unwritten part and are overwritten later.
// EmitFour takes strings of 1 to 4 bytes with 5 or more pixels left in the
// row; EmitEight strings of 5 to 8 bytes with 9 or more left.
GF_INLINE void EmitFour(Regs &r, uint8_t *suffix, uint16_t *prefix,
                        unsigned code, unsigned len, uint8_t *&out,
                        uint8_t *const end) {
  const unsigned c1 = prefix[code] & kPrefixMask;
  const unsigned c2 = prefix[c1] & kPrefixMask;
  const unsigned c3 = prefix[c2] & kPrefixMask;
  uint32_t w = uint32_t{suffix[c3]} | uint32_t{suffix[c2]} << 8 |
               uint32_t{suffix[c1]} << 16 | uint32_t{suffix[code]} << 24;
  w >>= 32 - 8 * len;
  Store32(out, w);
  r.lastLen = len;
  AddEntry(r, suffix, prefix, code, w & 0xFFu);
  out += len;
}

GF_INLINE void EmitEight(Regs &r, uint8_t *suffix, uint16_t *prefix,
                         unsigned code, unsigned len, uint8_t *&out,
                         uint8_t *const end) {
  const unsigned c1 = prefix[code] & kPrefixMask;
  const unsigned c2 = prefix[c1] & kPrefixMask;
  const unsigned c3 = prefix[c2] & kPrefixMask;
  const unsigned c4 = prefix[c3] & kPrefixMask;
  const unsigned c5 = prefix[c4] & kPrefixMask;
  const unsigned c6 = prefix[c5] & kPrefixMask;
  const unsigned c7 = prefix[c6] & kPrefixMask;
  uint32_t hi = uint32_t{suffix[c3]} | uint32_t{suffix[c2]} << 8 |
                uint32_t{suffix[c1]} << 16 | uint32_t{suffix[code]} << 24;
  uint32_t lo = uint32_t{suffix[c7]} | uint32_t{suffix[c6]} << 8 |
                uint32_t{suffix[c5]} << 16 | uint32_t{suffix[c4]} << 24;
  uint64_t w = (uint64_t{hi} << 32 | lo) >> (64 - 8 * len);
  Store64(out, w);
  r.lastLen = len;
  AddEntry(r, suffix, prefix, code, static_cast<unsigned>(w) & 0xFFu);
  out += len;
}

// Fast path 3: the code of the entry about to be made, when the previous
// string lies whole in this row just before it: the new string is that
// string and its first byte again, copied from the row eight bytes at a
// time. Long runs of one colour are made of such codes. The copy may write
// up to seven bytes past the string, into the row's unwritten part; reads
// stay before the bytes they feed, since the source ends where the copy
// begins. Only when the entries' prefixes all lie below them (no code
// above nextCode since the last clear) is the previous string what its
// code's prefix chain spells now.
GF_INLINE void EmitRepeat(Regs &r, uint8_t *suffix, uint16_t *prefix,
                          unsigned code, uint8_t *&out) {
  const unsigned n = r.lastLen;
  const uint8_t *src = out - n;

  for (unsigned i = 0; i < n; i += 8)
    Store64(out + i, Load64(src + i));
  const unsigned first = src[0];
  out[n] = static_cast<uint8_t>(first);
  r.lastLen = n + 1;
  AddEntry(r, suffix, prefix, code, first);
  out += n + 1;
}

// Fast path 2: a longer string whose length the table knows, and which
// ends before the row does, goes straight into the row from its end back.
// isNew: the code is the entry about to be made (the previous string and
// its own first byte).
GF_INLINE bool EmitKnown(Regs &r, uint8_t *suffix, uint16_t *prefix,
                         unsigned code, bool isNew, unsigned firstFree,
                         uint8_t *&out, uint8_t *const end) {
  const unsigned len =
      isNew ? LengthOf(prefix, r.oldCode) + 1 : LengthOf(prefix, code);
  if (len >= kLenUnknown || len >= Left(out, end))
    return false;
  uint8_t *p = out + len - 1;
  unsigned cur = code;
  if (isNew) {
    *p-- = static_cast<uint8_t>(r.firstByte);
    cur = r.oldCode;
  }
  while (p > out) {
    *p-- = suffix[cur];
    cur = prefix[cur] & kPrefixMask;
  }
  // A known length always ends at a root; the test keeps the general walk
  // in charge should it not.
  if (cur >= firstFree)
    return false;
  *out = static_cast<uint8_t>(cur);
  r.lastLen = len;
  AddEntry(r, suffix, prefix, code, cur);
  out += len;
  return true;
}

// Slow path: walk the prefix chain onto the DecodeStack, last byte first,
// and pop it into the row; what does not fit waits there. Returns the
// stack's top: above base only when the row is complete.
GF_INLINE uint8_t *EmitByStack(Regs &r, LzwState &s, const LzwSource &source,
                               uint8_t *suffix, uint16_t *prefix, unsigned code,
                               bool isNew, unsigned firstFree, uint8_t *&out,
                               uint8_t *const end) {
  uint8_t *const base = s.stackBase;
  uint8_t *top = base;
  unsigned cur = code;
  if (isNew) {
    *top++ = static_cast<uint8_t>(r.firstByte);
    cur = r.oldCode;
  }
  uint8_t *const guard = base + (kStackBytes - 1);
  for (;;) {
    // Fast path: with room for five more bytes, four steps of the walk go
    // without the guard's test.
    if (guard - top >= 5) {
      if (cur < firstFree)
        break;
      *top++ = suffix[cur];
      cur = prefix[cur] & kPrefixMask;
      if (cur < firstFree)
        break;
      *top++ = suffix[cur];
      cur = prefix[cur] & kPrefixMask;
      if (cur < firstFree)
        break;
      *top++ = suffix[cur];
      cur = prefix[cur] & kPrefixMask;
      if (cur < firstFree)
        break;
      *top++ = suffix[cur];
      cur = prefix[cur] & kPrefixMask;
      continue;
    }
    // Slow path: a step at a time near the guard.
    if (cur < firstFree)
      break;
    *top++ = suffix[cur];
    if (top == guard) {
      // 4095 bytes: only a prefix cycle, made by codes above nextCode,
      // gets here. The string is cut where the walk stands.
      r.Save(s);
      source.damaged(source.context);
      break;
    }
    cur = prefix[cur] & kPrefixMask;
  }
  *top++ = static_cast<uint8_t>(cur);
  r.lastLen = static_cast<unsigned>(top - base); // kept only if it fits
  AddEntry(r, suffix, prefix, code, cur);

  if (static_cast<unsigned>(top - base) < Left(out, end)) {
    // Four bytes at a time, gathered with byte loads: a word load over the
    // stack's fresh byte stores would wait for them to retire.
    while (top - base >= 4) {
      Store32(out, uint32_t{top[-1]} | uint32_t{top[-2]} << 8 |
                       uint32_t{top[-3]} << 16 | uint32_t{top[-4]} << 24);
      out += 4;
      top -= 4;
    }
    while (top > base)
      *out++ = *--top;
    return base;
  }
  while (out < end)
    *out++ = *--top;
  return top;
}

// Ends the call: the state back into the block, the stack's top, and the
// pixels no code reached as 0, so a row cut short reads the same whether
// it was reached straight or by returning to a recorded place. When the
// data ran out, the state was saved before the container was asked, and
// the container may have moved the window since.
GF_INLINE int16_t FinishRow(const Regs &r, LzwState &s, uint8_t *const &out,
                            uint8_t *const end, uint8_t *top, Step step) {
  if (step != Step::kRanOut)
    r.Save(s);
  s.stackTop = top;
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

// The rest of the string that ended the previous row. True when it fills
// this row too.
GF_INLINE bool DrainStack(LzwState &s, uint8_t *&out, uint8_t *const end) {
  uint8_t *const base = s.stackBase;
  uint8_t *top = s.stackTop;
  while (top > base) {
    *out++ = *--top;
    if (out == end) {
      s.stackTop = top;
      return true;
    }
  }
  s.stackTop = base;
  return false;
}

} // namespace

void LzwMarkFreshTables(LzwState &s) {
  s.tableUsed = kTableEntries; // the first start marks every entry
}

void LzwStart(LzwState &s, uint16_t rootSize) {
  s.rootSize = rootSize;
  s.stackTop = s.stackBase;
  s.firstByte = 0;
  // The start of the data acts as a clear code, so data without a leading
  // clear decodes as every encoder means it.
  s.oldCode = kNoOldCode;
  s.forwardCodes = 0;
  s.codeSize = static_cast<int16_t>(rootSize + 1);
  s.codeLimit = static_cast<uint16_t>(1u << s.codeSize);
  s.clearCode = static_cast<uint16_t>(1u << rootSize);
  s.endCode = static_cast<uint16_t>(s.clearCode + 1);
  s.firstFreeCode = static_cast<uint16_t>(s.clearCode + 2);
  s.nextCode = s.firstFreeCode;

  // Every image starts from the same tables, not from what earlier strings
  // left in entries no code has made yet. Only codes above nextCode, which
  // no encoder writes, ever read such entries; clearing them makes a
  // return to a damaged image decode it exactly as the first time. The
  // cost follows the entries used.
  uint16_t *prefix = s.prefix;
  uint8_t *suffix = s.suffix;
  const unsigned firstFree = s.firstFreeCode;
  const unsigned used =
      s.tableUsed < kTableEntries ? s.tableUsed : kTableEntries;
  // Fast path: a word of starting entries per store, from the first even
  // entry on; the odd entry before it, if any, on its own. Fresh tables
  // make this all 4096 entries, so it is most of a small image's cost.
  unsigned e = firstFree;
  if (e < used && (e & 1) != 0) {
    prefix[e] = static_cast<uint16_t>(kLenUnknown << kLenShift);
    suffix[e] = 0;
    ++e;
  }
  if (e < used) {
    constexpr uint32_t kTwoUnknown =
        kLenUnknown << kLenShift | kLenUnknown << (kLenShift + 16);
    uint8_t *words = reinterpret_cast<uint8_t *>(prefix + e);
    for (unsigned k = e; k + 1 < used; k += 2, words += 4)
      Store32(words, kTwoUnknown);
    if ((used - e) & 1)
      prefix[used - 1] = static_cast<uint16_t>(kLenUnknown << kLenShift);
    memset(suffix + e, 0, used - e);
  }
  // Roots have no entries; theirs serve the walk of fast path 1: length 1,
  // and the root's own byte as suffix.
  for (unsigned c = 0; c < firstFree && c < kTableEntries; ++c) {
    prefix[c] = static_cast<uint16_t>(1u << kLenShift);
    suffix[c] = static_cast<uint8_t>(c);
  }
  s.tableUsed = static_cast<uint16_t>(firstFree);
}

int16_t LzwDecodeRow(LzwState &s, uint8_t *rowStart, uint16_t width,
                     const LzwSource &source) {
  uint8_t *out = rowStart;
  uint8_t *const end = rowStart + width;
  if (DrainStack(s, out, end))
    return kRowComplete;

  uint8_t *const base = s.stackBase;
  uint8_t *const suffix = s.suffix;
  uint16_t *const prefix = s.prefix;
  const unsigned firstFree = s.firstFreeCode; // clear + 2
  Regs r(s);

  for (;;) {
    // The first code after a clear, and at the start of the data.
    if (r.oldCode == kNoOldCode) {
      const Step step = StartString(r, s, source, out, end, firstFree);
      if (step != Step::kGoOn)
        return FinishRow(r, s, out, end, base, step);
    }
    for (;;) {
      unsigned code;
      if (!NextCode(r, s, source, &code))
        return FinishRow(r, s, out, end, base, Step::kRanOut);

      if (GF_UNLIKELY(code + 2 - firstFree < 2)) {
        // Slow path: a clear or an end code, rare, and both before any
        // string work.
        if (code == firstFree - 1) // the end code ends the row here
          return FinishRow(r, s, out, end, base, Step::kCutShort);
        ClearTable(r, s, prefix, firstFree);
        break;
      }

      // A code at or above nextCode stands for the entry about to be made:
      // the previous string and its own first byte. Larger codes, which no
      // encoder writes, take the same path.
      const bool isNew = code >= r.nextCode;
      if (isNew) {
        if (code != r.nextCode)
          r.forwardCodes = 1;
        else if (r.lastLen != 0 && r.forwardCodes == 0 &&
                 r.lastLen + 8 <= Left(out, end)) {
          EmitRepeat(r, suffix, prefix, code, out);
          continue;
        }
      }
      // Fast paths: strings whose length the table knows.
      if (!isNew && Left(out, end) > 4) {
        const unsigned len = LengthOf(prefix, code);
        if (len <= 4) {
          EmitFour(r, suffix, prefix, code, len, out, end);
          continue;
        }
        if (len <= 8 && Left(out, end) > 8) {
          EmitEight(r, suffix, prefix, code, len, out, end);
          continue;
        }
      }
      if (EmitKnown(r, suffix, prefix, code, isNew, firstFree, out, end))
        continue;
      // Slow path: through the DecodeStack.
      uint8_t *top = EmitByStack(r, s, source, suffix, prefix, code, isNew,
                                 firstFree, out, end);
      if (out == end)
        return FinishRow(r, s, out, end, top, Step::kComplete);
    }
  }
}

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
    for (unsigned i = 0; i < width; i += 8) {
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
