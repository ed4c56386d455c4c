#pragma once
// Decoding of the PNG files most screenshots are, in the program itself: 8-bit
// RGB or RGBA, not interlaced, without a transparency chunk. The codec module
// (libvips, which maps some two hundred libraries on first use) is needed only
// for every other image.
//
//   if (auto pixels = imaging::png::decode_plain(bytes, codec::kMaxPixels)) use(*pixels);
//   else decode with the codec module, which also gives the reason a file is not an image
//
// Threading: safe from any thread.
#include <cstdint>
#include <optional>
#include <string_view>

#include "imaging/raster.hpp"

namespace imaging::png {

// The image as 8-bit RGBA (alpha 255 for RGB), the same pixels the codec
// module gives; none for any other file, a damaged one included (its image data
// is taken only when zlib would take it, as the codec module's reader does), and
// for one of more than `max_pixels` (the codec module refuses it and says why).
std::optional<Raster> decode_plain(std::string_view bytes, std::uint64_t max_pixels);

}  // namespace imaging::png
