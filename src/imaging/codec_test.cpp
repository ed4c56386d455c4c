#include "imaging/codec.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <iostream>
#include <string>
#include <vips/vips8>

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
  // 12000 × 10000 is within the sides the in-program PNG decoder takes, but not
  // within the limit: both decoders must refuse it before allocating.
  struct Case {
    std::uint32_t width, height;
    const char* error;
  };
  for (const auto& c : {Case{30000, 30000, "30000 × 30000 pixels is more than the 100 megapixels an image may have"},
                        Case{12000, 10000, "12000 × 10000 pixels is more than the 100 megapixels an image may have"}}) {
    const std::string huge = png_claiming(c.width, c.height);
    auto run = testsupport::run_bounded(std::size_t{384} << 20, [&] {
      auto decoded = imaging::codec::decode_rgba(huge);
      return !decoded && decoded.error() == c.error;
    });
    EXPECT_TRUE(run.passed) << c.width << " × " << c.height << ": " << run.ended;
    std::cout << "a " << c.width << " × " << c.height << " PNG of " << huge.size() << " bytes: " << run.memory()
              << "\n";
  }

  const std::string small = png_claiming(10, 10);
  EXPECT_TRUE(imaging::codec::decode_rgba(small, 100));
  auto over = imaging::codec::decode_rgba(small, 99);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "10 × 10 pixels is more than the 99 pixels an image may have");
}

// A 300 × 200 picture with detail everywhere, saved by libvips in `format`
// (".png", ".jpg"): a file as other programs write them.
std::string saved_as(const char* format) {
  imaging::Raster r(300, 200, 3);
  for (std::uint32_t y = 0; y < r.height; ++y)
    for (std::uint32_t x = 0; x < r.width; ++x)
      for (std::uint32_t b = 0; b < 3; ++b)
        r.at(x, y)[b] = static_cast<std::uint8_t>((x * 7 + y * 13) * (b + 1) ^ x * y);
  auto image = vips::VImage::new_from_memory(r.px.data(), r.px.size(), 300, 200, 3, VIPS_FORMAT_UCHAR);
  void* data = nullptr;
  std::size_t size = 0;
  image.write_to_buffer(format, &data, &size);
  std::string out(static_cast<const char*>(data), size);
  g_free(data);
  return out;
}

TEST(DecodeRgba, RefusesAFileCutShortInsteadOfFillingItWithBlack) {
  ASSERT_EQ(VIPS_INIT("codec_test"), 0);
  for (const char* format : {".png", ".jpg"}) {
    const std::string whole = saved_as(format);
    auto decoded = imaging::codec::decode_rgba(whole);
    ASSERT_TRUE(decoded) << format << ": " << decoded.error();
    EXPECT_EQ(decoded->width, 300u);
    for (std::size_t percent : {40, 90}) {
      auto cut = imaging::codec::decode_rgba(std::string_view(whole).substr(0, whole.size() * percent / 100));
      ASSERT_FALSE(cut) << format << " cut to " << percent << "%";
      EXPECT_FALSE(cut.error().empty());
      std::cout << format << " cut to " << percent << "%: " << cut.error() << "\n";
    }
  }
}

}  // namespace
