#include "workspace/keys_dir.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "base/paths.hpp"
#include "text/text.hpp"
#include "workspace/secrets.hpp"

namespace workspace {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

fs::path expand(std::string_view text) { return text.starts_with("~/") ? paths::expand_home(text) : fs::path(text); }

// Whether every component of `folder` begins `path` (empty components, from a
// trailing slash, do not count).
bool inside(const fs::path& path, const fs::path& folder) {
  auto it = path.begin();
  for (const auto& part : folder) {
    if (part.empty()) continue;
    while (it != path.end() && it->empty()) ++it;
    if (it == path.end() || *it != part) return false;
    ++it;
  }
  return true;
}

// A whole number with an optional sign.
std::optional<long long> signed_number(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  auto n = text::parse_u64(s);
  if (!n || s.starts_with('+') || *n > 1'000'000'000) return std::nullopt;
  return negative ? -static_cast<long long>(*n) : static_cast<long long>(*n);
}

// "YYYY-MM-DD HH:MM" read as a UTC time, in whole seconds: the clock's own
// nanoseconds reach only the year 2262, and a hand-edited year may be any.
std::optional<std::chrono::sys_seconds> backup_time(std::string_view text) {
  auto blank = text.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  auto date = text::split(text.substr(0, blank), '-');
  auto time = text::split(text.substr(blank + 1), ':');
  if (date.size() != 3 || time.size() != 2) return std::nullopt;
  auto year = signed_number(date[0]), month = signed_number(date[1]), day = signed_number(date[2]);
  auto hours = text::parse_u32(time[0]), minutes = text::parse_u32(time[1]);
  if (!year || !month || !day || !hours || !minutes) return std::nullopt;
  if (*year < -32767 || *year > 32767 || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(*year)),
                                        std::chrono::month(static_cast<unsigned>(*month)),
                                        std::chrono::day(static_cast<unsigned>(*day))};
  if (!ymd.ok() || *hours > 23 || *minutes > 59) return std::nullopt;
  return std::chrono::sys_days(ymd) + std::chrono::hours(*hours) + std::chrono::minutes(*minutes);
}

}  // namespace

std::filesystem::path keys_dir(const settings::Settings& settings) {
  std::string dir(text::trim(settings.keys_dir));
  if (dir.empty()) return paths::home().value_or(std::filesystem::path()) / "keys";
  return dir.starts_with("~/") ? paths::expand_home(dir) : std::filesystem::path(dir);
}

std::vector<fs::path> backup_sources(const settings::Settings& settings) {
  std::vector<fs::path> sources{keys_dir(settings)};
  auto keystore = text::trim(settings.android_keystore_path);
  if (!keystore.empty()) {
    auto path = expand(keystore);
    if (!inside(path, sources.front())) sources.push_back(std::move(path));
  }
  return sources;
}

BackupState backup_state(const settings::Settings& settings) {
  if (settings.last_backup_at.empty()) return {};
  // A time that cannot be read says nothing about what the backup holds: it is not
  // reported as covering the keys.
  auto at = backup_time(settings.last_backup_at);
  if (!at) return {BackupState::Stale, settings.last_backup_at};
  auto newest = signing::newest_mtime(backup_sources(settings));
  // Compared in seconds, a part of one counting as the next.
  if (newest && std::chrono::ceil<std::chrono::seconds>(*newest) > *at + std::chrono::seconds(60))
    return {BackupState::Stale, settings.last_backup_at};
  return {BackupState::Fresh, settings.last_backup_at};
}

}  // namespace workspace
