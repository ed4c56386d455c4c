#pragma once
// Separable Lanczos3 resampling (windowed sinc, three lobes) of 8-bit rasters,
// the same kernel whether the image grows or shrinks. libvips' own resize only
// uses its kernel for shrinking, so enlarging needs this.
//
//   auto big = imaging::resample::lanczos3(shot, 902, 1948);
//   auto cut = imaging::resample::lanczos3(canvas, 4371, 2732, {1161, 0, 2048, 2732});
//
// Only the requested window of the resized image is computed, so a resize
// followed by a crop costs the crop's size. Rows are split over threads.
#include <cstdint>
#include <vector>

#include "imaging/raster.hpp"

namespace imaging::resample {

// A part of the resized image: origin and size in its pixels.
struct Window {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

// The taps of each output coordinate along one axis: output k reads `count[k]`
// source samples from `first[k]` with the weights at `weights[k * stride]`.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;
  std::uint32_t stride = 0;
};

// A prepared resize of `src` (which must outlive it) to `width` × `height`,
// cut to `window`: the weights are worked out once, and any run of the
// window's rows can then be made, from several threads at once.
class Lanczos3 {
 public:
  Lanczos3(const Raster& src, std::uint32_t width, std::uint32_t height, Window window);
  // Rows [from, from + count) of the window, clipped to it, into `out`
  // (window width × bands bytes per row).
  void rows(std::uint32_t from, std::uint32_t count, std::uint8_t* out) const;

 private:
  const Raster& src_;
  Window window_;
  Taps h_, v_;
  mutable ScratchPool<float> scratch_;
};

// The Lanczos3 weight of a tap at distance `x` (in kernel units).
double lanczos3_kernel(double x);

// `src` resized to `width` × `height` (each at least 1), cut to `window`, which
// must lie inside that size. Keeps the number of bands.
Raster lanczos3(const Raster& src, std::uint32_t width, std::uint32_t height, Window window);
// The whole resized image.
Raster lanczos3(const Raster& src, std::uint32_t width, std::uint32_t height);

}  // namespace imaging::resample
