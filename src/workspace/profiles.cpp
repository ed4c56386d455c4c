#include "workspace/profiles.hpp"

#include "base/files.hpp"
#include "text/text.hpp"
#include "workspace/checks.hpp"

namespace workspace::checks {

namespace {

// The first `n` code points of `s`.
std::string first_chars(std::string_view s, std::size_t n) {
  std::string out;
  auto cps = text::decode(s);
  for (std::size_t i = 0; i < cps.size() && i < n; ++i) text::append(out, cps[i]);
  return out;
}

ProfileKind kind_of(std::string_view plist) {
  if (plist_true(plist, "get-task-allow")) return ProfileKind::Development;
  if (plist_true(plist, "ProvisionsAllDevices")) return ProfileKind::Enterprise;
  if (plist.find("<key>ProvisionedDevices</key>") != std::string_view::npos) return ProfileKind::AdHoc;
  return ProfileKind::AppStore;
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

std::optional<ProfileInfo> read_profile(const std::filesystem::path& path) {
  auto bytes = files::read(path);
  if (!bytes) return std::nullopt;
  auto plist = text::lossy(*bytes);
  ProfileInfo p;
  p.path = text::lossy(path.string());
  p.team = plist_value(plist, "TeamIdentifier").value_or("");
  p.bundle_id = plist_value(plist, "application-identifier").value_or("");
  if (p.bundle_id.starts_with(p.team + ".")) p.bundle_id.erase(0, p.team.size() + 1);
  p.kind = kind_of(plist);
  p.name = plist_value(plist, "Name").value_or(text::lossy(path.stem().string()));
  p.expires = first_chars(plist_value(plist, "ExpirationDate").value_or(""), 10);
  return p;
}

bool bundle_id_matches(std::string_view profile_id, std::string_view app_id) {
  if (profile_id.ends_with('*')) return app_id.starts_with(profile_id.substr(0, profile_id.size() - 1));
  return profile_id == app_id;
}

}  // namespace workspace::checks
