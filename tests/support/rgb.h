// One palette entry, shared by the fixture writer, the recorder and the
// giflib oracle so their palettes compare directly.
#pragma once

#include <stdint.h>

#include <ostream>
#include <vector>

namespace gftest {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

inline bool operator==(const Rgb &x, const Rgb &y) {
  return x.r == y.r && x.g == y.g && x.b == y.b;
}
inline bool operator!=(const Rgb &x, const Rgb &y) { return !(x == y); }

// GoogleTest prints mismatching entries through this.
inline std::ostream &operator<<(std::ostream &os, const Rgb &c) {
  return os << "rgb(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

using Palette = std::vector<Rgb>;

} // namespace gftest
