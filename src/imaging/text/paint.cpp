#include "imaging/text/paint.hpp"

#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <vector>

namespace imaging::text::internal {

namespace {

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

// An outline glyph with its pen at (x, baseline).
void outline(Raster& canvas, const Face& face, const Glyph& g, double size, double x, double baseline, Rgba colour) {
  const FT_Face ft = face.ft;
  if (face.requested != size) {
    // The scale straight from font units to 26.6 pixels, the same on both axes.
    const long scale = std::lround(size * face.em * 64 * 65536);
    FT_Size_RequestRec request{FT_SIZE_REQUEST_TYPE_SCALES, scale, scale, 0, 0};
    if (FT_Request_Size(ft, &request)) return;
    face.requested = size;
  }
  if (FT_Load_Glyph(ft, g.id, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP)) return;
  if (ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return;
  // Whole pixels go to the bitmap's place, the fraction into the outline, so
  // glyphs sit at their exact pen positions.
  const double ox = std::floor(x), oy = std::floor(baseline);
  FT_Outline_Translate(&ft->glyph->outline, std::lround((x - ox) * 64), -std::lround((baseline - oy) * 64));
  if (FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL)) return;
  blend(canvas, ft->glyph->bitmap, static_cast<int>(ox) + ft->glyph->bitmap_left,
        static_cast<int>(oy) - ft->glyph->bitmap_top, colour);
}

// The source pixels that cover each destination pixel of one axis, with the
// share of it each covers: a box filter that shrinks (or grows) by `scale`
// from a destination origin at `origin` (fractional, in destination pixels).
struct Span {
  int first = 0;
  std::vector<float> weights;
};
std::vector<Span> spans(int source, double scale, double origin, int* start) {
  *start = static_cast<int>(std::floor(origin));
  const int end = static_cast<int>(std::ceil(origin + source * scale));
  std::vector<Span> out;
  for (int d = *start; d < end; ++d) {
    const double lo = std::max(0.0, (d - origin) / scale), hi = std::min<double>(source, (d + 1 - origin) / scale);
    Span s;
    s.first = static_cast<int>(std::floor(lo));
    for (int i = s.first; i < hi; ++i)
      s.weights.push_back(static_cast<float>((std::min<double>(i + 1, hi) - std::max<double>(i, lo)) * scale));
    out.push_back(std::move(s));
  }
  return out;
}

// A colour bitmap glyph (premultiplied BGRA at its strike's size) scaled to the
// size and laid over the canvas with its alpha.
void bitmap(Raster& canvas, const Face& face, const Glyph& g, double size, double x, double baseline) {
  const FT_Face ft = face.ft;
  if (FT_Load_Glyph(ft, g.id, FT_LOAD_COLOR)) return;
  const FT_Bitmap& bm = ft->glyph->bitmap;
  if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0) return;
  const double scale = size * face.em * face.upem / face.strike_ppem;
  int left = 0, top = 0;
  const auto columns = spans(static_cast<int>(bm.width), scale, x + ft->glyph->bitmap_left * scale, &left);
  const auto rows = spans(static_cast<int>(bm.rows), scale, baseline - ft->glyph->bitmap_top * scale, &top);
  // Columns first, into premultiplied RGBA floats, then rows straight onto the canvas.
  std::vector<float> narrow(columns.size() * bm.rows * 4, 0.0f);
  for (unsigned r = 0; r < bm.rows; ++r) {
    const std::uint8_t* src = bm.buffer + static_cast<long>(r) * bm.pitch;
    for (std::size_t d = 0; d < columns.size(); ++d) {
      float* out = &narrow[(r * columns.size() + d) * 4];
      for (std::size_t k = 0; k < columns[d].weights.size(); ++k) {
        const std::uint8_t* p = src + (columns[d].first + k) * 4;
        const float w = columns[d].weights[k];
        out[0] += p[2] * w, out[1] += p[1] * w, out[2] += p[0] * w, out[3] += p[3] * w;
      }
    }
  }
  for (std::size_t dr = 0; dr < rows.size(); ++dr) {
    const long y = top + static_cast<long>(dr);
    if (y < 0 || y >= static_cast<long>(canvas.height)) continue;
    for (std::size_t d = 0; d < columns.size(); ++d) {
      const long cx = left + static_cast<long>(d);
      if (cx < 0 || cx >= static_cast<long>(canvas.width)) continue;
      float s[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < rows[dr].weights.size(); ++k)
        for (int c = 0; c < 4; ++c)
          s[c] += narrow[((rows[dr].first + k) * columns.size() + d) * 4 + c] * rows[dr].weights[k];
      if (s[3] <= 0) continue;
      const float keep = 1.0f - std::min(s[3], 255.0f) / 255.0f;
      std::uint8_t* px = canvas.at(static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(y));
      for (int c = 0; c < 4; ++c)
        px[c] = static_cast<std::uint8_t>(std::clamp(std::lround(s[c] + px[c] * keep), 0L, 255L));
    }
  }
}

}  // namespace

void paint(Raster& canvas, const Line& line, double size, double left, double baseline, Rgba colour) {
  for (const Glyph& g : line.glyphs) {
    const Face& face = *g.face;
    const double x = left + g.x * size, y = baseline - g.y * size;
    if (face.bitmaps)
      bitmap(canvas, face, g, size, x, y);
    else
      outline(canvas, face, g, size, x, y, colour);
  }
}

}  // namespace imaging::text::internal
