/*
 * Checks the caption text and the composed store screens by measuring pixels. Helpers draw on a
 * solid background and find the box around the pixels that differ from it, so a check on position
 * needs to know only the canvas colour. The layout, placement and colour rules are tested first as
 * plain functions, because the rows and columns that the screen tests probe follow from them. One
 * test holds a caption against a stored reference picture within small tolerances; the others work
 * from computed edges, with empty captions and a transparent screenshot among the inputs.
 */
#include "imaging/compose.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "imaging/codec.hpp"
#include "imaging/ink_test_support.hpp"
#include "imaging/raster_test_support.hpp"
#include "resources.hpp"
#include "testsupport/testsupport.hpp"

using imaging::Raster;
using imaging::Rgba;
using imaging::testing::pixel;
namespace compose = imaging::compose;
namespace fs = std::filesystem;

namespace {

// Each call opens its own typesetter, so the tests share no state through it.
imaging::text::Typesetter typesetter() {
  auto type = imaging::text::Typesetter::open(resources::roboto_bold());
  EXPECT_TRUE(type) << type.error();
  return *type;
}

// The width of a caption at `size` set without a limit.
int width(const imaging::text::Typesetter& type, const char* utf8, float size) {
  // Only the returned width is used, so ten rows are enough even for 120 px text. The canvas and
  // the width limit are both 4000, far more than the few glyphs set here need.
  Raster canvas(4000, 10, 4);
  auto set = type.draw(canvas, {utf8, "en-US", size, 0, 4000}, {0, 0, 0, 255});
  EXPECT_TRUE(set) << set.error();
  // A failed draw gives -1, which cannot be mistaken for the width 0 of an empty caption.
  return set ? set->width : -1;
}

Raster manual(const Raster& shot, const char* title, const char* subtitle, Rgba colour, bool desktop) {
  auto screen = compose::manual_screen(typesetter(), shot, title, subtitle, "en-US", colour, desktop);
  EXPECT_TRUE(screen) << screen.error();
  return screen ? *screen : Raster{};
}

Raster solid(std::uint32_t w, std::uint32_t h, Rgba c) {
  Raster r(w, h, 4);
  r.fill(c);
  return r;
}

// Rows and columns that hold a pixel differing from `background`.
struct Box {
  // Starts inside out, so the first differing pixel sets all four sides through min and max. With
  // no such pixel, bottom stays -1, which is how a test tells that nothing was drawn.
  int top = 1 << 30, bottom = -1, left = 1 << 30, right = -1;
};
// Looks at rows from `row_from` up to but not including `row_to`, over the full width; `row_to`
// must not pass the raster's height.
Box ink_box(const Raster& r, Rgba background, std::uint32_t row_from, std::uint32_t row_to) {
  Box b;
  for (std::uint32_t y = row_from; y < row_to; ++y)
    for (std::uint32_t x = 0; x < r.width; ++x)
      if (pixel(r, x, y) != background) {
        b.top = std::min<int>(b.top, y), b.bottom = std::max<int>(b.bottom, y);
        b.left = std::min<int>(b.left, x), b.right = std::max<int>(b.right, x);
      }
  return b;
}

}  // namespace

TEST(ComposeGeometry, CanvasAndScreenshotPlacementPerLayout) {
  const auto d = compose::layout(true), p = compose::layout(false);
  EXPECT_EQ(std::tie(d.width, d.height, d.title_size, d.title_top, d.subtitle_size, d.subtitle_top),
            std::make_tuple(2560u, 1600u, 110.0f, 90, 56.0f, 230));
  EXPECT_EQ(std::tie(p.width, p.height, p.title_size, p.title_top, p.subtitle_size, p.subtitle_top),
            std::make_tuple(1290u, 2796u, 120.0f, 200, 60.0f, 350));

  struct Case {
    bool desktop;
    std::uint32_t w, h;
    compose::Placement want;
  };
  // On desktop the screenshot keeps its aspect inside a 2160 × 1120 area at (200, 360) and is
  // centred there, with fractions dropped. For 2000 × 1000 the scale 1.08 gives 2160 × 1080, and y
  // = 360 + (1120 - 1080) / 2 = 380. The phone cases expect one fixed rectangle whatever the
  // source size.
  for (auto c : {
           Case{true, 2000, 1000, {200, 380, 2160, 1080}},  // s = min(1.08, 1.12)
           {true, 1290, 2796, {1022, 360, 516, 1120}},      // tall source: height-bound
           {true, 2160, 1120, {200, 360, 2160, 1120}},
           {true, 1, 1, {720, 360, 1120, 1120}},
           {true, 100000, 1, {200, 919, 2160, 1}},      // a side never drops below 1
           {false, 1170, 2532, {194, 698, 902, 1948}},  // stretched, aspect not kept
           {false, 1290, 2796, {194, 698, 902, 1948}},
           {false, 3000, 100, {194, 698, 902, 1948}},
       })
    EXPECT_EQ(compose::place(c.desktop, c.w, c.h), c.want) << c.desktop << " " << c.w << "x" << c.h;
}

