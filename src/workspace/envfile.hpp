#pragma once
// Writing a project's `.env` files: the account screens store credential paths
// and ids here. Keys already defined in `fastlane/.env` are updated there, all
// others go to `.env`; `.env` is kept private (mode 0600) and out of git.
//
//   if (auto r = workspace::envfile::set_values(dir, {{"GOOGLE_PLAY_JSON_KEY", path}}); !r) show(r.error());
//
// Runs on the calling thread. `set_values` holds the project folder's lock while it
// reads and writes (base/file_lock.hpp), so values another program stores at the same
// moment are kept.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace workspace::envfile {

// `text` with `key` set to `value`: the first line defining the key (an "export "
// prefix allowed) becomes "KEY=value", later lines defining it again are dropped
// so the new value is the one read back, and every other line stays as it was.
// Without such a line the definition is appended. The result ends with one "\n".
// The value reads back the same through the program's reader, dotenv parsers and
// a POSIX shell sourcing the file, and nothing in it runs there: letters, digits
// and "_-.,/:@%+" stand bare, anything else goes in single quotes, and a value
// holding a single quote in double quotes with \ " $ and ` escaped by a backslash.
std::string upsert(std::string_view text, std::string_view key, std::string_view value);

// Writes `text` whole to `path`, created with mode 0600 from the start.
// Error: "{path}: {system error}".
Result<void> write_private(const std::filesystem::path& path, std::string_view text);

// The file `set_values` stores `key` in: the folder's `fastlane/.env` when that file
// defines the key, else its `.env`.
std::filesystem::path file_for(const std::filesystem::path& folder, std::string_view key);

// Stores each pair in the folder's `fastlane/.env` when that file already defines
// the key, else in its `.env` (created when missing), then makes `.gitignore`
// name `.env`. A key or value holding a line break is refused before anything
// is written. Stops at the first failure; files written before it stay written.
Result<void> set_values(const std::filesystem::path& folder,
                        const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace workspace::envfile
