#include "imaging/codec.hpp"

#include <vips/vips8>

#include <cstring>
#include <vector>

namespace imaging::codec {

namespace {

// libvips must be started once per process before its first call. Its
// operation cache is switched off: every image here is used once, and cached
// results would only hold on to memory.
Result<void> start_vips() {
  static const bool ok = [] {
    if (VIPS_INIT("dravenholt") != 0) return false;
    vips_cache_set_max(0);
    return true;
  }();
  if (!ok) return fail(vips_error_buffer());
  return {};
}

const int kPngCompression = 1;  // fast deflate: store screenshots are large and the stores recompress anyway

// Makes the rows of a region of a generated image from the caller's RowSource.
int generate_rows(VipsRegion* region, void*, void* a, void*, gboolean*) {
  const auto& rows = *static_cast<const RowSource*>(a);
  const VipsRect& r = region->valid;
  VipsImage* image = region->im;
  const std::size_t line = VIPS_IMAGE_SIZEOF_LINE(image);
  if (r.left == 0 && r.width == image->Xsize && static_cast<std::size_t>(VIPS_REGION_LSKIP(region)) == line) {
    rows(r.top, r.height, reinterpret_cast<std::uint8_t*>(VIPS_REGION_ADDR(region, 0, r.top)));
    return 0;
  }
  // A region narrower than the image: make whole rows and copy the part.
  std::vector<std::uint8_t> full(line * r.height);
  rows(r.top, r.height, full.data());
  const std::size_t pel = VIPS_IMAGE_SIZEOF_PEL(image);
  for (int y = 0; y < r.height; ++y)
    std::memcpy(VIPS_REGION_ADDR(region, r.left, r.top + y), &full[y * line + r.left * pel], r.width * pel);
  return 0;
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
  if (auto started = start_vips(); !started) return fail(started.error());
  try {
    auto wrapped = vips::VImage::new_from_memory(const_cast<std::uint8_t*>(image.px.data()), image.px.size(),
                                                 static_cast<int>(image.width), static_cast<int>(image.height),
                                                 static_cast<int>(image.bands), VIPS_FORMAT_UCHAR);
    void* data = nullptr;
    std::size_t size = 0;
    // Fast deflate: store screenshots are large and the stores recompress anyway.
    wrapped.write_to_buffer(
        ".png", &data, &size,
        vips::VImage::option()->set("compression", kPngCompression)->set("filter", VIPS_FOREIGN_PNG_FILTER_SUB));
    std::string bytes(static_cast<const char*>(data), size);
    g_free(data);
    return bytes;
  } catch (const vips::VError& e) {
    return fail(reason(e));
  }
}

Result<std::string> encode_png_rows(std::uint32_t width, std::uint32_t height, std::uint32_t bands,
                                    const RowSource& rows) {
  if (auto started = start_vips(); !started) return fail(started.error());
  VipsImage* image = vips_image_new();
  vips_image_init_fields(image, static_cast<int>(width), static_cast<int>(height), static_cast<int>(bands),
                         VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, VIPS_INTERPRETATION_sRGB, 1.0, 1.0);
  void* data = nullptr;
  std::size_t size = 0;
  const bool ok =
      vips_image_pipelinev(image, VIPS_DEMAND_STYLE_FATSTRIP, nullptr) == 0 &&
      vips_image_generate(image, nullptr, generate_rows, nullptr, const_cast<RowSource*>(&rows), nullptr) == 0 &&
      vips_image_write_to_buffer(image, ".png", &data, &size, "compression", kPngCompression, "filter",
                                 VIPS_FOREIGN_PNG_FILTER_SUB, nullptr) == 0;
  g_object_unref(image);
  if (!ok) {
    std::string reason = vips_error_buffer();
    vips_error_clear();
    return fail(reason.empty() ? "PNG encoding failed" : reason);
  }
  std::string bytes(static_cast<const char*>(data), size);
  g_free(data);
  return bytes;
}

}  // namespace imaging::codec
