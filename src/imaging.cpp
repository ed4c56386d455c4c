#include "imaging.hpp"

#include <algorithm>
#include <cmath>

#include "crypto/crypto.hpp"
#include "resources.hpp"

namespace imaging {

namespace {

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// Whether (i, j) lies in a rounded card whose corner circles (radius 3.2 px)
// are centred on columns x0, x1 and rows y0, y1. The near/far tests use the
// pixel index as it stands, and the square of the radius is taken in single
// precision, exactly as the icon was designed.
struct Card {
  int rows_from, rows_to, cols_from, cols_to;
  int top_below, bottom_above, left_below, right_above;
  float y0, y1, x0, x1;
};

bool in_card(const Card& c, int i, int j) {
  if (i < c.rows_from || i > c.rows_to || j < c.cols_from || j > c.cols_to) return false;
  const float fi = static_cast<float>(i), fj = static_cast<float>(j);
  const float dy = i < c.top_below ? c.y0 - fi : i > c.bottom_above ? fi - c.y1 : 0.0f;
  const float dx = j < c.left_below ? c.x0 - fj : j > c.right_above ? fj - c.x1 : 0.0f;
  const float radius = 3.2f;
  return dy * dy + dx * dx <= radius * radius;
}

constexpr Card kCardA{14, 44, 17, 37, 17, 40, 20, 33, 16.64f, 40.96f, 19.84f, 33.92f};
constexpr Card kCardB{20, 50, 27, 47, 24, 47, 31, 44, 23.04f, 47.36f, 30.08f, 44.16f};

std::uint8_t channel(float v) { return static_cast<std::uint8_t>(std::min(255.0f, std::trunc(v))); }

}  // namespace

std::optional<Rgba> parse_hex_color(std::string_view text) {
  while (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> pairs;
  for (std::size_t k = 0; k < text.size(); k += 2) {
    auto hi = hex_digit(text[k]), lo = hex_digit(text[k + 1]);
    if (!hi || !lo) return std::nullopt;
    pairs.push_back(static_cast<std::uint8_t>(*hi * 16 + *lo));
  }
  if (pairs.size() < 3) return std::nullopt;
  return Rgba{pairs[0], pairs[1], pairs[2], 255};
}

webview::Icon make_icon() {
  constexpr int kSize = 64;
  webview::Icon icon{kSize, kSize, std::string(kSize * kSize * 4, '\0')};
  for (int i = 0; i < kSize; ++i) {
    for (int j = 0; j < kSize; ++j) {
      const float di = static_cast<float>(i - 32) + 0.5f, dj = static_cast<float>(j - 32) + 0.5f;
      const bool in_disc = di * di + dj * dj <= 1024.0f;
      const bool white = in_card(kCardA, i, j) || in_card(kCardB, i, j);
      const float t = static_cast<float>(i + j) / 128.0f;
      char* px = &icon.rgba[(static_cast<std::size_t>(i) * kSize + j) * 4];
      px[0] = static_cast<char>(white ? 255 : channel(120.0f * t));
      px[1] = static_cast<char>(white ? 255 : channel(120.0f - 60.0f * t));
      px[2] = static_cast<char>(white ? 255 : channel(212.0f - 20.0f * t));
      px[3] = static_cast<char>(in_disc ? 255 : 0);
    }
  }
  return icon;
}

const std::string& logo_mark_src() {
  // A function-local static is initialised once even when first calls race.
  static const std::string src = "data:image/png;base64," + crypto::base64_encode(resources::logo_mark());
  return src;
}

}  // namespace imaging
