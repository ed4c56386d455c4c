/*
 * Builds the prompt for one frame from a fixed text, with a closing sentence on the shared theme
 * when the frame belongs to a set.
 */
#include "imaging/prompt.hpp"

#include <fmt/format.h>

namespace imaging {

std::string build_prompt(std::string_view style, std::string_view device, std::uint64_t index, std::uint64_t total) {
  std::string suffix;
  // A `total` of 0 or 1 leaves the suffix empty, and `index` is then unused.
  if (total > 1)
    suffix = fmt::format(
        " This is frame {} of {} in a set. ALL frames MUST share the exact same visual theme: same background style, "
        "same color palette, same decorative elements, same lighting and mood.",
        index, total);
  // Device and style go in as given, without trimming. They are arguments, not part of the format
  // string, so braces in them stay plain text.
  return fmt::format(
      "Generate a beautiful app store screenshot presentation frame. Show a {} device in a front-facing view, centered "
      "in the image. The device screen area must be filled with a perfectly uniform solid grey color exactly #808080 "
      "with absolutely no texture, gradient, reflections, or content inside it \u2014 just a flat solid grey "
      "rectangle with crisp sharp edges. The background around the device should be themed in the style of: {}. Make "
      "the background beautiful, decorative, and eye-catching. The device frame/bezel should look realistic and "
      "premium. High quality, photorealistic, app store marketing material.{}",
      device, style, suffix);
}

}  // namespace imaging
