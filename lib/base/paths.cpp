#include "base/paths.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/child_env.hpp"

namespace paths {
namespace {
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> xdg(const char* var, const char* fallback) {
  if (auto v = env(var); v && fs::path(*v).is_absolute()) return fs::path(*v);
  if (auto h = home()) return *h / fallback;
  return std::nullopt;
}

// Asks the desktop's own tool; absent on many machines, which is fine.
std::optional<fs::path> xdg_user_dir(const char* which) {
  child_env::wait();
  std::string cmd = std::string("xdg-user-dir ") + which + " 2>/dev/null </dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  if (::pclose(p) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (out.empty()) return std::nullopt;
  fs::path dir(out);
  // xdg-user-dir answers the home folder itself when nothing is configured.
  if (auto h = home(); h && dir == *h) return std::nullopt;
  return dir;
}
}  // namespace

std::optional<fs::path> home() {
  if (auto h = env("HOME")) return fs::path(*h);
  return std::nullopt;
}

std::optional<fs::path> config_dir() {
#ifdef __APPLE__
  if (auto h = home()) return *h / "Library/Application Support";
  return std::nullopt;
#else
  return xdg("XDG_CONFIG_HOME", ".config");
#endif
}

std::optional<fs::path> data_dir() {
#ifdef __APPLE__
  if (auto h = home()) return *h / "Library/Application Support";
  return std::nullopt;
#else
  return xdg("XDG_DATA_HOME", ".local/share");
#endif
}

std::optional<fs::path> downloads_dir() {
#ifndef __APPLE__
  if (auto d = xdg_user_dir("DOWNLOAD")) return d;
#endif
  if (auto h = home()) return *h / "Downloads";
  return std::nullopt;
}

fs::path temp_dir() {
  if (auto t = env("TMPDIR")) return fs::path(*t);
  return "/tmp";
}

fs::path expand_home(std::string_view text) {
  if (text == "~" || text.starts_with("~/")) {
    if (auto h = home()) return text.size() <= 2 ? *h : *h / std::string(text.substr(2));
  }
  return fs::path(std::string(text));
}

namespace {
// The parts that make a path's identity: no empty parts, no "." but a leading one.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    const std::string& s = part.native();
    if (s.empty() || (s == "." && !out.empty())) continue;
    // The library reads a path of slashes alone ("//") as one part; it is the root.
    out.push_back(s.find_first_not_of('/') == std::string::npos ? "/" : s);
  }
  return out;
}
}  // namespace

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

std::string same_path_key(const fs::path& p) {
  // No component holds a NUL, so the joined text tells the lists apart.
  std::string key;
  for (const auto& part : components(p)) key.append(part).push_back('\0');
  return key;
}

}  // namespace paths
