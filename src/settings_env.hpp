#pragma once
// Reading `.env` files: one file's definitions, and the merged variables of a
// project (a fallback `.env` of the program, then the given files, later ones
// winning). Files are read afresh on every call; nothing is cached.
//
//   auto vars = settings::load_env({dir / ".env", dir / "fastlane/.env"});
//   if (auto it = vars.find("ANDROID_KEY_ALIAS"); it != vars.end() && !it->second.empty()) use(it->second);
//
// Reading never fails: a missing, unreadable or non-UTF-8 file adds nothing (one
// that is there but cannot be read is named in a warning on standard error).
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

using EnvMap = std::map<std::string, std::string, std::less<>>;

// The definitions of one `.env` text. Lines are trimmed; blank lines and lines
// starting with "#" are skipped; an "export " prefix is dropped; a line without
// "=" is skipped; key and value are trimmed. A value of two or more characters in
// double quotes stands for the text between them with \\ \" \$ and \` read as the
// character after the backslash (as a shell reads them there); any other value
// loses its double quotes, then its single quotes, at both ends. A later
// line for the same key replaces an earlier one. An empty value stays in the map.
EnvMap parse_dotenv_text(std::string_view text);

// `parse_dotenv_text` of the file; an empty map when it cannot be read as UTF-8
// text within the text bound.
EnvMap parse_dotenv(const std::filesystem::path& path);

// The program's own fallback `.env`: the first regular file named `.env` in the
// working folder, else in the executable's folder or one of its ancestors.
std::optional<std::filesystem::path> fallback_env_file();

// The fallback file's variables, then each of `files` in order, later values
// replacing earlier ones.
EnvMap load_env(const std::vector<std::filesystem::path>& files);

}  // namespace settings
