#include "workspace/playkey.hpp"

#include <algorithm>
#include <system_error>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "json/json.hpp"
#include "workspace/asckey.hpp"
#include "workspace/env.hpp"

namespace workspace::playkey {

namespace {

constexpr std::size_t kMaxKeyFileSize = 65536;

// The key a file's text holds, if it is one.
std::optional<PlayKey> key_in(const fs::path& path, const Result<std::string>& text) {
  if (!text) return std::nullopt;
  auto value = json::Value::parse(*text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const std::string* type = json::string_member(value, "type");
  const std::string* email = json::string_member(value, "client_email");
  if (!type || *type != "service_account" || !json::string_member(value, "private_key") || !email) return std::nullopt;
  const std::string* project_id = json::string_member(value, "project_id");
  return PlayKey{.path = path, .client_email = *email, .project_id = project_id ? *project_id : "", .project = ""};
}

}  // namespace

std::optional<PlayKey> read_key(const fs::path& path) { return key_in(path, files::read(path)); }

std::vector<PlayKey> find_keys(const fs::path& keys_folder) {
  std::vector<fs::path> folders{keys_folder};
  if (auto downloads = paths::downloads_dir()) folders.push_back(*downloads);
  std::vector<PlayKey> keys;
  for (const auto& folder : folders) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& path = it->path();
      if (path.extension() != ".json") continue;
      if (std::ranges::any_of(keys, [&](const PlayKey& k) { return k.path.filename() == path.filename(); })) continue;
      // Downloads holds whatever came in: only a regular file below the size limit is
      // read, never a FIFO (which would wait for a writer) or a link leading elsewhere.
      if (auto key = key_in(path, files::read_regular(path, kMaxKeyFileSize - 1))) keys.push_back(std::move(*key));
    }
  }
  return keys;
}

std::vector<PlayKey> from_other_projects(const std::vector<fs::path>& recent, const fs::path& current) {
  std::vector<PlayKey> keys;
  for (const auto& folder : recent) {
    std::error_code ec;
    if (folder == current || !fs::is_directory(folder, ec)) continue;
    auto value = env_lookup(folder).get("GOOGLE_PLAY_JSON_KEY");
    if (!value) continue;
    auto key = read_key(value->starts_with("~/") ? paths::expand_home(*value) : fs::path(*value));
    if (!key || std::ranges::any_of(keys, [&](const PlayKey& k) { return k.path == key->path; })) continue;
    key->project = asckey::internal::folder_name(folder);
    keys.push_back(std::move(*key));
  }
  return keys;
}

Result<fs::path> keep_in_keys_dir(const fs::path& key_file, const fs::path& keys_folder) {
  if (!read_key(key_file)) return fail(key_file.string() + " isn't a Google service-account key (JSON)");
  if (asckey::internal::lies_in(key_file, keys_folder)) return key_file;
  if (!key_file.has_filename()) return fail("No file name");
  if (auto made = files::create_dirs(keys_folder, 0700); !made) return fail(made.error());
  // Keys downloaded for two service accounts can share a file name: the one there is
  // another account's and stays, and the new key gets a name of its own.
  auto target = files::copy_destination(key_file, keys_folder);
  if (!target) return fail(target.error());
  if (auto copied = asckey::internal::copy_private(key_file, *target); !copied) return fail(copied.error());
  return *target;
}

}  // namespace workspace::playkey
