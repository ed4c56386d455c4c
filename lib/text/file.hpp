#pragma once
// Reading a whole file as UTF-8 text, for the line-based readers of project
// files, which treat a file that is not valid UTF-8 as unreadable.
//
//   auto toml = text::read_utf8(dir / "Dioxus.toml");
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace text {

// The file's text, read as `files::read` reads (a regular file only, within the
// text bound); its reason, or "stream did not contain valid UTF-8".
Result<std::string> read_utf8(const std::filesystem::path& path);

}  // namespace text
