// The row decoder: one row of pixel indices per call, with the GIF LZW
// string table, and packing of the row in place to 1, 4 or 8 bits.
//
// A string is expanded by walking its prefix chain (a loop, never
// recursion) onto the DecodeStack, last byte first, and popped into the
// row. Strings do not respect rows: what does not fit stays on the stack
// and begins the next row.
#include "lzw/rowdecoder.h"

#include <string.h>

#include "frame/output.h"
#include "lzw/codereader.h"
#include "platform/bytes.h"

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

inline unsigned LengthOf(const uint16_t *prefix, unsigned code) {
  return unsigned{prefix[code]} >> kLenShift;
}

// The decoder's working state, held in locals while a row is decoded: the
// row and stack are byte stores, which may alias anything, so state kept
// in the instance would be reloaded after every pixel. Saved back before
// anything out of line runs and when the call returns.
struct Regs {
  const uint8_t *readPtr;
  const uint8_t *fastLimit;
  unsigned bitOffset;
  unsigned codeSize;
  unsigned nextCode;
  unsigned codeLimit;
  unsigned oldCode;
  unsigned firstByte;

  explicit Regs(const FilterInstance *inst)
      : readPtr(inst->readPtr), fastLimit(inst->fastLimit),
        bitOffset(static_cast<unsigned>(inst->bitOffset)),
        codeSize(static_cast<unsigned>(inst->codeSize)),
        nextCode(inst->nextCode), codeLimit(inst->codeLimit),
        oldCode(inst->oldCode), firstByte(inst->firstByte) {}

  void Save(FilterInstance *inst) const {
    if (nextCode > inst->tableUsed)
      inst->tableUsed = static_cast<uint16_t>(nextCode);
    inst->readPtr = const_cast<uint8_t *>(readPtr);
    inst->bitOffset = static_cast<int16_t>(bitOffset);
    inst->codeSize = static_cast<int16_t>(codeSize);
    inst->nextCode = static_cast<uint16_t>(nextCode);
    inst->codeLimit = static_cast<uint16_t>(codeLimit);
    inst->oldCode = static_cast<uint16_t>(oldCode);
    inst->firstByte = static_cast<uint16_t>(firstByte);
  }

  void Reload(const FilterInstance *inst) {
    readPtr = inst->readPtr;
    fastLimit = inst->fastLimit;
    bitOffset = static_cast<unsigned>(inst->bitOffset);
  }
};

// Entries from firstFree up to nextCode go back to "length unknown", as a
// clear leaves them: their prefix codes and suffixes stay as they are.
void ForgetLengths(uint16_t *prefix, unsigned from, unsigned to) {
  for (unsigned e = from; e < to; ++e)
    prefix[e] = static_cast<uint16_t>(prefix[e] | kLenUnknown << kLenShift);
}

// Makes the entry that the code just decoded defines, and widens the codes
// once the table reaches the current width's limit (tested once per code,
// so the width grows right after the code that made entry codeLimit - 1).
inline void MakeEntry(Regs &r, uint8_t *suffix, uint16_t *prefix, unsigned code,
                      unsigned first) {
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
  }
  if (r.nextCode >= r.codeLimit && r.codeSize < 12) {
    r.codeLimit <<= 1;
    r.codeSize++;
  }
}

// Departure from the plain reading: pixels that a row cut short (data run
// out, or an early end code) never got are 0, not what the LineBuffer held
// before, which differs between a straight read and a return to the same
// place.
inline void RestOfRowZero(uint8_t *out, uint8_t *outEnd) {
  if (out < outEnd)
    memset(out, 0, static_cast<size_t>(outEnd - out));
}

} // namespace

void LzwMarkFreshTables(FilterInstance *inst) {
  inst->tableUsed = kTableEntries; // the first reset marks every entry
}

void LzwResetTables(FilterInstance *inst) {
  uint16_t *prefix = inst->prefix;
  uint8_t *suffix = inst->suffix;
  const unsigned firstFree = inst->firstFreeCode;
  // Departure from the plain reading: every image starts from the same
  // tables, not from what earlier strings left in entries no code has made
  // yet. Only codes above nextCode, which no encoder writes, ever read
  // such entries; clearing them makes a return to a damaged image decode
  // it exactly as the first time. The cost follows the entries used.
  unsigned used = inst->tableUsed;
  if (used > kTableEntries)
    used = kTableEntries;
  for (unsigned e = firstFree; e < used; ++e) {
    prefix[e] = static_cast<uint16_t>(kLenUnknown << kLenShift);
    suffix[e] = 0;
  }
  // Roots have no entries; theirs serve the walk of fast path 1: length 1,
  // and the root's own byte as suffix.
  for (unsigned c = 0; c < firstFree && c < kTableEntries; ++c) {
    prefix[c] = static_cast<uint16_t>(1u << kLenShift);
    suffix[c] = static_cast<uint8_t>(c);
  }
  inst->tableUsed = static_cast<uint16_t>(firstFree);
}

