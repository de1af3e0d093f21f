// The image data: the minimum code size byte, then sub-blocks of code
// bytes up to a zero length byte. This side keeps a window of the file in
// the DataBuffer and takes each sub-block's length byte out of it, so that
// the code bits ahead of the decoder run on without a gap and a code is one
// four-byte load; the decoder (src/lzw) asks for more through refill.
//
// DataBuffer between two reader calls:
//
//   dataBuffer     readPtr            blockMark               dataEnd
//   |  consumed    |  code data only  |  file bytes in order  |  zeros  |
//                                     ^ next length byte (or the terminator)
//
// Why 4608 bytes hold every access: the buffer is refilled only when fewer
// than codeSize (at most 12) bits lie before blockMark, so at most 2 code
// bytes are kept, plus what lies from blockMark to dataEnd, which is less
// than the next sub-block needs: at most 255 + 2 bytes. So at most 259 bytes
// move to the front, one refill reads at most 4096 after them (4355), and
// the four-byte load reaches at most 2 bytes past blockMark. The
// kZeroedPastEnd bytes past dataEnd are zeroed after every read, so nothing
// read there is stale; clearing only those, not the whole rest of the
// buffer, keeps the refill of a small image's few dozen bytes cheap.
#include "gif/imagedata.h"

#include <string.h>

#include "frame/hostfile.h"
#include "frame/output.h"
#include "gif/format.h"
#include "lzw/rowdecoder.h"
#include "platform/invariant.h"

