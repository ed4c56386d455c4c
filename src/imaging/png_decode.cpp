#include "imaging/png_decode.hpp"

#include <spng.h>

#include <memory>

namespace imaging::png {

namespace {

struct CtxFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// Colour types of the plain files.
constexpr std::uint8_t kRgb = 2, kRgba = 6;
constexpr std::uint32_t kMaxSide = 16384;

}  // namespace

std::optional<Raster> decode_plain(std::string_view bytes, std::uint64_t max_pixels) {
  std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
  // Larger images are left to the codec module, with the rest.
  if (!ctx || spng_set_image_limits(ctx.get(), kMaxSide, kMaxSide) != 0 ||
      spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0)
    return std::nullopt;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0 || std::uint64_t{ihdr.width} * ihdr.height > max_pixels) return std::nullopt;
  const bool plain =
      ihdr.bit_depth == 8 && (ihdr.color_type == kRgb || ihdr.color_type == kRgba) && ihdr.interlace_method == 0;
  spng_trns trns{};
  if (!plain || spng_get_trns(ctx.get(), &trns) != SPNG_ECHUNKAVAIL) return std::nullopt;
  std::size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0 ||
      size != std::size_t{ihdr.width} * ihdr.height * 4)
    return std::nullopt;
  Raster out(ihdr.width, ihdr.height, 4);
  if (spng_decode_image(ctx.get(), out.px.data(), size, SPNG_FMT_RGBA8, 0) != 0) return std::nullopt;
  return out;
}

}  // namespace imaging::png
