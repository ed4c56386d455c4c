#pragma once
// iOS provisioning profiles as the program reads them: the record of one
// ".mobileprovision" file, the bundle-id match rule, the installed profiles,
// the checks of a profile against the app and installing a profile.
//
//   if (auto p = workspace::checks::read_profile(path); p && bundle_id_matches(p->bundle_id, app_id)) use(*p);
//   for (auto& row : profile_checks(*p, state.ios_bundle_id, settings.apple_identity)) show(row);
//
// The profile's property list is stored in the clear inside its signed
// container, so the file is read as text (invalid UTF-8 replaced) and searched
// with the property-list readers; the signature is not checked. No shared state:
// safe from any thread; discovery reads two folders and blocks on them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "workspace/cred_check.hpp"

namespace workspace::checks {

enum class ProfileKind : std::uint8_t { AppStore = 0, AdHoc = 1, Development = 2, Enterprise = 3 };

// "App Store", "Ad Hoc", "Development", "Enterprise".
std::string_view profile_kind_label(ProfileKind kind);

struct ProfileInfo {
  std::string path;       // the file's path as text
  std::string name;       // "Name", else the file name without its extension
  std::string bundle_id;  // application-identifier without "{team}."; may end in "*"
  std::string team;       // the first TeamIdentifier; empty when absent
  std::string expires;    // first ten characters of ExpirationDate (YYYY-MM-DD); empty when absent
  ProfileKind kind = ProfileKind::AppStore;

  bool operator==(const ProfileInfo&) const = default;

  // True when `expires` is set and sorts before today's UTC date (a profile
  // expiring today is still valid).
  bool expired() const;
};

// The record of any readable file (a foreign file gives mostly empty fields
// and the kind App Store); nothing when the file cannot be read.
std::optional<ProfileInfo> read_profile(const std::filesystem::path& path);

// A profile's bundle id matches an app's when both are equal, or when it ends
// in "*" and the app's id begins with the part before the "*". Exact, case-sensitive.
bool bundle_id_matches(std::string_view profile_id, std::string_view app_id);

// Where installed profiles live, in search order, under the home folder:
// "Library/MobileDevice/Provisioning Profiles" (where installs go), then
// Xcode's "Library/Developer/Xcode/UserData/Provisioning Profiles".
std::vector<std::filesystem::path> profile_dirs();

// Every "*.mobileprovision" of the profile folders, in folder order and listing
// order; a file name already seen is passed over. Never fails.
std::vector<ProfileInfo> discover_profiles();

// "Matches bundle ID", "Not expired", "App Store distribution", and "Same team as
// signing identity" when `identity` names its team in its last parentheses.
std::vector<CredCheck> profile_checks(const ProfileInfo& profile, std::string_view app_bundle_id,
                                      std::string_view identity);

// Writes the profile's bytes to "{UUID}.mobileprovision" in the first profile
// folder (created when missing) and gives its path. Refuses bytes without a UUID
// that is a plain file name, or without an application identifier.
Result<std::filesystem::path> install_profile(std::string_view bytes);

// The order screens list profiles in: those matching the app first, then within
// each group App Store profiles first, then by name (byte order). Stable.
void order_profiles(std::vector<ProfileInfo>& profiles, std::string_view app_bundle_id);

}  // namespace workspace::checks
