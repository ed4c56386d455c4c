#pragma once
// Finding the Google service-account keys the user already has, and keeping a
// chosen key file in the program's keys folder.
//
//   if (auto key = workspace::playkey::read_key(picked)) show(key->client_email);
//   auto kept = workspace::playkey::keep_in_keys_dir(picked, workspace::keys_dir(settings));
//
// Everything here blocks on the file system (run it on the blocking pool) and
// keeps no state. The private key inside a file is checked for, never kept or logged.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace workspace::playkey {

namespace fs = std::filesystem;

// A recognised service-account key file.
struct PlayKey {
  fs::path path;
  std::string client_email;
  std::string project_id;  // empty when the file has none
  std::string project;     // the recent project that named it; empty for files found on disk
  bool operator==(const PlayKey&) const = default;
};

// The key when the file is a JSON object with "type" "service_account" and
// string "private_key" and "client_email"; else none.
std::optional<PlayKey> read_key(const fs::path& path);

// Keys (files under 64 KiB named "*.json") in the keys folder, then the
// downloads folder; the first file of each file name wins.
std::vector<PlayKey> find_keys(const fs::path& keys_folder);

// The keys named by GOOGLE_PLAY_JSON_KEY in the other recent projects, one per
// path (the first project in the list wins).
std::vector<PlayKey> from_other_projects(const std::vector<fs::path>& recent, const fs::path& current);

// Copies the key file into the keys folder under its own name (mode 0600 from
// the start) and gives its path. A file of that name with the same bytes is the
// copy already (it is set to 0600); one with other bytes is another key and is
// kept: the copy then takes the first free "{stem} (2).json" name. A file already
// in the keys folder is given back as it is.
Result<fs::path> keep_in_keys_dir(const fs::path& key_file, const fs::path& keys_folder);

}  // namespace workspace::playkey
