#pragma once
// Warnings that have no place in the window go to standard error, each one
// line with the program's prefix.
//
//   warn::print("Failed to save project state to " + warn::quoted(path) + ": " + why);
//   // [Dravenholt] ⚠️  Failed to save project state to "/p/dravenholt.json": Permission denied
#include <filesystem>
#include <string>
#include <string_view>

namespace warn {

// Writes "[Dravenholt] ⚠️  {message}" and a line break to standard error in one
// write, so lines from several threads do not mix.
void print(std::string_view message);

// A path as a debug form prints it: in double quotes, with backslash escapes for
// quotes, backslashes and control characters, and "\xNN" for bytes that are not UTF-8.
std::string quoted(const std::filesystem::path& path);

}  // namespace warn