namespace gf {

namespace {

constexpr uint16_t kChunk = 4096;
// What a refill keeps in front of its read: at most 2 code bytes before
// blockMark and the 255 + 2 bytes of a sub-block that is not wholly there.
constexpr long kMaxKept = 2 + 255 + 2;
static_assert(kMaxKept + kChunk + 8 <= kDataBufferBytes,
              "a refill's read and the zeroed bytes after it fit");
// Past dataEnd, blockMark <= dataEnd and the load reaches 2 bytes past it.
constexpr long kZeroedPastEnd = 8;

uint8_t *BufferEnd(FilterInstance *inst) {
  return inst->window.dataBuffer + kDataBufferBytes;
}

// The image data ends here and nothing follows the image (the block after
// it is at pos, or cannot be reached): later rows read no further, and the
// end of the image finds no other.
void NothingFollows(FilterInstance *inst, uint32_t pos) {
  inst->facts.dataEnded = true;
  inst->window.nextIntroducer = kTrailer;
  inst->window.nextBlockPos = pos;
}

// Records the block after the image data, which starts at buffer byte
// `after`: its first byte (a byte the file did not give counts as the
// trailer) and, from the file position of `after` (the HostFile stands just
// after dataEnd), where it starts. When the host cannot tell the position
// (or gives one that cannot be), the block cannot be reached again, and the
// image counts as the file's last: a made-up position could lead back to an
// image already read, without end.
void RecordNextBlock(FilterInstance *inst, const uint8_t *after) {
  const uint32_t tell = HostTell(inst);
  const uint32_t behind = static_cast<uint32_t>(inst->window.dataEnd - after);
  if (tell == kNoPosition || tell < behind) {
    NothingFollows(inst, kNoPosition);
    return;
  }
  inst->facts.dataEnded = true;
  inst->window.nextIntroducer =
      after < inst->window.dataEnd ? *after : kTrailer;
  inst->window.nextBlockPos = tell - behind;
}

// True when the sub-block at p, the length byte after it and one byte more
// all lie before dataEnd.
bool SubBlockInBuffer(const FilterInstance *inst, const uint8_t *p) {
  return p < inst->window.dataEnd && inst->window.dataEnd - p > *p + 2;
}

// Moves the unread bytes to the buffer's front and reads behind them until
// the sub-block at blockMark is wholly there or the file ends. Asks for at
// most 4096 bytes in all, so a host that delivers short reads is asked for
// the rest at once. Returns the count of bytes read.
unsigned Refill(FilterInstance *inst) {
  uint8_t *buf = inst->window.dataBuffer;
  long d = inst->window.blockMark - inst->lzw.readPtr;
  long kept =
      inst->window.dataEnd - inst->lzw.readPtr; // >= d: blockMark <= dataEnd
  GF_INVARIANT(d >= 0 && d <= 2 && kept >= d && kept <= kMaxKept);
  memmove(buf, inst->lzw.readPtr, static_cast<size_t>(kept));
  inst->lzw.readPtr = buf;
  inst->window.blockMark = buf + d;
  inst->window.dataEnd = buf + kept;
  unsigned total = 0;
  while (total < kChunk) {
    uint16_t got = HostReadOnce(inst, inst->window.dataEnd,
                                static_cast<uint16_t>(kChunk - total));
    if (got == 0)
      break;
    total += got;
    inst->window.dataEnd += got;
    if (SubBlockInBuffer(inst, inst->window.blockMark))
      break;
  }
  const long room = BufferEnd(inst) - inst->window.dataEnd;
  GF_INVARIANT(room >= kZeroedPastEnd);
  memset(inst->window.dataEnd, 0,
         static_cast<size_t>(room < kZeroedPastEnd ? room : kZeroedPastEnd));
  return total;
}

// Takes the length byte at blockMark out of the data and steps blockMark to
// the following length byte. Needs blockMark < dataEnd. At the end of the
// file the sub-block may be cut short; blockMark then stops at dataEnd, so
// only bytes the file gave are read as codes.
void EnterSubBlock(FilterInstance *inst) {
  uint8_t *mark = inst->window.blockMark;
  GF_INVARIANT(mark < inst->window.dataEnd);
  long len = *mark;
  if (inst->lzw.readPtr >= mark) {
    inst->lzw.readPtr = mark + 1;
  } else {
    // At most 2 bytes stand in front of the length byte (see above).
    GF_INVARIANT(mark - inst->lzw.readPtr <= 2);
    memmove(inst->lzw.readPtr + 1, inst->lzw.readPtr,
            static_cast<size_t>(mark - inst->lzw.readPtr));
    inst->lzw.readPtr += 1;
  }
  if (inst->window.dataEnd - mark <= len + 1) {
    inst->window.blockMark = inst->window.dataEnd;
    return;
  }
  uint8_t *next = mark + len + 1; // < dataEnd
  inst->window.blockMark = next;
  if (*next == 0) {
    // The terminator: remember the block after the image data. A file
    // that ends right here has its end taken for the trailer.
    RecordNextBlock(inst, next + 1);
  }
}

// The decoder reads codes up to the next length byte without asking.
void SetFastLimit(FilterInstance *inst) {
  inst->lzw.fastLimit =
      FastLimitBefore(inst->lzw.readPtr, inst->window.blockMark);
}

int16_t RefillFromHost(void *context) {
  return RefillImageData(static_cast<FilterInstance *>(context));
}

void ReportDamagedString(void *context) {
  OutFatalError(static_cast<FilterInstance *>(context), VW_FATAL_BAD_DATA);
}

} // namespace

void StartImageData(FilterInstance *inst) {
  uint8_t size = 0;
  uint16_t got = HostRead(inst, &size, 1);
  inst->window.minCodeSize = size;
  if (got != 1 || size < 2 || size > 9) {
    // The image's one report of damage (see VwStreamRead).
    OutFatalError(inst, VW_FATAL_BAD_DATA);
    inst->facts.damaged = true;
  }
  // A missing byte, or a size whose codes the 4096-entry tables cannot
  // hold, leaves an image that decodes nothing: every row runs out.
  uint16_t root = size;
  if (got != 1 || size > kMaxRootSize) {
    inst->facts.noCodes = true;
    root = 8; // keeps the derived fields inside their ranges
  }
  LzwStart(inst->lzw, root);
  uint8_t *buf = inst->window.dataBuffer;
  inst->lzw.readPtr = inst->window.dataEnd = inst->lzw.fastLimit =
      inst->window.blockMark = buf;
  buf[0] = 0; // the first refill reads this as a length; every refill zeroes
              // the bytes just past those it read
  inst->lzw.bitOffset = 0;
  inst->window.nextIntroducer = 0;
}

void NoImageData(FilterInstance *inst) {
  inst->facts.noCodes = true;
  NothingFollows(inst, kNoPosition);
  inst->lzw.restLeft = 0;
}

int16_t RefillImageData(FilterInstance *inst) {
  for (;;) {
    // The window: readPtr <= blockMark <= dataEnd, inside the buffer.
    GF_INVARIANT(inst->window.dataBuffer <= inst->lzw.readPtr &&
                 inst->lzw.readPtr <= inst->window.blockMark &&
                 inst->window.blockMark <= inst->window.dataEnd &&
                 inst->window.dataEnd <= BufferEnd(inst) - kZeroedPastEnd);
    GF_INVARIANT(inst->lzw.bitOffset >= 0 && inst->lzw.bitOffset <= 7);
    // Early exit: the next code lies wholly before the next length byte.
    long d = inst->window.blockMark - inst->lzw.readPtr;
    if (d * 8 - inst->lzw.bitOffset >= inst->lzw.codeSize)
      return 1;
    // The data ends at its terminator. Bytes after it belong to other
    // blocks; decoding them would make pixels of them and take a later
    // zero byte for the end of the data.
    if (inst->facts.dataEnded) {
      inst->lzw.fastLimit = inst->lzw.readPtr;
      return 0;
    }
    if (!SubBlockInBuffer(inst, inst->window.blockMark) && Refill(inst) == 0 &&
        inst->window.blockMark >= inst->window.dataEnd) {
      // The file gave nothing more and no length byte is left. (One that
      // is left is still entered: data whose terminator ends the file.)
      // The image data runs to the end of the file.
      NothingFollows(inst, inst->filePos);
      inst->lzw.fastLimit = inst->lzw.readPtr;
      return 0;
    }
    if (*inst->window.blockMark == 0) {
      // A zero length byte is the terminator wherever it stands, the
      // image's first length byte included; what follows is the next
      // block, not more data.
      RecordNextBlock(inst, inst->window.blockMark + 1);
      inst->lzw.fastLimit = inst->lzw.readPtr;
      return 0;
    }
    // Enter one sub-block; a code that needs more than it holds (sub-blocks
    // of one or two bytes) goes round again for the next.
    EnterSubBlock(inst);
    SetFastLimit(inst);
  }
}

namespace {

// 64-bit builds take a row that the pixels decoded before it fill whole
// (most rows of a narrow image) by LzwRowFromRest, inlined: a copy alone,
// without the source on the stack (and the stack guard it brings) or the
// saved registers of the call that decodes codes, which stays out of line
// (2-4 % of a small animation's decode). 32-bit builds go straight to
// LzwDecodeRow, which takes such a row the same way: there the link does
// not inline the shortcut (its file is built at another optimisation
// level), and its call cost small interlaced images 2 %.
#if UINTPTR_MAX != 0xFFFFFFFFu
constexpr bool kRestShortcut = true;
#define GF_ROW_CODES __attribute__((noinline))
#else
constexpr bool kRestShortcut = false;
#define GF_ROW_CODES
#endif

GF_ROW_CODES int16_t DecodeRowCodes(FilterInstance *inst) {
  const LzwSource source{RefillFromHost, ReportDamagedString, inst};
  return LzwDecodeRow(inst->lzw, inst->lineBuffer, inst->imageWidth,
                      kLineBufferBytes, source);
}

} // namespace

int16_t DecodeImageRow(FilterInstance *inst) {
  if (inst->facts.noCodes) {
    // No data at all: a row of zeros.
    memset(inst->lineBuffer, 0, inst->imageWidth);
    return kRowRanOut;
  }
  if (kRestShortcut && LzwRowFromRest(inst->lzw, inst->lineBuffer,
                                      inst->imageWidth, kLineBufferBytes))
    return kRowComplete;
  return DecodeRowCodes(inst);
}

void SkipToTerminator(FilterInstance *inst) {
  // First the length bytes that are already in the buffer. Offsets, not
  // pointers: a length may point past the buffer's end.
  long at = inst->window.blockMark - inst->window.dataBuffer;
  const long end = inst->window.dataEnd - inst->window.dataBuffer;
  while (at < end) {
    uint8_t len = inst->window.dataBuffer[at];
    if (len == 0) {
      RecordNextBlock(inst, inst->window.dataBuffer + at + 1);
      // When the byte after the terminator is not in the buffer, it is the
      // file's next one.
      uint8_t b = 0;
      if (at + 1 >= end && inst->window.nextBlockPos != kNoPosition &&
          HostRead(inst, &b, 1) == 1)
        inst->window.nextIntroducer = b;
      return;
    }
    at += len + 1;
  }
  // Then the file, from where the next length byte stands: one-byte reads
  // and relative seeks, as for extensions.
  NothingFollows(inst, inst->window.nextBlockPos); // until the walk finds more
  const uint32_t walkFrom =
      AddPosition(HostTell(inst), static_cast<uint32_t>(at - end));
  if (walkFrom == kNoPosition)
    return; // the walk could not be placed; see RecordNextBlock
  HostSeek(inst, static_cast<int32_t>(walkFrom), 0);
  for (;;) {
    uint8_t len = 0;
    if (HostRead(inst, &len, 1) != 1) {
      // The data runs to the end of the file: nothing follows the image.
      inst->window.nextBlockPos = HostTell(inst);
      return;
    }
    if (len == 0)
      break;
    HostSeek(inst, len, 1);
  }
  inst->window.nextBlockPos = HostTell(inst);
  uint8_t b = kTrailer;
  if (inst->window.nextBlockPos != kNoPosition && HostRead(inst, &b, 1) == 1)
    inst->window.nextIntroducer = b;
}

} // namespace gf
