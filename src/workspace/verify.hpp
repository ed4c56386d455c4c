#pragma once
// Checks of built packages, and the reader of single Gradle settings they and
// the project seeding share.
//
//   auto id = workspace::verify::gradle_value(module_text, "applicationId");
#include <optional>
#include <string>
#include <string_view>

namespace workspace::verify {

// The value of the first line, trimmed, whose text before its first "=" is
// `key` (trimmed, exact): the text after that "=", trimmed, with every leading
// and trailing double quote removed. May be empty. Nothing without such a line.
std::optional<std::string> gradle_value(std::string_view text, std::string_view key);

}  // namespace workspace::verify
