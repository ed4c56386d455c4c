#pragma once
// The tool catalogue the assistant reads through tools/list: each tool's name,
// description and argument schema. The texts are the assistant's only guide.
#include <nlohmann/json.hpp>

#include <array>
#include <string_view>
#include <utility>

#include "workspace/steps/locales.hpp"

namespace workspace::mcp {

// The store text fields and their limits in characters, in the order they are listed.
inline constexpr std::array<std::pair<std::string_view, std::size_t>, 5> STORE_TEXT_LIMITS{{
    {"description", 4000},
    {"whats_new", 4000},
    {"keywords", 100},
    {"promo_text", 170},
    {"short_description", 80},
}};

// The store language codes, in the order of the store locale table they come from.
inline constexpr auto STORE_LOCALES = [] {
  std::array<std::string_view, steps::LOCALES.size()> codes{};
  for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = steps::LOCALES[i].code;
  return codes;
}();

namespace tools {
// The nine tools, built afresh on every call.
nlohmann::json tools();
}  // namespace tools

}  // namespace workspace::mcp