TEST(ComposeColours, TextColourByLuminanceAndTheLightenedSecondary) {
  const Rgba black{0, 0, 0, 255}, white{255, 255, 255, 255};
  struct Case {
    Rgba canvas, text;
  };
  // The last two canvases differ by two steps of green and lie on either side of the limit of 128,
  // so a small change in the luminance weights or the comparison shows up here.
  for (auto c : {Case{{59, 130, 246, 255}, white},  // L ≈ 123.3
                 {{255, 255, 255, 255}, black},
                 {{117, 167, 248, 255}, black},
                 {{0, 0, 0, 255}, white},
                 {{0, 180, 0, 255}, black},   // L = 128.7
                 {{0, 178, 0, 255}, white}})  // L = 127.3
    EXPECT_EQ(compose::text_colour(c.canvas), c.text) << int(c.canvas.r) << "," << int(c.canvas.g);

  // For 59, 0.7 × 59 + 76.5 = 117.8, cut to 117; rounding would give 118. White reaches exactly
  // 255, and the alpha of 7 shows that the fourth channel is passed through.
  EXPECT_EQ(compose::lighten({59, 130, 246, 255}), (Rgba{117, 167, 248, 255}));
  EXPECT_EQ(compose::lighten({0, 0, 0, 255}), (Rgba{76, 76, 76, 255}));
  EXPECT_EQ(compose::lighten({255, 255, 255, 7}), (Rgba{255, 255, 255, 7}));
}

TEST(Text, WidthIsTheBuiltInFacesAdvancesAtTheAscentToDescentSize) {
  const auto type = typesetter();
  EXPECT_EQ(width(type, "", 120), 0);
  // Widths are whole pixels, so a sum of separately measured glyphs may be slightly off the width
  // of the joined text; the tolerances below allow for that.
  const int a = width(type, "A", 120), v = width(type, "V", 120), av = width(type, "AV", 120);
  EXPECT_GT(a, 40);
  // Roboto's kerning pairs were never applied to captions, and are not now: a
  // Latin caption keeps its width and every glyph its place.
  EXPECT_NEAR(av, a + v, 1);
  EXPECT_NEAR(width(type, "AAAA", 60), 2 * a, 2);  // half the size, four times the glyphs
}

TEST(Text, DrawsCentredBetweenTheAscentAndDescentLines) {
  const auto type = typesetter();
  const Rgba bg{59, 130, 246, 255}, ink{255, 255, 255, 255};
  Raster canvas = solid(1290, 600, bg);
  // The limit of 1162 is what `caption_width` gives for this canvas. The size spans ascent to
  // descent, so a top of 200 and a size of 120 bound the ink by rows 200 and 320.
  ASSERT_TRUE(type.draw(canvas, {"Hg", "en-US", 120, 200, 1162}, ink));
  const Box box = ink_box(canvas, bg, 0, 600);
  EXPECT_GE(box.top, 200);
  EXPECT_LT(box.bottom, 320);
  EXPECT_GT(box.bottom - box.top, 80);
  // The centre of the canvas is 1290 / 2 = 645. The slack is needed because the advances are
  // centred, while the box measures ink, which need not fill them evenly.
  EXPECT_NEAR((box.left + box.right) / 2.0, 645, 8);
  int full = 0, partial = 0;  // anti-aliased: solid ink inside, blended edges
  for (std::uint32_t y = 200; y < 320; ++y)
    for (std::uint32_t x = 0; x < 1290; ++x) {
      auto p = pixel(canvas, x, y);
      full += p == ink;
      partial += p != ink && p != bg;
      // Blending ink into an opaque canvas must leave it opaque, at the glyph edges too.
      EXPECT_EQ(p.a, 255);
    }
  EXPECT_GT(full, 1000);
  EXPECT_GT(partial, 50);
}

TEST(ManualScreen, ALatinCaptionLooksAsItAlwaysHas) {
  // The reference was drawn by the caption code before captions were shaped:
  // Roboto Bold glyph by glyph, the title at 120 px from row 200 and the
  // subtitle at 60 px from row 350, each centred on the 1290 px phone canvas.
  const fs::path file = fs::path(DRV_SOURCE_DIR) / "src/testdata/imaging/latin-caption.png";
  auto reference = imaging::codec::decode_rgba(testsupport::read_file(file));
  ASSERT_TRUE(reference) << file << ": " << reference.error();
  const Rgba bg{59, 130, 246, 255};
  const Raster screen = manual(solid(90, 200, {200, 10, 10, 255}), "Track every workout",
                               "AV Today: 1,234 kcal burned, first flight", bg, false);
  // Row 340 parts the captions: the title's lines end at 200 + 120 = 320 and the subtitle starts
  // at 350. The screenshot begins at row 698, so it enters neither band.
  for (auto [from, to] : {std::pair{0u, 340u}, {340u, 460u}}) {  // the title, then the subtitle
    const auto was = imaging::testing::ink(*reference, bg, from, to), is = imaging::testing::ink(screen, bg, from, to);
    EXPECT_NEAR(is.left, was.left, 2) << from;
    EXPECT_NEAR(is.right(), was.right(), 2) << from;
    EXPECT_NEAR(is.top, was.top, 2) << from;
    EXPECT_NEAR(is.bottom(), was.bottom(), 2) << from;
    // The edges alone would match for different letters of the same extent, so the ink itself is
    // compared as well.
    EXPECT_GT(imaging::testing::similarity(is, was), 0.98) << from;
  }
}

