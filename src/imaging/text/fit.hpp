#pragma once
// A caption fitted to its width and drawn: one line at its size while it fits,
// else one line shrunk to fit down to 60 % of its size, else two lines broken
// where they come out most even, at that size or as much smaller as the wider
// one needs. A smaller caption is centred in the band its size would take.
//
//   auto set = set_caption(faces, canvas, {"Stay motivated every single day", "en-US", 120, 200, 1162}, ink);
//
// Part of the text module (imaging/text/module.hpp); used under its lock.
#include "base/result.hpp"
#include "imaging/raster.hpp"
#include "imaging/text.hpp"
#include "imaging/text/faces.hpp"

namespace imaging::text::internal {

// The smallest a caption shrinks to on one line, as a share of its size.
inline constexpr double kSmallest = 0.6;

Result<Set> set_caption(Typesetter::Faces& faces, Raster& canvas, const Caption& caption, Rgba colour);

}  // namespace imaging::text::internal
