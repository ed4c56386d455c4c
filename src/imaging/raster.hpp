#pragma once
// An owned 8-bit image in memory: `bands` interleaved channels (4 = RGBA,
// 3 = RGB), rows from the top. The common currency of the imaging code.
//
//   imaging::Raster canvas(1290, 2796, 4);
//   canvas.fill({59, 130, 246, 255});
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging.hpp"

namespace imaging {

struct Raster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bands = 4;
  std::vector<std::uint8_t> px;

  Raster() = default;
  Raster(std::uint32_t w, std::uint32_t h, std::uint32_t b)
      : width(w), height(h), bands(b), px(std::size_t{w} * h * b) {}

  std::size_t stride() const { return std::size_t{width} * bands; }
  std::uint8_t* row(std::uint32_t y) { return px.data() + y * stride(); }
  const std::uint8_t* row(std::uint32_t y) const { return px.data() + y * stride(); }
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return row(y) + std::size_t{x} * bands; }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return row(y) + std::size_t{x} * bands; }

  // Sets every pixel of an RGBA raster to `c`.
  void fill(Rgba c);
};

}  // namespace imaging
