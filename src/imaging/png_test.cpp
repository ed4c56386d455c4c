/*
 * Checks the PNG encoder by reading its files back in two independent ways: a strict parser built
 * on zlib alone, which looks at chunks, checksums and sizes, and the codec module, whose pixels
 * must equal the source. The encoder asks for its rows through a callback given a first row and a
 * count, which the tests answer by copying from a raster. One encoder object is also used for
 * several files in a row and then made to fail.
 */
#include "imaging/png.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string_view>

#include "imaging/codec.hpp"

using imaging::Raster;
namespace png = imaging::png;

namespace {

Raster compressible_noise(std::uint32_t w, std::uint32_t h, std::uint32_t bands, unsigned seed) {
  Raster r(w, h, bands);
  std::mt19937 gen(seed);
  for (auto& b : r.px) b = static_cast<std::uint8_t>(gen() & 0xff);
  // Flat runs too, which deflate turns into long matches.
  for (std::uint32_t y = h / 3; y < h / 2; ++y) std::memset(r.row(y), 200, r.stride());
  return r;
}

std::uint32_t be32(std::string_view b, std::size_t at) {
  // Each byte goes through an unsigned type first: where char is signed, 0x89 would otherwise
  // widen to 0xFFFFFF89 and spoil the higher bytes.
  return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint32_t(std::uint8_t(b[at + 3]));
}

// The file read the strict way: chunk by chunk with every CRC checked, the IDAT
// data joined and inflated with its checksum checked. Gives the chunk types in
// order and the inflated bytes (filter type, then the row, for every row).
struct Parsed {
  std::vector<std::string> chunks;
  std::string ihdr;
  std::string filtered;
  bool ok = true;
};
// A bad CRC or stream is reported by EXPECT and also clears `ok`, so the caller can stop before it
// relies on the fields.
Parsed parse(std::string_view file) {
  Parsed p;
  std::string idat;
  EXPECT_EQ(file.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  // 12 is the size of a chunk without data: length, type and CRC of 4 bytes each.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t n = be32(file, at);
    // Type and data together, as the CRC covers both. For IHDR at 8 with n = 13, the body is 17
    // bytes from 12, the CRC is at 29 and the next chunk at 33.
    const std::string_view body = file.substr(at + 4, 4 + n);
    const auto sum = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    EXPECT_EQ(sum, be32(file, at + 8 + n)) << "CRC of " << body.substr(0, 4);
    p.ok = p.ok && sum == be32(file, at + 8 + n);
    p.chunks.emplace_back(body.substr(0, 4));
    if (p.chunks.back() == "IHDR") p.ihdr = body.substr(4);
    if (p.chunks.back() == "IDAT") idat += body.substr(4);
    at += 12 + n;
  }
  z_stream z{};
  inflateInit(&z);
  z.next_in = reinterpret_cast<Bytef*>(idat.data());
  z.avail_in = static_cast<uInt>(idat.size());
  char buf[65536];
  int r = Z_OK;
  // A stream that is cut short ends the loop too: with no input left, inflate gives Z_BUF_ERROR
  // instead of Z_OK.
  while (r == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    r = inflate(&z, Z_NO_FLUSH);
    p.filtered.append(buf, sizeof buf - z.avail_out);
  }
  EXPECT_EQ(r, Z_STREAM_END) << "the zlib stream, its checksum included";
  EXPECT_EQ(z.avail_in, 0u) << "nothing after the stream";
  p.ok = p.ok && r == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return p;
}

}  // namespace

