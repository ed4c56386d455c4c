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

// The image in `bytes` (format read from the bytes) as 8-bit sRGB with alpha;
// fails with libvips' reason.
Result<Raster> decode_rgba(std::string_view bytes);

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
