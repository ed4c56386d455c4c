#pragma once
// Finding the App Store Connect API keys the user already has, and keeping a
// chosen key file in the program's keys folder.
//
//   auto offered = workspace::asckey::from_other_projects(settings.recent_projects, dir);
//   auto files = workspace::asckey::find_p8s(workspace::keys_dir(settings));
//   auto kept = workspace::asckey::keep_in_keys_dir(picked, "ABC123DEF4", keys);
//
// Everything here blocks on the file system (run it on the blocking pool) and
// keeps no state. Key texts are read to check their form, never logged or kept.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace workspace::asckey {

namespace fs = std::filesystem;

// An App Store Connect key named by another recent project.
struct AscKey {
  std::string key_id;
  std::string issuer_id;
  fs::path path;        // a leading "~/" expanded
  std::string project;  // the other project's folder name
  bool operator==(const AscKey&) const = default;
};

// Five groups of 8, 4, 4, 4 and 12 hexadecimal digits joined by "-" (not trimmed).
bool valid_issuer(std::string_view text);

// The ten capitals and digits of a file named "AuthKey_{}.p8", else none.
std::optional<std::string> key_id_from_file(const fs::path& path);

// Key files (path, key id) in the keys folder, then the downloads folder,
// "~/.appstoreconnect/private_keys" and "~/private_keys"; the first file of each
// key id wins. Only files holding an unencrypted PKCS #8 PEM key count.
std::vector<std::pair<fs::path, std::string>> find_p8s(const fs::path& keys_folder);

// The keys named by the other recent projects' variables whose file exists, one
// per key id (the first project in the list wins).
std::vector<AscKey> from_other_projects(const std::vector<fs::path>& recent, const fs::path& current);

// Copies the key file to "AuthKey_{key_id}.p8" in the keys folder (mode 0600
// from the start; an existing file there is kept and set to 0600) and gives its
// path; a file already in the keys folder is given back as it is. The key id
// must be a plain name of letters and digits.
Result<fs::path> keep_in_keys_dir(const fs::path& key_file, std::string_view key_id, const fs::path& keys_folder);

// ---- Shared with the Google Play key discovery ------------------------------

namespace internal {
// The folder's last name component, invalid UTF-8 replaced; empty when it has none.
std::string folder_name(const fs::path& folder);
// Whether `file` lies directly in `folder` (compared after lexical normalising).
bool lies_in(const fs::path& file, const fs::path& folder);
// Copies `source`'s bytes to a new file `target` created with mode 0600, or, when
// `target` exists, leaves it and sets its mode to 0600.
Result<void> copy_private(const fs::path& source, const fs::path& target);
}  // namespace internal

}  // namespace workspace::asckey
