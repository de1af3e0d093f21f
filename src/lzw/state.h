// The LZW decoder's state and what it asks of the container that feeds it.
// Nothing here knows of the host, its file or the GIF blocks around the
// data: the container keeps a window of code bytes (with the sub-blocks'
// length bytes taken out), hands the decoder a place in it to read from,
// and makes more of it readable when the decoder asks.
#pragma once

#include <stdint.h>

#include "platform/globalmem.h"

namespace gf {

// The StringBuffer (the DecodeStack block): the pixels decoded but not yet
// in a row (the rest of the string cut at a row's end, and what the rows of
// a narrow image decode ahead), and the walk of a one-entry chain, which
// fills it from its top down; 4096 bytes and the slack of an eight-byte
// store.
constexpr unsigned kStackBytes = 4096 + 16;
constexpr unsigned kTableEntries = 4096; // codes 0..4095
constexpr unsigned kMaxCodeBits = 12;
// The largest minimum code size whose codes the tables hold: codes of at
// most 12 bits.
constexpr unsigned kMaxRootSize = kMaxCodeBits - 1;
// The PrefixTable block: the one-entry chain's prefixes (4096 x 16 bits),
// then each code's lane word (4096 x 32 bits: length, lane prefix, first
// byte) and its lane (4096 x 8 bytes: the last 1..8 bytes of its string).
constexpr unsigned kPrefixBytes = kTableEntries * 2;
constexpr unsigned kLaneWordBytes = kTableEntries * 4;
constexpr unsigned kLaneBytes = kTableEntries * 8;
constexpr unsigned kPrefixBlockBytes =
    kPrefixBytes + kLaneWordBytes + kLaneBytes;
// oldCode when the next code starts a string anew (after a clear, and at
// the start of the data).
constexpr uint16_t kNoOldCode = 4096;

// Lives in the instance block. The container obtains the buffers (the
// handles stand beside their pointers) and owns the window the reader's
// place points into; everything else is the decoder's.
struct LzwState {
  // ---- per stream: the work buffers, from open to close ----
  GlobalHandle stackHandle;
  uint8_t *stackBase; // StringBuffer, kStackBytes
  GlobalHandle suffixHandle;
  uint8_t *suffix; // SuffixTable, 4096 bytes: each entry's last byte
  GlobalHandle prefixHandle;
  uint16_t *prefix;    // PrefixTable block, kPrefixBlockBytes: first each
                       // entry's prefix code (0..4095), then the lanes
  uint16_t rootsReady; // 0..2048: the lanes of codes below it hold their
                       // roots (0 when the buffers are new)

  // ---- per image: set by LzwStart ----
  uint16_t rootSize;      // 0..kMaxRootSize: the minimum code size
  uint16_t clearCode;     // 1 << rootSize
  uint16_t endCode;       // clearCode + 1
  uint16_t firstFreeCode; // clearCode + 2
  uint16_t tableUsed;     // firstFreeCode..4096: with nextCode, where the
                          // entries this image has made or zeroed end; the
                          // ones past both hold what earlier images left
  uint16_t exactChains;   // 0 or 1: the image met a code above nextCode
                          // (or the one about to be made, with no room for
                          // it): its lanes no longer tell the strings, and
                          // the rest of it walks the one-entry chains

  // ---- per code: the string table's counters and the last code, set
  // back by every clear code ----
  uint16_t nextCode;  // firstFreeCode..4096: the entry made next
  uint16_t codeLimit; // 1 << codeSize, at most 4096
  int16_t codeSize;   // rootSize + 1 .. 12: bits of the next code
  uint16_t oldCode;   // 0..4095: the previous code as read; or kNoOldCode
  uint16_t firstByte; // 0..255: first byte of oldCode's string (kept up
                      // to date while exactChains; the lanes know it
                      // otherwise)

  // ---- per code: the reader's place in the container's window, moved
  // by every code, and by the container when it refills ----
  uint8_t *readPtr;   // byte of the next code's first bit
  uint8_t *fastLimit; // readPtr below it: a code needs no refill
  int16_t bitOffset;  // 0..7: bit of the next code within *readPtr

  // ---- per row: the pixels decoded for the next rows ----
  uint16_t restFrom; // 0..kStackBytes: where in the StringBuffer the
                     // pixels decoded for the next rows begin (the rest
                     // of a string that ran over the row's end, then
                     // any decoded ahead)
  uint16_t restLeft; // 0..kStackBytes - restFrom: how many of them the
                     // next rows take
};

// Where the decoder may read codes without asking the container: while
// readPtr is below it, at least three whole bytes of codes lie before
// `end` (the next length byte, or the end of the codes), which are 17 bits
// at any bitOffset, enough for a code of 12. The container sets fastLimit
// so after every refill.
inline uint8_t *FastLimitBefore(uint8_t *readPtr, uint8_t *end) {
  return end - readPtr >= 2 ? end - 2 : readPtr;
}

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