int16_t LzwDecodeRow(FilterInstance *inst) {
  uint8_t *out = inst->lineBuffer;
  uint8_t *const outEnd = out + inst->imageWidth; // width is 1..4096 here
  if (inst->imageFlags & kImageNoCodes) {
    RestOfRowZero(out, outEnd); // a row with no data at all
    return kRowRanOut;
  }
  uint8_t *const base = inst->stackBase;
  uint8_t *top = inst->stackTop;

  // The rest of the string that ended the previous row comes first.
  while (top > base) {
    *out++ = *--top;
    if (out == outEnd) {
      inst->stackTop = top;
      return kRowComplete;
    }
  }

  uint8_t *const suffix = inst->suffix;
  uint16_t *const prefix = inst->prefix;
  const unsigned firstFree = inst->firstFreeCode; // clear + 2
  Regs r(inst);
  unsigned code;

// Reads the next code into `code`; leaves with 0 when the data ran out.
// The fast path is one compare, a four-byte load, a shift and a mask
// (codeLimit is always 1 << codeSize); near a length byte the refill
// enters the next sub-block(s) first.
#define GF_READ_CODE()                                                         \
  do {                                                                         \
    if (r.readPtr >= r.fastLimit) {                                            \
      r.Save(inst);                                                            \
      if (LzwRefill(inst) == 0) {                                              \
        inst->stackTop = base;                                                 \
        RestOfRowZero(out, outEnd);                                            \
        return kRowRanOut;                                                     \
      }                                                                        \
      r.Reload(inst);                                                          \
    }                                                                          \
    uint32_t v = Load32(r.readPtr); /* little-endian, as codes are packed */   \
    code = (v >> r.bitOffset) & (r.codeLimit - 1);                             \
    unsigned t = r.bitOffset + r.codeSize;                                     \
    r.readPtr += t >> 3;                                                       \
    r.bitOffset = t & 7;                                                       \
  } while (0)

  if (r.oldCode == kNoOldCode)
    goto first_code;

  for (;;) {
    GF_READ_CODE();
    if (code + 2 - firstFree < 2) {
      // Clear or end code: rare, and both before any string work.
      if (code == firstFree - 1) {
        // The end code ends the row here. A code is read only while the
        // row still has pixels to come, so the row is cut short.
        r.Save(inst);
        inst->stackTop = base;
        RestOfRowZero(out, outEnd);
        return kRowCutShort;
      }
      ForgetLengths(prefix, firstFree, r.nextCode);
      if (r.nextCode > inst->tableUsed)
        inst->tableUsed = static_cast<uint16_t>(r.nextCode);
      r.codeSize = inst->rootSize + 1u;
      r.nextCode = firstFree;
      r.codeLimit = 1u << r.codeSize;
      r.oldCode = kNoOldCode;
    first_code:
      // The first code after a clear (and at the start of the data) is
      // written directly and makes no entry; more clear codes act as one.
      // A table code here has no string yet and is taken as 0.
      do
        GF_READ_CODE();
      while (code == firstFree - 2);
      if (code == firstFree - 1) {
        r.Save(inst);
        inst->stackTop = base;
        RestOfRowZero(out, outEnd);
        return kRowCutShort;
      }
      if (code >= r.nextCode)
        code = 0;
      r.oldCode = code;
      r.firstByte = code;
      *out++ = static_cast<uint8_t>(code);
      if (out == outEnd) {
        r.Save(inst);
        inst->stackTop = base;
        return kRowComplete;
      }
      continue;
    }

    // A code at or above nextCode stands for the entry about to be made:
    // the previous string and its own first byte. Larger codes, which no
    // encoder writes, take the same path.
    const bool isNew = code >= r.nextCode;

    // Fast path 1: strings of up to four bytes, the common case. Their
    // length is in the table; the chain is walked three steps whatever
    // the length (a root's suffix entry holds the root itself, and steps
    // past it read entries in the table harmlessly), the four suffixes
    // are gathered into one word, last byte lowest, and the word is
    // shifted so that only the string's bytes remain, its first byte
    // lowest. No branch depends on the length. Bytes past the string land
    // in the row's unwritten part and are overwritten later.
    if (!isNew && outEnd - out > 4) {
      const unsigned len = LengthOf(prefix, code);
      if (len <= 4) {
        const unsigned c1 = prefix[code] & kPrefixMask;
        const unsigned c2 = prefix[c1] & kPrefixMask;
        const unsigned c3 = prefix[c2] & kPrefixMask;
        uint32_t w = uint32_t{suffix[c3]} | uint32_t{suffix[c2]} << 8 |
                     uint32_t{suffix[c1]} << 16 | uint32_t{suffix[code]} << 24;
        w >>= 32 - 8 * len;
        Store32(out, w);
        MakeEntry(r, suffix, prefix, code, w & 0xFFu);
        out += len;
        continue;
      }
      // Five to eight bytes: the same with seven steps and two words.
      if (len <= 8 && outEnd - out > 8) {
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
        MakeEntry(r, suffix, prefix, code, static_cast<unsigned>(w) & 0xFFu);
        out += len;
        continue;
      }
    }

    // Fast path 2: a longer string whose length the table knows, and
    // which ends before the row does, goes straight into the row from its
    // end back.
    {
      unsigned len =
          isNew ? LengthOf(prefix, r.oldCode) + 1 : LengthOf(prefix, code);
      if (len < kLenUnknown && len < static_cast<unsigned>(outEnd - out)) {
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
        // A known length always ends at a root; the test keeps the
        // general walk in charge should it not.
        if (cur < firstFree) {
          *out = static_cast<uint8_t>(cur);
          MakeEntry(r, suffix, prefix, code, cur);
          out += len;
          continue;
        }
      }
    }

    // Slow path: walk the prefix chain onto the DecodeStack, last byte
    // first, and pop it into the row; what does not fit waits there.
    top = base;
    unsigned cur = code;
    if (isNew) {
      *top++ = static_cast<uint8_t>(r.firstByte);
      cur = r.oldCode;
    }
    while (cur >= firstFree) {
      *top++ = suffix[cur];
      if (top == base + (kStackBytes - 1)) {
        // 4095 bytes: only a prefix cycle, made by codes above nextCode,
        // gets here.
        r.Save(inst);
        OutFatalError(inst, VW_FATAL_BAD_DATA);
        break;
      }
      cur = prefix[cur] & kPrefixMask;
    }
    *top++ = static_cast<uint8_t>(cur);
    MakeEntry(r, suffix, prefix, code, cur);

    if (top - base < outEnd - out) {
      // Four bytes at a time, gathered with byte loads: a word load over
      // the stack's fresh byte stores would wait for them to retire.
      while (top - base >= 4) {
        Store32(out, uint32_t{top[-1]} | uint32_t{top[-2]} << 8 |
                         uint32_t{top[-3]} << 16 | uint32_t{top[-4]} << 24);
        out += 4;
        top -= 4;
      }
      while (top > base)
        *out++ = *--top;
      continue;
    }
    while (out < outEnd)
      *out++ = *--top;
    r.Save(inst);
    inst->stackTop = top;
    return kRowComplete;
  }
#undef GF_READ_CODE
}

