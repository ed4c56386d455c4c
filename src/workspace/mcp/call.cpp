#include "workspace/mcp/call.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "text/text.hpp"

namespace workspace::mcp {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kLocales{{
    {"ar-SA", "Arabic"},
    {"en-US", "English"},
    {"fr-FR", "French"},
    {"hi", "Hindi"},
    {"id", "Indonesian"},
    {"ms", "Malay"},
    {"sq", "Albanian"},
    {"tr", "Turkish"},
    {"ur", "Urdu"},
    {"zh-Hans", "Chinese (Simplified)"},
}};

constexpr std::size_t kTailLines = 60;

}  // namespace

rt::Task<Result<nlohmann::json>> call(std::string name, nlohmann::json) {
  co_return fail(fmt::format("no tool {}", name));
}

Result<std::string> text(const nlohmann::json& arguments, std::string_view name) {
  if (arguments.is_object()) {
    auto it = arguments.find(name);
    if (it != arguments.end() && it->is_string()) {
      auto trimmed = text::trim(it->get_ref<const std::string&>());
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return fail(fmt::format("{} is required", name));
}

Result<std::string> known_locale(std::string_view given) {
  auto trimmed = text::trim(given);
  for (auto [code, _] : kLocales)
    if (text::ascii_iequals(trimmed, code)) return std::string(code);
  std::string all;
  for (auto [code, name] : kLocales) all += fmt::format("{}{} ({})", all.empty() ? "" : ", ", code, name);
  return fail(fmt::format("no language {}; Dravenholt has {}", given, all));
}

std::string_view locale_name(std::string_view code) {
  for (auto [c, name] : kLocales)
    if (c == code) return name;
  return {};
}

std::vector<std::string> tail(const std::vector<std::string>& lines) {
  auto start = lines.size() > kTailLines ? lines.end() - kTailLines : lines.begin();
  return {start, lines.end()};
}

}  // namespace workspace::mcp
