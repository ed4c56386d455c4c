/*
 * Checks the program's own PNG decoder from two sides. One test takes files written by libvips and
 * asks that the decoder accept exactly the plain ones, with the same pixels as the source raster
 * and the codec module. The others build files by hand, from raster to filtered rows, to a zlib
 * stream, to IDAT chunks, to a whole file, so that a single rule can be broken while the rest of
 * the file stays valid. A refusal then points at that rule.
 */
#include "imaging/png_decode.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vips/vips8>

#include "imaging/codec.hpp"
#include "imaging/deflate_test_support.hpp"
#include "imaging/png.hpp"

using imaging::Raster;

namespace {

// Gradients, flat runs and noise, so the adaptive filters of the writer pick
// each of the five filter types somewhere.
Raster picture(std::uint32_t w, std::uint32_t h, std::uint32_t bands) {
  Raster r(w, h, bands);
  // Seeded from the size alone, so a given size and band count gives the same pixels on each run
  // and a failure can be repeated.
  std::mt19937 gen(w * h);
  // With h = 157 the gradient covers rows 0 to 51, the flat value 90 rows 52 to 77 and noise the
  // rest. With h = 7 that is rows 0 and 1, row 2, and rows 3 to 6.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint32_t b = 0; b < bands; ++b)
        r.at(x, y)[b] = static_cast<std::uint8_t>(y < h / 3 ? x * 3 + y + b * 40 : y < h / 2 ? 90 : gen() & 0xff);
  return r;
}

// The raster as libvips writes it, with the options given, in 16 bits per
// channel when asked.
std::string saved(const Raster& r, vips::VOption* options, bool sixteen = false) {
  // libvips reads the pixels in place and does not copy them, so `r` has to live until the save
  // below is done.
  auto image =
      vips::VImage::new_from_memory(const_cast<std::uint8_t*>(r.px.data()), r.px.size(), static_cast<int>(r.width),
                                    static_cast<int>(r.height), static_cast<int>(r.bands), VIPS_FORMAT_UCHAR);
  // Times 257 spreads 0..255 evenly over 0..65535: 255 becomes 65535 and 90 becomes 23130. The
  // product is floating point, hence the second cast.
  if (sixteen)
    image = (image.cast(VIPS_FORMAT_USHORT) * 257)
                .cast(VIPS_FORMAT_USHORT)
                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
  VipsBlob* blob = image.pngsave_buffer(options);
  std::size_t size = 0;
  const void* data = vips_blob_get(blob, &size);
  std::string out(static_cast<const char*>(data), size);
  // `data` points into the blob, so the copy into `out` has to come before the blob is released.
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

// A chunk as the file holds it: length, type, data and CRC.
std::string chunk(std::string_view type, std::string_view data) {
  std::string out;
  // The length is big-endian and counts the data only, not the type or the CRC: 300 bytes give 00
  // 00 01 2C.
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>(data.size() >> shift);
  out.append(type).append(data);
  // The CRC covers type and data but not the length, so it starts 4 bytes in.
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + 4), static_cast<uInt>(out.size() - 4));
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>(crc >> shift);
  return out;
}

// `png` with a chunk put in before its first IDAT.
std::string with_chunk(std::string png, std::string_view type, std::string_view data) {
  // The match is the chunk's type field; its length field starts 4 bytes earlier, and the new
  // chunk has to go in front of that. `png` must contain an IDAT chunk.
  return png.insert(png.find("IDAT") - 4, chunk(type, data));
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
  // Also the base of the "transparent colour" and "cut short" cases below. The tRNS data there
  // holds three 16-bit samples of 90, the colour of the picture's flat rows.
  const std::string rgb_png = saved(rgb, vips::VImage::option()->set("filter", VIPS_FOREIGN_PNG_FILTER_ALL));
  // `truth` is null where only the decision of `decode_plain` is checked and no pixels are
  // compared. The interlaced file has a truth although it is not plain: the codec module must
  // still decode it exactly.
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
    // Without a truth the codec module's result is not judged, be it an image or an error.
    if (!c.truth) continue;
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
    const Raster want = as_rgba(*c.truth);
    EXPECT_EQ(decoded->px, want.px) << c.name;
    if (plain) {
      EXPECT_EQ(plain->px, want.px) << c.name;
    }
  }
}

