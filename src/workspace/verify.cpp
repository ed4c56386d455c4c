/*
 * Finds a setting in Gradle text by plain line matching, without parsing the language: `minSdk =
 * 24` matches "minSdk", while `minSdk 24`, having no "=", is passed over.
 */
#include "workspace/verify.hpp"

#include "text/text.hpp"

namespace workspace::verify {

std::optional<std::string> gradle_value(std::string_view text, std::string_view key) {
  for (auto raw : text::lines(text)) {
    auto line = text::trim(raw);
    auto eq = line.find('=');
    if (eq == std::string_view::npos || text::trim(line.substr(0, eq)) != key) continue;
    return std::string(text::strip(text::trim(line.substr(eq + 1)), '"'));
  }
  return std::nullopt;
}

}  // namespace workspace::verify
