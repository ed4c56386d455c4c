#pragma once
// The text-to-image prompt of one AI frame: a device of the given kind whose
// screen is a flat #808080 rectangle, in front of a background in the user's style.
//
//   auto prompt = imaging::build_prompt("dark neon city", "modern smartphone", 2, 3);
//
// A pure function, safe on any thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace imaging {

// The prompt for frame `index` of `total` (both from 1). A set of two or more
// frames asks the service to keep one theme across the set.
std::string build_prompt(std::string_view style, std::string_view device, std::uint64_t index, std::uint64_t total);

}  // namespace imaging
