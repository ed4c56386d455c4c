#include "imaging/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "imaging/codec.hpp"
#include "imaging/targets.hpp"
#include "testsupport/testsupport.hpp"

using imaging::Raster;
namespace resample = imaging::resample;
namespace fs = std::filesystem;

namespace {

Raster noise(std::uint32_t w, std::uint32_t h, std::uint32_t bands, unsigned seed) {
  Raster r(w, h, bands);
  std::mt19937 gen(seed);
  for (auto& b : r.px) b = static_cast<std::uint8_t>(gen() & 0xff);
  return r;
}

// Lanczos3 written out directly: every output pixel as the 2-D sum of its
// source pixels, in double precision, with the kernel widened when shrinking
// and weights renormalised at the edges.
double reference(const Raster& src, std::uint32_t nw, std::uint32_t nh, std::uint32_t x, std::uint32_t y,
                 std::uint32_t c) {
  auto weights = [](std::uint32_t in, std::uint32_t out, std::uint32_t k) {
    const double ratio = static_cast<double>(in) / out, widen = std::max(1.0, ratio);
    const double centre = (k + 0.5) * ratio;
    std::vector<double> w(in);
    double sum = 0;
    for (std::uint32_t s = 0; s < in; ++s) sum += w[s] = resample::lanczos3_kernel((s + 0.5 - centre) / widen);
    for (auto& v : w) v /= sum;
    return w;
  };
  const auto wx = weights(src.width, nw, x), wy = weights(src.height, nh, y);
  double acc = 0;
  for (std::uint32_t sy = 0; sy < src.height; ++sy)
    for (std::uint32_t sx = 0; sx < src.width; ++sx) acc += wy[sy] * wx[sx] * src.at(sx, sy)[c];
  return std::clamp(std::round(acc), 0.0, 255.0);
}

}  // namespace

TEST(Lanczos3Kernel, IsAWindowedSincWithThreeLobes) {
  EXPECT_DOUBLE_EQ(resample::lanczos3_kernel(0), 1.0);
  for (double x : {1.0, 2.0, -1.0, -2.0, 3.0, 3.5, -7.0}) EXPECT_NEAR(resample::lanczos3_kernel(x), 0.0, 1e-12) << x;
  EXPECT_NEAR(resample::lanczos3_kernel(0.5), 0.6079271, 1e-6);
  EXPECT_NEAR(resample::lanczos3_kernel(1.5), -0.1351, 1e-4);  // the negative lobe that bicubic or box filters lack
  EXPECT_NEAR(resample::lanczos3_kernel(2.5), 0.0243, 1e-4);
}

TEST(Lanczos3, MatchesTheDirectSumWhenGrowingAndWhenShrinking) {
  const Raster src = noise(13, 9, 4, 7);
  struct Case {
    std::uint32_t w, h;
  };
  for (auto c : {Case{31, 23}, {13, 20}, {5, 4}, {20, 3}, {1, 1}, {13, 9}}) {
    const Raster out = resample::lanczos3(src, c.w, c.h);
    ASSERT_EQ(out.width, c.w);
    ASSERT_EQ(out.height, c.h);
    int worst = 0;
    for (std::uint32_t y = 0; y < c.h; ++y)
      for (std::uint32_t x = 0; x < c.w; ++x)
        for (std::uint32_t ch = 0; ch < 4; ++ch)
          worst = std::max(worst, static_cast<int>(std::abs(out.at(x, y)[ch] - reference(src, c.w, c.h, x, y, ch))));
    EXPECT_LE(worst, 1) << c.w << "x" << c.h;
  }
}

TEST(Lanczos3, SameSizeIsTheIdentity) {
  const Raster src = noise(40, 30, 3, 3);
  EXPECT_EQ(resample::lanczos3(src, 40, 30).px, src.px);
}

TEST(Lanczos3, AWindowIsTheSamePartOfTheWholeResult) {
  const Raster src = noise(50, 300, 4, 11);  // tall enough for several row bands
  const Raster whole = resample::lanczos3(src, 77, 910);
  const resample::Window win{9, 301, 40, 500};
  const Raster part = resample::lanczos3(src, 77, 910, win);
  ASSERT_EQ(part.width, win.width);
  ASSERT_EQ(part.height, win.height);
  for (std::uint32_t y = 0; y < win.height; ++y)
    for (std::uint32_t x = 0; x < win.width; ++x)
      for (std::uint32_t c = 0; c < 4; ++c)
        ASSERT_EQ(part.at(x, y)[c], whole.at(x + win.x, y + win.y)[c]) << x << "," << y;
}

// The fixture in src/testdata/imaging: a 120 × 75 screen with flat areas, a card
// with text-like strokes, a one-pixel checker (the worst case for ringing), noise,
// an alpha ramp, a transparent hole and a half-transparent patch. The expected
// images were made by the earlier single-precision resampler; the faster one may
// round differently but never by more than one level on any channel.
namespace {

fs::path golden(const std::string& name) { return fs::path(DRV_SOURCE_DIR) / "src/testdata/imaging" / (name + ".png"); }

Raster load(const std::string& name) {
  auto r = imaging::codec::decode_rgba(testsupport::read_file(golden(name)));
  EXPECT_TRUE(r) << name << ": " << r.error();
  return r ? std::move(*r) : Raster();
}

// The largest difference between two images of the same size, bands compared up
// to those of `got` (the expected files were decoded as RGBA).
int worst_difference(const Raster& got, const Raster& want) {
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  if (got.width != want.width || got.height != want.height) return 256;
  int worst = 0;
  for (std::uint32_t y = 0; y < got.height; ++y)
    for (std::uint32_t x = 0; x < got.width; ++x)
      for (std::uint32_t c = 0; c < got.bands; ++c)
        worst = std::max(worst, std::abs(got.at(x, y)[c] - want.at(x, y)[c]));
  return worst;
}

}  // namespace

TEST(Lanczos3, StaysWithinOneLevelOfTheEarlierResults) {
  const Raster src = load("source");
  ASSERT_EQ(src.width, 120u);
  struct Case {
    const char* name;
    std::uint32_t w, h;  // the target of fill_and_crop
  };
  for (auto c :
       {Case{"tall_crop", 62, 134}, {"half", 60, 38}, {"wide_crop", 96, 54}, {"feature", 48, 23}, {"double", 250, 140}})
    EXPECT_LE(worst_difference(imaging::targets::fill_and_crop(src, c.w, c.h), load(c.name)), 1) << c.name;
  EXPECT_EQ(imaging::targets::fill_and_crop(src, 120, 75).px, src.px) << "the same size";
  EXPECT_LE(worst_difference(resample::lanczos3(src, 7, 200), load("sliver")), 1) << "sliver";
  EXPECT_LE(worst_difference(resample::lanczos3(src, 411, 257, {100, 30, 150, 200}), load("window")), 1) << "window";
  Raster rgb(src.width, src.height, 3);
  for (std::size_t i = 0; i < std::size_t{src.width} * src.height; ++i) std::copy_n(&src.px[i * 4], 3, &rgb.px[i * 3]);
  EXPECT_LE(worst_difference(resample::lanczos3(rgb, 50, 31), load("rgb")), 1) << "three bands";
}
