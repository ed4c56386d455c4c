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

// The text of a file that its reader takes as empty when it is missing or cannot
// be read (the project files the checks and the seeding read): "" for a missing
// file, and "" after a warning naming the file and why for one that is there but
// cannot be read as UTF-8 text within its bound ("is a FIFO", "is larger than 8 MB").
std::string text_or_empty(const std::filesystem::path& path);

// Warns that the file could not be read, and why, unless it is simply not there.
void unreadable(const std::filesystem::path& path, std::string_view why);

// A path as a debug form prints it: in double quotes, with backslash escapes for
// quotes, backslashes and control characters, and "\xNN" for bytes that are not UTF-8.
std::string quoted(const std::filesystem::path& path);

}  // namespace warn
