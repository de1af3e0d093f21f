// File access through the HostFile of the instance's latest StreamLocal.
// The filter never examines a status: it relies on the count of bytes that
// a read delivered and on the position that a tell gives.
#pragma once

#include "frame/instance.h"

namespace gf {

// Reads up to count bytes; returns the count delivered (low 16 bits).
uint16_t HostRead(FilterInstance *inst, void *buffer, uint16_t count);
// origin 0: from the start; 1: from the current position.
void HostSeek(FilterInstance *inst, int32_t offset, int32_t origin);
// The position, or 0xFFFFFFFF when the host's tell failed.
uint32_t HostTell(FilterInstance *inst);

} // namespace gf
