// The plain PNG decoder against a plain reference: zlib's inflate and the
// filters undone byte by byte as the format describes them. Every chunk's CRC
// is made right before decoding, so the fuzzer reaches the image data instead
// of stopping at a checksum; whatever the decoder takes, the reference decodes
// to the same pixels, and the input as it came never crashes it.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "imaging/png.hpp"
#include "imaging/png_decode.hpp"

namespace {

using fuzz::check;

constexpr std::uint64_t kMaxPixels = 1 << 16;

std::uint32_t be32(const std::string& s, std::size_t at) {
  return std::uint32_t{static_cast<unsigned char>(s[at])} << 24 |
         std::uint32_t{static_cast<unsigned char>(s[at + 1])} << 16 |
         std::uint32_t{static_cast<unsigned char>(s[at + 2])} << 8 | static_cast<unsigned char>(s[at + 3]);
}

// The input with the CRC of every whole chunk made right.
std::string with_right_crcs(std::string bytes) {
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const std::uint32_t length = be32(bytes, at);
    if (length > bytes.size() - at - 12) break;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + at + 4), length + 4);
    for (int k = 0; k < 4; ++k) bytes[at + 8 + length + k] = static_cast<char>(crc >> (24 - 8 * k));
    at += 12 + std::size_t{length};
  }
  return bytes;
}

int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The pixels as RGBA, for a file the decoder took (so its chunks are known good).
std::vector<std::uint8_t> reference(const std::string& file) {
  std::uint32_t width = 0, height = 0, bpp = 0;
  std::string data;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = be32(file, at);
    const std::string type = file.substr(at + 4, 4);
    if (type == "IHDR") {
      width = be32(file, at + 8);
      height = be32(file, at + 12);
      bpp = file[at + 17] == 6 ? 4 : 3;
    }
    if (type == "IDAT") data += file.substr(at + 8, length);
    if (type == "IEND") break;
    at += 12 + std::size_t{length};
  }
  const std::size_t length = std::size_t{width} * bpp, row = length + 1;
  std::vector<std::uint8_t> raw(row * height + 1);
  z_stream z{};
  check(inflateInit(&z) == Z_OK, "zlib starts");
  z.next_in = reinterpret_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = raw.data();
  z.avail_out = static_cast<uInt>(raw.size());
  const int status = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  check(status == Z_STREAM_END, "zlib reads the whole stream the decoder took");
  check(z.avail_out == 1 && z.avail_in == 0, "the stream holds the image's rows exactly");

  std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* cur = raw.data() + y * row;
    const std::uint8_t* prev = y > 0 ? cur - row : nullptr;
    const int filter = cur[0];
    check(filter <= 4, "the filter types are known");
    for (std::size_t i = 1; i <= length; ++i) {
      const int a = i > bpp ? cur[i - bpp] : 0, b = prev ? prev[i] : 0, c = prev && i > bpp ? prev[i - bpp] : 0;
      const int add = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? paeth(a, b, c) : 0;
      cur[i] = static_cast<std::uint8_t>(cur[i] + add);
    }
    for (std::uint32_t x = 0; x < width; ++x)
      for (std::uint32_t k = 0; k < 4; ++k)
        out[(std::size_t{y} * width + x) * 4 + k] = k < bpp ? cur[1 + x * bpp + k] : 255;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  (void)imaging::png::decode_plain(input, kMaxPixels);
  const std::string file = with_right_crcs(input);
  const auto decoded = imaging::png::decode_plain(file, kMaxPixels);
  if (!decoded) return 0;
  check(std::uint64_t{decoded->width} * decoded->height <= kMaxPixels, "no more pixels than allowed");
  check(decoded->px.size() == std::size_t{decoded->width} * decoded->height * 4, "RGBA of the image's size");
  const auto want = reference(file);
  check(std::equal(decoded->px.begin(), decoded->px.end(), want.begin(), want.end()), "the reference's pixels");
  return 0;
}
