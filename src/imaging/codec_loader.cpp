// The program's side of the codec: codec.hpp's functions, each calling into the
// codec module, which is loaded on first use (see codec_module.hpp); plain PNG
// files are decoded here, without it (png_decode.hpp).
#include "base/plugin.hpp"
#include "imaging/codec_module.hpp"
#include "imaging/png_decode.hpp"

namespace imaging::codec {
namespace {

Result<const internal::Table*> table() {
  static const auto loaded = plugin::function<const internal::Table*>(internal::kModule, internal::kTable);
  return loaded;
}

}  // namespace

Result<Raster> decode_rgba(std::string_view bytes, std::uint64_t max_pixels) {
  // Most screenshots need no codec module: it is loaded for the rest only.
  if (auto plain = png::decode_plain(bytes, max_pixels)) return std::move(*plain);
  auto codec = table();
  if (!codec) return fail(codec.error());
  return (*codec)->decode_rgba(bytes, max_pixels);
}

Result<std::string> encode_png(const Raster& image) {
  auto codec = table();
  if (!codec) return fail(codec.error());
  return (*codec)->encode_png(image);
}

Result<std::string> encode_png_rows(std::uint32_t width, std::uint32_t height, std::uint32_t bands,
                                    const RowSource& rows) {
  auto codec = table();
  if (!codec) return fail(codec.error());
  return (*codec)->encode_png_rows(width, height, bands, rows);
}

}  // namespace imaging::codec
