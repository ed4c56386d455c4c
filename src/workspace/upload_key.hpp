#pragma once
// Android upload keys with the selected Java's `keytool`: creating the key in a
// keystore, listing a keystore's key aliases (which also proves a password),
// reading the key's SHA-256 fingerprint, the distinguished name of a new key,
// finding keystore files in folders, and keeping a keystore's password where
// builds find it.
//
//   auto cert = workspace::signing::create_upload_key(dir / "upload.jks", "upload", pw,
//                                                     workspace::signing::dname("Ada", "", "GB"));
//   auto fp = workspace::signing::upload_key_fingerprint(dir / "upload.jks", "upload", pw);
//   auto env = workspace::signing::keep_password_in_env(project, pw);   // off macOS
//
// The password reaches keytool only in DRAVENHOLT_KSP. Paths are taken as they
// are (no "~/" expansion). Synchronous; blocks until keytool ends; any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace workspace::signing {

// "CN={name}, O={organisation}, C={country}": commas become blanks, values are
// trimmed, O and C only when not empty, and the characters that would start
// another attribute ("+", "=", ";", quotes, "\", "<", ">", a leading "#") are
// escaped so the typed text stays one value.
std::string dname(std::string_view name, std::string_view organisation, std::string_view country);

// Whether two aliases name one key as keytool sees them: it lower-cases an alias
// (as Java's toLowerCase does) when it stores and when it looks one up, so "Tovik"
// and "tovik" are the same key.
bool same_alias(std::string_view a, std::string_view b);

// The alias of `aliases` that is `alias` to keytool (`same_alias`), as the keystore
// spells it; none when there is none.
std::optional<std::string> find_alias(const std::vector<std::string>& aliases, std::string_view alias);

// The aliases of the keystore's private-key entries, in listing order. Error:
// "Wrong keystore password", or keytool's first error line.
Result<std::vector<std::string>> keystore_aliases(const std::filesystem::path& keystore, const std::string& password);

// Adds an RSA 2048 key valid for 10000 days under `alias` (creating the keystore
// and its folder, mode 0700, when missing; the keystore ends at mode 0600) and
// exports its certificate as "{alias}_upload_certificate.pem" beside the keystore.
// Gives the certificate's path. The alias must be a plain name (no "/", no "..").
// A key of that alias in any letter case is refused before keytool runs, and
// keytool's own refusals are given in plain words, not as Java exceptions.
Result<std::filesystem::path> create_upload_key(const std::filesystem::path& keystore, const std::string& alias,
                                                const std::string& password, const std::string& dname);

// The "SHA256:" digest keytool prints for the alias, exactly as printed.
Result<std::string> upload_key_fingerprint(const std::filesystem::path& keystore, const std::string& alias,
                                           const std::string& password);

// The "*.keystore" and "*.jks" files (not "debug.keystore") directly in the
// folders, sorted by path, each once.
std::vector<std::filesystem::path> find_keystores(const std::vector<std::filesystem::path>& folders);

// The project variable that holds the keystore password where there is no Keychain.
inline constexpr std::string_view kKeystorePasswordVar = "ANDROID_KEYSTORE_PASSWORD";

// Off macOS, where there is no Keychain, keeps the keystore password where the signing
// check and the build read it: the project's `.env` as ANDROID_KEYSTORE_PASSWORD
// (`fastlane/.env` when that file has the variable already), private to the user and
// ignored by git. Gives that file's path. Writes as every `.env` writer does, on the
// window's main thread (not a thread of the blocking pool).
Result<std::filesystem::path> keep_password_in_env(const std::filesystem::path& project, const std::string& password);

}  // namespace workspace::signing
