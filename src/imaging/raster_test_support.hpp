#pragma once
// Test support: reading and painting single pixels of an RGBA raster.
//
//   imaging::testing::paint(r, 10, 10, 19, 19, {128, 128, 128, 255});   // corners inclusive
//   EXPECT_EQ(imaging::testing::pixel(r, 15, 15), (imaging::Rgba{128, 128, 128, 255}));
//
// Include only from tests.
#include <cstdint>

#include "imaging/raster.hpp"

namespace imaging::testing {

// The pixel at (x, y) of an RGBA raster.
Rgba pixel(const Raster& r, std::uint32_t x, std::uint32_t y);

// Sets every pixel of [x0, x1] × [y0, y1] of an RGBA raster to `c`.
void paint(Raster& r, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, Rgba c);

}  // namespace imaging::testing
