#pragma once
// The signing tools the program drives (keytool, openssl, security, shasum, git,
// tar) and what every signing operation shares: running a tool and turning its
// failure into one line of text, where keytool comes from, "~/" expansion, and
// the Keychain item that holds an upload keystore's password.
//
//   auto out = workspace::signing::run({.program = "openssl", .args = {"version"}});
//   if (!out) show(out.error());            // "unable to load ...", or "failed"
//   workspace::signing::keychain_set("android-keystore:" + path, password);
//
// Nothing here is cryptographic; passwords reach tools only through their
// environment or the standard input of `security`, never as arguments. Every
// function is synchronous and blocks until its tool ends; no shared state, so
// any thread may call them (the screens use the blocking pool).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "proc/proc.hpp"

namespace workspace::signing {

// The Keychain service under which upload keystore passwords are stored.
inline constexpr std::string_view kKeychainService = "Morrowfane";

// Runs `cmd` to its end (standard input from the null device). Gives standard
// output on exit status 0; otherwise the line of standard error then standard
// output that says why (the first that begins like an error — "keytool error:",
// "error:", "fatal:" — else the first non-blank one), trimmed and without
// "keytool error: ", or "failed"; or the system's reason with its error number
// when the tool cannot start.
Result<std::string> run(const proc::Command& cmd);

// The file-creation mask of tools that write keys, so every file they make is
// private to the user from the start.
inline constexpr unsigned kPrivateUmask = 077;

// Like `run`, but the tool itself starts with umask 077 (keys, keystores, backups).
Result<std::string> run_private(const proc::Command& cmd);

// `keytool` or `jarsigner` of the Java selected for signing, else the bare name.
std::filesystem::path jdk_tool(std::string_view name);

// A leading "~/" replaced by the home folder; any other text taken as it is.
std::filesystem::path expand_home(std::string_view text);

// A value quoted for one line written to `security -i`: in double quotes, with
// backslashes and double quotes escaped. Refuses a line feed, carriage return or
// NUL, which would end the line and let the rest be read as another command.
Result<std::string> security_quote(std::string_view value);

// The password stored for `account` under the service "Morrowfane", trailing
// line feeds removed; nothing when there is none, it is empty or `security` fails.
std::optional<std::string> keychain_get(const std::string& account);

// What a Keychain operation says when `security` cannot start, `reason` being the
// system's: "The Keychain exists only on macOS (security: {reason})". The tool
// is missing on every other system, and the bare reason would not say why.
std::string keychain_unavailable(std::string_view reason);

// Stores (or replaces) the password for `account`. Error: `keychain_unavailable`,
// or "Keychain refused the password: {security's message}".
Result<void> keychain_set(const std::string& account, const std::string& password);

// The 40-character SHA-1 hashes of the valid code-signing identities, in
// `security`'s order; empty on any failure.
std::vector<std::string> keychain_identity_hashes();

// The upper-case hexadecimal SHA-1 of a certificate's DER bytes (by `shasum`),
// or nothing when the tool cannot be run.
std::optional<std::string> cert_sha1(std::string_view der);

}  // namespace workspace::signing
