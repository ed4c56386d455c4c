#pragma once
// Caption text in a TrueType font, drawn with FreeType. Sizes are pixel
// heights from the font's ascent line to its descent line; advances include
// kerning; glyph edges are blended by coverage.
//
//   auto font = imaging::text::Font::parse(resources::roboto_bold());
//   imaging::text::draw_centred(canvas, *font, "Track every run", 120, 200, {255, 255, 255, 255});
//
// A Font is used by one thread at a time; parse one per thread.
#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "imaging/raster.hpp"

namespace imaging::text {

class Font {
 public:
  // Reads a font from bytes that outlive the Font; fails with FreeType's reason.
  static Result<Font> parse(std::string_view bytes);

  // The width of `utf8` at `size`: glyph advances plus kerning, truncated to whole pixels.
  int advance_width(std::string_view utf8, float size) const;

  // Draws `utf8` on an RGBA raster with its ascent line at row `top` and its
  // origin at column `x`; whatever falls outside the raster is clipped.
  void draw(Raster& canvas, std::string_view utf8, float size, int x, int top, Rgba colour) const;

 private:
  struct Face;
  explicit Font(std::shared_ptr<Face> face) : face_(std::move(face)) {}
  std::shared_ptr<Face> face_;
};

// Draws one line centred on the raster: x = (width − advance width) / 2,
// truncated toward zero, so a line wider than the raster starts left of it.
void draw_centred(Raster& canvas, const Font& font, std::string_view utf8, float size, int top, Rgba colour);

}  // namespace imaging::text
