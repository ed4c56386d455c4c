/*
 * Builds one PATH out of up to three sources and installs it in the process environment. `init`
 * hands `apply` to `child_env::prepare`; `apply` reads the current PATH, has `tool_path` merge it
 * with the cargo folder and the login shell's PATH, and has `join` turn the folders back into
 * text. `component_key` decides which spellings count as the same folder.
 */
#include "toolpath.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "base/child_env.hpp"
#include "base/paths.hpp"
#include "desktop_kit/shell.hpp"
#include "logs/logs.hpp"

namespace toolpath {
namespace {

constexpr char kSeparator = ':';

// A folder's identity by components: no empty parts, no "." after the first part.
std::string component_key(std::string_view path) {
  std::string key = path.starts_with('/') ? "/" : "";
  bool first = true;
  while (!path.empty()) {
    auto slash = path.find('/');
    auto part = path.substr(0, slash);
    // A leading "." stays, so "./bin" and "bin" have different keys, while "/a/./b/" becomes
    // "/a/b". ".." is kept as an ordinary part, and links are not resolved.
    if (!part.empty() && (part != "." || (first && key.empty()))) {
      if (!key.empty() && key.back() != '/') key += '/';
      key += part;
      first = false;
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return key;
}

// The cargo tool folder: $CARGO_HOME/bin, else ~/.cargo/bin, when it is a folder.
std::optional<std::filesystem::path> cargo_bin() {
  const char* cargo_home = std::getenv("CARGO_HOME");
  std::optional<std::filesystem::path> home;
  // An empty CARGO_HOME counts as unset. A set one wins even when it has no "bin": ~/.cargo is
  // then not tried.
  if (cargo_home && *cargo_home)
    home = cargo_home;
  else if (auto user_home = paths::home())
    home = *user_home / ".cargo";
  if (!home) return std::nullopt;
  std::error_code ec;
  auto bin = *home / "bin";
  // With `ec` a folder that cannot be examined counts as absent instead of throwing.
  if (!std::filesystem::is_directory(bin, ec)) return std::nullopt;
  return bin;
}

// The folders joined with the separator; nothing when one of them contains it.
std::optional<std::string> join(const std::vector<std::filesystem::path>& folders) {
  std::string joined;
  for (const auto& folder : folders) {
    const auto& text = folder.native();
    // PATH has no way to escape ":", so such a folder would be read back as two. `tool_path`
    // splits the other lists at ":", so only the cargo folder can bring one in.
    if (text.find(kSeparator) != std::string::npos) return std::nullopt;
    if (!joined.empty()) joined += kSeparator;
    joined += text;
  }
  return joined;
}

}  // namespace

std::vector<std::filesystem::path> tool_path(const std::optional<std::filesystem::path>& cargo_bin,
                                             const std::optional<std::string>& login_path,
                                             const std::string& current_path) {
  std::vector<std::filesystem::path> folders;
  std::vector<std::string> seen;
  auto add = [&](std::string_view entry) {
    if (entry.empty()) return;
    auto key = component_key(entry);
    if (std::ranges::find(seen, key) != seen.end()) return;
    seen.push_back(std::move(key));
    folders.emplace_back(entry);
  };
  auto add_all = [&](std::string_view list) {
    while (true) {
      auto sep = list.find(kSeparator);
      add(list.substr(0, sep));
      // The last entry has no separator after it, so it is added before the loop ends; an empty
      // list yields one empty entry, which `add` skips.
      if (sep == std::string_view::npos) break;
      list.remove_prefix(sep + 1);
    }
  };
  if (cargo_bin) add(cargo_bin->native());
  if (login_path) add_all(*login_path);
  add_all(current_path);
  return folders;
}

namespace {

void apply() {
  const char* path = std::getenv("PATH");
  std::string current = path ? path : "";
  auto joined = join(tool_path(cargo_bin(), desktop_kit::shell::login_path(), current));
  // The texts are compared, not the folders: a PATH of "/bin:/bin/" is rewritten to "/bin" even if
  // no source adds a folder.
  if (!joined || *joined == current) return;
  logs::info("PATH for tools: {}", *joined);
  ::setenv("PATH", joined->c_str(), 1);
}

}  // namespace

void init() { child_env::prepare(apply); }

}  // namespace toolpath
