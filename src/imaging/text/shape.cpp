#include "imaging/text/shape.hpp"

#include <unicode/brkiter.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace imaging::text::internal {

namespace {

std::string no_font(char32_t c) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  return std::string("no installed font has ") + code;
}

bool ignorable(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT); }

// Characters that belong to the one before them: marks, joiners, variation
// selectors, skin tones, tags and the keycap. They stay in that character's
// face where it has them, so that shaping sees the whole cluster at once.
bool continues_cluster(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  if (type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK) return true;
  return c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) ||
         (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F);
}

// An emoji to be drawn as one: one shown as an emoji by default, or one asked
// to be by the emoji variation selector, a keycap or a skin tone after it.
bool wants_emoji(const std::u32string& text, std::size_t i) {
  const auto c = static_cast<UChar32>(text[i]);
  if (!u_hasBinaryProperty(c, UCHAR_EMOJI)) return false;
  const auto next = static_cast<UChar32>(i + 1 < text.size() ? text[i + 1] : 0);
  if (next == 0xFE0E) return false;  // the text presentation asked for
  return u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION) || next == 0xFE0F || next == 0x20E3 ||
         u_hasBinaryProperty(next, UCHAR_EMOJI_MODIFIER);
}

// Languages written right to left: their captions are right-to-left paragraphs
// even when they start with a Latin word.
bool right_to_left(std::string_view language) {
  const std::string_view primary = language.substr(0, language.find('-'));
  return primary == "ar" || primary == "ur" || primary == "fa" || primary == "he";
}

struct BidiDeleter {
  void operator()(UBiDi* b) const { ubidi_close(b); }
};
using Bidi = std::unique_ptr<UBiDi, BidiDeleter>;

struct BufferDeleter {
  void operator()(hb_buffer_t* b) const { hb_buffer_destroy(b); }
};

// A stretch of a line in one face and at one embedding level.
struct Run {
  std::size_t from, to;
  UBiDiLevel level;
};

}  // namespace

Result<Paragraph> Paragraph::read(Typesetter::Faces& faces, std::string_view utf8, std::string_view language) {
  Paragraph p;
  p.language_ = std::string(language);
  p.right_to_left_ = right_to_left(language);
  const auto length = static_cast<std::int32_t>(utf8.size());
  for (std::int32_t at = 0; at < length;) {
    UChar32 c;
    U8_NEXT(utf8.data(), at, length, c);
    if (c < 0) c = 0xFFFD;
    if (u_charType(c) == U_CONTROL_CHAR) c = U' ';
    p.unit_.push_back(static_cast<std::int32_t>(p.utf16_.size()));
    if (c > 0xFFFF) {
      p.utf16_.push_back(static_cast<char16_t>(U16_LEAD(c)));
      p.utf16_.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    } else {
      p.utf16_.push_back(static_cast<char16_t>(c));
    }
    p.text_.push_back(static_cast<char32_t>(c));
  }
  p.unit_.push_back(static_cast<std::int32_t>(p.utf16_.size()));

  for (std::size_t i = 0; i < p.text_.size(); ++i) {
    const char32_t c = p.text_[i];
    const Face* previous = i ? p.faces_.back() : nullptr;
    if (previous && continues_cluster(c) && (previous->has(c) || ignorable(c))) {
      p.faces_.push_back(previous);
      continue;
    }
    // An invisible character (a direction mark, an isolate) is no reason to look
    // for a font: shaping hides it in a face that lacks it.
    const Face* face = ignorable(c) && !faces.built_in().has(c) ? (previous ? previous : &faces.built_in())
                                                                : faces.face_for(c, language, wants_emoji(p.text_, i));
    if (!face) return fail(no_font(c));
    p.faces_.push_back(face);
  }
  return p;
}

bool Paragraph::is_space(std::size_t i) const { return u_isUWhiteSpace(static_cast<UChar32>(text_[i])); }

std::vector<std::size_t> Paragraph::breaks() const {
  std::vector<std::size_t> out;
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(language_, status);
  if (U_FAILURE(status)) locale = icu::Locale::getRoot();
  status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> lines(icu::BreakIterator::createLineInstance(locale, status));
  if (U_FAILURE(status) || !lines) return out;
  const icu::UnicodeString text(false, utf16_.data(), static_cast<std::int32_t>(utf16_.size()));
  lines->setText(text);
  for (std::int32_t unit = lines->next(); unit != icu::BreakIterator::DONE; unit = lines->next()) {
    const auto at = static_cast<std::size_t>(std::lower_bound(unit_.begin(), unit_.end(), unit) - unit_.begin());
    if (at > 0 && at < text_.size()) out.push_back(at);
  }
  return out;
}

Result<Line> Paragraph::shape(std::size_t from, std::size_t to) const {
  Line line;
  if (from >= to) return line;
  UErrorCode status = U_ZERO_ERROR;
  Bidi paragraph(ubidi_open()), part(ubidi_open());
  ubidi_setPara(paragraph.get(), utf16_.data(), static_cast<std::int32_t>(utf16_.size()),
                right_to_left_ ? 1 : UBIDI_DEFAULT_LTR, nullptr, &status);
  ubidi_setLine(paragraph.get(), unit_[from], unit_[to], part.get(), &status);
  const UBiDiLevel* levels = ubidi_getLevels(part.get(), &status);
  if (U_FAILURE(status)) return fail(std::string("the bidirectional order failed: ") + u_errorName(status));

  std::vector<Run> runs;
  for (std::size_t i = from; i < to; ++i) {
    const UBiDiLevel level = levels[unit_[i] - unit_[from]];
    if (runs.empty() || runs.back().level != level || faces_[runs.back().from] != faces_[i])
      runs.push_back({i, i + 1, level});
    else
      runs.back().to = i + 1;
  }
  std::vector<UBiDiLevel> run_levels;
  for (const Run& r : runs) run_levels.push_back(r.level);
  std::vector<std::int32_t> order(runs.size());  // logical run of each visual position
  ubidi_reorderVisual(run_levels.data(), static_cast<std::int32_t>(runs.size()), order.data());

  const std::unique_ptr<hb_buffer_t, BufferDeleter> buffer(hb_buffer_create());
  const hb_language_t language = hb_language_from_string(language_.data(), static_cast<int>(language_.size()));
  double pen = 0;
  for (const std::int32_t logical : order) {
    const Run& run = runs[static_cast<std::size_t>(logical)];
    const Face& face = *faces_[run.from];
    hb_buffer_t* b = buffer.get();
    hb_buffer_clear_contents(b);
    // The whole text goes in as context, so letters join across a change of face.
    hb_buffer_add_utf32(b, reinterpret_cast<const std::uint32_t*>(text_.data()), static_cast<int>(text_.size()),
                        static_cast<unsigned>(run.from), static_cast<int>(run.to - run.from));
    hb_buffer_set_direction(b, run.level & 1 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_language(b, language);
    hb_buffer_guess_segment_properties(b);
    hb_shape(face.hb, b, face.features.data(), static_cast<unsigned>(face.features.size()));
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(b, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(b, &count);
    for (unsigned g = 0; g < count; ++g) {
      const char32_t c = text_[info[g].cluster];
      if (info[g].codepoint == 0 && !ignorable(c)) return fail(no_font(c));
      line.glyphs.push_back({&face, info[g].codepoint, pen + pos[g].x_offset * face.em, pos[g].y_offset * face.em});
      pen += pos[g].x_advance * face.em;
    }
  }
  line.width = pen;
  return line;
}

}  // namespace imaging::text::internal
