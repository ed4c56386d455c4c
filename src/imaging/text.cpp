#include "imaging/text.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include <cmath>
#include <string>
#include <vector>

#include "text/text.hpp"

namespace imaging::text {

struct Font::Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~Face() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
  // Pixels per font unit for a size given as the ascent-to-descent height.
  double scale(float size) const { return size / static_cast<double>(face->ascender - face->descender); }
};

namespace {

std::string ft_reason(FT_Error e) {
  const char* s = FT_Error_String(e);
  return s ? s : "FreeType error " + std::to_string(e);
}

// One glyph of a laid-out line: its index and its pen position in pixels.
struct Placed {
  FT_UInt glyph;
  double x;
};

// Pen positions from advances and kerning in font units, scaled once per glyph.
std::vector<Placed> layout(FT_Face face, std::string_view utf8, double scale, double* width) {
  std::vector<Placed> line;
  double pen = 0;
  FT_UInt previous = 0;
  for (char32_t c : ::text::decode(utf8)) {
    const FT_UInt glyph = FT_Get_Char_Index(face, c);
    if (previous && FT_HAS_KERNING(face)) {
      FT_Vector kern{};
      if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_UNSCALED, &kern) == 0) pen += kern.x * scale;
    }
    line.push_back({glyph, pen});
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance) == 0) pen += advance * scale;
    previous = glyph;
  }
  *width = pen;
  return line;
}

// Blends an 8-bit coverage bitmap onto the canvas at (left, top), clipped.
void blend(Raster& canvas, const FT_Bitmap& bm, int left, int top, Rgba colour) {
  const std::uint8_t ink[4] = {colour.r, colour.g, colour.b, colour.a};
  for (unsigned row = 0; row < bm.rows; ++row) {
    const long y = static_cast<long>(top) + row;
    if (y < 0 || y >= static_cast<long>(canvas.height)) continue;
    const std::uint8_t* cov = bm.buffer + static_cast<long>(row) * bm.pitch;
    for (unsigned col = 0; col < bm.width; ++col) {
      const long x = static_cast<long>(left) + col;
      if (x < 0 || x >= static_cast<long>(canvas.width) || cov[col] == 0) continue;
      const float a = cov[col] / 255.0f;
      std::uint8_t* px = canvas.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      for (int c = 0; c < 4; ++c) px[c] = static_cast<std::uint8_t>(std::lround(ink[c] * a + px[c] * (1.0f - a)));
    }
  }
}

}  // namespace

Result<Font> Font::parse(std::string_view bytes) {
  auto face = std::make_shared<Face>();
  if (FT_Error e = FT_Init_FreeType(&face->library)) return fail(ft_reason(e));
  if (FT_Error e = FT_New_Memory_Face(face->library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                      static_cast<FT_Long>(bytes.size()), 0, &face->face))
    return fail(ft_reason(e));
  if (!FT_IS_SCALABLE(face->face) || face->face->ascender - face->face->descender <= 0)
    return fail("not a scalable outline font");
  return Font(std::move(face));
}

int Font::advance_width(std::string_view utf8, float size) const {
  double width = 0;
  layout(face_->face, utf8, face_->scale(size), &width);
  return static_cast<int>(std::trunc(width));
}

void Font::draw(Raster& canvas, std::string_view utf8, float size, int x, int top, Rgba colour) const {
  FT_Face face = face_->face;
  const double scale = face_->scale(size);
  // The scale straight from font units to 26.6 pixels, the same on both axes.
  FT_Size_RequestRec request{FT_SIZE_REQUEST_TYPE_SCALES, std::lround(scale * 64 * 65536),
                             std::lround(scale * 64 * 65536), 0, 0};
  if (FT_Request_Size(face, &request)) return;
  const double baseline = top + face->ascender * scale;
  double width = 0;
  for (const Placed& g : layout(face, utf8, scale, &width)) {
    if (FT_Load_Glyph(face, g.glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP)) continue;
    if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) continue;
    // Whole pixels go to the bitmap's place, the fraction into the outline,
    // so glyphs sit at their exact pen positions.
    const double gx = x + g.x;
    const double ox = std::floor(gx), oy = std::floor(baseline);
    FT_Outline_Translate(&face->glyph->outline, std::lround((gx - ox) * 64), -std::lround((baseline - oy) * 64));
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL)) continue;
    blend(canvas, face->glyph->bitmap, static_cast<int>(ox) + face->glyph->bitmap_left,
          static_cast<int>(oy) - face->glyph->bitmap_top, colour);
  }
}

void draw_centred(Raster& canvas, const Font& font, std::string_view utf8, float size, int top, Rgba colour) {
  const int x = (static_cast<int>(canvas.width) - font.advance_width(utf8, size)) / 2;
  font.draw(canvas, utf8, size, x, top, colour);
}

}  // namespace imaging::text
