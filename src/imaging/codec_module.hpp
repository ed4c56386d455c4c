#pragma once
// The seam between the program and the image codec's module. libvips maps some
// two hundred libraries into a process, so the codec (codec.cpp) is built into a
// module of its own, loaded the first time an image is decoded or encoded: the
// tool server never maps libvips unless a screenshot or build job runs. The
// module exports one table of the codec's functions; codec_loader.cpp gives the
// program the functions of codec.hpp by calling through it.
#include "imaging/codec.hpp"

namespace imaging::codec::internal {

struct Table {
  Result<Raster> (*decode_rgba)(std::string_view bytes, std::uint64_t max_pixels);
  Result<std::string> (*encode_png)(const Raster& image);
  Result<std::string> (*encode_png_rows)(std::uint32_t width, std::uint32_t height, std::uint32_t bands,
                                         const RowSource& rows);
};

inline constexpr const char* kModule = "dravenholt-codec.so";
inline constexpr const char* kTable = "drv_imaging_codec";

}  // namespace imaging::codec::internal
