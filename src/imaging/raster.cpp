#include "imaging/raster.hpp"

#include <algorithm>

namespace imaging {

void Raster::fill(Rgba c) {
  const std::uint8_t value[4] = {c.r, c.g, c.b, c.a};
  for (std::size_t i = 0; i < px.size(); i += 4) std::copy_n(value, 4, px.data() + i);
}

}  // namespace imaging
