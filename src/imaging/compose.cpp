/*
 * Composes one store screen: a canvas of one colour, a title and subtitle, then the scaled
 * screenshot. manual_screen drives the rest, taking canvas size and caption positions from layout
 * and the screenshot's rectangle from place. The screenshot goes on last, so it covers any caption
 * it overlaps.
 */
#include "imaging/compose.hpp"

#include <algorithm>
#include <cmath>

#include "imaging/resample.hpp"

namespace imaging::compose {

namespace {

constexpr std::uint32_t kPhoneShotWidth = 902;    // truncate(1290 × 0.7)
constexpr std::uint32_t kPhoneShotHeight = 1948;  // truncate(902 × 2.16)
constexpr std::uint32_t kDesktopBoxWidth = 2160, kDesktopBoxHeight = 1120;

// Source over an opaque canvas: the canvas stays opaque.
void draw_over(Raster& canvas, const Raster& shot, std::uint32_t x0, std::uint32_t y0) {
  // The inner min keeps the unsigned subtraction from wrapping when x0 is past the edge: width
  // 1290 with x0 1300 gives 0 columns.
  const std::uint32_t w = std::min(shot.width, canvas.width - std::min(canvas.width, x0));
  const std::uint32_t h = std::min(shot.height, canvas.height - std::min(canvas.height, y0));
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* s = shot.row(y);
    std::uint8_t* d = canvas.at(x0, y0 + y);
    // Both pointers step four bytes, so both rasters need four bands.
    for (std::uint32_t x = 0; x < w; ++x, s += 4, d += 4) {
      if (s[3] == 255) {
        std::copy_n(s, 4, d);
        continue;
      }
      const float a = s[3] / 255.0f;
      for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>(std::lround(s[c] * a + d[c] * (1.0f - a)));
      d[3] = static_cast<std::uint8_t>(std::lround(255.0f * a + d[3] * (1.0f - a)));
    }
  }
}

}  // namespace

Layout layout(bool desktop) {
  if (desktop) return {2560, 1600, 110, 90, 56, 230};
  return {1290, 2796, 120, 200, 60, 350};
}

Placement place(bool desktop, std::uint32_t w, std::uint32_t h) {
  // The phone shot is stretched to this size whatever its own proportions, at x 194, y 698.
  if (!desktop) return {(1290 - kPhoneShotWidth) / 2, 2796 - kPhoneShotHeight - 150, kPhoneShotWidth, kPhoneShotHeight};
  // The tighter side sets the scale, which may enlarge: 1280 × 560 gives min(1.6875, 2), so 2160 ×
  // 945 at x 200, y 447.
  const double s = std::min(static_cast<double>(kDesktopBoxWidth) / w, static_cast<double>(kDesktopBoxHeight) / h);
  const auto fw = static_cast<std::uint32_t>(std::max(1.0, std::trunc(w * s)));
  const auto fh = static_cast<std::uint32_t>(std::max(1.0, std::trunc(h * s)));
  // A fitted side never exceeds its box, so these stay non-negative.
  return {(kDesktopBoxWidth - std::min(fw, kDesktopBoxWidth)) / 2 + 200,
          (kDesktopBoxHeight - std::min(fh, kDesktopBoxHeight)) / 2 + 360, fw, fh};
}

Rgba text_colour(Rgba canvas) {
  // Weighted brightness, 0 to 255: pure green, about 182, takes black ink; pure red, about 54,
  // takes white.
  const float l = 0.2126f * canvas.r + 0.7152f * canvas.g + 0.0722f * canvas.b;
  return l > 128.0f ? Rgba{0, 0, 0, 255} : Rgba{255, 255, 255, 255};
}

Rgba lighten(Rgba c) {
  // Mixes in 30% white (76.5 is 0.3 × 255), so 0 becomes 76.
  auto up = [](std::uint8_t v) { return static_cast<std::uint8_t>(std::min(255.0f, std::trunc(v * 0.7f + 76.5f))); };
  return {up(c.r), up(c.g), up(c.b), c.a};
}

// Leaves a twentieth of the width free on each side: 1290 gives 1290 - 2 × 64 = 1162.
int caption_width(std::uint32_t canvas_width) { return static_cast<int>(canvas_width - 2 * (canvas_width / 20)); }

Result<Raster> manual_screen(const text::Typesetter& type, const Raster& shot, std::string_view title,
                             std::string_view subtitle, std::string_view language, Rgba colour, bool desktop) {
  const Layout l = layout(desktop);
  Raster canvas(l.width, l.height, 4);
  canvas.fill(colour);
  const Rgba ink = text_colour(colour);
  const int room = caption_width(l.width);
  for (const text::Caption& caption : {text::Caption{title, language, l.title_size, l.title_top, room},
                                       text::Caption{subtitle, language, l.subtitle_size, l.subtitle_top, room}}) {
    if (caption.utf8.empty()) continue;
    // A caption that fails to draw abandons the whole screen.
    if (auto set = type.draw(canvas, caption, ink); !set) return fail(set.error());
  }
  const Placement p = place(desktop, shot.width, shot.height);
  draw_over(canvas, resample::lanczos3(shot, p.width, p.height), p.x, p.y);
  return canvas;
}

}  // namespace imaging::compose
