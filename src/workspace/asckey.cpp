#include "workspace/asckey.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "text/text.hpp"
#include "workspace/env.hpp"

namespace workspace::asckey {

namespace {

constexpr std::string_view kPkcs8Header = "-----BEGIN PRIVATE KEY-----";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_capital_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_ascii_alnum(char c) { return is_capital_or_digit(c) || (c >= 'a' && c <= 'z'); }

// A key file is a few hundred bytes; one found by listing a folder is read only up to this.
constexpr std::size_t kMaxKeyFileBytes = 65536;

// Whether the text could be read and holds an unencrypted PKCS #8 PEM key.
bool is_p8_key(const Result<std::string>& text) { return text && text->contains(kPkcs8Header); }

bool holds_p8_key(const fs::path& path) { return is_p8_key(files::read(path)); }

fs::path expand_home(const std::string& text) {
  return text.starts_with("~/") ? paths::expand_home(text) : fs::path(text);
}

std::string os_error(int err) { return std::system_category().message(err); }

}  // namespace

namespace internal {

std::string folder_name(const fs::path& folder) {
  fs::path p = folder.lexically_normal();
  if (!p.has_filename()) p = p.parent_path();
  return text::lossy(p.filename().string());
}

bool lies_in(const fs::path& file, const fs::path& folder) {
  auto norm = [](const fs::path& p) {
    fs::path n = p.lexically_normal();
    return n.has_filename() ? n : n.parent_path();
  };
  return norm(file.parent_path().empty() ? fs::path(".") : file.parent_path()) == norm(folder);
}

Result<void> copy_private(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) {
    // Never overwritten; only made private.
    if (::chmod(target.c_str(), 0600) != 0) return fail(os_error(errno));
    return {};
  }
  auto bytes = files::read(source);
  if (!bytes) return fail(bytes.error());
  return files::write_new(target, *bytes, 0600);
}

}  // namespace internal

bool valid_issuer(std::string_view text) {
  auto parts = text::split(text, '-');
  constexpr std::array<std::size_t, 5> kLengths{8, 4, 4, 4, 12};
  if (parts.size() != kLengths.size()) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].size() != kLengths[i] || !std::ranges::all_of(parts[i], is_hex)) return false;
  }
  return true;
}

std::optional<std::string> key_id_from_file(const fs::path& path) {
  std::string name = path.filename().string();
  if (!text::valid_utf8(name) || name.size() != 21 || !name.starts_with("AuthKey_") || !name.ends_with(".p8"))
    return std::nullopt;
  std::string id = name.substr(8, 10);
  if (!std::ranges::all_of(id, is_capital_or_digit)) return std::nullopt;
  return id;
}

std::vector<std::pair<fs::path, std::string>> find_p8s(const fs::path& keys_folder) {
  std::vector<fs::path> folders{keys_folder};
  if (auto downloads = paths::downloads_dir()) folders.push_back(*downloads);
  if (auto home = paths::home()) {
    folders.push_back(*home / ".appstoreconnect" / "private_keys");
    folders.push_back(*home / "private_keys");
  }
  std::vector<std::pair<fs::path, std::string>> found;
  for (const auto& folder : folders) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      auto id = key_id_from_file(it->path());
      if (!id || std::ranges::any_of(found, [&](const auto& f) { return f.second == *id; })) continue;
      // Downloads holds whatever came in: only a regular file is read, never a FIFO
      // (which would hold this search until a writer came) or a link leading elsewhere.
      if (is_p8_key(files::read_regular(it->path(), kMaxKeyFileBytes))) found.emplace_back(it->path(), *id);
    }
  }
  return found;
}

std::vector<AscKey> from_other_projects(const std::vector<fs::path>& recent, const fs::path& current) {
  std::vector<AscKey> keys;
  for (const auto& folder : recent) {
    std::error_code ec;
    if (folder == current || !fs::is_directory(folder, ec)) continue;
    auto env = env_lookup(folder);
    auto id = env.get("APP_STORE_CONNECT_API_KEY_KEY_ID");
    auto issuer = env.get("APP_STORE_CONNECT_API_KEY_ISSUER_ID");
    auto file = env.get("APP_STORE_CONNECT_API_KEY_KEY_FILEPATH");
    if (!id || !issuer || !file) continue;
    fs::path path = expand_home(*file);
    if (!fs::is_regular_file(path, ec)) continue;
    if (std::ranges::any_of(keys, [&](const AscKey& k) { return k.key_id == *id; })) continue;
    keys.push_back({.key_id = *id, .issuer_id = *issuer, .path = path, .project = internal::folder_name(folder)});
  }
  return keys;
}

Result<fs::path> keep_in_keys_dir(const fs::path& key_file, std::string_view key_id, const fs::path& keys_folder) {
  if (!holds_p8_key(key_file)) return fail(key_file.string() + " isn't an App Store Connect key (.p8)");
  if (internal::lies_in(key_file, keys_folder)) return key_file;
  // The id becomes part of a file name: a separator or ".." must not lead elsewhere.
  if (key_id.empty() || !std::ranges::all_of(key_id, is_ascii_alnum))
    return fail("The key ID must be letters and digits only");
  if (auto made = files::create_dirs(keys_folder, 0700); !made) return fail(made.error());
  fs::path target = keys_folder / ("AuthKey_" + std::string(key_id) + ".p8");
  if (auto copied = internal::copy_private(key_file, target); !copied) return fail(copied.error());
  return target;
}

}  // namespace workspace::asckey
