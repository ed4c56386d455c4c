#include "imaging/resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace imaging::resample {

namespace {

// Output samples [from, from + n) of an axis resized from `in` to `out`
// samples. Sample centres sit at half-integers; when shrinking, the kernel is
// widened by the shrink factor so it also filters. Taps outside the image are
// dropped and the rest renormalised.
Taps axis_taps(std::uint32_t in, std::uint32_t out, std::uint32_t from, std::uint32_t n) {
  Taps t;
  t.first.resize(n);
  t.count.resize(n);
  if (in == out) {  // every weight but the centre one is a zero of the sinc
    t.stride = 1;
    t.weights.assign(n, 1.0f);
    for (std::uint32_t k = 0; k < n; ++k) t.first[k] = from + k, t.count[k] = 1;
    return t;
  }
  const double ratio = static_cast<double>(in) / out;
  const double widen = std::max(1.0, ratio);
  const double support = 3.0 * widen;
  t.stride = static_cast<std::uint32_t>(std::ceil(support) * 2 + 1);
  t.weights.assign(std::size_t{n} * t.stride, 0.0f);
  for (std::uint32_t k = 0; k < n; ++k) {
    const double centre = (from + k + 0.5) * ratio;
    const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support)));
    const auto hi = static_cast<std::int64_t>(std::min<double>(in, std::ceil(centre + support)));
    std::vector<double> w;
    double sum = 0;
    for (std::int64_t s = lo; s < hi; ++s) {
      w.push_back(lanczos3_kernel((s + 0.5 - centre) / widen));
      sum += w.back();
    }
    t.first[k] = static_cast<std::uint32_t>(lo);
    t.count[k] = static_cast<std::uint32_t>(w.size());
    for (std::size_t i = 0; i < w.size(); ++i)
      t.weights[k * t.stride + i] = static_cast<float>(sum != 0 ? w[i] / sum : 0);
  }
  return t;
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

Lanczos3::Lanczos3(const Raster& src, std::uint32_t width, std::uint32_t height, Window window)
    : src_(src), window_(window) {
  if (window.width == 0 || window.height == 0 || src.width == 0 || src.height == 0) {
    window_.width = window_.height = 0;
    return;
  }
  h_ = axis_taps(src.width, width, window.x, window.width);
  v_ = axis_taps(src.height, height, window.y, window.height);
}

// The horizontal pass over just the source rows these output rows need, then
// the vertical pass.
void Lanczos3::rows(std::uint32_t row_from, std::uint32_t count, std::uint8_t* dst) const {
  const Raster& src = src_;
  const Taps &h = h_, &v = v_;
  const std::uint32_t row_to = std::min(window_.height, row_from + count);
  if (row_from >= row_to) return;
  const std::uint32_t bands = src.bands, w = window_.width;
  const std::size_t line = std::size_t{w} * bands;
  std::uint32_t src_lo = src.height, src_hi = 0;
  for (std::uint32_t r = row_from; r < row_to; ++r) {
    src_lo = std::min(src_lo, v.first[r]);
    src_hi = std::max(src_hi, v.first[r] + v.count[r]);
  }
  std::vector<float> scratch = scratch_.take();
  scratch.resize(std::size_t{src_hi - src_lo + 1} * line);
  float* const mid = scratch.data();
  float* const sum = mid + std::size_t{src_hi - src_lo} * line;
  for (std::uint32_t sy = src_lo; sy < src_hi; ++sy) {
    const std::uint8_t* in = src.row(sy);
    float* out = &mid[std::size_t{sy - src_lo} * line];
    for (std::uint32_t x = 0; x < w; ++x) {
      const float* wt = &h.weights[std::size_t{x} * h.stride];
      const std::uint8_t* p = in + std::size_t{h.first[x]} * bands;
      float acc[4] = {0, 0, 0, 0};
      for (std::uint32_t k = 0; k < h.count[x]; ++k, p += bands)
        for (std::uint32_t c = 0; c < bands; ++c) acc[c] += wt[k] * p[c];
      for (std::uint32_t c = 0; c < bands; ++c) out[std::size_t{x} * bands + c] = acc[c];
    }
  }
  for (std::uint32_t r = row_from; r < row_to; ++r) {
    std::fill(sum, sum + line, 0.0f);
    const float* wt = &v.weights[std::size_t{r} * v.stride];
    for (std::uint32_t k = 0; k < v.count[r]; ++k) {
      const float* in = &mid[std::size_t{v.first[r] + k - src_lo} * line];
      const float weight = wt[k];
      for (std::size_t i = 0; i < line; ++i) sum[i] += weight * in[i];
    }
    std::uint8_t* out = dst + std::size_t{r - row_from} * line;
    for (std::size_t i = 0; i < line; ++i) out[i] = to_byte(sum[i]);
  }
  scratch_.give(std::move(scratch));
}

double lanczos3_kernel(double x) {
  x = std::abs(x);
  if (x < 1e-12) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

Raster lanczos3(const Raster& src, std::uint32_t width, std::uint32_t height, Window window) {
  Raster dst(window.width, window.height, src.bands);
  const Lanczos3 plan(src, width, height, window);
  // Bands of rows per thread; each band redoes the few source rows it shares
  // with its neighbours, which keeps the threads independent.
  const std::uint32_t threads = std::clamp<std::uint32_t>(std::thread::hardware_concurrency(), 1, 8);
  const std::uint32_t band = std::max<std::uint32_t>(64, (window.height + threads - 1) / threads);
  {
    std::vector<std::jthread> workers;  // joined at the end of this block, before `dst` is handed out
    for (std::uint32_t from = band; from < window.height; from += band)
      workers.emplace_back([&, from] { plan.rows(from, band, dst.row(from)); });
    if (window.height > 0) plan.rows(0, band, dst.row(0));
  }
  return dst;
}

Raster lanczos3(const Raster& src, std::uint32_t width, std::uint32_t height) {
  return lanczos3(src, width, height, {0, 0, width, height});
}

}  // namespace imaging::resample
