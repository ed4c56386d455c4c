#include "workspace/upload_key.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/files.hpp"
#include "text/text.hpp"
#include "workspace/envfile.hpp"
#include "workspace/signing.hpp"

namespace workspace::signing {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPasswordVar = "DRAVENHOLT_KSP";

// One attribute value of a distinguished name as keytool parses it: commas
// become blanks (as users expect), the rest of the special characters are
// escaped with a backslash so they cannot open another attribute.
std::string dn_value(std::string_view typed) {
  auto plain = std::string(text::trim(text::replace_all(typed, ",", " ")));
  std::string out;
  for (char c : plain) {
    if (std::string_view("+=;\"\\<>").find(c) != std::string_view::npos || (c == '#' && out.empty())) out += '\\';
    out += c;
  }
  return out;
}

proc::Command keytool(std::vector<std::string> args, const std::string& password) {
  return {
      .program = jdk_tool("keytool").string(), .args = std::move(args), .env = {{std::string(kPasswordVar), password}}};
}

// An alias becomes part of a file name, so it must name one plain file.
bool plain_alias(std::string_view alias) {
  return !alias.empty() && alias.find('/') == std::string_view::npos && alias.find("..") == std::string_view::npos &&
         alias.find('\0') == std::string_view::npos;
}

std::size_t char_count(std::string_view s) { return text::decode(s).size(); }

// keytool protects a new key with a password-based cipher that takes ASCII only
// ("Password is not ASCII"), after it has already made the key pair.
bool ascii_only(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// keytool's reason in the program's words: its Java exception names go, and the
// refusals a user meets get a plain sentence ("alias <Tovik> already exists").
std::string in_plain_words(std::string_view error) {
  const auto named = [&](std::string_view before, std::string_view after) -> std::optional<std::string> {
    const auto start = error.find(before);
    if (start == std::string_view::npos) return std::nullopt;
    const auto from = start + before.size();
    const auto end = error.find(after, from);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(error.substr(from, end - from));
  };
  if (auto alias = named("alias <", "> already exists"))
    return fmt::format("The keystore already has an entry named \"{}\". Choose another alias.", *alias);
  if (auto alias = named("Alias <", "> does not exist"))
    return fmt::format("The keystore has no key named \"{}\".", *alias);
  // "java.lang.Exception: …", "java.io.IOException: …": the class name says nothing to a user.
  if (error.starts_with("java.")) {
    const auto colon = error.find(": ");
    if (colon != std::string_view::npos && error.substr(0, colon).find(' ') == std::string_view::npos)
      return std::string(error.substr(colon + 2));
  }
  return std::string(error);
}

}  // namespace

bool same_alias(std::string_view a, std::string_view b) { return a == b || text::to_lower(a) == text::to_lower(b); }

std::optional<std::string> find_alias(const std::vector<std::string>& aliases, std::string_view alias) {
  auto found = std::ranges::find_if(aliases, [&](const std::string& a) { return same_alias(a, alias); });
  if (found == aliases.end()) return std::nullopt;
  return *found;
}

std::string dname(std::string_view name, std::string_view organisation, std::string_view country) {
  auto out = "CN=" + dn_value(name);
  if (auto o = dn_value(organisation); !o.empty()) out += ", O=" + o;
  if (auto c = dn_value(country); !c.empty()) out += ", C=" + c;
  return out;
}

Result<std::vector<std::string>> keystore_aliases(const fs::path& keystore, const std::string& password) {
  auto cmd = keytool({"-list", "-keystore", keystore.string(), "-storepass:env", std::string(kPasswordVar)}, password);
  auto out = signing::run(cmd);
  if (!out) {
    if (out.error().find("password was incorrect") != std::string::npos) return fail("Wrong keystore password");
    return fail(in_plain_words(out.error()));
  }
  std::vector<std::string> aliases;
  for (auto line : text::lines(*out)) {
    if (line.find("PrivateKeyEntry") == std::string_view::npos) continue;
    aliases.emplace_back(text::trim(line.substr(0, line.find(','))));
  }
  return aliases;
}

Result<fs::path> create_upload_key(const fs::path& keystore, const std::string& alias, const std::string& password,
                                   const std::string& dname) {
  if (char_count(password) < 6) return fail("The password must be at least 6 characters (keytool's minimum).");
  if (!ascii_only(password))
    return fail(
        "The password can hold only ASCII letters, digits and signs: keytool refuses characters such as é or ß.");
  if (!plain_alias(alias)) return fail("The key alias must be a plain name, without \"/\" or \"..\".");
  std::error_code ec;
  if (fs::exists(fs::symlink_status(keystore, ec))) {
    auto aliases = keystore_aliases(keystore, password);
    if (!aliases) return fail(aliases.error());
    if (auto held = find_alias(*aliases, alias))
      return fail(fmt::format("The keystore already has a key named \"{}\".", *held));
  }
  // A new folder is made 0700; one that exists already (the home folder, say) stays as it is.
  if (auto dir = keystore.parent_path(); !dir.empty())
    if (auto made = files::create_dirs(dir, 0700); !made) return fail(made.error());
  auto gen = keytool({"-genkeypair", "-noprompt", "-keystore", keystore.string(), "-alias", alias, "-keyalg", "RSA",
                      "-keysize", "2048", "-validity", "10000", "-dname", dname, "-storepass:env",
                      std::string(kPasswordVar), "-keypass:env", std::string(kPasswordVar)},
                     password);
  if (auto made = run_private(gen); !made) return fail(in_plain_words(made.error()));
  fs::permissions(keystore, fs::perms::owner_read | fs::perms::owner_write, ec);
  auto certificate = keystore;
  certificate.replace_filename(alias + "_upload_certificate.pem");
  auto exp = keytool({"-exportcert", "-rfc", "-keystore", keystore.string(), "-alias", alias, "-file",
                      certificate.string(), "-storepass:env", std::string(kPasswordVar)},
                     password);
  if (auto exported = signing::run(exp); !exported) return fail(in_plain_words(exported.error()));
  return certificate;
}

Result<std::string> upload_key_fingerprint(const fs::path& keystore, const std::string& alias,
                                           const std::string& password) {
  auto cmd = keytool(
      {"-list", "-v", "-keystore", keystore.string(), "-alias", alias, "-storepass:env", std::string(kPasswordVar)},
      password);
  auto out = signing::run(cmd);
  if (!out) return fail(in_plain_words(out.error()));
  for (auto line : text::lines(*out)) {
    auto t = text::trim(line);
    if (t.starts_with("SHA256:")) return std::string(text::trim(t.substr(7)));
  }
  return fail("No SHA-256 fingerprint in keytool output");
}

std::vector<fs::path> find_keystores(const std::vector<fs::path>& folders) {
  std::vector<fs::path> found;
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      // The name first: the card lists this folder at every render, so only the few
      // candidates cost a stat.
      const auto& path = it->path();
      auto ext = path.extension();
      if (ext != ".keystore" && ext != ".jks") continue;
      if (path.filename() == "debug.keystore") continue;
      std::error_code kind_ec;
      if (!fs::is_regular_file(path, kind_ec)) continue;
      found.push_back(path);
    }
  }
  std::ranges::sort(found);
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

Result<fs::path> keep_password_in_env(const fs::path& project, const std::string& password) {
  const std::string key(kKeystorePasswordVar);
  auto file = envfile::file_for(project, key);
  if (auto saved = envfile::set_values(project, {{key, password}}); !saved) return fail(saved.error());
  return file;
}

}  // namespace workspace::signing
