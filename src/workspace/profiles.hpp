#pragma once
// iOS provisioning profiles as the program reads them: the record of one
// ".mobileprovision" file and the bundle-id match rule.
//
//   if (auto p = workspace::checks::read_profile(path); p && bundle_id_matches(p->bundle_id, app_id)) use(*p);
//
// The profile's property list is stored in the clear inside its signed
// container, so the file is read as text (invalid UTF-8 replaced) and searched
// with the property-list readers; the signature is not checked. Pure file reads,
// safe from any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace workspace::checks
