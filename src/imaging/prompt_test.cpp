/*
 * Pins the wording of the prompt: the full text for a single frame, then the beginning and end for
 * frames of a set. The expected texts are written out here, so a change of wording in the builder
 * has to be made in both places.
 */
#include "imaging/prompt.hpp"

#include <gtest/gtest.h>

namespace {

// Fits frame 2 of 3 only, as the numbers are part of the text.
const std::string kSetSuffix =
    " This is frame 2 of 3 in a set. ALL frames MUST share the exact same visual theme: same background style, same "
    "color palette, same decorative elements, same lighting and mood.";

TEST(BuildPrompt, NamesTheDeviceAndStyleAndNumbersFramesOfASet) {
  // The spaces around the style are deliberate: they must survive, which gives three spaces after
  // "style of:" and one before the full stop.
  const std::string one = imaging::build_prompt("  neon city ", "modern smartphone", 1, 1);
  EXPECT_EQ(one,
            "Generate a beautiful app store screenshot presentation frame. Show a modern smartphone device in a "
            "front-facing view, centered in the image. The device screen area must be filled with a perfectly uniform "
            "solid grey color exactly #808080 with absolutely no texture, gradient, reflections, or content inside it "
            "\u2014 just a flat solid grey rectangle with crisp sharp edges. The background around the device should "
            "be themed in the style of:   neon city . Make the background beautiful, decorative, and eye-catching. The "
            "device frame/bezel should look realistic and premium. High quality, photorealistic, app store marketing "
            "material.");
  EXPECT_EQ(imaging::build_prompt("  neon city ", "modern smartphone", 0, 0), one) << "no suffix for an empty set";

  // The suffix must follow "material." directly, with its own leading space, and count from 1 to
  // 3.
  for (std::uint64_t i = 1; i <= 3; ++i) {
    const std::string p = imaging::build_prompt("x", "modern laptop computer", i, 3);
    EXPECT_TRUE(
        p.starts_with("Generate a beautiful app store screenshot presentation frame. Show a modern laptop "
                      "computer device"))
        << p;
    EXPECT_TRUE(p.ends_with("material. This is frame " + std::to_string(i) +
                            " of 3 in a set. ALL frames MUST share "
                            "the exact same visual theme: same background style, same color palette, same decorative "
                            "elements, same lighting and mood."))
        << p;
  }
  EXPECT_TRUE(imaging::build_prompt("x", "d", 2, 3).ends_with(kSetSuffix));
}

}  // namespace
