#include "workspace/artifacts.hpp"

#include <fmt/format.h>

#include <system_error>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "text/text.hpp"
#include "workspace/checks.hpp"
#include "workspace/env.hpp"
#include "workspace/host.hpp"
#include "workspace/paths.hpp"
#include "workspace/signing.hpp"

namespace workspace {
namespace {

constexpr std::string_view kKeychain = "the Keychain";

// An id variable: set or not.
CredCheck id_check(const EnvLookup& env, const char* label, const char* name) {
  if (env.get(name)) return {label, fmt::format("{} is set", name), true};
  return {label, fmt::format("{} is not set", name), false};
}

// A key-file variable: its expanded path when that is a file.
CredCheck file_check(const EnvLookup& env, const char* label, const char* name) {
  auto value = env.get(name);
  if (!value) return {label, fmt::format("{} is not set", name), false};
  auto path = paths::expand_home(*value);
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) return {label, path.string(), true};
  return {label, fmt::format("File not found: {}", path.string()), false};
}

// Puts `path` into the slot of its kind when it is a newer regular file.
void consider(Artifacts& found, const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) return;
  auto ext = path.extension().string();
  std::optional<Artifact>* slot = ext == ".ipa"   ? &found.ipa
                                  : ext == ".aab" ? &found.aab
                                  : ext == ".apk" ? &found.apk
                                                  : nullptr;
  if (!slot) return;
  auto modified = fs::last_write_time(path, ec);
  if (ec) modified = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
  auto size = fs::file_size(path, ec);
  if (ec) size = 0;
  if (!*slot || modified > (*slot)->modified) *slot = Artifact{path, modified, size};
}

void consider_entries(Artifacts& found, const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) consider(found, it->path());
}

// A manifest larger than this is not one cargo wrote or a person keeps: not read.
constexpr std::size_t kMaxManifestBytes = 1 << 20;

// The folder's Cargo.toml as text; "" when it is missing, not a regular file (a
// parent folder may hold anything under that name), too large or not UTF-8.
std::string manifest(const fs::path& folder) {
  auto bytes = files::read(folder / "Cargo.toml", kMaxManifestBytes);
  if (!bytes || !text::valid_utf8(*bytes)) return {};
  return std::move(*bytes);
}

// A "[workspace]" table, or one of its sub-tables ("[workspace.package]"), which
// makes the manifest a workspace's as well.
bool declares_workspace(std::string_view manifest) {
  for (auto line : text::lines(manifest)) {
    const auto t = text::trim(line);
    if (t == "[workspace]" || t.starts_with("[workspace.")) return true;
  }
  return false;
}

}  // namespace

std::string Artifact::file_name() const { return text::lossy(path.filename().string()); }

std::string Artifact::summary() const {
  return fmt::format("{} \u00b7 {:.1f} MB \u00b7 {}", file_name(), static_cast<double>(size) / 1048576.0,
                     ago(modified));
}

std::vector<CredCheck> AndroidSigning::checks() const {
  std::vector<CredCheck> rows;
  std::error_code ec;
  if (!keystore)
    rows.push_back({"Upload keystore", "Not set — choose or create one below", false});
  else if (!fs::is_regular_file(*keystore, ec))
    rows.push_back({"Upload keystore", fmt::format("File not found: {}", keystore->string()), false});
  else
    rows.push_back({"Upload keystore", keystore->string() + (keystore_from_env ? " (from .env)" : ""), true});
  switch (password_source) {
    case PasswordSource::Missing:
      rows.push_back({"Keystore password", "Not saved yet", false});
      break;
    case PasswordSource::Keychain:
      rows.push_back({"Keystore password", fmt::format("In {}", kKeychain), true});
      break;
    case PasswordSource::Env:
      // Off macOS the project's .env is the place for it: there is no Keychain to prefer.
      rows.push_back({"Keystore password",
                      host::apple_tools() ? fmt::format("In the project's .env — {} is safer", kKeychain)
                                          : std::string("In the project's .env"),
                      true});
      break;
  }
  return rows;
}

std::string key_alias(const project::ProjectState& state) {
  auto alias = text::trim(state.android_key_alias);
  if (!alias.empty()) return std::string(alias);
  return text::to_lower(text::trim(state.project_slug));
}

std::string ago(fs::file_time_type time) {
  auto now = fs::file_time_type::clock::now();
  if (time >= now) return "just now";
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - time).count();
  if (seconds < 60) return "just now";
  if (seconds < 3600) return fmt::format("{} min ago", seconds / 60);
  if (seconds < 86400) return fmt::format("{} h ago", seconds / 3600);
  return fmt::format("{} days ago", seconds / 86400);
}

}  // namespace workspace

namespace workspace::artifacts {

Creds read_creds(const fs::path& folder) { return read_creds(env_lookup(folder)); }

Creds read_creds(const EnvLookup& env) {
  return {{id_check(env, "Key ID", "APP_STORE_CONNECT_API_KEY_KEY_ID"),
           id_check(env, "Issuer ID", "APP_STORE_CONNECT_API_KEY_ISSUER_ID"),
           file_check(env, "Private key (.p8)", "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH")},
          {file_check(env, "Service-account JSON", "GOOGLE_PLAY_JSON_KEY")}};
}

Artifacts scan_artifacts(const fs::path& folder, std::string_view ios_path, std::string_view android_path) {
  Artifacts found;
  consider_entries(found, folder);
  for (auto configured : {ios_path, android_path}) {
    auto path = project_path(folder, configured);
    if (!path) continue;
    std::error_code ec;
    if (fs::is_directory(*path, ec))
      consider_entries(found, *path);
    else
      consider(found, *path);
  }
  return found;
}

fs::path cargo_root(const fs::path& folder) {
  const auto own = manifest(folder);
  if (declares_workspace(own)) return folder;
  if (auto named = checks::toml_in(own, "package", "workspace")) return (folder / *named).lexically_normal();
  std::error_code ec;
  fs::path up = fs::absolute(folder, ec).lexically_normal();
  if (ec) return folder;
  if (!up.has_filename()) up = up.parent_path();  // "/a/b/" names the same folder as "/a/b"
  while (up != up.parent_path()) {
    up = up.parent_path();
    if (declares_workspace(manifest(up))) return up;
  }
  return folder;
}

fs::path dx_output(const fs::path& folder) { return cargo_root(folder) / "target" / "dx"; }

AndroidSigning resolve_android_signing(const fs::path& folder, std::string_view keystore_setting, std::string alias) {
  return resolve_android_signing(env_lookup(folder), keystore_setting, std::move(alias));
}

AndroidSigning resolve_android_signing(const EnvLookup& env, std::string_view keystore_setting, std::string alias) {
  AndroidSigning s;
  if (auto path = env.get("ANDROID_KEYSTORE_PATH")) {
    s.keystore = paths::expand_home(*path);
    s.keystore_from_env = true;
  } else if (auto setting = text::trim(keystore_setting); !setting.empty()) {
    s.keystore = paths::expand_home(setting);
  }
  s.alias = env.get("ANDROID_KEY_ALIAS").value_or(std::move(alias));
  if (auto password = env.get("ANDROID_KEYSTORE_PASSWORD")) {
    s.password = std::move(password);
    s.password_source = PasswordSource::Env;
  } else if (s.keystore && host::apple_tools()) {
    if (auto stored = signing::keychain_get("android-keystore:" + s.keystore->string())) {
      s.password = std::move(stored);
      s.password_source = PasswordSource::Keychain;
    }
  }
  return s;
}

}  // namespace workspace::artifacts
