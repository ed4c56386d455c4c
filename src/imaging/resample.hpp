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
// The arithmetic is fixed point (14-bit weights, 16-bit intermediate samples
// with 6 fraction bits), which keeps every channel within one level of the
// exact result while the loops stay wide integer vector work.
#include <cstdint>
#include <vector>

#include "imaging/raster.hpp"

namespace imaging::resample {

// A part of the resized image: origin and size in its pixels.
struct Window {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

// The taps of each output coordinate along one axis: output k reads `stride`
// source samples from `first[k]` with the weights at `weights[k * stride]`
// (14 fraction bits, summing to exactly 1; taps beyond the kernel weigh 0).
// Every output reads the same number of samples, all inside the image.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::int16_t> weights;
  std::uint32_t stride = 0;
  // For the horizontal pass over 4-band pixels: each output's weights as
  // (w[k], w[k + 1]) pairs, each pair four times over, ready to multiply two
  // pixels' channels at once. Empty where that pass goes channel by channel.
  std::vector<std::int16_t> pairs;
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
  // The same with the caller's buffer for the intermediate rows, so that one
  // buffer can serve several resizes.
  void rows(std::uint32_t from, std::uint32_t count, std::uint8_t* out, Scratch<std::int16_t>& scratch) const;

 private:
  const Raster& src_;
  Window window_;
  Taps h_, v_;
  mutable ScratchPool<std::int16_t> scratch_;
};

// The Lanczos3 weight of a tap at distance `x` (in kernel units).
double lanczos3_kernel(double x);

// `src` resized to `width` × `height` (each at least 1), cut to `window`, which
// must lie inside that size. Keeps the number of bands (1 to 4).
Raster lanczos3(const Raster& src, std::uint32_t width, std::uint32_t height, Window window);
// The whole resized image.
Raster lanczos3(const Raster& src, std::uint32_t width, std::uint32_t height);

}  // namespace imaging::resample
