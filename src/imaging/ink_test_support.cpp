/*
 * Turns the pixels of a canvas into a box of strengths and compares or measures such boxes. `ink`
 * makes the box from a raster; the other functions take only the finished box, so they need
 * neither the raster nor its background colour. Strengths are stored by row from the box's corner,
 * while `at` takes canvas coordinates and answers 0 outside, which lets boxes of different sizes
 * be compared.
 */
#include "imaging/ink_test_support.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace imaging::testing {

float Ink::at(int x, int y) const {
  if (x < left || y < top || x > right() || y > bottom()) return 0;
  return amount[static_cast<std::size_t>((y - top) * width + (x - left))];
}

Ink ink(const Raster& r, Rgba background, std::uint32_t row_from, std::uint32_t row_to) {
  row_to = std::min(row_to, r.height);
  const std::uint8_t bg[4] = {background.r, background.g, background.b, background.a};
  auto distance = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = r.at(x, y);
    int most = 0;
    for (int c = 0; c < 4; ++c) most = std::max(most, std::abs(p[c] - bg[c]));
    return most / 255.0f;
  };
  // Starting values that any inked pixel replaces; `right` still at -1 after the scan means there
  // was no ink.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  for (std::uint32_t y = row_from; y < row_to; ++y)
    for (std::uint32_t x = 0; x < r.width; ++x)
      if (distance(x, y) > 0) {
        left = std::min<int>(left, x), right = std::max<int>(right, x);
        top = std::min<int>(top, y), bottom = std::max<int>(bottom, y);
      }
  Ink out;
  if (right < 0) return out;
  out.left = left, out.top = top, out.width = right - left + 1, out.height = bottom - top + 1;
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x)
      out.amount.push_back(distance(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)));
  return out;
}

double similarity(const Ink& a, const Ink& b) {
  // The larger of both sizes is used, so ink that reaches beyond the other box is set against 0
  // and lowers the result.
  const int w = std::max(a.width, b.width), h = std::max(a.height, b.height);
  const double n = static_cast<double>(w) * h;
  if (n == 0) return 0;
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double va = a.at(a.left + x, a.top + y), vb = b.at(b.left + x, b.top + y);
      sa += va, sb += vb, saa += va * va, sbb += vb * vb, sab += va * vb;
    }
  // These are n times the covariance and variances; the factor cancels in the quotient below. A
  // box filled evenly at full strength has no variance, so it scores 0 even against itself.
  const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
}

Ink mirrored(const Ink& a) {
  // The box keeps its place on the canvas; only the columns within it are swapped.
  Ink out = a;
  for (int y = 0; y < a.height; ++y)
    std::reverse(out.amount.begin() + y * a.width, out.amount.begin() + (y + 1) * a.width);
  return out;
}

std::vector<std::pair<int, int>> ink_spans(const Ink& a, int gap) {
  std::vector<std::pair<int, int>> spans;
  int empty = 0;
  for (int x = a.left; x <= a.right(); ++x) {
    bool inked = false;
    for (int y = a.top; y <= a.bottom() && !inked; ++y) inked = a.at(x, y) > 0.1f;
    if (!inked) {
      ++empty;
      continue;
    }
    // With a gap of 3, ink in columns 10 and 14 gives two spans, as three columns between are
    // empty; ink in 10 and 13 gives one, {10, 13}.
    if (spans.empty() || empty >= gap)
      spans.push_back({x, x});
    else
      spans.back().second = x;
    empty = 0;
  }
  return spans;
}

int pieces(const Ink& a) {
  std::vector<char> seen(a.amount.size(), 0);
  int count = 0;
  std::vector<std::pair<int, int>> stack;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const auto i = static_cast<std::size_t>(y * a.width + x);
      if (seen[i] || a.amount[i] <= 0.5f) continue;
      ++count;
      // Marked when pushed, not when popped, so no pixel enters the stack twice.
      seen[i] = 1;
      stack.push_back({x, y});
      while (!stack.empty()) {
        const auto [cx, cy] = stack.back();
        stack.pop_back();
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = cx + dx, ny = cy + dy;
            // Checked before the index is formed, or a step past the right edge would land in the
            // next row and join separate pieces.
            if (nx < 0 || ny < 0 || nx >= a.width || ny >= a.height) continue;
            const auto j = static_cast<std::size_t>(ny * a.width + nx);
            if (seen[j] || a.amount[j] <= 0.5f) continue;
            seen[j] = 1;
            stack.push_back({nx, ny});
          }
      }
    }
  return count;
}

}  // namespace imaging::testing
