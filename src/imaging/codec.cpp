#include "imaging/codec.hpp"

#include <vips/vips8>

#include <cstring>

namespace imaging::codec {

namespace {

// libvips must be started once per process before its first call.
Result<void> start_vips() {
  static const bool ok = VIPS_INIT("dravenholt") == 0;
  if (!ok) return fail(vips_error_buffer());
  return {};
}

std::string reason(const vips::VError& e) {
  std::string text = e.what();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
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

}  // namespace

Result<Raster> decode_rgba(std::string_view bytes) {
  if (auto started = start_vips(); !started) return fail(started.error());
  try {
    auto image = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                               vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    image = to_srgb8_rgba(image);
    Raster out(static_cast<std::uint32_t>(image.width()), static_cast<std::uint32_t>(image.height()), 4);
    std::size_t size = 0;
    void* data = image.write_to_memory(&size);
    if (size == out.px.size()) std::memcpy(out.px.data(), data, size);
    g_free(data);
    if (size != out.px.size()) return fail("unexpected pixel layout");
    return out;
  } catch (const vips::VError& e) {
    return fail(reason(e));
  }
}

Result<std::string> encode_png(const Raster& image) {
  if (auto started = start_vips(); !started) return fail(started.error());
  try {
    auto wrapped = vips::VImage::new_from_memory(const_cast<std::uint8_t*>(image.px.data()), image.px.size(),
                                                 static_cast<int>(image.width), static_cast<int>(image.height),
                                                 static_cast<int>(image.bands), VIPS_FORMAT_UCHAR);
    void* data = nullptr;
    std::size_t size = 0;
    // Fast deflate: store screenshots are large and the stores recompress anyway.
    wrapped.write_to_buffer(".png", &data, &size,
                            vips::VImage::option()->set("compression", 1)->set("filter", VIPS_FOREIGN_PNG_FILTER_SUB));
    std::string bytes(static_cast<const char*>(data), size);
    g_free(data);
    return bytes;
  } catch (const vips::VError& e) {
    return fail(reason(e));
  }
}

}  // namespace imaging::codec
