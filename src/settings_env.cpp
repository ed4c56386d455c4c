/*
 * Builds variable maps out of `.env` text. Text is cut into lines, each line into a key and a raw
 * value, and the value loses its quotes before it goes into the map; the file readers feed this
 * one parser. Merging starts from the fallback file and overwrites key by key, so order alone
 * decides which value wins.
 */
#include "settings_env.hpp"

#include <system_error>

#include "text/text.hpp"
#include "warn.hpp"

namespace settings {
namespace fs = std::filesystem;

namespace {

// The text between double quotes, with a backslash before \ " $ or ` read as
// that character, as a POSIX shell reads it there; any other backslash stays.
std::string unescape(std::string_view quoted) {
  std::string out;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    // A backslash that ends the text has no partner and stays, and so does one before another
    // character: `\n` remains two characters, while `\"` gives one.
    if (quoted[i] == '\\' && i + 1 < quoted.size() &&
        std::string_view("\\\"$`").find(quoted[i + 1]) != std::string_view::npos)
      ++i;
    out += quoted[i];
  }
  return out;
}

std::string unquote(std::string_view value) {
  // The size test keeps a lone `"` from counting as both its opening and its closing quote.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    return unescape(value.substr(1, value.size() - 2));
  return std::string(text::strip(text::strip(value, '"'), '\''));
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Looked up once: the running program does not move, and the tool server asks on every call.
const std::optional<fs::path>& executable_dir() {
  static const std::optional<fs::path> dir = []() -> std::optional<fs::path> {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
  }();
  return dir;
}

}  // namespace

EnvMap parse_dotenv_text(std::string_view text) {
  EnvMap out;
  for (auto raw : text::lines(text)) {
    auto line = text::trim(raw);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with("export ")) line.remove_prefix(7);
    // The first `=` splits the line, so `EQ=a=b` gives the value `a=b`.
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    out.insert_or_assign(std::string(text::trim(line.substr(0, eq))), unquote(text::trim(line.substr(eq + 1))));
  }
  return out;
}

EnvMap parse_dotenv(const fs::path& path) { return parse_dotenv_text(warn::text_or_empty(path)); }

std::optional<fs::path> fallback_env_file() {
  std::error_code ec;
  if (auto cwd = fs::current_path(ec); !ec && is_file(cwd / ".env")) return cwd / ".env";
  if (auto exe_dir = executable_dir())
    for (fs::path dir = *exe_dir;; dir = dir.parent_path()) {
      if (is_file(dir / ".env")) return dir / ".env";
      // The parent of the root is the root itself, so without this test the climb would never end.
      if (!dir.has_parent_path() || dir.parent_path() == dir) break;
    }
  return std::nullopt;
}

EnvMap load_env(const std::vector<fs::path>& files) {
  EnvMap merged;
  if (auto fallback = fallback_env_file()) merged = parse_dotenv(*fallback);
  for (const auto& f : files)
    for (auto& [k, v] : parse_dotenv(f)) merged.insert_or_assign(k, std::move(v));
  return merged;
}

}  // namespace settings
