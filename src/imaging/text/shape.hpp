#pragma once
// A caption's text made ready for lines: its characters, the face each is
// drawn in, and where a line may break; then any run of it shaped into one
// line of glyphs in the order they stand on the canvas.
//
//   auto text = Paragraph::read(faces, "مرحبا بالعالم", "ar-SA");
//   auto line = text->shape(0, text->size());   // glyphs left to right, the first word rightmost
//
// Part of the text module (imaging/text/module.hpp); used under its lock.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "imaging/text/faces.hpp"

namespace imaging::text::internal {

// One glyph of a line, at size 1: its pen position from the line's left end
// and its height above the baseline.
struct Glyph {
  const Face* face;
  unsigned id;
  double x, y;
};

struct Line {
  std::vector<Glyph> glyphs;  // left to right
  double width = 0;           // the advance width at size 1
};

class Paragraph {
 public:
  // Reads `utf8` (invalid bytes become U+FFFD, control characters spaces) and
  // picks each character's face; fails naming the first character no
  // installed font has ("no installed font has U+0378").
  static Result<Paragraph> read(Typesetter::Faces& faces, std::string_view utf8, std::string_view language);

  // The number of characters.
  std::size_t size() const { return text_.size(); }
  bool is_space(std::size_t i) const;

  // The positions (0 < p < size) where a line may end, by the Unicode line
  // breaking rules: after a space, between CJK characters.
  std::vector<std::size_t> breaks() const;

  // Characters [from, to) as one line, in the bidirectional order of the
  // caption's language (right to left for Arabic and Urdu); fails when a face
  // shapes a character to its missing glyph.
  Result<Line> shape(std::size_t from, std::size_t to) const;

 private:
  std::u32string text_;
  std::u16string utf16_;            // for ICU
  std::vector<std::int32_t> unit_;  // the UTF-16 offset of each character, and of the end
  std::vector<const Face*> faces_;  // each character's
  std::string language_;
  bool right_to_left_ = false;  // the paragraph's direction
};

}  // namespace imaging::text::internal