TEST(Png, RoundTripsEveryChannelLayoutOverManyStrips) {
  // Tall enough for several strips, odd sizes so rows end mid-vector.
  struct Case {
    std::uint32_t w, h, bands;
    int colour_type;
  };
  // The last number is the PNG colour type that belongs to the band count: 1 is grey (0), 2 grey
  // with alpha (4), 3 RGB (2), 4 RGBA (6).
  for (auto c :
       {Case{331, 1900, 4, 6}, {517, 1201, 3, 2}, {1, 1, 4, 6}, {3, 2, 3, 2}, {77, 50, 1, 0}, {9, 700, 2, 4}}) {
    const Raster img = compressible_noise(c.w, c.h, c.bands, c.w);
    // The callback writes bare pixel rows, packed without gaps; the filter byte before each row is
    // the encoder's work.
    const auto file = png::encode(c.w, c.h, c.bands, [&](std::uint32_t y, std::uint32_t n, std::uint8_t* out) {
      std::memcpy(out, img.row(y), img.stride() * n);
    });
    ASSERT_TRUE(file) << file.error();
    const Parsed p = parse(*file);
    ASSERT_TRUE(p.ok) << c.w << "x" << c.h;
    EXPECT_EQ(p.chunks.front(), "IHDR");
    EXPECT_EQ(p.chunks[1], "pHYs");
    EXPECT_EQ(p.chunks.back(), "IEND");
    EXPECT_EQ(be32(p.ihdr, 0), c.w);
    EXPECT_EQ(be32(p.ihdr, 4), c.h);
    EXPECT_EQ(p.ihdr[8], 8) << "bit depth";
    EXPECT_EQ(p.ihdr[9], c.colour_type);
    // One filter byte for each row: 331 pixels of 4 bands give 1325 bytes a row, 2517500 for 1900
    // rows.
    EXPECT_EQ(p.filtered.size(), (img.stride() + 1) * c.h);

    auto back = imaging::codec::decode_rgba(*file);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->width, c.w);
    ASSERT_EQ(back->height, c.h);
    for (std::uint32_t y = 0; y < c.h; ++y)
      for (std::uint32_t x = 0; x < c.w; ++x) {
        const std::uint8_t* want = img.at(x, y);
        const std::uint8_t* got = back->at(x, y);
        const bool grey = c.bands <= 2;
        // The decoder gives RGBA for every layout, so grey is repeated in three channels and alpha
        // is 255 where the source has none. The conditions also keep the reads within a pixel of 1
        // or 2 bands.
        const std::uint8_t rgba[4] = {want[0], grey ? want[0] : want[1], grey ? want[0] : want[2],
                                      c.bands == 4   ? want[3]
                                      : c.bands == 2 ? want[1]
                                                     : std::uint8_t{255}};
        ASSERT_EQ(std::memcmp(got, rgba, 4), 0) << c.w << "x" << c.h << "x" << c.bands << " at " << x << "," << y;
      }
  }
}

TEST(Png, OneEncoderWritesFileAfterFileAndReportsFailures) {
  png::Encoder encoder;
  for (std::uint32_t w : {640u, 17u, 900u}) {  // buffers of a larger file serve a smaller one and grow for the next
    const Raster img = compressible_noise(w, 600, 3, w);
    const auto file = encoder.encode(w, 600, 3, [&](std::uint32_t y, std::uint32_t n, std::uint8_t* out) {
      std::memcpy(out, img.row(y), img.stride() * n);
    });
    ASSERT_TRUE(file) << file.error();
    auto back = imaging::codec::decode_rgba(*file);
    ASSERT_TRUE(back) << back.error();
    // A spot check of the last byte in the image; the test above compares every pixel.
    EXPECT_EQ(back->at(w - 1, 599)[2], img.at(w - 1, 599)[2]);
  }

  // 5000 rows are more than the encoder asks for at once, so the first request succeeds and a
  // later one throws. The exception must come back as the error, its text unchanged.
  const auto broken = encoder.encode(64, 5000, 4, [](std::uint32_t y, std::uint32_t, std::uint8_t*) {
    if (y > 0) throw std::runtime_error("no more rows");
  });
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "no more rows");
  // An image without width is an error, not an empty file.
  EXPECT_FALSE(encoder.encode(0, 10, 4, [](std::uint32_t, std::uint32_t, std::uint8_t*) {}));
}
