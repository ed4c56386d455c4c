#pragma once
// The tool catalogue the assistant reads through tools/list: each tool's name,
// description and argument schema. The texts are the assistant's only guide.
#include <nlohmann/json.hpp>

#include <array>
#include <string_view>
#include <utility>

#include "workspace/steps/locales.hpp"
#include "workspace/steps/store_limits.hpp"

namespace workspace::mcp {

// The store text fields and their limits in characters, in the order they are listed
// (the Store text step's table).
inline constexpr auto STORE_TEXT_LIMITS = [] {
  std::array<std::pair<std::string_view, std::size_t>, steps::STORE_TEXT_LIMITS.size()> limits{};
  for (std::size_t i = 0; i < limits.size(); ++i)
    limits[i] = {steps::STORE_TEXT_LIMITS[i].field, steps::STORE_TEXT_LIMITS[i].limit};
  return limits;
}();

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
