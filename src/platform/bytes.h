// Unaligned little-endian word access for the hot loops. The compiler's
// builtin is used by name because the Windows DLL is built without a C
// runtime and with builtins off: a plain memcpy there would be a call.
#pragma once

#include <stdint.h>

namespace gf {

inline uint32_t Load32(const uint8_t *p) {
  uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}

inline void Store32(uint8_t *p, uint32_t v) { __builtin_memcpy(p, &v, 4); }

inline uint64_t Load64(const uint8_t *p) {
  uint64_t v;
  __builtin_memcpy(&v, p, 8);
  return v;
}

inline void Store64(uint8_t *p, uint64_t v) { __builtin_memcpy(p, &v, 8); }

} // namespace gf
