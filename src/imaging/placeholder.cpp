#include "imaging/placeholder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "imaging/resample.hpp"

namespace imaging {

namespace {

// A row or column at least this grey belongs to the screen area.
constexpr double kLineScore = 0.7;

bool grey_at(const Raster& frame, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = frame.at(x, y);
  return is_grey(p[0], p[1], p[2]);
}

// The share of grey pixels among every second pixel of row `y` from `x0` to `x1`.
double row_score(const Raster& frame, std::uint32_t y, std::uint32_t x0, std::uint32_t x1) {
  std::uint32_t grey = 0;
  for (std::uint32_t x = x0; x <= x1; x += 2) grey += grey_at(frame, x, y);
  return static_cast<double>(grey) / ((x1 - x0) / 2 + 1);
}

double column_score(const Raster& frame, std::uint32_t x, std::uint32_t y0, std::uint32_t y1) {
  std::uint32_t grey = 0;
  for (std::uint32_t y = y0; y <= y1; y += 2) grey += grey_at(frame, x, y);
  return static_cast<double>(grey) / ((y1 - y0) / 2 + 1);
}

// The first line from `from` towards `to` (inclusive, either direction) whose
// score reaches the bar; `from` itself when none does.
template <class Score>
std::uint32_t first_line(std::uint32_t from, std::uint32_t to, Score score) {
  const int step = from <= to ? 1 : -1;
  for (std::int64_t i = from;; i += step) {
    if (score(static_cast<std::uint32_t>(i)) >= kLineScore) return static_cast<std::uint32_t>(i);
    if (i == to) return from;
  }
}

// Source over: the screenshot pixel `s` onto the frame pixel `d`.
void blend(const std::uint8_t* s, std::uint8_t* d) {
  if (s[3] == 255) {
    std::copy_n(s, 4, d);
    return;
  }
  const double sa = s[3] / 255.0, da = d[3] / 255.0;
  const double out = sa + da * (1.0 - sa);
  if (out <= 0.0) {
    std::fill_n(d, 4, 0);
    return;
  }
  for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>(std::lround((s[c] * sa + d[c] * da * (1.0 - sa)) / out));
  d[3] = static_cast<std::uint8_t>(std::lround(out * 255.0));
}

}  // namespace

bool is_grey(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const int sum = r + g + b;
  const int spread = std::max({std::abs(r - g), std::abs(r - b), std::abs(g - b)});
  return sum >= 273 && sum <= 509 && spread < 30;
}

std::optional<PlaceholderRect> find_placeholder_rect(const Raster& frame) {
  const std::uint32_t w = frame.width, h = frame.height;
  if (w == 0 || h == 0) return std::nullopt;
  std::uint32_t min_x = w, max_x = 0, min_y = h, max_y = 0;
  for (std::uint32_t y = 0; y < h; y += 2)
    for (std::uint32_t x = 0; x < w; x += 2)
      if (grey_at(frame, x, y)) {
        min_x = std::min(min_x, x), max_x = std::max(max_x, x);
        min_y = std::min(min_y, y), max_y = std::max(max_y, y);
      }
  if (max_x <= min_x || max_y <= min_y) return std::nullopt;

  auto row = [&](std::uint32_t y) { return row_score(frame, y, min_x, max_x); };
  const std::uint32_t top = first_line(min_y, max_y, row);
  const std::uint32_t bottom = first_line(max_y, top, row);
  auto column = [&](std::uint32_t x) { return column_score(frame, x, top, bottom); };
  const std::uint32_t left = first_line(min_x, max_x, column);
  const std::uint32_t right = first_line(max_x, left, column);

  const std::uint32_t width = right > left ? right - left : 0;
  const std::uint32_t height = bottom > top ? bottom - top : 0;
  const std::uint64_t area = std::uint64_t{w} * h;
  if (height <= 50 || width <= 50 || std::uint64_t{width} * height <= area / 20) return std::nullopt;
  return PlaceholderRect{left, top, width, height};
}

PlaceholderRect centred_fallback(const Raster& frame) {
  const auto width = static_cast<std::uint32_t>(frame.width * 0.55);
  const auto height = static_cast<std::uint32_t>(frame.height * 0.72);
  return {(frame.width - width) / 2, (frame.height - height) / 2, width, height};
}

void composite_screenshot(Raster& frame, const Raster& screenshot, PlaceholderRect rect) {
  if (rect.width == 0 || rect.height == 0 || rect.x >= frame.width || rect.y >= frame.height) return;
  const Raster shot = resample::lanczos3(screenshot, rect.width, rect.height);
  const std::uint32_t w = std::min(rect.width, frame.width - rect.x);
  const std::uint32_t h = std::min(rect.height, frame.height - rect.y);
  // Drawing only over grey pixels is drawing everywhere and then putting the
  // other pixels back, without keeping a copy of them.
  for (std::uint32_t dy = 0; dy < h; ++dy) {
    const std::uint8_t* s = shot.row(dy);
    std::uint8_t* d = frame.at(rect.x, rect.y + dy);
    for (std::uint32_t dx = 0; dx < w; ++dx, s += 4, d += 4)
      if (is_grey(d[0], d[1], d[2])) blend(s, d);
  }
}

}  // namespace imaging