TEST(ManualScreen, ACaptionWiderThanTheCanvasStaysWithinItsMargins) {
  const Rgba bg{59, 130, 246, 255};
  for (bool desktop : {false, true}) {
    const auto l = compose::layout(desktop);
    const Raster shot = solid(90, 200, {200, 10, 10, 255});
    const char* title = "Stay motivated every single day with Streakly";
    const char* subtitle = "Reminders, streaks and friends who cheer you on every step of the way, every day";
    // The screenshot also differs from the background, so the search for ink has to stop at its
    // first row: 360 on desktop, where this tall source fills the full height, and 698 on the
    // phone.
    const int margin = static_cast<int>(l.width / 20), shot_top = desktop ? 360 : 698;
    const auto both = imaging::testing::ink(manual(shot, title, subtitle, bg, desktop), bg, 0, shot_top);
    EXPECT_GE(both.left, margin - 4) << desktop;
    EXPECT_LE(both.right(), static_cast<int>(l.width) - margin + 4) << desktop;
    // Shrunk or broken in two, the title keeps clear of the subtitle.
    const auto t = imaging::testing::ink(manual(shot, title, "", bg, desktop), bg, 0, shot_top);
    // Each caption is drawn alone, with the other one empty, so that its box holds no ink of the
    // other and no dividing row has to be assumed.
    const auto s = imaging::testing::ink(manual(shot, "", subtitle, bg, desktop), bg, 0, shot_top);
    EXPECT_LT(t.bottom(), s.top) << desktop;
  }
  // The margin is cut to whole pixels before it is doubled: 1290 / 20 gives 64, and 1290 - 2 × 64
  // = 1162.
  EXPECT_EQ(compose::caption_width(1290), 1162);
  EXPECT_EQ(compose::caption_width(2560), 2304);
}

TEST(ManualScreen, DrawsCaptionThenScreenshotOnTheCanvas) {
  const Rgba bg{59, 130, 246, 255}, shot_colour{200, 10, 10, 255};
  const Raster phone = manual(solid(1170, 2532, shot_colour), "Title", "Sub", bg, false);
  ASSERT_EQ(phone.width, 1290u);
  ASSERT_EQ(phone.height, 2796u);
  EXPECT_EQ(pixel(phone, 0, 0), bg);
  // The screenshot covers 902 × 1948 from (194, 698), so its last pixel is at (194 + 901, 698 +
  // 1947) = (1095, 2645). The probes just outside these corners must still show the canvas.
  EXPECT_EQ(pixel(phone, 194, 698), shot_colour);
  EXPECT_EQ(pixel(phone, 1095, 2645), shot_colour);
  EXPECT_EQ(pixel(phone, 193, 698), bg);
  EXPECT_EQ(pixel(phone, 1096, 2645), bg);
  EXPECT_EQ(pixel(phone, 194, 2646), bg);  // 150 px left below
  // The second band ends at 690, short of the screenshot. The subtitle's lines run from 350 to 350
  // + 60 = 410.
  const Box title = ink_box(phone, bg, 0, 340), sub = ink_box(phone, bg, 340, 690);
  EXPECT_GE(title.top, 200);
  EXPECT_GE(sub.top, 350);
  EXPECT_LT(sub.bottom, 410);

  // With both texts empty, everything above the screenshot's top row, 380, must be plain canvas.
  // The far corner is at 200 + 2160 - 1 = 2359 and 380 + 1080 - 1 = 1459.
  const Raster bare = manual(solid(2000, 1000, shot_colour), "", "", bg, true);
  ASSERT_EQ(bare.width, 2560u);
  ASSERT_EQ(bare.height, 1600u);
  EXPECT_EQ(ink_box(bare, bg, 0, 380).bottom, -1);  // no caption drawn
  EXPECT_EQ(pixel(bare, 200, 380), shot_colour);
  EXPECT_EQ(pixel(bare, 2359, 1459), shot_colour);
  EXPECT_EQ(pixel(bare, 2360, 1459), bg);

  Raster glass = solid(100, 100, {0, 0, 0, 0});  // a transparent screenshot leaves the canvas as it is
  const Raster clear = manual(glass, "", "", bg, false);
  // This point is well inside the phone's screenshot rectangle, so it shows the result of blending
  // and not an untouched border.
  EXPECT_EQ(pixel(clear, 600, 1500), bg);
}
