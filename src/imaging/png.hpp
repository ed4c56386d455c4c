#pragma once
// PNG encoding of an image made strip by strip. Strips are made, filtered and
// deflated on several threads at once, each into its own piece of one zlib
// stream, and joined in order as they finish: a store-size screenshot takes a
// fraction of one core's time and its rows never sit in memory whole.
//
//   auto bytes = imaging::png::encode(1290, 2796, 3, [&](std::uint32_t y, std::uint32_t n, std::uint8_t* out) {
//     plan.rows(y, n, out);            // rows y .. y + n - 1, width × bands bytes each
//   });
//
// The files are 8 bits per channel, non-interlaced, every row with the Sub
// filter, deflated at ISA-L's fastest level (a zlib stream as any other), with
// the resolution chunk libvips writes for an image without one (1 pixel per
// millimetre).
//
// Threading: safe from any thread; `rows` is called from several threads at
// once, for different rows.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace imaging::png {

// The eight bytes every PNG file starts with.
inline constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);

// The CRC-32 that ends each chunk (the one zlib and gzip compute), of `bytes`
// continued from `sum` (0 to start): a chunk's is that of its type and data.
std::uint32_t crc(std::uint32_t sum, std::string_view bytes);

// Fills rows [y, y + count) into `out` (width × bands bytes per row).
using RowSource = std::function<void(std::uint32_t y, std::uint32_t count, std::uint8_t* out)>;

// Encodes images one after another with the same threads' buffers and deflate
// states, so a run of files needs no fresh memory after the first. Encoders at
// work at the same time share one set of buffers, about one per core, kept
// while any encoder exists.
class Encoder {
 public:
  Encoder();
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // The PNG file of a `width` × `height` image with `bands` channels (1 grey,
  // 2 grey and alpha, 3 RGB, 4 RGBA); fails with zlib's reason.
  Result<std::string> encode(std::uint32_t width, std::uint32_t height, std::uint32_t bands, const RowSource& rows);

  struct Worker;
};

// One image with an encoder of its own.
Result<std::string> encode(std::uint32_t width, std::uint32_t height, std::uint32_t bands, const RowSource& rows);

}  // namespace imaging::png
