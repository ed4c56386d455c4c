#pragma once
// The manual store screenshot: a caption (title and subtitle) in the built-in
// font, and the fallback fonts for what it lacks, on a solid canvas, with the
// source screenshot placed below it. Two layouts: a landscape one for desktop
// projects and a phone one for the rest.
//
//   auto screen = imaging::compose::manual_screen(type, shot, "Title", "Sub", "en-US", colour, false);
#include <cstdint>
#include <string_view>

#include "base/result.hpp"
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

// The widest a caption line may be on a canvas: all of it but a margin of a
// twentieth of its width at each side.
int caption_width(std::uint32_t canvas_width);

// The composed RGBA screen; empty texts are not drawn. Text first (in
// `language`, a store language code), then the screenshot (resized with
// Lanczos3) over it. Fails when a caption cannot be drawn (text.hpp).
Result<Raster> manual_screen(const text::Typesetter& type, const Raster& shot, std::string_view title,
                             std::string_view subtitle, std::string_view language, Rgba colour, bool desktop);

}  // namespace imaging::compose
