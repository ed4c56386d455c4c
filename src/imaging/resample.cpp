#include "imaging/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace imaging::resample {

namespace {

// Fixed point. A weight has 14 fraction bits (1.0 is 16384). The horizontal
// pass keeps 6 fraction bits of each sample in 16 bits: Lanczos3 overshoots by
// well under half a level's range, so ±511 is room enough, and 1/64 of a level
// is far below what the final rounding can show.
constexpr int kWeightBits = 14;
constexpr int kMidBits = 6;
constexpr int kHorizontalShift = kWeightBits - kMidBits;
constexpr int kVerticalShift = kWeightBits + kMidBits;

// The exact weights of output samples [from, from + n) of an axis resized from
// `in` to `out` samples, in double precision. Sample centres sit at
// half-integers; when shrinking, the kernel is widened by the shrink factor so
// it also filters. Taps outside the image are dropped and the rest
// renormalised; zero taps at either end are left out.
struct ExactTaps {
  std::vector<std::uint32_t> lo, count;
  std::vector<double> weights;  // `bound` per output, from its `lo`
  std::uint32_t bound = 0;
};

ExactTaps exact_taps(std::uint32_t in, std::uint32_t out, std::uint32_t from, std::uint32_t n) {
  const double ratio = static_cast<double>(in) / out;
  const double widen = std::max(1.0, ratio);
  const double support = 3.0 * widen;
  ExactTaps t;
  t.bound = static_cast<std::uint32_t>(std::ceil(support) * 2 + 1);
  t.lo.resize(n);
  t.count.resize(n);
  t.weights.resize(std::size_t{n} * t.bound);
  for (std::uint32_t k = 0; k < n; ++k) {
    const double centre = (from + k + 0.5) * ratio;
    const auto s0 = static_cast<std::uint32_t>(std::max(0.0, std::floor(centre - support)));
    const auto s1 = static_cast<std::uint32_t>(std::min<double>(in, std::ceil(centre + support)));
    double* w = &t.weights[std::size_t{k} * t.bound];
    double sum = 0;
    for (std::uint32_t s = s0; s < s1; ++s) sum += w[s - s0] = lanczos3_kernel((s + 0.5 - centre) / widen);
    std::uint32_t a = 0, b = s1 - s0;
    while (b > a + 1 && w[b - 1] == 0) --b;
    while (a + 1 < b && w[a] == 0) ++a;
    for (std::uint32_t i = a; i < b; ++i) w[i - a] = sum != 0 ? w[i] / sum : 0;
    t.lo[k] = s0 + a;
    t.count[k] = b - a;
  }
  return t;
}

// The exact weights rounded to 14 bits. Every output reads the same number of
// samples (the most any of them needs, padded with zero weights), moved left
// where that would run past the image: the inner loops then have one trip
// count and no bounds to check. The rounding error is put on the largest
// weight, so each set still sums to exactly 1 and flat areas stay exact.
Taps axis_taps(std::uint32_t in, std::uint32_t out, std::uint32_t from, std::uint32_t n, bool even) {
  Taps t;
  t.first.resize(n);
  if (in == out) {  // every weight but the centre one is a zero of the sinc
    t.stride = even && in > 1 ? 2 : 1;
    t.weights.assign(std::size_t{n} * t.stride, 0);
    for (std::uint32_t k = 0; k < n; ++k) {
      t.first[k] = std::min(from + k, in - t.stride);
      t.weights[std::size_t{k} * t.stride + (from + k - t.first[k])] = 1 << kWeightBits;
    }
    return t;
  }
  const ExactTaps exact = exact_taps(in, out, from, n);
  t.stride = *std::ranges::max_element(exact.count);
  if (even && t.stride % 2 == 1 && t.stride < in) ++t.stride;
  t.weights.assign(std::size_t{n} * t.stride, 0);
  for (std::uint32_t k = 0; k < n; ++k) {
    t.first[k] = std::min(exact.lo[k], in - t.stride);
    const double* w = &exact.weights[std::size_t{k} * exact.bound];
    std::int16_t* q = &t.weights[std::size_t{k} * t.stride + (exact.lo[k] - t.first[k])];
    int sum = 0;
    std::uint32_t largest = 0;
    for (std::uint32_t i = 0; i < exact.count[k]; ++i) {
      q[i] = static_cast<std::int16_t>(std::lround(std::ldexp(w[i], kWeightBits)));
      sum += q[i];
      if (std::abs(w[i]) > std::abs(w[largest])) largest = i;
    }
    q[largest] = static_cast<std::int16_t>(q[largest] + ((1 << kWeightBits) - sum));
  }
  return t;
}

// Each lane of `v` clamped to [lo, hi] (in place: vectors wider than the
// baseline's registers are never passed by value between functions).
// The passes below multiply 16-bit samples by 16-bit weights in pairs into
// 32-bit sums (SSE2's pmaddwd, present on every x86-64 processor), eight
// products per instruction; elsewhere they are plain loops.

std::int32_t weight_pair(const std::int16_t* w) {
  std::int32_t pair;
  std::memcpy(&pair, w, sizeof pair);
  return pair;
}

// One source row of `bands`-band pixels through the horizontal taps, one
// channel at a time: `width` output pixels as 16-bit samples with kMidBits
// fraction bits.
void horizontal_row_bands(const std::uint8_t* in, const Taps& h, std::uint32_t width, std::uint32_t bands,
                          std::int16_t* out) {
  const std::uint32_t n = h.stride;
  const std::int16_t* w = h.weights.data();
  for (std::uint32_t x = 0; x < width; ++x, w += n)
    for (std::uint32_t c = 0; c < bands; ++c) {
      const std::uint8_t* p = in + std::size_t{h.first[x]} * bands + c;
      std::int32_t acc = 1 << (kHorizontalShift - 1);
      for (std::uint32_t k = 0; k < n; ++k, p += bands) acc += *p * w[k];
      *out++ = static_cast<std::int16_t>(std::clamp(acc >> kHorizontalShift, -32768, 32767));
    }
}

// The pairs table of `Taps::pairs` for an even stride.
std::vector<std::int16_t> weight_pairs(const Taps& t) {
  std::vector<std::int16_t> pairs;
  pairs.reserve(t.weights.size() * 4);
  for (std::size_t k = 0; k < t.weights.size(); k += 2)
    for (int i = 0; i < 4; ++i) pairs.insert(pairs.end(), {t.weights[k], t.weights[k + 1]});
  return pairs;
}

// Output pixels [from, to) of one row of 4-band pixels, all four channels at
// once, two taps at a time; needs an even stride and its pairs table.
// Saturated to 16 bits, which Lanczos3's overshoot never reaches.
#if defined(__SSE2__)
// Two neighbouring pixels (8 bytes at `p`) with their channels paired,
// R0 R1 G0 G1 B0 B1 A0 A1, as 16-bit lanes. The second pixel is brought down
// by a dword shuffle, not a byte shift: the shift's intrinsic computes its
// immediate, which the sanitizer build's overflow checks keep from folding.
inline __m128i channel_pairs(const std::uint8_t* p) {
  const __m128i px = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm_unpacklo_epi8(_mm_unpacklo_epi8(px, _mm_shuffle_epi32(px, 1)), _mm_setzero_si128());
}

void horizontal_row4(const std::uint8_t* in, const Taps& h, std::uint32_t from, std::uint32_t to, std::int16_t* out) {
  const std::uint32_t n = h.stride;
  const auto* w = reinterpret_cast<const __m128i*>(h.pairs.data()) + std::size_t{from} * (n / 2);
  for (std::uint32_t x = from; x < to; ++x, out += 4) {
    const std::uint8_t* p = in + std::size_t{h.first[x]} * 4;
    __m128i acc = _mm_set1_epi32(1 << (kHorizontalShift - 1));
    for (std::uint32_t k = 0; k < n; k += 2, p += 8, ++w)
      acc = _mm_add_epi32(acc, _mm_madd_epi16(channel_pairs(p), _mm_loadu_si128(w)));
    acc = _mm_srai_epi32(acc, kHorizontalShift);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(acc, acc));
  }
}

