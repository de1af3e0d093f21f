// File access through the HostFile of the instance's latest StreamLocal.
// The filter never examines a seek's status: it relies on the bytes that a
// read delivered and on the position that a tell gives.
#pragma once

#include "frame/instance.h"

namespace gf {

// What a failed tell gives. No GIF position is all ones, so the value also
// stands for "no position" wherever the filter keeps one.
constexpr uint32_t kNoPosition = 0xFFFFFFFFu;

// pos + n, or kNoPosition when pos is none or the sum would wrap (or land
// on kNoPosition itself). Positions formed from lengths read from the file
// go through here before they are used.
inline uint32_t AddPosition(uint32_t pos, uint32_t n) {
  if (pos == kNoPosition || n >= kNoPosition - pos)
    return kNoPosition;
  return pos + n;
}

// Reads count bytes, asking again after a short read until it has them all
// or a read gives nothing or fails (a pipe or a network stream delivers in
// pieces). Returns the count delivered. Neither read asks for a byte at or
// past fileEnd, the position at which a read of the stream gave nothing.
uint16_t HostRead(FilterInstance *inst, void *buffer, uint16_t count);
// One call of the host's read: up to count bytes, as many as it gives.
uint16_t HostReadOnce(FilterInstance *inst, void *buffer, uint16_t count);
// origin 0: from the start; 1: from the current position.
void HostSeek(FilterInstance *inst, int32_t offset, int32_t origin);
// The position, or kNoPosition when the host's tell failed.
uint32_t HostTell(FilterInstance *inst);

} // namespace gf
