/*
 * Reads and sets RGBA pixels for tests through the raster's own addressing, without bounds checks.
 */
#include "imaging/raster_test_support.hpp"

namespace imaging::testing {

Rgba pixel(const Raster& r, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = r.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

void paint(Raster& r, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, Rgba c) {
  // Both ends are included, so x0 == x1 paints one column.
  for (std::uint32_t y = y0; y <= y1; ++y)
    for (std::uint32_t x = x0; x <= x1; ++x) {
      std::uint8_t* p = r.at(x, y);
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
}

}  // namespace imaging::testing