// The same with AVX2: two output pixels side by side, one in each half.
__attribute__((target("avx2"))) void horizontal_row4_avx2(const std::uint8_t* in, const Taps& h, std::uint32_t width,
                                                          std::int16_t* out) {
  const std::uint32_t n = h.stride;
  const auto* w = reinterpret_cast<const __m128i*>(h.pairs.data());
  // Per half: bytes R0 G0 B0 A0 R1 G1 B1 A1 to 16-bit R0 R1 G0 G1 B0 B1 A0 A1.
  const __m256i pair_up = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,  //
                                           0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  std::uint32_t x = 0;
  for (; x + 2 <= width; x += 2, out += 8) {
    const std::uint8_t* pa = in + std::size_t{h.first[x]} * 4;
    const std::uint8_t* pb = in + std::size_t{h.first[x + 1]} * 4;
    const __m128i* wa = w + std::size_t{x} * (n / 2);
    const __m128i* wb = wa + n / 2;
    __m256i acc = _mm256_set1_epi32(1 << (kHorizontalShift - 1));
    for (std::uint32_t k = 0; k < n; k += 2, pa += 8, pb += 8, ++wa, ++wb) {
      const __m256i px = _mm256_shuffle_epi8(_mm256_setr_m128i(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pa)),
                                                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pb))),
                                             pair_up);
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(px, _mm256_setr_m128i(_mm_loadu_si128(wa), _mm_loadu_si128(wb))));
    }
    acc = _mm256_srai_epi32(acc, kHorizontalShift);
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(acc, acc), 0b1000);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
  }
  horizontal_row4(in, h, x, width, out);  // an odd last pixel
}
#endif

