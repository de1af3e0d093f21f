// The LZW decoder over bytes in memory, with no host, file, instance or GIF
// blocks around it: what the decoder's own tests and its traced build feed
// it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "lzw/rowdecoder.h"
#include "lzw/state.h"

namespace gftest {

// A decoder over bytes in memory. The window is the whole array, with
// three zero bytes after it for the decoder's four-byte loads; refill has
// nothing more to give.
struct ArrayDecoder {
  std::vector<uint8_t> window;
  std::vector<uint8_t> stack = std::vector<uint8_t>(gf::kStackBytes);
  std::vector<uint8_t> suffix = std::vector<uint8_t>(gf::kTableEntries);
  std::vector<uint16_t> prefix =
      std::vector<uint16_t>(gf::kPrefixBlockBytes / 2);
  gf::LzwState s{};
  uint8_t *end = nullptr; // one past the codes the window holds
  int damaged = 0;

  ArrayDecoder(const std::vector<uint8_t> &codes, uint16_t rootSize)
      : window(codes) {
    window.resize(codes.size() + 4, 0);
    s.stackBase = stack.data();
    s.suffix = suffix.data();
    s.prefix = prefix.data();
    gf::LzwStart(s, rootSize);
    s.readPtr = window.data();
    end = window.data() + codes.size();
    s.bitOffset = 0;
    SetFastLimit();
  }
  // The rule the GIF side keeps for its window, up to `end`.
  void SetFastLimit() { s.fastLimit = gf::FastLimitBefore(s.readPtr, end); }
  // The bits before the end are all there is.
  static int16_t Refill(void *context) {
    ArrayDecoder *d = static_cast<ArrayDecoder *>(context);
    const long bits = (d->end - d->s.readPtr) * 8 - d->s.bitOffset;
    if (bits >= d->s.codeSize) {
      d->s.fastLimit = d->s.readPtr; // every code now checks again
      return 1;
    }
    return 0;
  }
  static void Damaged(void *context) {
    ++static_cast<ArrayDecoder *>(context)->damaged;
  }
  // What Row hands the decoder as its refill (context: this decoder); a
  // test may put a window of its own in its place.
  int16_t (*refill)(void *context) = Refill;
  // Rows go through a buffer of `capacity` bytes, as the LineBuffer's 4096
  // (room after most rows for a string's last eight-byte store), or just
  // the row and the slack packing needs (strings near the row's end go
  // through the StringBuffer).
  size_t capacity = 4096;
  std::vector<uint8_t> buffer;
  int16_t Row(std::vector<uint8_t> *row) {
    const gf::LzwSource source{refill, Damaged, this};
    buffer.resize(std::max(capacity, row->size() + 8));
    const int16_t r =
        gf::LzwDecodeRow(s, buffer.data(), static_cast<uint16_t>(row->size()),
                         static_cast<unsigned>(buffer.size()), source);
    std::copy(buffer.begin(), buffer.begin() + static_cast<long>(row->size()),
              row->begin());
    return r;
  }
};

} // namespace gftest
