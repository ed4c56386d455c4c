#pragma once
// Test support: what text left on a canvas, to hold against a reference
// rendering without asking the code under test what it meant to draw.
//
//   auto ours = imaging::testing::ink(canvas, white);
//   EXPECT_GT(imaging::testing::similarity(ours, reference), 0.9);
//
// Include only from tests.
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "imaging/raster.hpp"

namespace imaging::testing {

// How far each pixel is from the background (0 to 1, the largest channel
// difference), in the box around every pixel that differs from it.
struct Ink {
  int left = 0, top = 0, width = 0, height = 0;  // no ink: width and height 0
  std::vector<float> amount;                     // row by row, width × height

  int right() const { return left + width - 1; }
  int bottom() const { return top + height - 1; }
  // 0 outside the box.
  float at(int x, int y) const;
};

// The ink of an RGBA raster on `background`, in rows [row_from, row_to).
Ink ink(const Raster& r, Rgba background, std::uint32_t row_from = 0,
        std::uint32_t row_to = std::numeric_limits<std::uint32_t>::max());

// The normalised cross-correlation of two inks with the top-left corners of
// their boxes laid on each other: 1 for the same picture, near 0 for unrelated ones.
double similarity(const Ink& a, const Ink& b);

// The ink seen in a mirror (left and right swapped).
Ink mirrored(const Ink& a);

// The runs of columns holding ink (from, to inclusive, in canvas columns) that
// are apart by at least `gap` columns without any: words, at a gap a little
// narrower than a space.
std::vector<std::pair<int, int>> ink_spans(const Ink& a, int gap);

// The number of separate pieces of ink: groups of touching pixels (eight
// neighbours) of more than half the ink's strength.
int pieces(const Ink& a);

}  // namespace imaging::testing
