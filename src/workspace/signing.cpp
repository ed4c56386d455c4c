#include "workspace/signing.hpp"

#include <fmt/format.h>

#include <cctype>
#include <system_error>

#include "base/paths.hpp"
#include "text/text.hpp"
#include "workspace/java.hpp"

namespace workspace::signing {

namespace {

constexpr std::string_view kKeytoolPrefix = "keytool error: ";

// A line that says why a tool failed, as keytool, git and most tools begin one.
bool is_error_line(std::string_view line) {
  if (line.starts_with(kKeytoolPrefix)) return true;
  auto head = text::ascii_lower(line.substr(0, 6));
  return head == "error:" || head == "fatal:";
}

// The tool error rule: a line of "stderr \n stdout", trimmed and without
// "keytool error: ". Tools print progress on standard error as well (keytool's
// "Generating 2,048 bit RSA key pair…" comes before its error on standard
// output), so the first line that reads as an error wins; else the first
// non-blank line; else "failed".
std::string failure_line(const proc::Output& out) {
  auto all = text::lossy(out.err) + "\n" + text::lossy(out.out);
  std::optional<std::string_view> first;
  for (auto line : text::lines(all)) {
    auto t = text::trim(line);
    if (t.empty()) continue;
    if (is_error_line(t)) {
      first = t;
      break;
    }
    if (!first) first = t;
  }
  if (!first) return "failed";
  auto t = *first;
  if (t.starts_with(kKeytoolPrefix)) t = text::trim(t.substr(kKeytoolPrefix.size()));
  return std::string(t);
}

// The system's text for a process that could not start, with the error number
// that belongs to it ("No such file or directory (os error 2)"), so the cause
// can be looked up. The process layer gives the text alone.
std::string with_error_number(const std::string& message) {
  for (int code = 1; code < 256; ++code)
    if (std::system_category().message(code) == message) return fmt::format("{} (os error {})", message, code);
  return message;
}

}  // namespace

Result<std::string> run(const proc::Command& cmd) {
  auto out = proc::run(cmd);
  if (!out) return fail(with_error_number(out.error()));
  if (out->exit_code == 0) return text::lossy(out->out);
  return fail(failure_line(*out));
}

Result<std::string> run_private(const proc::Command& cmd) {
  proc::Command masked = cmd;
  masked.umask = kPrivateUmask;
  return signing::run(masked);
}

std::filesystem::path jdk_tool(std::string_view name) {
  if (auto jdk = java::selected()) return jdk->home / "bin" / name;
  return std::filesystem::path(name);
}

std::filesystem::path expand_home(std::string_view text) {
  if (text.size() >= 2 && text.starts_with("~/")) {
    auto rest = text.substr(2);
    if (auto home = paths::home()) return *home / rest;
    return std::filesystem::path(rest);
  }
  return std::filesystem::path(text);
}

Result<std::string> security_quote(std::string_view value) {
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return fail("A Keychain value cannot hold a line break or NUL character.");
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::optional<std::string> keychain_get(const std::string& account) {
  auto out =
      signing::run({.program = "security",
                    .args = {"find-generic-password", "-s", std::string(kKeychainService), "-a", account, "-w"}});
  if (!out) return std::nullopt;
  auto password = std::move(*out);
  while (!password.empty() && password.back() == '\n') password.pop_back();
  if (password.empty()) return std::nullopt;
  return password;
}

std::string keychain_unavailable(std::string_view reason) {
  return fmt::format("The Keychain exists only on macOS (security: {})", reason);
}

Result<void> keychain_set(const std::string& account, const std::string& password) {
  auto service = security_quote(kKeychainService);
  auto quoted_account = security_quote(account);
  auto quoted_password = security_quote(password);
  if (!quoted_account) return fail(quoted_account.error());
  if (!quoted_password) return fail(quoted_password.error());
  auto line = fmt::format("add-generic-password -U -s {} -a {} -w {}\n", *service, *quoted_account, *quoted_password);
  auto out = proc::run({.program = "security", .args = {"-i"}, .stdin_data = std::move(line)});
  if (!out) return fail(keychain_unavailable(out.error()));
  auto err = text::lossy(out->err);
  if (out->exit_code != 0 || err.find("error") != std::string::npos)
    return fail(fmt::format("Keychain refused the password: {}", text::trim(err)));
  return {};
}

std::vector<std::string> keychain_identity_hashes() {
  auto out = signing::run({.program = "security", .args = {"find-identity", "-v", "-p", "codesigning"}});
  if (!out) return {};
  std::vector<std::string> hashes;
  for (auto line : text::lines(*out)) {
    // Words are separated by runs of white space; the hash is the second word.
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size() && words.size() < 2) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      auto start = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      if (i > start) words.push_back(line.substr(start, i - start));
    }
    if (words.size() == 2 && words[1].size() == 40) hashes.emplace_back(words[1]);
  }
  return hashes;
}

std::optional<std::string> cert_sha1(std::string_view der) {
  auto out = proc::run({.program = "shasum", .args = {"-a", "1"}, .stdin_data = std::string(der)});
  if (!out) return std::nullopt;
  auto words = text::lossy(out->out);
  auto start = words.find_first_not_of(" \t\r\n\v\f");
  if (start == std::string::npos) return std::nullopt;
  auto end = words.find_first_of(" \t\r\n\v\f", start);
  return text::to_upper(std::string_view(words).substr(start, end - start));
}

}  // namespace workspace::signing