#if defined(__SSE2__)
bool has_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}
#endif

// One source row through the horizontal taps into `mid` (`width` pixels).
void horizontal(const Raster& src, const Taps& h, std::uint32_t width, std::uint32_t y, std::int16_t* mid) {
#if defined(__SSE2__)
  if (!h.pairs.empty()) {
    if (has_avx2())
      horizontal_row4_avx2(src.row(y), h, width, mid);
    else
      horizontal_row4(src.row(y), h, 0, width, mid);
    return;
  }
#endif
  horizontal_row_bands(src.row(y), h, width, src.bands, mid);
}

#if defined(__SSE2__)
// The first samples of one output row (see `vertical_row`) with AVX2, 32 at a
// time; gives how many it made.
__attribute__((target("avx2"))) std::size_t vertical_avx2(const std::int16_t* const* rows, const std::int16_t* w,
                                                          std::uint32_t n, std::size_t line, std::uint8_t* out) {
  std::size_t i = 0;
  for (; i + 32 <= line; i += 32) {
    __m256i s0 = _mm256_set1_epi32(1 << (kVerticalShift - 1)), s1 = s0, s2 = s0, s3 = s0;
    for (std::uint32_t k = 0; k < n; k += 2) {
      // The odd last tap pairs with a row of zeros.
      const __m256i wk = _mm256_set1_epi32(k + 1 < n ? weight_pair(w + k) : static_cast<std::uint16_t>(w[k]));
      const auto* ra = reinterpret_cast<const __m256i*>(rows[k] + i);
      const auto* rb = k + 1 < n ? reinterpret_cast<const __m256i*>(rows[k + 1] + i) : nullptr;
      const __m256i a0 = _mm256_loadu_si256(ra), a1 = _mm256_loadu_si256(ra + 1);
      const __m256i b0 = rb ? _mm256_loadu_si256(rb) : _mm256_setzero_si256();
      const __m256i b1 = rb ? _mm256_loadu_si256(rb + 1) : _mm256_setzero_si256();
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi16(a0, b0), wk));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi16(a0, b0), wk));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi16(a1, b1), wk));
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi16(a1, b1), wk));
    }
    // Unpacking and packing both stay within each 128-bit half, which leaves
    // the four 8-byte quarters in the order 0, 2, 1, 3.
    const __m256i lo = _mm256_packs_epi32(_mm256_srai_epi32(s0, kVerticalShift), _mm256_srai_epi32(s1, kVerticalShift));
    const __m256i hi = _mm256_packs_epi32(_mm256_srai_epi32(s2, kVerticalShift), _mm256_srai_epi32(s3, kVerticalShift));
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0b11011000);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
  }
  return i;
}
#endif

