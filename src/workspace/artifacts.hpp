#pragma once
// Facts about a project computed from the disk, its variables and the Keychain,
// never stored: the store credentials, the newest built packages, how the
// Android upload key resolves, and where cargo and dx keep the project's lock
// file and build output.
//
//   auto found = workspace::artifacts::scan_artifacts(dir, state.ios_artifact_path, state.android_artifact_path);
//   if (found.aab) upload(found.aab->path);
//   auto lock = workspace::artifacts::cargo_root(dir) / "Cargo.lock";
//
// Plain blocking calls that never fail; each reads afresh. `resolve_android_signing`
// may run the Keychain tool (on macOS). Safe from any thread.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project.hpp"
#include "workspace/cred_check.hpp"
#include "workspace/env.hpp"

namespace workspace {

namespace fs = std::filesystem;

// The store credential rows: App Store Connect ("Key ID", "Issuer ID",
// "Private key (.p8)") and Google Play ("Service-account JSON").
struct Creds {
  std::vector<CredCheck> app_store;
  std::vector<CredCheck> google_play;
  bool operator==(const Creds&) const = default;
};

// One built package.
struct Artifact {
  fs::path path;
  fs::file_time_type modified;
  std::uintmax_t size = 0;

  bool operator==(const Artifact&) const = default;
  // The path's last component as text (invalid UTF-8 replaced); empty when there is none.
  std::string file_name() const;
  // "{file name} · {size in MB, one decimal} MB · {age}", e.g. "app.aab · 12.3 MB · 5 min ago".
  std::string summary() const;
};

// The newest package of each kind.
struct Artifacts {
  std::optional<Artifact> ipa, aab, apk;
  bool operator==(const Artifacts&) const = default;
};

enum class PasswordSource { Env, Keychain, Missing };

// The resolved Android upload key.
struct AndroidSigning {
  std::string alias;
  std::optional<fs::path> keystore;
  bool keystore_from_env = false;
  PasswordSource password_source = PasswordSource::Missing;
  std::optional<std::string> password;

  bool operator==(const AndroidSigning&) const = default;
  // "Upload keystore" and "Keystore password", in that order.
  std::vector<CredCheck> checks() const;
};

// `android_key_alias` trimmed, else the trimmed project slug in lower case.
std::string key_alias(const project::ProjectState& state);

// "just now" (under a minute, or in the future), "{} min ago", "{} h ago", "{} days ago".
std::string ago(fs::file_time_type time);

}  // namespace workspace

namespace workspace::artifacts {

Creds read_creds(const fs::path& folder);
// The same from the project's variables as already read (`env_lookup` of its folder).
Creds read_creds(const EnvLookup& env);

// The newest .ipa, .aab and .apk in the folder (not its subfolders) and in the two
// configured artifact paths (a folder is searched, a file taken itself).
Artifacts scan_artifacts(const fs::path& folder, std::string_view ios_path, std::string_view android_path);

// The folder of the cargo workspace the project folder belongs to, found as cargo
// finds it: the folder itself when its Cargo.toml has a workspace table; the folder
// its `package.workspace` key names; else the nearest parent folder whose Cargo.toml
// has a workspace table; else the folder itself. `Cargo.lock` and `target` are there:
// in a workspace of several crates (an app crate beside its shared ones) the app's
// own folder holds neither.
fs::path cargo_root(const fs::path& folder);

// Where `dx` leaves the project's builds: "target/dx" in the cargo root.
fs::path dx_output(const fs::path& folder);

AndroidSigning resolve_android_signing(const fs::path& folder, std::string_view keystore_setting, std::string alias);
// The same from the project's variables as already read (`env_lookup` of its folder).
AndroidSigning resolve_android_signing(const EnvLookup& env, std::string_view keystore_setting, std::string alias);

}  // namespace workspace::artifacts
