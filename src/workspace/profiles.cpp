#include "workspace/profiles.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <tuple>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "text/text.hpp"
#include "workspace/checks.hpp"

namespace workspace::checks {

namespace {

ProfileKind kind_of(std::string_view plist) {
  if (plist_true(plist, "get-task-allow")) return ProfileKind::Development;
  if (plist_true(plist, "ProvisionsAllDevices")) return ProfileKind::Enterprise;
  if (plist.find("<key>ProvisionedDevices</key>") != std::string_view::npos) return ProfileKind::AdHoc;
  return ProfileKind::AppStore;
}

// The team of an identity such as "Apple Distribution: Ada (TEAM123)": the text
// between its last "(" and its last ")".
std::optional<std::string_view> identity_team(std::string_view identity) {
  auto open = identity.rfind('(');
  auto close = identity.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  return identity.substr(open + 1, close - open - 1);
}

// A UUID names the installed file, so it must be one plain file name.
bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::string_view profile_kind_label(ProfileKind kind) {
  switch (kind) {
    case ProfileKind::AdHoc:
      return "Ad Hoc";
    case ProfileKind::Development:
      return "Development";
    case ProfileKind::Enterprise:
      return "Enterprise";
    case ProfileKind::AppStore:
      break;
  }
  return "App Store";
}

bool ProfileInfo::expired() const { return !expires.empty() && expires < utc_now().substr(0, 10); }

namespace {

// A profile is some ten kilobytes; none is read past this.
constexpr std::size_t kMaxProfileBytes = std::size_t{1} << 20;

// The profile in a file's bytes, if they could be read.
std::optional<ProfileInfo> profile_in(const std::filesystem::path& path, const Result<std::string>& bytes) {
  if (!bytes) return std::nullopt;
  auto plist = text::lossy(*bytes);
  ProfileInfo p;
  p.path = text::lossy(path.string());
  p.team = plist_value(plist, "TeamIdentifier").value_or("");
  p.bundle_id = plist_value(plist, "application-identifier").value_or("");
  if (p.bundle_id.starts_with(p.team + ".")) p.bundle_id.erase(0, p.team.size() + 1);
  p.kind = kind_of(plist);
  p.name = plist_value(plist, "Name").value_or(text::lossy(path.stem().string()));
  p.expires = text::first_chars(plist_value(plist, "ExpirationDate").value_or(""), 10);
  return p;
}

}  // namespace

std::optional<ProfileInfo> read_profile(const std::filesystem::path& path) {
  return profile_in(path, files::read(path, kMaxProfileBytes));
}

bool bundle_id_matches(std::string_view profile_id, std::string_view app_id) {
  if (profile_id.ends_with('*')) return app_id.starts_with(profile_id.substr(0, profile_id.size() - 1));
  return profile_id == app_id;
}

std::vector<std::filesystem::path> profile_dirs() {
  std::filesystem::path base = paths::home().value_or("");
  return {base / "Library/MobileDevice/Provisioning Profiles",
          base / "Library/Developer/Xcode/UserData/Provisioning Profiles"};
}

std::vector<ProfileInfo> discover_profiles() {
  std::vector<ProfileInfo> out;
  std::set<std::filesystem::path> seen_names;
  for (const auto& dir : profile_dirs()) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const auto& path = it->path();
      if (path.extension() != ".mobileprovision") continue;
      if (!seen_names.insert(path.filename()).second) continue;
      // Only a regular file is read: a FIFO would hold the search until a writer came.
      if (auto profile = profile_in(path, files::read_regular(path, kMaxProfileBytes)))
        out.push_back(std::move(*profile));
    }
  }
  return out;
}

std::vector<CredCheck> profile_checks(const ProfileInfo& profile, std::string_view app_bundle_id,
                                      std::string_view identity) {
  std::vector<CredCheck> rows;
  rows.push_back({"Matches bundle ID",
                  fmt::format("Profile is for {} · app is {}", profile.bundle_id,
                              app_bundle_id.empty() ? std::string_view("not set") : app_bundle_id),
                  bundle_id_matches(profile.bundle_id, app_bundle_id)});
  rows.push_back({"Not expired",
                  profile.expires.empty() ? std::string("No expiry date found") : "Expires " + profile.expires,
                  !profile.expired()});
  rows.push_back({"App Store distribution", fmt::format("{} profile", profile_kind_label(profile.kind)),
                  profile.kind == ProfileKind::AppStore});
  if (auto team = identity_team(identity)) {
    rows.push_back({"Same team as signing identity",
                    fmt::format("Profile team {} · identity team {}", profile.team, *team), profile.team == *team});
  }
  return rows;
}

Result<std::filesystem::path> install_profile(std::string_view bytes) {
  auto plist = text::lossy(bytes);
  auto uuid = plist_value(plist, "UUID");
  if (!uuid || !plain_file_name(*uuid)) return fail("This isn't a provisioning profile (no UUID inside)");
  if (!plist_value(plist, "application-identifier")) return fail("This profile has no app identifier");
  auto dir = profile_dirs().front();
  if (auto made = files::create_dirs(dir); !made) return fail(made.error());
  auto path = dir / (*uuid + ".mobileprovision");
  if (auto written = files::write_atomic(path, bytes); !written) return fail(written.error());
  return path;
}

void order_profiles(std::vector<ProfileInfo>& profiles, std::string_view app_bundle_id) {
  auto key = [&](const ProfileInfo& p) {
    return std::tuple(!bundle_id_matches(p.bundle_id, app_bundle_id), p.kind != ProfileKind::AppStore,
                      std::string_view(p.name));
  };
  std::stable_sort(profiles.begin(), profiles.end(),
                   [&](const ProfileInfo& a, const ProfileInfo& b) { return key(a) < key(b); });
}

}  // namespace workspace::checks
