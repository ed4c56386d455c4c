#pragma once
// Keeping signing keys and store credentials safe: the secret files git tracks
// in a project, taking them out of git (and into `.gitignore`), the encrypted
// backup of the keys, and the newest change among the backed-up files.
//
//   auto leaked = workspace::signing::tracked_secrets(dir);   // {".env", "upload.jks"}
//   if (!leaked.empty()) workspace::signing::untrack_secrets(dir, leaked);
//   workspace::signing::export_backup({keys}, downloads / "dravenholt-keys-2026-01-01.enc", pw);
//
// git, tar and openssl run to their end under the tool error rule of
// `workspace::signing::run`; the backup password reaches openssl only in
// DRAVENHOLT_BKP. Synchronous, no shared state; any thread.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace workspace::signing {

// Whether a path git lists (relative to `project`) is a secret: ".env",
// ".env.*" but ".env.example", extensions p8/p12/jks/key/keystore (any case),
// and JSON files holding "private_key".
bool is_secret_file(const std::filesystem::path& project, std::string_view listed);

// The secret files `git ls-files` lists, in git's order; empty on any failure.
std::vector<std::string> tracked_secrets(const std::filesystem::path& project);

// Adds the files not yet listed to `.gitignore` under the comment
// "# Secrets — never commit (added by Dravenholt)" (each escaped so it names
// exactly that file), then `git rm --cached` all of them; the files stay on disk.
Result<void> untrack_secrets(const std::filesystem::path& project, const std::vector<std::string>& files);

// The `.gitignore` line that names exactly `path`; nothing when git cannot
// express it (a line break in the path).
std::optional<std::string> gitignore_line(std::string_view path);

// The existing sources, each under its own last path component in a gzip'd tar,
// encrypted with `openssl enc -aes-256-cbc -pbkdf2 -salt` into `destination`
// (mode 0600). The file is written beside the destination under a temporary name
// and renamed into place when whole, so a failure leaves the destination as it
// was (a backup it would have replaced stays) and no temporary file.
Result<void> export_backup(const std::vector<std::filesystem::path>& sources, const std::filesystem::path& destination,
                           const std::string& password);

// The newest modification time of the paths and of the direct entries of those
// that are folders; nothing when none can be read.
std::optional<std::chrono::system_clock::time_point> newest_mtime(const std::vector<std::filesystem::path>& paths);

}  // namespace workspace::signing
