#pragma once
// Reading a whole file as UTF-8 text, for the line-based readers of project
// files, which treat a file that is not valid UTF-8 as unreadable.
//
//   std::string toml = text::read_or_empty(dir / "Dioxus.toml");
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace text {

// The file's text; the system's reason, or "stream did not contain valid UTF-8".
Result<std::string> read_utf8(const std::filesystem::path& path);

// The file's text, or "" when it is missing, unreadable or not valid UTF-8.
std::string read_or_empty(const std::filesystem::path& path);

}  // namespace text
