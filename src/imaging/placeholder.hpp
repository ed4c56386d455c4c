#pragma once
// Placing a screenshot into an AI-drawn device frame: finding the flat grey
// screen area the service was asked to draw, and drawing the screenshot only
// where the frame is grey, so rounded corners and camera cut-outs stay in front.
//
//   auto rect = imaging::find_placeholder_rect(frame).value_or(imaging::centred_fallback(frame));
//   imaging::composite_screenshot(frame, shot, rect);
//
// Pure functions of their arguments, safe on any thread; blocking work for large frames.
#include <cstdint>
#include <optional>

#include "imaging/raster.hpp"

namespace imaging {

// A rectangle of frame pixels.
struct PlaceholderRect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PlaceholderRect&, const PlaceholderRect&) = default;
};

// Whether (r, g, b) counts as the screen's grey: a middle brightness
// (273 ≤ r + g + b ≤ 509) with channels less than 30 apart.
bool is_grey(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// The grey screen area of an RGBA frame: found on every second pixel, then
// narrowed to the rows and columns that are at least 70% grey. None when no
// such area is larger than 50 × 50 pixels and one twentieth of the frame.
std::optional<PlaceholderRect> find_placeholder_rect(const Raster& frame);

// Where the screen goes when no grey area was found: the middle 55% × 72% of the frame.
PlaceholderRect centred_fallback(const Raster& frame);

// Draws the RGBA screenshot, resized (Lanczos3) to exactly the rectangle's size,
// into the RGBA frame at the rectangle, source over, clipped by the frame's
// edges; frame pixels that are not grey stay as they were.
void composite_screenshot(Raster& frame, const Raster& screenshot, PlaceholderRect rect);

}  // namespace imaging
