// The LZW decoder's state and what it asks of the container that feeds it.
// Nothing here knows of the host, its file or the GIF blocks around the
// data: the container keeps a window of code bytes in the DataBuffer (with
// the sub-blocks' length bytes taken out) and makes more of it readable
// when the decoder asks.
#pragma once

#include <stdint.h>

#include "platform/globalmem.h"

namespace gf {

constexpr unsigned kStackBytes = 4096;   // the DecodeStack
constexpr unsigned kTableEntries = 4096; // SuffixTable and PrefixTable
constexpr unsigned kMaxCodeBits = 12;
// oldCode when the next code starts a string anew (after a clear, and at
// the start of the data).
constexpr uint16_t kNoOldCode = 4096;

// Lives in the instance block, among the other fields in their order; the
// container owns the buffers (the handles stand beside their pointers) and
// the window's file side (nextIntroducer, nextBlockPos).
struct LzwState {
  // ---- string table counters: set at the start, changed by codes ----
  uint16_t firstFreeCode; // clearCode + 2
  uint16_t codeLimit;     // 1 << codeSize, at most 4096
  uint16_t nextCode;      // firstFreeCode..4096
  int16_t codeSize;       // rootSize + 1 .. 12: bits of the next code
  uint16_t clearCode;     // 1 << rootSize
  uint16_t endCode;       // clearCode + 1
  uint16_t tableUsed;     // firstFreeCode..4096: with nextCode, where the
                          // entries this image has made or zeroed end; the
                          // ones past both hold what earlier images left
  uint16_t forwardCodes;  // 0 or 1: since the last clear a code made no
                          // entry or stood above nextCode, so the string
                          // last written may not be oldCode's (in the room
                          // the alignment leaves)

  // ---- the window over the code bytes, kept by the container ----
  GlobalHandle dataBufferHandle;
  uint8_t *dataBuffer;    // 4608 bytes, locked from open to close
  uint8_t *readPtr;       // dataBuffer..blockMark: byte of the next code bit
  uint8_t *dataEnd;       // one past the file bytes in the buffer
  uint8_t *fastLimit;     // readPtr below it: a code needs no refill
  uint8_t *blockMark;     // length byte of the next sub-block not entered
  int16_t bitOffset;      // 0..7: bit of the next code within *readPtr
  uint8_t nextIntroducer; // byte after the data terminator; 0 until met
  uint32_t nextBlockPos;  // file position of nextIntroducer

  // ---- work buffers ----
  GlobalHandle stackHandle;
  uint8_t *stackBase; // DecodeStack block, 4096 bytes: the decoder keeps
                      // one byte of each long string's length in it
  GlobalHandle suffixHandle;
  uint8_t *suffix; // SuffixTable, 4096 bytes
  GlobalHandle prefixHandle;
  uint16_t *prefix; // PrefixTable, 4096 entries of 0..4095 (and a length)

  // ---- string state: carried from row to row ----
  uint16_t oldWord;     // the previous code as read (low 12 bits), with the
                        // length field of the entry it will be the prefix
                        // of when known (2..8, high 4 bits) or 0; or
                        // kNoOldCode
  uint16_t firstByte;   // first byte of the previous code's string, 0..255
  uint16_t rootSize;    // minimum code size, 2..11 once started
  uint16_t pendingCode; // 0, or 0x8000 | the code whose string goes on in
                        // the next row, | 0x4000 when its rest is kept at
                        // the row buffer's far end (| 0x2000, and no code,
                        // when its entry is made already)
  uint16_t pendingDone; // 1..4095: bytes of that string already written,
                        // or, kept, the bytes of its rest
};

// What the decoder asks of its container. refill makes the next code's
// bits readable at readPtr (and sets fastLimit): 1 when they are, 0 when
// the data has ended. damaged is told of a string the decoder had to cut
// (a prefix chain that runs in a cycle, which only hostile data makes).
struct LzwSource {
  int16_t (*refill)(void *context);
  void (*damaged)(void *context);
  void *context;
};

} // namespace gf
