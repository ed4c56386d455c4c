#pragma once
// Decoding on libvips, which stays behind this header, and PNG encoding (our
// own, imaging/png.hpp).
//
//   auto shot = imaging::codec::decode_rgba(bytes);      // any format libvips reads
//   auto png = imaging::codec::encode_png(*shot);        // RGB or RGBA by bands
//
// Threading: safe from any thread; libvips is started once, on first use.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "imaging/png.hpp"
#include "imaging/raster.hpp"

namespace imaging::codec {

// The most pixels an image may have to be decoded: far past the largest store size
// (2880 × 1800, about 5 megapixels), far short of what would strain the memory
// (four bytes a pixel, 400 MB at this size).
inline constexpr std::uint64_t kMaxPixels = 100'000'000;

// The image in `bytes` (format read from the bytes) as 8-bit sRGB with alpha;
// fails with libvips' reason, or, for an image of more than `max_pixels` by its
// header, with "{width} × {height} pixels is more than the {} megapixels an image
// may have" before anything is decoded.
Result<Raster> decode_rgba(std::string_view bytes, std::uint64_t max_pixels = kMaxPixels);

// The raster as a PNG file's bytes, 8 bits per channel, RGB for 3 bands and
// RGBA for 4.
Result<std::string> encode_png(const Raster& image);

// Fills rows [y, y + count) of the image being encoded into `out` (width ×
// bands bytes per row). Called from several threads at once for different rows.
using RowSource = png::RowSource;

// A PNG of `width` × `height` pixels with `bands` channels (3 RGB, 4 RGBA)
// whose rows are made on demand, strip by strip, while the encoder writes:
// the whole image never exists in memory at once.
Result<std::string> encode_png_rows(std::uint32_t width, std::uint32_t height, std::uint32_t bands,
                                    const RowSource& rows);

}  // namespace imaging::codec
