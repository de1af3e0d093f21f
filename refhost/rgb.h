// One palette entry, shared by the recorder and whatever it is compared
// with (a fixture writer, another decoder), so palettes compare directly.
#pragma once

#include <stdint.h>

#include <ostream>
#include <vector>

namespace refhost {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

inline bool operator==(const Rgb &x, const Rgb &y) {
  return x.r == y.r && x.g == y.g && x.b == y.b;
}
inline bool operator!=(const Rgb &x, const Rgb &y) { return !(x == y); }

// Test frameworks print mismatching entries through this.
inline std::ostream &operator<<(std::ostream &os, const Rgb &c) {
  return os << "rgb(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

using Palette = std::vector<Rgb>;

} // namespace refhost
