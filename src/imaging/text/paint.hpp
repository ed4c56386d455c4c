#pragma once
// Draws a shaped line onto an RGBA canvas: outlines rendered by FreeType at
// their exact pen positions and blended by coverage in the ink colour, colour
// bitmaps (emoji) scaled from their strike and laid over in their own colours.
// Whatever falls outside the canvas is clipped.
//
//   paint(canvas, *line, 120, x, baseline, {255, 255, 255, 255});
//
// Part of the text module (imaging/text/module.hpp); used under its lock.
#include "imaging/raster.hpp"
#include "imaging/text/shape.hpp"

namespace imaging::text::internal {

// `line` at `size` with its left end at column `left` and its baseline at row `baseline`.
void paint(Raster& canvas, const Line& line, double size, double left, double baseline, Rgba colour);

}  // namespace imaging::text::internal
