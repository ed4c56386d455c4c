#include "imaging/png_decode.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vips/vips8>

#include "imaging/codec.hpp"

using imaging::Raster;

namespace {

// Gradients, flat runs and noise, so the adaptive filters of the writer pick
// each of the five filter types somewhere.
Raster picture(std::uint32_t w, std::uint32_t h, std::uint32_t bands) {
  Raster r(w, h, bands);
  std::mt19937 gen(w * h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint32_t b = 0; b < bands; ++b)
        r.at(x, y)[b] = static_cast<std::uint8_t>(y < h / 3 ? x * 3 + y + b * 40 : y < h / 2 ? 90 : gen() & 0xff);
  return r;
}

// The raster as libvips writes it, with the options given, in 16 bits per
// channel when asked.
std::string saved(const Raster& r, vips::VOption* options, bool sixteen = false) {
  auto image =
      vips::VImage::new_from_memory(const_cast<std::uint8_t*>(r.px.data()), r.px.size(), static_cast<int>(r.width),
                                    static_cast<int>(r.height), static_cast<int>(r.bands), VIPS_FORMAT_UCHAR);
  if (sixteen)
    image = (image.cast(VIPS_FORMAT_USHORT) * 257)
                .cast(VIPS_FORMAT_USHORT)
                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
  VipsBlob* blob = image.pngsave_buffer(options);
  std::size_t size = 0;
  const void* data = vips_blob_get(blob, &size);
  std::string out(static_cast<const char*>(data), size);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

// `png` with a chunk put in before its first IDAT.
std::string with_chunk(std::string png, std::string_view type, std::string_view data) {
  std::string chunk;
  for (int shift : {24, 16, 8, 0}) chunk += static_cast<char>(data.size() >> shift);
  chunk.append(type).append(data);
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), static_cast<uInt>(chunk.size() - 4));
  for (int shift : {24, 16, 8, 0}) chunk += static_cast<char>(crc >> shift);
  return png.insert(png.find("IDAT") - 4, chunk);
}

// The RGBA pixels a raster of 3 or 4 bands stands for.
Raster as_rgba(const Raster& r) {
  Raster out(r.width, r.height, 4);
  for (std::size_t i = 0; i < std::size_t{r.width} * r.height; ++i)
    for (std::uint32_t b = 0; b < 4; ++b) out.px[i * 4 + b] = b < r.bands ? r.px[i * r.bands + b] : 255;
  return out;
}

}  // namespace

TEST(DecodePlain, TakesPlainRgbAndRgbaAndLeavesTheRestToTheCodec) {
  ASSERT_EQ(VIPS_INIT("png_decode_test"), 0);
  const Raster rgb = picture(301, 157, 3), rgba = picture(129, 77, 4);
  const std::string rgb_png = saved(rgb, vips::VImage::option()->set("filter", VIPS_FOREIGN_PNG_FILTER_ALL));
  struct Case {
    const char* name;
    std::string file;
    const Raster* truth;
    bool plain;
  } cases[] = {
      {"RGB, every filter", rgb_png, &rgb, true},
      {"RGBA, every filter", saved(rgba, vips::VImage::option()->set("filter", VIPS_FOREIGN_PNG_FILTER_ALL)), &rgba,
       true},
      {"interlaced", saved(rgb, vips::VImage::option()->set("interlace", true)), &rgb, false},
      {"16 bits", saved(rgb, vips::VImage::option(), true), nullptr, false},
      {"palette", saved(rgb, vips::VImage::option()->set("palette", true)), nullptr, false},
      {"transparent colour", with_chunk(rgb_png, "tRNS", std::string("\0\x5a\0\x5a\0\x5a", 6)), nullptr, false},
      {"cut short", rgb_png.substr(0, rgb_png.size() / 2), nullptr, false},
      {"not a PNG", "GIF89a", nullptr, false},
  };
  for (const auto& c : cases) {
    auto plain = imaging::png::decode_plain(c.file, imaging::codec::kMaxPixels);
    EXPECT_EQ(plain.has_value(), c.plain) << c.name;
    auto decoded = imaging::codec::decode_rgba(c.file);  // through the codec module when not plain
    if (!c.truth) continue;
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
    const Raster want = as_rgba(*c.truth);
    EXPECT_EQ(decoded->px, want.px) << c.name;
    if (plain) {
      EXPECT_EQ(plain->px, want.px) << c.name;
    }
  }
}
