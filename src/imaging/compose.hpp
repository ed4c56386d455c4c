#pragma once
// The manual store screenshot: a caption (title and subtitle) in the built-in
// font on a solid canvas, with the source screenshot placed below it. Two
// layouts: a landscape one for desktop projects and a phone one for the rest.
//
//   auto screen = imaging::compose::manual_screen(font, shot, "Title", "Sub", colour, false);
#include <cstdint>
#include <string_view>

#include "imaging/raster.hpp"
#include "imaging/text.hpp"

namespace imaging::compose {

struct Layout {
  std::uint32_t width, height;  // the canvas
  float title_size;
  int title_top;
  float subtitle_size;
  int subtitle_top;
};
Layout layout(bool desktop);

// Where a w × h screenshot goes on the canvas and the size it is drawn at.
struct Placement {
  std::uint32_t x, y, width, height;
  friend bool operator==(const Placement&, const Placement&) = default;
};
Placement place(bool desktop, std::uint32_t w, std::uint32_t h);

// Black on light canvases (luminance above 128), white on the rest.
Rgba text_colour(Rgba canvas);

// The second canvas colour when none is set: each channel c becomes
// min(255, truncate(0.7 c + 76.5)).
Rgba lighten(Rgba colour);

// The composed RGBA screen; empty texts are not drawn. Text first, then the
// screenshot (resized with Lanczos3) over it.
Raster manual_screen(const text::Font& font, const Raster& shot, std::string_view title, std::string_view subtitle,
                     Rgba colour, bool desktop);

}  // namespace imaging::compose
