#include "imaging/placeholder.hpp"

#include <gtest/gtest.h>

#include "imaging/raster_test_support.hpp"

namespace {

using imaging::PlaceholderRect;
using imaging::Raster;
using imaging::Rgba;
using imaging::testing::paint;
using imaging::testing::pixel;

constexpr Rgba kGrey{128, 128, 128, 255};
constexpr Rgba kBackground{20, 40, 160, 255};  // blue: not grey
constexpr Rgba kBezel{10, 10, 10, 255};
constexpr Rgba kShot{200, 30, 30, 255};

// A frame of w × h on the background with a grey area spanning [x0, x1] × [y0, y1].
Raster frame(std::uint32_t w, std::uint32_t h, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  Raster r(w, h, 4);
  r.fill(kBackground);
  paint(r, x0, y0, x1, y1, kGrey);
  return r;
}

TEST(IsGrey, BandOfBrightnessAndSpread) {
  struct Case {
    std::uint8_t r, g, b;
    bool grey;
  };
  for (auto c : {Case{128, 128, 128, true},
                 {91, 91, 91, true},
                 {91, 91, 90, false},
                 {170, 170, 169, true},
                 {170, 170, 170, false},
                 {140, 120, 111, true},
                 {141, 120, 111, false},
                 {100, 129, 128, true},
                 {100, 130, 128, false},
                 {255, 0, 128, false}})
    EXPECT_EQ(imaging::is_grey(c.r, c.g, c.b), c.grey) << int(c.r) << "," << int(c.g) << "," << int(c.b);
}

TEST(FindPlaceholderRect, EndsOnTheLastGreyLineTheScanFound) {
  EXPECT_EQ(imaging::find_placeholder_rect(frame(1290, 2796, 100, 200, 899, 1699)),
            (PlaceholderRect{100, 200, 798, 1498}));
  // Odd edges: the coarse scan starts on the next even line.
  EXPECT_EQ(imaging::find_placeholder_rect(frame(600, 800, 101, 151, 500, 700)), (PlaceholderRect{102, 152, 398, 548}));
}

TEST(FindPlaceholderRect, NarrowsToLinesThatAreMostlyGrey) {
  // A stray grey speck far from the screen widens the coarse box, but its lines are
  // not 70% grey, so the rectangle shrinks back to the screen.
  // From there lines are taken one by one, so an odd last line counts.
  Raster r = frame(1000, 1000, 100, 200, 899, 799);
  paint(r, 10, 10, 11, 11, kGrey);
  paint(r, 980, 980, 981, 981, kGrey);
  EXPECT_EQ(imaging::find_placeholder_rect(r), (PlaceholderRect{100, 200, 799, 599}));
  // Dark rounded corners inside the screen do not move its edges.
  Raster rounded = frame(1000, 1000, 300, 200, 699, 799);
  for (auto [x, y] : {std::pair{300u, 200u}, {680u, 200u}, {300u, 780u}, {680u, 780u}})
    paint(rounded, x, y, x + 19, y + 19, kBezel);
  EXPECT_EQ(imaging::find_placeholder_rect(rounded), (PlaceholderRect{300, 200, 398, 598}));
}

TEST(FindPlaceholderRect, RejectsSmallAreasAndFramesWithoutGrey) {
  struct Case {
    const char* name;
    Raster frame;
    bool found;
  };
  Raster none(400, 400, 4);
  none.fill(kBackground);
  const std::vector<Case> cases{
      {"no grey", none, false},
      {"empty frame", Raster(0, 0, 4), false},
      {"one grey line", frame(400, 400, 10, 10, 300, 10), false},
      {"50 px high", frame(400, 400, 100, 100, 300, 150), false},  // 200 × 50
      {"52 px high", frame(400, 400, 100, 100, 300, 152), true},   // 200 × 52, more than 400 × 400 / 20
      {"50 px wide", frame(400, 400, 100, 100, 150, 300), false},
      // 252 × 196 = 49,392 is not above 1,000,000 / 20.
      {"one twentieth", frame(1000, 1000, 0, 0, 252, 197), false},
      {"just above", frame(1000, 1000, 0, 0, 256, 197), true},  // 256 × 196 = 50,176
  };
  for (const auto& c : cases) EXPECT_EQ(imaging::find_placeholder_rect(c.frame).has_value(), c.found) << c.name;
}

TEST(CentredFallback, MiddleOfTheFrameAtItsOwnSize) {
  EXPECT_EQ(imaging::centred_fallback(Raster(1290, 2796, 4)), (PlaceholderRect{290, 391, 709, 2013}));
  EXPECT_EQ(imaging::centred_fallback(Raster(1920, 1200, 4)), (PlaceholderRect{432, 168, 1056, 864}));
}

TEST(CompositeScreenshot, FillsOnlyTheGreyAndKeepsCornersAndTheOutside) {
  Raster f = frame(300, 400, 50, 50, 249, 349);
  paint(f, 50, 50, 59, 59, kBezel);  // a rounded corner drawn inside the screen
  paint(f, 10, 10, 20, 20, kGrey);   // grey outside the rectangle
  Raster shot(20, 30, 4);
  shot.fill(kShot);
  imaging::composite_screenshot(f, shot, {50, 50, 200, 300});
  EXPECT_EQ(pixel(f, 55, 55), kBezel) << "the corner stays in front";
  EXPECT_EQ(pixel(f, 60, 60), kShot);
  EXPECT_EQ(pixel(f, 249, 349), kShot);
  EXPECT_EQ(pixel(f, 150, 200), kShot);
  EXPECT_EQ(pixel(f, 15, 15), kGrey) << "grey outside the rectangle is not replaced";
  EXPECT_EQ(pixel(f, 250, 350), kBackground);
  EXPECT_EQ(pixel(f, 49, 49), kBackground);

  // A half-transparent screenshot blends over the grey; the frame's edges clip it.
  Raster edge = frame(100, 100, 0, 0, 99, 99);
  Raster glass(10, 10, 4);
  glass.fill({255, 255, 255, 128});
  imaging::composite_screenshot(edge, glass, {60, 60, 80, 80});
  EXPECT_EQ(pixel(edge, 99, 99), (Rgba{192, 192, 192, 255}));
  EXPECT_EQ(pixel(edge, 59, 59), kGrey);
}

}  // namespace