// One output row: intermediate rows `rows[0 .. n)` weighted by `w` and rounded
// to bytes, `line` samples long. The sums start from the first taps, not from a
// cleared buffer, and stay in registers.
void vertical_row(const std::int16_t* const* rows, const std::int16_t* w, std::uint32_t n, std::size_t line,
                  std::uint8_t* out) {
  constexpr std::int32_t half = 1 << (kVerticalShift - 1);
  std::size_t i = 0;
#if defined(__SSE2__)
  if (has_avx2()) i = vertical_avx2(rows, w, n, line, out);
  // Sixteen samples at a time: the samples of two rows interleaved (a0 b0 a1
  // b1 …) times (wa wb) pairs; packing saturates to 0..255 on the way out.
  auto load = [](const std::int16_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  for (; i + 16 <= line; i += 16) {
    __m128i s0 = _mm_set1_epi32(half), s1 = s0, s2 = s0, s3 = s0;
    std::uint32_t k = 0;
    for (; k + 2 <= n; k += 2) {
      const __m128i wk = _mm_set1_epi32(weight_pair(w + k));
      const std::int16_t *ra = rows[k] + i, *rb = rows[k + 1] + i;
      const __m128i a0 = load(ra), b0 = load(rb), a1 = load(ra + 8), b1 = load(rb + 8);
      s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi16(a0, b0), wk));
      s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi16(a0, b0), wk));
      s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi16(a1, b1), wk));
      s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi16(a1, b1), wk));
    }
    if (k < n) {  // an odd last tap, paired with nothing
      const __m128i wk = _mm_set1_epi32(static_cast<std::uint16_t>(w[k])), zero = _mm_setzero_si128();
      const __m128i a0 = load(rows[k] + i), a1 = load(rows[k] + i + 8);
      s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi16(a0, zero), wk));
      s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi16(a0, zero), wk));
      s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi16(a1, zero), wk));
      s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi16(a1, zero), wk));
    }
    const __m128i lo = _mm_packs_epi32(_mm_srai_epi32(s0, kVerticalShift), _mm_srai_epi32(s1, kVerticalShift));
    const __m128i hi = _mm_packs_epi32(_mm_srai_epi32(s2, kVerticalShift), _mm_srai_epi32(s3, kVerticalShift));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; i < line; ++i) {
    std::int32_t acc = half;
    for (std::uint32_t k = 0; k < n; ++k) acc += rows[k][i] * w[k];
    out[i] = static_cast<std::uint8_t>(std::clamp(acc >> kVerticalShift, 0, 255));
  }
}

}  // namespace

Lanczos3::Lanczos3(const Raster& src, std::uint32_t width, std::uint32_t height, Window window)
    : src_(src), window_(window) {
  if (window.width == 0 || window.height == 0 || src.width == 0 || src.height == 0) {
    window_.width = window_.height = 0;
    return;
  }
  // 4-band rows go through the pair-wise pass, which takes taps two at a time.
  const bool pairwise = src.bands == 4;
  h_ = axis_taps(src.width, width, window.x, window.width, pairwise);
  v_ = axis_taps(src.height, height, window.y, window.height, false);
#if defined(__SSE2__)
  if (pairwise && h_.stride % 2 == 0) h_.pairs = weight_pairs(h_);
#endif
}

void Lanczos3::rows(std::uint32_t from, std::uint32_t count, std::uint8_t* out) const {
  Scratch<std::int16_t> scratch = scratch_.take();
  rows(from, count, out, scratch);
  scratch_.give(std::move(scratch));
}

// Each output row reads `stride` consecutive source rows through the
// horizontal pass. Those are kept in a ring of `stride` slots (source row y in
// slot y % stride), so going down the image makes each source row once and the
// buffer stays a few rows big however many rows are asked for.
void Lanczos3::rows(std::uint32_t row_from, std::uint32_t count, std::uint8_t* dst,
                    Scratch<std::int16_t>& scratch) const {
  const std::uint32_t row_to = std::min(window_.height, row_from + count);
  if (row_from >= row_to) return;
  const std::uint32_t n = v_.stride;
  const std::size_t line = std::size_t{window_.width} * src_.bands;
  std::int16_t* const ring = scratch.get(n * line);
  std::vector<std::uint32_t> held(n, src_.height);  // the source row in each slot; none yet
  std::vector<const std::int16_t*> taps(n);
  for (std::uint32_t r = row_from; r < row_to; ++r, dst += line) {
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::uint32_t y = v_.first[r] + k, slot = y % n;
      std::int16_t* mid = ring + slot * line;
      if (held[slot] != y) {
        horizontal(src_, h_, window_.width, y, mid);
        held[slot] = y;
      }
      taps[k] = mid;
    }
    vertical_row(taps.data(), &v_.weights[std::size_t{r} * n], n, line, dst);
  }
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
