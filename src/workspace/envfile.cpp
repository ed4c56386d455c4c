#include "workspace/envfile.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include "base/file_lock.hpp"
#include "base/files.hpp"
#include "text/file.hpp"
#include "text/text.hpp"

namespace workspace::envfile {
namespace fs = std::filesystem;

namespace {

// Characters that mean the same to the program, to dotenv parsers and to a POSIX
// shell sourcing the file (`set -a; . ./.env`) when they stand bare; a value of
// these alone is written as it is.
bool plain(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-.,/:@%+").find(c) != std::string_view::npos;
  });
}

// The value as the three readers all read it back, with nothing run: in single
// quotes, where a shell takes every character as it is; a value holding a single
// quote in double quotes, with the four characters a shell still reads there
// (\ " $ `) escaped by a backslash, which the program's reader undoes.
std::string value_text(std::string_view value) {
  if (plain(value)) return std::string(value);
  if (value.find('\'') == std::string_view::npos) return "'" + std::string(value) + "'";
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The key a line defines, judged the way `upsert` matches lines: leading white
// space and an "export " prefix dropped, the text before the first "=", trimmed.
std::string_view line_key(std::string_view line) {
  auto rest = text::trim_start(line);
  if (rest.size() >= 7 && rest.starts_with("export ")) rest.remove_prefix(7);
  return text::trim(rest.substr(0, rest.find('=')));
}

// A line other than a comment whose key is `key`.
bool defines(std::string_view line, std::string_view key) {
  return !text::trim(line).starts_with('#') && line_key(line) == key;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// The file as UTF-8 text; nothing when it is missing; an error when it exists
// but cannot be read as text.
Result<std::optional<std::string>> read_text(const fs::path& p) {
  if (!present(p)) return std::optional<std::string>{};
  auto content = text::read_utf8(p);
  if (!content) return fail(content.error());
  return std::optional<std::string>(std::move(*content));
}

bool ignores_env(std::string_view gitignore) {
  for (auto line : text::lines(gitignore)) {
    auto t = text::trim(line);
    if (t == ".env" || t == "/.env" || t == "*.env" || t == ".env*" || t == "**/.env") return true;
  }
  return false;
}

Result<void> ensure_gitignored(const fs::path& folder) {
  auto path = folder / ".gitignore";
  auto current = read_text(path);
  if (!current) return fail(current.error());
  std::string content = current->value_or("");
  if (ignores_env(content)) return {};
  if (!content.empty() && !content.ends_with('\n')) content += '\n';
  content += ".env\n";
  return files::write_atomic(path, content);
}

}  // namespace

std::string upsert(std::string_view text, std::string_view key, std::string_view value) {
  std::string fresh = std::string(key) + "=" + value_text(value);
  std::vector<std::string> out;
  bool replaced = false;
  for (auto line : text::lines(text)) {
    if (!replaced && line_key(line) == key) {
      out.push_back(fresh);
      replaced = true;
    } else if (!(replaced && defines(line, key))) {
      out.emplace_back(line);
    }
  }
  if (!replaced) out.push_back(std::move(fresh));
  return text::join_lines(out) + "\n";
}

Result<void> write_private(const fs::path& path, std::string_view text) {
  if (auto r = files::write_atomic(path, text, 0600); !r) return fail(path.string() + ": " + r.error());
  return {};
}

fs::path file_for(const fs::path& folder, std::string_view key) {
  const auto fastlane_path = folder / "fastlane" / ".env";
  const auto fastlane = read_text(fastlane_path);
  const bool there = fastlane && *fastlane &&
                     std::ranges::any_of(text::lines(**fastlane), [&](std::string_view l) { return defines(l, key); });
  return there ? fastlane_path : folder / ".env";
}

Result<void> set_values(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& pairs) {
  for (const auto& [key, value] : pairs)
    if (has_line_break(key) || has_line_break(value))
      return fail("The value for " + text::lossy(key) + " holds a line break; a .env value must fit on one line. " +
                  "Nothing was saved.");

  auto env_path = folder / ".env";
  // Read and written under the project folder's lock, as the state file is: a value that
  // another program stored meanwhile is in the text this one goes into.
  auto lock = file_lock::take(folder, file_lock::kSaveWait);
  if (!lock) return fail(env_path.string() + ": " + lock.error());
  auto env = read_text(env_path);
  if (!env) return fail(env_path.string() + ": " + env.error());
  std::string env_text = env->value_or("");

  auto fastlane_path = folder / "fastlane" / ".env";
  auto fastlane = read_text(fastlane_path);
  std::optional<std::string> fastlane_text = fastlane ? *fastlane : std::nullopt;

  for (const auto& [key, value] : pairs) {
    bool in_fastlane = fastlane_text && std::ranges::any_of(text::lines(*fastlane_text),
                                                            [&](std::string_view l) { return defines(l, key); });
    if (in_fastlane)
      fastlane_text = upsert(*fastlane_text, key, value);
    else
      env_text = upsert(env_text, key, value);
  }

  if (auto r = write_private(env_path, env_text); !r) return r;
  if (fastlane_text)
    if (auto r = write_private(fastlane_path, *fastlane_text); !r) return r;
  return ensure_gitignored(folder);
}

}  // namespace workspace::envfile