namespace {

// An IHDR chunk of 13 data bytes: width and height big-endian, 8 bits per channel, colour type 6
// for RGBA or 2 for RGB, then zeros for the compression method, the filter method and no
// interlacing. Fit for rasters of 3 or 4 bands only.
std::string header(const Raster& r) {
  std::string data;
  for (std::uint32_t v : {r.width, r.height})
    for (int shift : {24, 16, 8, 0}) data += static_cast<char>(v >> shift);
  data += {8, static_cast<char>(r.bands == 4 ? 6 : 2), 0, 0, 0};
  return chunk("IHDR", data);
}

// Gives whichever of left (a), above (b) and upper left (c) is nearest to a + b - c. With 10, 20
// and 12 the estimate is 18, the distances are 8, 2 and 6, and the result is 20. Ties go to a,
// then b; the format fixes that order, and a decoder that breaks ties otherwise gives wrong
// pixels.
int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The rows of `r` each with filter `filter` before it, as a writer filters them.
std::string filtered(const Raster& r, int filter) {
  const std::size_t bpp = r.bands, length = r.stride();
  // The format takes the row above the first one as all zeros.
  const std::vector<std::uint8_t> zeros(length, 0);
  std::string out;
  for (std::uint32_t y = 0; y < r.height; ++y) {
    const std::uint8_t* cur = r.row(y);
    const std::uint8_t* prev = y > 0 ? r.row(y - 1) : zeros.data();
    out += static_cast<char>(filter);
    for (std::size_t i = 0; i < length; ++i) {
      // Neighbours come from the unfiltered pixels, since a decoder has those at hand when it
      // undoes the row. Stepping back `bpp` bytes stays in the same channel; left of the first
      // pixel counts as 0.
      const int a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      // The sum for filter 3 is made in int, so it does not wrap at 256: 200 and 100 average to
      // 150.
      const int predicted = filter == 1   ? a
                            : filter == 2 ? b
                            : filter == 3 ? (a + b) / 2
                            : filter == 4 ? paeth(a, b, c)
                                          : 0;
      // The difference is kept modulo 256: 5 predicted as 250 is stored as 11, and 250 + 11 wraps
      // back to 5.
      out += static_cast<char>(cur[i] - predicted);
    }
  }
  return out;
}

// `raw` as a zlib stream of one dynamic block whose distance code uses half its
// code space (the block has no copies, so never reaches the other half): ISA-L's
// inflate takes it, zlib's refuses it ("invalid distances set").
std::string half_a_distance_code(std::string_view raw) {
  // Two distance codes of 2 bits each take 1/4 + 1/4 of the code space. The two bytes in front are
  // a valid zlib header.
  std::string out =
      "\x78\x01" + imaging::testing::Dynamic{imaging::testing::literals(), {2, 2}, std::string(raw)}.stream();
  // The Adler-32 of the uncompressed bytes, big-endian, closes the stream. It is right on purpose,
  // so the distance code stays the only ground for refusal.
  const auto sum = adler32(1, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size()));
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>(sum >> shift);
  return out;
}

std::string deflated(std::string_view raw) {
  // The worst-case size, so `compress2` cannot run out of room; it then sets `size` to the bytes
  // really written, and the string is cut to that.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 6);
  out.resize(size);
  return out;
}

// A file of the given chunks between the header and the end.
std::string file(const Raster& r, const std::string& chunks, bool end = true) {
  return std::string(imaging::png::kSignature) + header(r) + chunks + (end ? chunk("IEND", "") : "");
}

}  // namespace

TEST(DecodePlain, UndoesEveryFilterAtEveryWidth) {
  for (std::uint32_t bands : {3u, 4u})
    for (std::uint32_t width : {1u, 2u, 5u, 33u})
      for (int filter = 0; filter <= 4; ++filter) {
        // At width 1 no byte has a left neighbour, so filters 1, 3 and 4 run on their edge rule
        // alone; wider rows use both the edge and the inner rule.
        const Raster r = picture(width, 7, bands);
        const auto plain = imaging::png::decode_plain(file(r, chunk("IDAT", deflated(filtered(r, filter)))),
                                                      imaging::codec::kMaxPixels);
        ASSERT_TRUE(plain) << bands << " bands, width " << width << ", filter " << filter;
        EXPECT_EQ(plain->px, as_rgba(r).px) << bands << " bands, width " << width << ", filter " << filter;
      }
}

