#include "imaging/codec.hpp"

#include <vips/vips8>

#include <cstring>
#include <string>

#include "imaging/png.hpp"

namespace imaging::codec {

namespace {

// libvips must be started once per process before its first call. Its
// operation cache is switched off: every image here is used once, and cached
// results would only hold on to memory. One worker: decoding a PNG or JPEG is
// sequential anyway, and each further worker keeps buffers of its own (some
// 8 MB at the peak of a screenshot run on 8 cores, for no gain in time).
Result<void> start_vips() {
  static const bool ok = [] {
    if (VIPS_INIT("dravenholt") != 0) return false;
    vips_cache_set_max(0);
    vips_concurrency_set(1);
    return true;
  }();
  if (!ok) return fail(vips_error_buffer());
  return {};
}

// libvips' reason for a failure, on one line. Its error buffer is process-wide and only
// grows, so it is emptied here (and before each decode): a message names this image's
// fault alone. A file cut short can fail with nothing in it at all.
std::string reason(const vips::VError& e) {
  std::string text = e.what();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (std::size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, "; ");
  if (text.empty()) return "the image data is damaged or cut short";
  return text;
}

// Grey, CMYK, 16-bit and palette images all become 8-bit sRGB with an alpha band.
vips::VImage to_srgb8_rgba(vips::VImage in) {
  if (in.interpretation() != VIPS_INTERPRETATION_sRGB || in.format() != VIPS_FORMAT_UCHAR)
    in = in.colourspace(VIPS_INTERPRETATION_sRGB);
  if (in.format() != VIPS_FORMAT_UCHAR) in = in.cast(VIPS_FORMAT_UCHAR);
  if (in.bands() == 3) in = in.bandjoin_const({255});
  if (in.bands() > 4) in = in.extract_band(0, vips::VImage::option()->set("n", 4));
  return in;
}

// "100 megapixels", or "99 pixels" for a limit that is no whole number of them.
std::string pixels_text(std::uint64_t pixels) {
  if (pixels >= 1'000'000 && pixels % 1'000'000 == 0) return std::to_string(pixels / 1'000'000) + " megapixels";
  return std::to_string(pixels) + " pixels";
}

}  // namespace

Result<Raster> decode_rgba(std::string_view bytes, std::uint64_t max_pixels) {
  if (auto started = start_vips(); !started) return fail(started.error());
  vips_error_clear();
  try {
    // Only the header is read here; the pixels are decoded by the write below.
    // A file cut short or damaged fails the decode: by default libvips only warns
    // and fills what is missing with black.
    auto image = vips::VImage::new_from_buffer(
        bytes.data(), bytes.size(), "",
        vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR));
    const auto pixels = std::uint64_t(image.width()) * std::uint64_t(image.height());
    if (pixels > max_pixels)
      return fail(std::to_string(image.width()) + " × " + std::to_string(image.height()) + " pixels is more than the " +
                  pixels_text(max_pixels) + " an image may have");
    image = to_srgb8_rgba(image);
    Raster out(static_cast<std::uint32_t>(image.width()), static_cast<std::uint32_t>(image.height()), 4);
    // Decoded straight into the raster's memory, not into a copy first.
    auto target = vips::VImage::new_from_memory(out.px.data(), out.px.size(), image.width(), image.height(), 4,
                                                VIPS_FORMAT_UCHAR);
    image.write(target);
    return out;
  } catch (const vips::VError& e) {
    return fail(reason(e));
  }
}

Result<std::string> encode_png(const Raster& image) {
  const std::size_t line = image.stride();
  return png::encode(image.width, image.height, image.bands, [&](std::uint32_t y, std::uint32_t n, std::uint8_t* out) {
    std::memcpy(out, image.row(y), line * n);
  });
}

Result<std::string> encode_png_rows(std::uint32_t width, std::uint32_t height, std::uint32_t bands,
                                    const RowSource& rows) {
  return png::encode(width, height, bands, rows);
}

}  // namespace imaging::codec
