/*
 * Drives the openssl and security command-line tools to produce a signing key with its certificate
 * request, and later to join the issued certificate with that key and import the pair. The two
 * stages share no memory, only the key's path: the certificate and bundle names are derived from
 * it, so all files sit together. Each step returns at its first failure.
 */
#include "workspace/apple_identity.hpp"

#include <fmt/format.h>

#include <system_error>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "text/file.hpp"
#include "text/text.hpp"
#include "workspace/signing.hpp"

namespace workspace::signing {

namespace fs = std::filesystem;

namespace {

// One value of an openssl "-subj" text: "\", "/" and "+" escaped so the value
// cannot end early or start another attribute.
std::string subject_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '/' || c == '+') out += '\\';
    out += c;
  }
  return out;
}

// Takes the path by value, so the caller's stays intact. Only the last extension is swapped:
// "v1.2.key" becomes "v1.2.cer".
fs::path with_extension(fs::path path, std::string_view ext) { return path.replace_extension(ext); }

void make_private(const fs::path& path) {
  std::error_code ec;
  // Replaces the whole mode instead of adding bits, so group and others lose any access they had.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, ec);
}

fs::path login_keychain() { return paths::home().value_or("") / "Library/Keychains/login.keychain-db"; }

}  // namespace

Result<AppleCsr> apple_key_and_csr(const fs::path& folder, std::string_view base, std::string_view email,
                                   std::string_view name) {
  if (auto made = files::create_dirs(folder, 0700); !made) return fail(made.error());
  auto key = folder / fmt::format("{}.key", base);
  auto request = folder / fmt::format("{}.certSigningRequest", base);
  // Slashes in the name become blanks before escaping, so "Ada/Bob" is sent as "Ada Bob".
  auto subject =
      fmt::format("/emailAddress={}/CN={}", subject_value(email), subject_value(text::replace_all(name, "/", " ")));
  proc::Command cmd{.program = "openssl",
                    .args = {"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out",
                             request.string(), "-subj", subject}};
  if (auto made = run_private(cmd); !made) return fail(made.error());
  make_private(key);
  make_private(request);
  auto text = files::read(request);
  if (!text) return fail(text.error());
  return AppleCsr{key, text::lossy(*text)};
}

Result<void> check_p12_password(std::string_view password) {
  // Counts decoded characters: four "é" fill eight bytes but are refused as four.
  if (text::decode(password).size() < 8) return fail("Use a .p12 password of at least 8 characters.");
  if (auto quoted = security_quote(password); !quoted) return fail(quoted.error());
  return {};
}

Result<fs::path> import_apple_identity(const fs::path& key, std::string_view certificate_der,
                                       const std::string& friendly_name, const std::string& password) {
  if (auto usable = check_p12_password(password); !usable) return fail(usable.error());
  // The check above already quoted this password successfully, so the result is used below without
  // another test.
  auto quoted_password = security_quote(password);
  auto cer = with_extension(key, "cer");
  auto pem = with_extension(key, "crt.pem");
  auto p12 = with_extension(key, "p12");
  if (auto written = files::write_atomic(cer, certificate_der, 0600); !written) return fail(written.error());
  // Apple issues DER, while the bundling step reads its certificate as PEM.
  proc::Command convert{.program = "openssl",
                        .args = {"x509", "-inform", "der", "-in", cer.string(), "-out", pem.string()}};
  if (auto converted = signing::run(convert); !converted) return fail(converted.error());
  // The -legacy option selects the older PKCS#12 algorithms, because the Keychain import cannot
  // read OpenSSL 3's default ones.
  proc::Command bundle{.program = "openssl",
                       .args = {"pkcs12", "-export", "-legacy", "-inkey", key.string(), "-in", pem.string(), "-name",
                                friendly_name, "-passout", "env:DRAVENHOLT_P12", "-out", p12.string()},
                       .env = {{"DRAVENHOLT_P12", password}}};
  auto bundled = run_private(bundle);
  std::error_code ec;
  // Removed before the outcome is examined, so the intermediate goes away on failure too.
  fs::remove(pem, ec);
  if (!bundled) return fail(bundled.error());
  make_private(p12);
  make_private(cer);

  auto quoted_p12 = security_quote(text::lossy(p12.string()));
  auto quoted_keychain = security_quote(text::lossy(login_keychain().string()));
  if (!quoted_p12) return fail(quoted_p12.error());
  if (!quoted_keychain) return fail(quoted_keychain.error());
  // In interactive mode security parses this line itself, hence the quoting and the closing line
  // break. The -T option lets codesign use the key.
  auto line =
      fmt::format("import {} -k {} -P {} -T /usr/bin/codesign\n", *quoted_p12, *quoted_keychain, *quoted_password);
  auto out = proc::run({.program = "security", .args = {"-i"}, .stdin_data = std::move(line)});
  if (!out) return fail(keychain_unavailable(out.error()));
  // Failures may show only in the text, so both streams are searched as well as the exit code.
  auto said = text::lossy(out->out) + text::lossy(out->err);
  bool failed = out->exit_code != 0 || said.find("error") != std::string::npos;
  // A non-zero exit with "already exists" falls through to success, which makes a repeated import
  // harmless.
  if (failed && said.find("already exists") == std::string::npos) {
    auto why = std::string(text::trim(said));
    if (why.empty()) why = fmt::format("security exited with code {}", out->exit_code);
    return fail(fmt::format("Keychain import failed: {}", why));
  }
  return p12;
}

}  // namespace workspace::signing