void PackRow(FilterInstance *inst) {
  uint8_t *p = inst->lineBuffer;
  const unsigned width = inst->imageWidth;
  const int bpp = inst->bitsPerPixel;
  if (bpp > 4)
    return; // 8 bits per pixel: the row is already one byte per pixel
  // Departure from the plain reading: the pixels after the row's last one,
  // which make up the last byte's unused bits, are taken as 0 instead of
  // whatever the LineBuffer held before, so a row reads the same whether it
  // was reached straight or by returning to a recorded place.
  unsigned pad = (bpp == 1 ? 8u : 2u) - 1u;
  for (unsigned i = width; i < width + pad && i < kLineBufferBytes; ++i)
    p[i] = 0;
  if (bpp == 1) {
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
    // Fast path: four pixels below 16 make two bytes at once.
    for (; i + 4 <= width; i += 4) {
      const uint32_t v = Load32(p + i);
      if (v & 0xF0F0F0F0u)
        break;
      const uint32_t t = (v & 0x000F000Fu) << 4 | (v >> 8 & 0x000F000Fu);
      p[i / 2] = static_cast<uint8_t>(t);
      p[i / 2 + 1] = static_cast<uint8_t>(t >> 16);
    }
    for (; i < width; i += 2)
      p[i / 2] = static_cast<uint8_t>(((p[i] << 4) & 0xFF) | p[i + 1]);
  }
}

} // namespace gf
