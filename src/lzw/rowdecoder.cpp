// The row decoder: one row of pixel indices per call, with the GIF LZW
// string table, and packing of the row in place to 1, 4 or 8 bits.
//
// A string is expanded by walking its prefix chain (a loop, never
// recursion) onto the DecodeStack, last byte first, and popped into the
// row. Strings do not respect rows: what does not fit stays on the stack
// and begins the next row.
#include "lzw/rowdecoder.h"

#include "frame/output.h"
#include "lzw/codereader.h"

namespace gf {

int16_t LzwDecodeRow(FilterInstance *inst) {
  if (inst->imageFlags & kImageNoCodes)
    return 0;
  uint8_t *out = inst->lineBuffer;
  uint8_t *const outEnd = out + inst->imageWidth; // width is 1..4096 here
  uint8_t *const base = inst->stackBase;
  uint8_t *top = inst->stackTop;

  // The rest of the string that ended the previous row comes first.
  while (top > base) {
    *out++ = *--top;
    if (out == outEnd) {
      inst->stackTop = top;
      return 1;
    }
  }

  const uint8_t *const suffix = inst->suffix;
  const uint16_t *const prefix = inst->prefix;
  const uint16_t clearCode = inst->clearCode;
  const uint16_t endCode = inst->endCode;
  const uint16_t firstFree = inst->firstFreeCode;

  for (;;) {
    // Fast path: enough bytes before the next length byte. Slow path: the
    // refill enters the next sub-block(s) first.
    if (inst->readPtr >= inst->fastLimit && LzwRefill(inst) == 0) {
      inst->stackTop = base;
      return 0;
    }
    uint16_t code = LzwReadCode(inst);

    if (code == clearCode) {
      inst->codeSize = static_cast<int16_t>(inst->rootSize + 1);
      inst->nextCode = firstFree;
      inst->codeLimit = static_cast<uint16_t>(1u << inst->codeSize);
      inst->oldCode = kNoOldCode;
      continue;
    }
    if (code == endCode) {
      // The rest of the row keeps what the LineBuffer held.
      inst->stackTop = base;
      return 1;
    }
    if (inst->oldCode == kNoOldCode) {
      // First code after a clear (or at the start): written directly, no
      // entry. A table code here has no string yet and is taken as 0.
      if (code >= inst->nextCode)
        code = 0;
      inst->oldCode = code;
      inst->firstByte = code;
      *out++ = static_cast<uint8_t>(code);
      if (out == outEnd) {
        inst->stackTop = base;
        return 1;
      }
      continue;
    }

    top = base;
    uint16_t cur = code;
    if (code >= inst->nextCode) {
      // The code the next entry defines: the previous string and its own
      // first byte. Larger codes, which no encoder writes, take the same
      // path.
      *top++ = static_cast<uint8_t>(inst->firstByte);
      cur = inst->oldCode;
    }
    while (cur >= firstFree) {
      *top++ = suffix[cur];
      if (top == base + (kStackBytes - 1)) {
        // Only a prefix cycle, made by codes above nextCode, gets here.
        OutFatalError(inst, VW_FATAL_BAD_DATA);
        break;
      }
      cur = prefix[cur];
    }
    *top++ = static_cast<uint8_t>(cur);

    if (inst->nextCode < inst->codeLimit) {
      inst->firstByte = cur;
      inst->suffix[inst->nextCode] = static_cast<uint8_t>(cur);
      inst->prefix[inst->nextCode] = inst->oldCode;
      inst->nextCode++;
      inst->oldCode = code;
    }
    if (inst->nextCode >= inst->codeLimit && inst->codeSize < 12) {
      inst->codeLimit = static_cast<uint16_t>(inst->codeLimit << 1);
      inst->codeSize++;
    }

    // Pop the string into the row; what does not fit waits on the stack.
    long room = outEnd - out;
    long len = top - base;
    if (len < room) {
      while (top > base)
        *out++ = *--top;
      continue;
    }
    while (out < outEnd)
      *out++ = *--top;
    inst->stackTop = top;
    return 1;
  }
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
      uint8_t a = p[i];
      for (unsigned k = 1; k < 8; ++k)
        a = static_cast<uint8_t>((a << 1) | p[i + k]);
      p[i / 8] = a;
    }
  } else {
    for (unsigned i = 0; i < width; i += 2)
      p[i / 2] = static_cast<uint8_t>(((p[i] << 4) & 0xFF) | p[i + 1]);
  }
}

} // namespace gf
