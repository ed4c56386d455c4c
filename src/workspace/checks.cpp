#include "workspace/checks.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <limits>
#include <system_error>

#include "text/file.hpp"
#include "text/text.hpp"
#include "warn.hpp"
#include "workspace/verify.hpp"

namespace workspace::checks {
namespace fs = std::filesystem;

namespace {

std::string unquoted(std::string_view s) { return std::string(text::strip(s, '"')); }

// The text before the first `sep` of `line`, trimmed, when `line` has `sep`.
std::optional<std::string_view> key_before(std::string_view line, std::string_view sep) {
  auto at = line.find(sep);
  if (at == std::string_view::npos) return std::nullopt;
  return text::trim(line.substr(0, at));
}

// The first of "<string>"/"<date>" at or after `from`, as the value between
// its tags, or nothing when neither opens or the opened one never closes.
std::optional<std::string> first_string_or_date(std::string_view text, std::size_t from) {
  auto s = text.find("<string>", from);
  auto d = text.find("<date>", from);
  if (s == std::string_view::npos && d == std::string_view::npos) return std::nullopt;
  bool is_string = s < d;
  std::string_view open = is_string ? "<string>" : "<date>";
  std::string_view close = is_string ? "</string>" : "</date>";
  auto begin = (is_string ? s : d) + open.size();
  auto end = text.find(close, begin);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text::trim(text.substr(begin, end - begin)));
}

std::string plist_key(std::string_view key) { return "<key>" + std::string(key) + "</key>"; }

// The first code point of `s` when it is white space, with its length in bytes.
std::size_t leading_space_len(std::string_view s) {
  auto trimmed = text::trim_start(s);
  if (trimmed.size() == s.size()) return 0;
  // trim_start removed one or more white-space code points; keep only the first.
  auto first = text::decode(s.substr(0, s.size() - trimmed.size())).front();
  return text::encode(first).size();
}

std::optional<std::string> groovy_setting(std::string_view text, std::string_view key) {
  for (auto raw : text::lines(text)) {
    auto line = text::trim(raw);
    if (!line.starts_with(key) || line.size() == key.size()) continue;
    auto space = leading_space_len(line.substr(key.size()));
    if (space == 0) continue;
    auto rest = text::trim(line.substr(key.size() + space));
    if (rest.empty() || rest.starts_with('=')) continue;
    return unquoted(rest);
  }
  return std::nullopt;
}

bool all_ascii_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::optional<std::string> toml_value(std::string_view text, std::string_view key) {
  for (auto line : text::lines(text)) {
    if (key_before(line, "=") != key) continue;
    return unquoted(text::trim(line.substr(line.find('=') + 1)));
  }
  return std::nullopt;
}

std::optional<std::string> toml_in(std::string_view text, std::string_view section, std::string_view key) {
  bool inside = false;
  std::string header = "[" + std::string(section) + "]";
  for (auto raw : text::lines(text)) {
    auto line = text::trim(raw);
    if (line.starts_with('[')) {
      inside = line == header;
      continue;
    }
    if (!inside || key_before(line, "=") != key) continue;
    auto value = line.substr(line.find('=') + 1);
    value = value.substr(0, value.find('#'));
    auto result = unquoted(text::trim(value));
    if (result.empty()) return std::nullopt;
    return result;
  }
  return std::nullopt;
}

std::optional<std::string> plist_value(std::string_view text, std::string_view key) {
  auto at = text.find(plist_key(key));
  if (at == std::string_view::npos) return std::nullopt;
  return first_string_or_date(text, at);
}

bool plist_true(std::string_view text, std::string_view key) {
  auto at = text.find(plist_key(key));
  if (at == std::string_view::npos) return false;
  auto end = text.find("</key>", at);
  return text::trim_start(text.substr(end + 6)).starts_with("<true/>");
}

std::optional<std::string> pbx_value(std::string_view text, std::string_view key) {
  for (auto raw : text::lines(text)) {
    auto line = text::trim(raw);
    if (key_before(line, " = ") != key) continue;
    auto value = text::trim(line.substr(line.find(" = ") + 3));
    while (value.ends_with(';')) value.remove_suffix(1);
    value = text::trim(text::strip(text::trim(value), '"'));
    if (value.empty() || value.find("$(") != std::string_view::npos) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> shell_var(std::string_view text, std::string_view name) {
  std::string prefix = std::string(name) + "=";
  for (auto raw : text::lines(text)) {
    auto line = text::trim(raw);
    if (!line.starts_with(prefix)) continue;
    auto value = line.substr(prefix.size());
    value = text::strip(text::strip(text::trim(value.substr(0, value.find(" #"))), '"'), '\'');
    if (value.empty() || value.find_first_of("${") != std::string_view::npos) continue;
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> appfile_value(std::string_view text, std::string_view key) {
  for (auto raw : text::lines(text)) {
    auto line = text::trim(raw);
    if (!line.starts_with(key) || line.size() == key.size()) continue;
    if (char after = line[key.size()]; after != '(' && after != ' ') continue;
    auto open = line.find_first_of("'\"");
    if (open == std::string_view::npos) continue;
    auto rest = line.substr(open + 1);
    auto value = rest.substr(0, rest.find_first_of("'\""));
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> gradle_setting(std::string_view text, std::string_view key) {
  if (auto kotlin = verify::gradle_value(text, key)) return kotlin;
  return groovy_setting(text, key);
}

std::string xcode_project(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".xcodeproj") continue;
    auto pbx = text::read_utf8(it->path() / "project.pbxproj");
    if (pbx) return std::move(*pbx);
    warn::unreadable(it->path() / "project.pbxproj", pbx.error());
  }
  return {};
}

std::string project_gradle_file(const fs::path& folder) {
  for (auto name : {"app/build.gradle.kts", "app/build.gradle", "build.gradle.kts", "build.gradle"}) {
    auto content = text::read_utf8(folder / name);
    if (content) return std::move(*content);
    warn::unreadable(folder / name, content.error());
  }
  return {};
}

bool valid_version(std::string_view text) {
  auto parts = text::split(text, '.');
  if (parts.size() > 3) return false;
  for (auto p : parts)
    if (p.empty() || p.size() > 9 || !all_ascii_digits(p)) return false;
  return true;
}

std::string bump_version(std::string_view version, int part) {
  std::array<std::uint64_t, 3> n{};
  auto parts = text::split(version, '.');
  for (std::size_t i = 0; i < n.size() && i < parts.size(); ++i) n[i] = text::parse_u64(parts[i]).value_or(0);
  if (part >= 0 && part < 3) {
    auto& p = n[static_cast<std::size_t>(part)];
    if (p < std::numeric_limits<std::uint64_t>::max()) ++p;
    for (std::size_t i = static_cast<std::size_t>(part) + 1; i < n.size(); ++i) n[i] = 0;
  }
  return std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]);
}

std::string utc_text(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  std::int64_t days = seconds / 86400;
  auto hour = (seconds % 86400) / 3600;
  auto minute = (seconds % 3600) / 60;
  // Days to a proleptic Gregorian date, with eras of 400 years starting 1 March of year 0.
  std::int64_t z = days + 719468;
  std::int64_t era = z / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(hour),
                static_cast<long long>(minute));
  return buf;
}

std::string utc_now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return utc_text(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace workspace::checks