TEST(DecodePlain, TakesOnlyWhatIsWholeAndChecked) {
  const Raster r = picture(40, 37, 4);  // taller than a strip of rows
  const std::string raw = filtered(r, 4), stream = deflated(raw);
  // Splits one zlib stream over many IDAT chunks, with an empty one at each end. Chunk borders
  // mean nothing to the stream, so every size must decode alike; the last piece is simply shorter.
  auto pieces = [&](std::size_t size) {
    std::string out = chunk("IDAT", "");
    for (std::size_t at = 0; at < stream.size(); at += size) out += chunk("IDAT", stream.substr(at, size));
    return out + chunk("IDAT", "");
  };
  // The last byte of a zlib stream belongs to its checksum, so the compressed data itself stays
  // intact.
  std::string wrong_sum = stream;
  wrong_sum.back() = static_cast<char>(wrong_sum.back() ^ 1);
  // A well-formed text chunk (keyword, zero byte, text) in which only the last CRC byte is then
  // changed.
  std::string bad_crc = chunk("tEXt", std::string("Title\0x", 7));
  bad_crc[bad_crc.size() - 1] = static_cast<char>(bad_crc.back() ^ 1);
  // A 64 KiB window, past what the format allows (the header's check bits made right).
  std::string wide_window = stream;
  // The high four bits give the window as 2^(8 + value): 7 is 32 KiB, 8 is 64 KiB. The low four
  // bits still say deflate.
  wide_window[0] = '\x88';
  // Keeps the upper three flag bits and clears the five check bits, which are worked out again
  // next.
  const int flags = static_cast<std::uint8_t>(stream[1]) & 0xe0;
  // Both header bytes read as one number must divide by 31. With flags of 0x80 that is 34944,
  // remainder 7, so 24 is added to reach 34968 = 31 * 1128. The outer remainder turns 31 into 0
  // when the number divides already.
  wide_window[1] = static_cast<char>(flags + (31 - (0x88 * 256 + flags) % 31) % 31);
  const std::string idat = chunk("IDAT", stream);
  // A capital first letter makes a chunk type critical, a small one ancillary, which is why "ABCD"
  // is refused and "zzZz" skipped. A row here is a filter byte and 160 pixel bytes, so the row
  // cases add or drop `stride() + 1` bytes. Filter 5 is one past the last the format has. The
  // image without width still has one filter byte for each of its 5 rows.
  struct Case {
    const char* name;
    std::string file;
    bool plain;
  } cases[] = {
      {"one chunk", file(r, idat), true},
      {"data in pieces of 100 bytes, empty chunks around", file(r, pieces(100)), true},
      {"a byte at a time", file(r, pieces(1)), true},
      {"an ancillary chunk we do not know, and a palette", file(r, chunk("zzZz", "x") + chunk("PLTE", "abc") + idat),
       true},
      {"a critical chunk we do not know", file(r, chunk("ABCD", "x") + idat), false},
      {"an ancillary chunk with a bad CRC", file(r, bad_crc + idat), false},
      {"another chunk between the data",
       file(r, chunk("IDAT", stream.substr(0, 10)) + chunk("tEXt", "a") + chunk("IDAT", stream.substr(10))), false},
      {"a wrong checksum", file(r, chunk("IDAT", wrong_sum)), false},
      {"a stream zlib refuses", file(r, chunk("IDAT", half_a_distance_code(raw))), false},
      {"a window past 32 KiB", file(r, chunk("IDAT", wide_window)), false},
      {"a byte after the stream", file(r, chunk("IDAT", stream + "x")), false},
      {"bytes after the stream", file(r, chunk("IDAT", stream + "xx")), false},
      {"a row too many", file(r, chunk("IDAT", deflated(raw + raw.substr(0, r.stride() + 1)))), false},
      {"a row short", file(r, chunk("IDAT", deflated(raw.substr(0, raw.size() - r.stride() - 1)))), false},
      {"a byte too many", file(r, chunk("IDAT", deflated(raw + "x"))), false},
      {"an unknown filter", file(r, chunk("IDAT", deflated(std::string(1, '\5') + raw.substr(1)))), false},
      {"the stream cut short", file(r, chunk("IDAT", stream.substr(0, stream.size() / 2))), false},
      {"no end", file(r, idat, false), false},
      {"no data", file(r, ""), false},
      {"no width", file(Raster(0, 5, 4), chunk("IDAT", deflated(std::string(5, '\0')))), false},
  };
  for (const auto& c : cases) {
    const auto plain = imaging::png::decode_plain(c.file, imaging::codec::kMaxPixels);
    EXPECT_EQ(plain.has_value(), c.plain) << c.name;
    if (plain) {
      // `r` has 4 bands already, so it compares without `as_rgba`.
      EXPECT_EQ(plain->px, r.px) << c.name;
    }
  }
  // The limit is 1479 for an image of 1480 pixels, so a file that passed above fails here by one
  // pixel.
  EXPECT_FALSE(imaging::png::decode_plain(file(r, idat), std::uint64_t{40} * 37 - 1)) << "more pixels than allowed";
  constexpr std::uint64_t kMax = imaging::codec::kMaxPixels;
  // The codec module's reader, which inflates with zlib, refuses that stream too.
  EXPECT_FALSE(imaging::codec::decode_rgba(file(r, chunk("IDAT", half_a_distance_code(raw)))));

  // A screenshot's stream is checked on another thread while it is inflated: the same answers.
  const Raster large = picture(300, 300, 4);
  const std::string large_raw = filtered(large, 1);
  // Holds the premise of this part: the stream must be large. The lower 150 rows are noise, 180000
  // bytes that deflate can hardly shrink, which keeps it well above 64 KiB.
  ASSERT_GT(deflated(large_raw).size(), std::size_t{64} << 10);
  const auto taken = imaging::png::decode_plain(file(large, chunk("IDAT", deflated(large_raw))), kMax);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->px, large.px);
  EXPECT_FALSE(imaging::png::decode_plain(file(large, chunk("IDAT", half_a_distance_code(large_raw))), kMax));
}
