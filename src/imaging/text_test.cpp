#include "imaging/text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "imaging/codec.hpp"
#include "imaging/ink_test_support.hpp"
#include "imaging/raster_test_support.hpp"
#include "resources.hpp"
#include "testsupport/testsupport.hpp"

using imaging::Raster;
using imaging::Rgba;
using imaging::testing::Ink;
using imaging::testing::ink;
using imaging::testing::similarity;
namespace text = imaging::text;

namespace {

const Rgba kPaper{255, 255, 255, 255}, kInk{0, 0, 0, 255};

// Roboto Bold has 2048 units to the em and 2400 from its ascent to its descent
// line: a caption's size is that height, so its pixels per em are 2048 / 2400 of it.
constexpr double kEmPerSize = 2048.0 / 2400.0;

text::Typesetter typesetter() {
  auto type = text::Typesetter::open(resources::roboto_bold());
  EXPECT_TRUE(type) << type.error();
  return *type;
}

// A caption in black on a wide white canvas, its ascent line at row 40.
struct Drawn {
  Raster canvas;
  text::Set set{};
};
Drawn draw(std::string_view utf8, std::string_view language, float size, int max_width = 1900) {
  Drawn d{Raster(2000, 400, 4)};
  d.canvas.fill(kPaper);
  auto set = typesetter().draw(d.canvas, {utf8, language, size, 40, max_width}, kInk);
  EXPECT_TRUE(set) << set.error();
  if (set) d.set = *set;
  return d;
}
Ink ink_of(std::string_view utf8, std::string_view language, float size) {
  return ink(draw(utf8, language, size).canvas, kPaper);
}

// The same text drawn by Pango through pango-view (HarfBuzz, FriBidi and
// fontconfig underneath, none of it our code), black on white, in `font` at the
// pixels per em our caption has at `size`; its spaces in Roboto, as in our
// captions, where the built-in face draws every character it has.
Ink pango(std::string_view utf8, const std::string& font, const std::string& language, float size) {
  testsupport::TempDir dir;
  testsupport::IsolatedHome home;  // fontconfig keeps its caches there
  std::string markup;
  for (char c : utf8) markup += c == ' ' ? std::string("<span face=\"Roboto\"> </span>") : std::string(1, c);
  testsupport::write_file(dir / "text.txt", markup);
  const std::string command =
      "pango-view -q --markup --pixels --hinting=none --hint-metrics=off --subpixel-positions "
      "--antialias=gray --background=white --foreground=black --margin=20 --font='" +
      font + " " + std::to_string(size * kEmPerSize) + "' --language=" + language + " -o ref.png text.txt";
  EXPECT_TRUE(testsupport::run_in(dir.path(), command)) << command << " failed: scripts/setup installs pango1.0-tools";
  auto reference = imaging::codec::decode_rgba(testsupport::read_file(dir / "ref.png"));
  EXPECT_TRUE(reference) << reference.error();
  return reference ? ink(*reference, kPaper) : Ink{};
}

int colourful_pixels(const Raster& r) {
  int n = 0;
  for (std::uint32_t y = 0; y < r.height; ++y)
    for (std::uint32_t x = 0; x < r.width; ++x) {
      const Rgba p = imaging::testing::pixel(r, x, y);
      n += std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 80;
    }
  return n;
}

}  // namespace

TEST(Captions, EachOfferedScriptMatchesAnIndependentShaping) {
  struct Case {
    const char* language;
    const char* text;
    const char* font;  // the face the fallback is to find
    const char* pango_language;
  };
  for (auto c : {
           Case{"ar-SA", "تتبع كل تمرين يوميا", "Noto Sans Arabic Bold", "ar"},
           {"ur", "ہر ورزش کا ریکارڈ رکھیں", "Noto Sans Arabic Bold", "ur"},
           {"hi", "हर कसरत पर नज़र रखें क्षत्रिय", "Noto Sans Devanagari Bold", "hi"},
           {"zh-Hans", "记录每一次锻炼", "Noto Sans CJK SC Bold", "zh_CN"},
       }) {
    const Ink ours = ink_of(c.text, c.language, 96), theirs = pango(c.text, c.font, c.pango_language, 96);
    EXPECT_NEAR(ours.width, theirs.width, 3) << c.language;
    EXPECT_NEAR(ours.height, theirs.height, 3) << c.language;
    EXPECT_GT(similarity(ours, theirs), 0.97) << c.language;
    // The measure tells a mirrored (left-to-right where it should not be) line apart.
    EXPECT_LT(similarity(imaging::testing::mirrored(ours), theirs), 0.6) << c.language;
  }
}

