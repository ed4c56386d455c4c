#pragma once
// An owned 8-bit image in memory: `bands` interleaved channels (4 = RGBA,
// 3 = RGB), rows from the top. The common currency of the imaging code.
//
//   imaging::Raster canvas(1290, 2796, 4);
//   canvas.fill({59, 130, 246, 255});
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "imaging.hpp"

namespace imaging {

// Where pixel memory comes from. Blocks of a megabyte and more are mapped
// straight from the system and handed back the moment they are freed: malloc
// keeps big freed blocks in its per-thread pools (and raises its own mapping
// threshold as it sees them), so a run of screenshots made on several threads
// would otherwise hold on to a canvas per thread long after the run.
void* allocate_pixels(std::size_t bytes);
void free_pixels(void* block, std::size_t bytes) noexcept;

template <class T>
struct PixelAllocator {
  using value_type = T;
  PixelAllocator() = default;
  template <class U>
  PixelAllocator(const PixelAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor): allocators convert
  T* allocate(std::size_t n) { return static_cast<T*>(allocate_pixels(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { free_pixels(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const PixelAllocator<U>&) const noexcept {
    return true;
  }
};

struct Raster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bands = 4;
  std::vector<std::uint8_t, PixelAllocator<std::uint8_t>> px;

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

// A buffer whose contents start unset: growing it never fills memory that is
// about to be overwritten anyway.
template <class T>
class Scratch {
 public:
  Scratch() = default;
  explicit Scratch(std::size_t n) : data_(PixelAllocator<T>().allocate(n)), size_(n) {}
  Scratch(Scratch&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  Scratch& operator=(Scratch&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~Scratch() {
    if (data_) PixelAllocator<T>().deallocate(data_, size_);
  }

  // At least `n` elements, keeping the memory when it is already big enough.
  T* get(std::size_t n) {
    if (n > size_) *this = Scratch(n);
    return data_;
  }
  // At least `n` elements, the first `keep` of them kept.
  void grow(std::size_t n, std::size_t keep) {
    if (n <= size_) return;
    Scratch bigger(n);
    std::copy_n(data_, keep, bigger.data_);
    *this = std::move(bigger);
  }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

// Buffers handed from one strip of work to the next. Threads that make an
// image strip by strip take a buffer, use it and give it back, so a few
// buffers serve the whole image instead of one fresh allocation per strip
// (freed strips would otherwise pile up in the allocator's per-thread arenas).
template <class T>
class ScratchPool {
 public:
  Scratch<T> take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return {};
    Scratch<T> s = std::move(free_.back());
    free_.pop_back();
    return s;
  }
  void give(Scratch<T> s) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(s));
  }

 private:
  std::mutex mutex_;
  std::vector<Scratch<T>> free_;
};

}  // namespace imaging
