#include "imaging/text/fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "imaging/text/paint.hpp"
#include "imaging/text/shape.hpp"

namespace imaging::text::internal {

namespace {

// Whole pixels of a width, as the centring counts them.
int pixels(double width) { return static_cast<int>(std::trunc(width)); }

// The two lines a caption breaks into where the wider of them is narrowest;
// none when it has no place to break.
struct Broken {
  Line first, second;
  double wider = std::numeric_limits<double>::infinity();
};
Result<Broken> break_in_two(const Paragraph& text) {
  Broken best;
  for (const std::size_t at : text.breaks()) {
    std::size_t end = at, start = at;  // the spaces at the break belong to neither line
    while (end > 0 && text.is_space(end - 1)) --end;
    while (start < text.size() && text.is_space(start)) ++start;
    if (end == 0 || start == text.size()) continue;
    auto first = text.shape(0, end);
    if (!first) return fail(first.error());
    auto second = text.shape(start, text.size());
    if (!second) return fail(second.error());
    const double wider = std::max(first->width, second->width);
    if (wider < best.wider) best = {std::move(*first), std::move(*second), wider};
  }
  return best;
}

}  // namespace

Result<Set> set_caption(Typesetter::Faces& faces, Raster& canvas, const Caption& caption, Rgba colour) {
  auto text = Paragraph::read(faces, caption.utf8, caption.language);
  if (!text) return fail(text.error());
  auto whole = text->shape(0, text->size());
  if (!whole) return fail(whole.error());
  const double wanted = caption.size, room = std::max(caption.max_width, 1);

  std::vector<Line> lines;
  double size = wanted;
  if (pixels(whole->width * wanted) <= room) {
    lines.push_back(std::move(*whole));
  } else if (room / whole->width >= kSmallest * wanted) {
    size = room / whole->width;
    lines.push_back(std::move(*whole));
  } else {
    auto broken = break_in_two(*text);
    if (!broken) return fail(broken.error());
    if (broken->first.glyphs.empty()) {  // one word: it only shrinks
      size = room / whole->width;
      lines.push_back(std::move(*whole));
    } else {
      size = std::min(kSmallest * wanted, room / broken->wider);
      lines.push_back(std::move(broken->first));
      lines.push_back(std::move(broken->second));
    }
  }

  // A shrunk caption stays in the middle of the band its size would take.
  const double top = caption.top + (wanted - size * static_cast<double>(lines.size())) / 2;
  int widest = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int width = pixels(lines[i].width * size);
    widest = std::max(widest, width);
    const int left = (static_cast<int>(canvas.width) - width) / 2;
    paint(canvas, lines[i], size, left, top + size * static_cast<double>(i) + faces.ascent() * size, colour);
  }
  return Set{static_cast<float>(size), static_cast<int>(lines.size()), widest};
}

}  // namespace imaging::text::internal