TEST(Captions, RightToLeftJoinedAndConjunctFormsByTheirInk) {
  // Arabic and Urdu: the first word read stands rightmost, the second left of it.
  struct Words {
    const char* language;
    const char* first;
    const char* second;
  };
  for (auto w : {Words{"ar-SA", "مرحبا", "بالعالم"}, {"ur", "خوش", "آمدید"}}) {
    const Ink line = ink_of(std::string(w.first) + " " + w.second, w.language, 96);
    const auto words = imaging::testing::ink_spans(line, 15);
    ASSERT_EQ(words.size(), 2u) << w.language;
    const Ink first = ink_of(w.first, w.language, 96), second = ink_of(w.second, w.language, 96);
    EXPECT_NEAR(words[1].second - words[1].first + 1, first.width, 2) << w.language;
    EXPECT_NEAR(words[0].second - words[0].first + 1, second.width, 2) << w.language;
  }
  // Letters that join make fewer separate pieces of ink than the same letters apart.
  EXPECT_LT(imaging::testing::pieces(ink_of("تتبع", "ar-SA", 96)),
            imaging::testing::pieces(ink_of("ت ت ب ع", "ar-SA", 96)));
  // A Devanagari conjunct is one narrower form, not a consonant with a visible virama beside another.
  EXPECT_LT(ink_of("क्ष", "hi", 96).width, ink_of("क्", "hi", 96).width + ink_of("ष", "hi", 96).width - 10);
}

TEST(Captions, EmojiKeepTheirColoursAndLatinStaysInTheInkColour) {
  EXPECT_GT(colourful_pixels(draw("Stay on track 💪🔥", "en-US", 96).canvas), 1000);
  EXPECT_GT(colourful_pixels(draw("🇫🇷 1️⃣ 👨‍👩‍👧", "fr-FR", 96).canvas), 1000);
  EXPECT_EQ(colourful_pixels(draw("Stay on track", "en-US", 96).canvas), 0);
  // A family joined by zero-width joiners is one picture, not three people.
  EXPECT_LT(ink_of("👨‍👩‍👧", "en-US", 96).width, ink_of("👨👩👧", "en-US", 96).width / 2);
}

TEST(Captions, ACharacterNoInstalledFontHasFailsAndDrawsNothing) {
  struct Case {
    const char* caption;
    const char* message;
  };
  for (auto c : {Case{"Open \u0378 now", "no installed font has U+0378"},  // unassigned
                 {"خطط \U0010FFFD", "no installed font has U+10FFFD"}}) {  // private use
    Raster canvas(800, 200, 4);
    canvas.fill(kPaper);
    auto set = typesetter().draw(canvas, {c.caption, "ar-SA", 60, 20, 760}, kInk);
    ASSERT_FALSE(set) << c.caption;
    EXPECT_EQ(set.error(), c.message);
    EXPECT_EQ(ink(canvas, kPaper).width, 0) << c.caption;
  }
  // Invisible characters no font needs to have are no fault: a left-to-right
  // isolate, a zero-width joiner between Latin letters, a stray variation selector.
  for (const char* caption : {"\u2066Plan\u2069 trips", "a\u200Db", "Go\uFE0F"}) {
    Raster canvas(800, 200, 4);
    canvas.fill(kPaper);
    auto set = typesetter().draw(canvas, {caption, "en-US", 60, 20, 760}, kInk);
    EXPECT_TRUE(set) << set.error();
  }
}

TEST(Captions, AWideCaptionShrinksThenBreaksAndNeverLeavesItsWidth) {
  struct Case {
    const char* name;
    const char* text;
    const char* language;
    double room;  // as a share of the caption's width at its size
    int lines;
    double size;  // 0: whatever fits the room
  };
  for (auto c : {
           Case{"fits", "Track every workout", "en-US", 1.0, 1, 120},
           {"shrinks", "Stay motivated every single day", "en-US", 0.8, 1, 0},
           {"at most to 60 %", "Stay motivated every single day", "en-US", 0.61, 1, 0},
           {"breaks at a space", "Stay motivated every single day", "en-US", 0.5, 2, 72},
           {"breaks between CJK characters", "每天都要保持动力并且坚持锻炼身体让生活更加健康快乐", "zh-Hans", 0.5, 2,
            72},
           {"breaks Arabic too", "ابق متحمسا كل يوم مع التذكيرات والسلاسل", "ar-SA", 0.5, 2, 72},
           {"a word with nowhere to break only shrinks", "Supercalifragilisticexpialidocious", "en-US", 0.4, 1, 48},
       }) {
    const int full = draw(c.text, c.language, 120, 100000).set.width;
    const int room = static_cast<int>(full * c.room);
    const Drawn d = draw(c.text, c.language, 120, room);
    EXPECT_EQ(d.set.lines, c.lines) << c.name;
    EXPECT_LE(d.set.width, room) << c.name;
    EXPECT_NEAR(d.set.size, c.size ? c.size : 120 * c.room, 1) << c.name;
    // Centred, and nothing of it beyond the room but what a glyph draws past its advance.
    const Ink drawn = ink(d.canvas, kPaper);
    EXPECT_GE(drawn.left, (2000 - room) / 2 - 6) << c.name;
    EXPECT_LE(drawn.right(), (2000 + room) / 2 + 6) << c.name;
    // Two lines stand one under the other.
    if (c.lines == 2)
      EXPECT_GT(drawn.height, 1.4 * d.set.size) << c.name;
    else
      EXPECT_LT(drawn.height, 1.2 * d.set.size) << c.name;
  }
}
