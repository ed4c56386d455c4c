#pragma once
// Decoding and PNG encoding on libvips, which stays behind this header.
//
//   auto shot = imaging::codec::decode_rgba(bytes);      // any format libvips reads
//   auto png = imaging::codec::encode_png(*shot);        // RGB or RGBA by bands
//
// Threading: safe from any thread; libvips is started once, on first use.
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "imaging/raster.hpp"

namespace imaging::codec {

// The image in `bytes` (format read from the bytes) as 8-bit sRGB with alpha;
// fails with libvips' reason.
Result<Raster> decode_rgba(std::string_view bytes);

// The raster as a PNG file's bytes, 8 bits per channel, RGB for 3 bands and
// RGBA for 4; fails with libvips' reason.
Result<std::string> encode_png(const Raster& image);

}  // namespace imaging::codec
