#pragma once
// Caption text, shaped and laid out by HarfBuzz with the Unicode bidirectional
// order (ICU) and font fallback (fontconfig): Arabic and Urdu join and run right
// to left, Devanagari forms its conjuncts, Chinese and emoji come from the fonts
// that have them. The built-in face (Roboto Bold) draws every character it has,
// so a Latin caption looks as it always has.
//
//   auto type = imaging::text::Typesetter::open(resources::roboto_bold());
//   auto set = type->draw(canvas, {"Track every run", "en-US", 120, 200, 1162}, {255, 255, 255, 255});
//   if (!set) return fail(set.error());   // "no installed font has U+0378"
//
// Sizes are pixel heights from the built-in face's ascent line to its descent
// line; every other face is drawn at the same pixels per em. Glyph edges are
// blended by coverage; colour emoji keep their colours.
//
// HarfBuzz, fontconfig and FreeType live in a module of their own
// (imaging/text/module.hpp), loaded by the first `open`: the tool server maps
// them only when it draws a caption. Threading: safe from any thread; drawing
// takes one process-wide lock (the fonts and their caches are shared).
#include <string_view>

#include "base/result.hpp"
#include "imaging/raster.hpp"

namespace imaging::text {

// One caption: a block of one line, or two when one would not fit.
struct Caption {
  std::string_view utf8;
  std::string_view language;  // a store language code: it picks shaping rules and fallback fonts
  float size;                 // the wanted size
  int top;                    // the ascent line of a caption set at its wanted size
  int max_width;              // the widest a line may be; lines are centred on the canvas
};

// How a caption was set: the size it was drawn at, its number of lines and the
// advance width of its widest line (glyph advances and kerning, truncated to whole pixels).
struct Set {
  float size;
  int lines;
  int width;
};

class Typesetter {
 public:
  // Loads the text module and reads the built-in face from `built_in` (bytes
  // that outlive every Typesetter); fails with the loader's or FreeType's reason.
  // The first call also starts reading the font configuration in the background.
  static Result<Typesetter> open(std::string_view built_in);

  // Draws `caption` centred on the canvas. It keeps its size while it fits in
  // `max_width`; else it shrinks to fit, down to 60 % of its size, and else it
  // breaks onto a second line (at a space, or between CJK characters) at that
  // size or smaller: no glyph is ever cut. Fails, drawing nothing, when no
  // installed font has one of its characters ("no installed font has U+0378").
  Result<Set> draw(Raster& canvas, const Caption& caption, Rgba colour) const;

  struct Faces;  // the module's

 private:
  explicit Typesetter(Faces* faces) : faces_(faces) {}
  Faces* faces_;  // shared, kept for the process's life
};

}  // namespace imaging::text
