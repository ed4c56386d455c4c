#pragma once
// Checks of the built packages before upload: whether the newest Android App
// Bundle is signed with the upload key and carries the right package, target API
// and version, and whether the newest IPA carries the right bundle id, version,
// distribution signature and App Store profile.
//
//   auto rows = workspace::verify::verify_aab(aab, "com.acme.app", fingerprint);
//   auto ipa_rows = workspace::verify::verify_ipa(ipa, "com.acme.app");
//
// Both block on child processes (keytool, unzip; unzip, plutil, codesign) and file work:
// run them on the blocking pool. They never fail as a whole: every problem is a
// failing row. Safe to run concurrently (each IPA check unpacks into its own
// fresh temporary folder and removes it).
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "workspace/cred_check.hpp"

namespace workspace::verify {

// Rows "Signed" (or "Signed with your upload key" when `upload_fingerprint`, the
// keytool SHA-256 text of the upload key, is given), then "Package", "Target API"
// and "Version" read from the bundle's own manifest, or one failing "Bundle
// manifest" row when it cannot be read.
std::vector<CredCheck> verify_aab(const std::filesystem::path& aab, std::string_view expected_package,
                                  std::optional<std::string_view> upload_fingerprint);

// Rows "Bundle ID", "Version", "Signed for distribution" and "Provisioning
// profile", or the single failing row "Readable" when the archive cannot be opened.
std::vector<CredCheck> verify_ipa(const std::filesystem::path& ipa, std::string_view expected_bundle_id);

}  // namespace workspace::verify
