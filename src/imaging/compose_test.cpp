#include "imaging/compose.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "imaging/raster_test_support.hpp"
#include "resources.hpp"

using imaging::Raster;
using imaging::Rgba;
using imaging::testing::pixel;
namespace compose = imaging::compose;

namespace {

imaging::text::Font roboto() {
  auto font = imaging::text::Font::parse(resources::roboto_bold());
  EXPECT_TRUE(font) << font.error();
  return *font;
}

Raster solid(std::uint32_t w, std::uint32_t h, Rgba c) {
  Raster r(w, h, 4);
  r.fill(c);
  return r;
}

// Rows and columns that hold a pixel differing from `background`.
struct Box {
  int top = 1 << 30, bottom = -1, left = 1 << 30, right = -1;
};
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
  for (auto c : {Case{{59, 130, 246, 255}, white},  // L ≈ 123.3
                 {{255, 255, 255, 255}, black},
                 {{117, 167, 248, 255}, black},
                 {{0, 0, 0, 255}, white},
                 {{0, 180, 0, 255}, black},   // L = 128.7
                 {{0, 178, 0, 255}, white}})  // L = 127.3
    EXPECT_EQ(compose::text_colour(c.canvas), c.text) << int(c.canvas.r) << "," << int(c.canvas.g);

  EXPECT_EQ(compose::lighten({59, 130, 246, 255}), (Rgba{117, 167, 248, 255}));
  EXPECT_EQ(compose::lighten({0, 0, 0, 255}), (Rgba{76, 76, 76, 255}));
  EXPECT_EQ(compose::lighten({255, 255, 255, 7}), (Rgba{255, 255, 255, 7}));
}

TEST(Text, WidthIsAdvancesPlusKerningAtTheAscentToDescentSize) {
  const auto font = roboto();
  EXPECT_EQ(font.advance_width("", 120), 0);
  const int a = font.advance_width("A", 120), v = font.advance_width("V", 120), av = font.advance_width("AV", 120);
  EXPECT_GT(a, 40);
  EXPECT_LE(av, a + v + 1);                               // one truncation for the pair, one per glyph alone
  EXPECT_NEAR(font.advance_width("AAAA", 60), 2 * a, 2);  // half the size, four times the glyphs

  // Pairs a font kerns come out narrower than their glyphs apart. DejaVu Sans Bold
  // kerns "To" by about 13 px and "AV" by about 6 px at this size.
  const std::filesystem::path kerned = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  std::ifstream in(kerned, std::ios::binary);
  ASSERT_TRUE(in) << kerned << " is missing: scripts/setup installs fonts-dejavu-core";
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  const auto dejavu = imaging::text::Font::parse(bytes);
  ASSERT_TRUE(dejavu) << dejavu.error();
  auto width = [&](const char* s) { return dejavu->advance_width(s, 120); };
  EXPECT_LE(width("To"), width("T") + width("o") - 10);
  EXPECT_LE(width("AV"), width("A") + width("V") - 4);
}

TEST(Text, DrawsCentredBetweenTheAscentAndDescentLinesAndClipsLongLines) {
  const auto font = roboto();
  const Rgba bg{59, 130, 246, 255}, ink{255, 255, 255, 255};
  Raster canvas = solid(1290, 600, bg);
  imaging::text::draw_centred(canvas, font, "Hg", 120, 200, ink);
  const Box box = ink_box(canvas, bg, 0, 600);
  EXPECT_GE(box.top, 200);
  EXPECT_LT(box.bottom, 320);
  EXPECT_GT(box.bottom - box.top, 80);
  EXPECT_NEAR((box.left + box.right) / 2.0, 645, 8);
  int full = 0, partial = 0;  // anti-aliased: solid ink inside, blended edges
  for (std::uint32_t y = 200; y < 320; ++y)
    for (std::uint32_t x = 0; x < 1290; ++x) {
      auto p = pixel(canvas, x, y);
      full += p == ink;
      partial += p != ink && p != bg;
      EXPECT_EQ(p.a, 255);
    }
  EXPECT_GT(full, 1000);
  EXPECT_GT(partial, 50);

  Raster narrow = solid(200, 100, bg);
  imaging::text::draw_centred(narrow, font, "A caption far wider than the canvas", 60, 10, ink);
  const Box clipped = ink_box(narrow, bg, 0, 100);
  EXPECT_LE(clipped.left, 10);  // ink up to both edges, nothing drawn out of bounds
  EXPECT_GE(clipped.right, 189);
}

TEST(ManualScreen, DrawsCaptionThenScreenshotOnTheCanvas) {
  const auto font = roboto();
  const Rgba bg{59, 130, 246, 255}, shot_colour{200, 10, 10, 255};
  const Raster phone = compose::manual_screen(font, solid(1170, 2532, shot_colour), "Title", "Sub", bg, false);
  ASSERT_EQ(phone.width, 1290u);
  ASSERT_EQ(phone.height, 2796u);
  EXPECT_EQ(pixel(phone, 0, 0), bg);
  EXPECT_EQ(pixel(phone, 194, 698), shot_colour);
  EXPECT_EQ(pixel(phone, 1095, 2645), shot_colour);
  EXPECT_EQ(pixel(phone, 193, 698), bg);
  EXPECT_EQ(pixel(phone, 1096, 2645), bg);
  EXPECT_EQ(pixel(phone, 194, 2646), bg);  // 150 px left below
  const Box title = ink_box(phone, bg, 0, 340), sub = ink_box(phone, bg, 340, 690);
  EXPECT_GE(title.top, 200);
  EXPECT_GE(sub.top, 350);
  EXPECT_LT(sub.bottom, 410);

  const Raster bare = compose::manual_screen(font, solid(2000, 1000, shot_colour), "", "", bg, true);
  ASSERT_EQ(bare.width, 2560u);
  ASSERT_EQ(bare.height, 1600u);
  EXPECT_EQ(ink_box(bare, bg, 0, 380).bottom, -1);  // no caption drawn
  EXPECT_EQ(pixel(bare, 200, 380), shot_colour);
  EXPECT_EQ(pixel(bare, 2359, 1459), shot_colour);
  EXPECT_EQ(pixel(bare, 2360, 1459), bg);

  Raster glass = solid(100, 100, {0, 0, 0, 0});  // a transparent screenshot leaves the canvas as it is
  const Raster clear = compose::manual_screen(font, glass, "", "", bg, false);
  EXPECT_EQ(pixel(clear, 600, 1500), bg);
}
