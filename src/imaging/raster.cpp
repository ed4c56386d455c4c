#include "imaging/raster.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace imaging {

namespace {
constexpr std::size_t kMapped = std::size_t{1} << 20;
}

void* allocate_pixels(std::size_t bytes) {
  if (bytes < kMapped) return ::operator new(bytes);
  // Every byte is about to be written: fault the pages in now, in one go, not one by one.
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  return block;
}

void free_pixels(void* block, std::size_t bytes) noexcept {
  if (bytes < kMapped)
    ::operator delete(block);
  else
    ::munmap(block, bytes);
}

void Raster::fill(Rgba c) {
  if (px.empty()) return;
  const std::uint8_t value[4] = {c.r, c.g, c.b, c.a};
  // The first row pixel by pixel, the others copied from it: a canvas of several
  // megapixels fills several times faster than pixel by pixel.
  const std::size_t line = stride();
  for (std::size_t i = 0; i < line; i += 4) std::copy_n(value, 4, px.data() + i);
  for (std::size_t at = line; at < px.size(); at += line) std::memcpy(px.data() + at, px.data(), line);
}

}  // namespace imaging
