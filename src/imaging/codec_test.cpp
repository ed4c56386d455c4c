#include "imaging/codec.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <iostream>
#include <string>

#include "testsupport/testsupport.hpp"

namespace {

// A small PNG whose header claims `width` × `height` pixels: what a hostile
// server sends, a few hundred bytes that would decode to gigabytes.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
  imaging::Raster small(10, 10, 4);
  std::string png = imaging::codec::encode_png(small).value();
  // The IHDR chunk follows the 8-byte signature: length, type, then width and height.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put32(16, width);
  put32(20, height);
  put32(29, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
  return png;
}

TEST(DecodeRgba, RefusesAnImageOverThePixelLimitByItsHeader) {
  const std::string huge = png_claiming(30000, 30000);
  auto run = testsupport::run_bounded(std::size_t{512} << 20, [&] {
    auto decoded = imaging::codec::decode_rgba(huge);
    return !decoded && decoded.error() == "30000 × 30000 pixels is more than the 100 megapixels an image may have";
  });
  EXPECT_TRUE(run.passed) << run.ended;
  std::cout << "a 30000 × 30000 PNG of " << huge.size() << " bytes: " << run.memory() << "\n";

  const std::string small = png_claiming(10, 10);
  EXPECT_TRUE(imaging::codec::decode_rgba(small, 100));
  auto over = imaging::codec::decode_rgba(small, 99);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "10 × 10 pixels is more than the 99 pixels an image may have");
}

}  // namespace
