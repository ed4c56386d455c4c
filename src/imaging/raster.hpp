#pragma once
// An owned 8-bit image in memory: `bands` interleaved channels (4 = RGBA,
// 3 = RGB), rows from the top. The common currency of the imaging code.
//
//   imaging::Raster canvas(1290, 2796, 4);
//   canvas.fill({59, 130, 246, 255});
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "imaging.hpp"

namespace imaging {

struct Raster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bands = 4;
  std::vector<std::uint8_t> px;

  Raster() = default;
  Raster(std::uint32_t w, std::uint32_t h, std::uint32_t b)
      : width(w), height(h), bands(b), px(std::size_t{w} * h * b) {}

  std::size_t stride() const { return std::size_t{width} * bands; }
  std::uint8_t* row(std::uint32_t y) { return px.data() + y * stride(); }
  const std::uint8_t* row(std::uint32_t y) const { return px.data() + y * stride(); }
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return row(y) + std::size_t{x} * bands; }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return row(y) + std::size_t{x} * bands; }

  // Sets every pixel of an RGBA raster to `c`.
  void fill(Rgba c);
};

// Buffers handed from one strip of work to the next. Threads that make an
// image strip by strip take a buffer, use it and give it back, so a few
// buffers serve the whole image instead of one fresh allocation per strip
// (freed strips would otherwise pile up in the allocator's per-thread arenas).
template <class T>
class ScratchPool {
 public:
  std::vector<T> take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return {};
    std::vector<T> v = std::move(free_.back());
    free_.pop_back();
    return v;
  }
  void give(std::vector<T> v) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(v));
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<T>> free_;
};

}  // namespace imaging
