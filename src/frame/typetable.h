// The file types the filter reads: ten entries of 44 bytes, one filled.
#pragma once

#include <stdint.h>

#include "giffilter/giffilter.h"

namespace gf {

constexpr uint16_t kTypeIdGif = VW_TYPE_GIF;

struct TypeEntry {
  uint16_t typeId;
  uint8_t value; // read by no operation
  char name[41];
};
static_assert(sizeof(TypeEntry) == 44, "TypeTable entry");

constexpr int kTypeTableSlots = 10;
constexpr int kTypeTableFilled = 1;

extern const TypeEntry kTypeTable[kTypeTableSlots];

} // namespace gf
