#pragma once
// Cutting one composed screen to the store sizes and writing the files; the
// public entry is `imaging::resize_to_targets` (imaging.hpp).
//
//   auto written = imaging::targets::write_sizes(screen, 1, "ar-SA", "ar", targets);
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "imaging.hpp"
#include "imaging/raster.hpp"

namespace imaging::targets {

// How `fill_and_crop` cuts a w × h image to a target: the scaled size
// (scale = the larger of the two axis ratios, sides rounded half away from
// zero, at least 1) and the window kept of it.
struct CropPlan {
  std::uint32_t scaled_width, scaled_height;
  std::uint32_t x, y, width, height;
  friend bool operator==(const CropPlan&, const CropPlan&) = default;
};
CropPlan plan_fill_and_crop(std::uint32_t w, std::uint32_t h, std::uint32_t width, std::uint32_t height);

// An RGBA raster scaled (Lanczos3) to cover `width` × `height` and cut equally
// on both sides of the longer axis; an odd excess leaves the extra pixel on the
// right or bottom.
Raster fill_and_crop(const Raster& rgba, std::uint32_t width, std::uint32_t height);

// An RGB raster of the RGBA one composited onto white.
Raster flatten_alpha_onto_white(const Raster& rgba);

// `imaging::resize_to_targets` for an already decoded RGBA screen.
Result<std::vector<Output>> write_sizes(const Raster& screen, std::uint64_t index, std::string_view locale,
                                        std::string_view play, const project::ExportTargets& targets);

}  // namespace imaging::targets
