#pragma once
// The two Apple signing jobs of the Accounts step: a new distribution certificate
// (key and request made here, the certificate issued by App Store Connect, both
// imported into the login Keychain and made the signing identity), and a fresh App
// Store provisioning profile for the project's bundle id, installed and selected.
//
//   workspace::jobs::build::create_distribution_certificate(ws, "Ada Lovelace", "ada@example.com", password);
//   workspace::jobs::build::repair_profile(ws);
//   // ws.certificate_job / ws.profile_job: Running, then Done or Failed with the text to show
//
// Each job reports only through its own `JobState` signal (no log, no drawer); the
// profile job also raises `tick`, since the project's chosen profile changed. The
// jobs run in the project view's scope (`Ws::spawn`); their tool and file work runs
// on the blocking pool. `asc_base` is Apple's API address unless a test points the
// jobs at a fake. Coroutine functions take their arguments by value.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_store_connect.hpp"
#include "base/result.hpp"
#include "rt/rt.hpp"

namespace workspace::ws {
struct Ws;
}

namespace workspace::jobs::build {

// Starts the certificate job with the card's trimmed name and email and the .p12
// password, in the keys folder the settings name now.
void create_distribution_certificate(ws::Ws ws, std::string name, std::string email, std::string password,
                                     std::string asc_base = std::string(app_store_connect::kApiBase));

// The certificate job. Refuses, before it asks for a certificate or writes a file,
// what could not end in a Keychain identity here: a system other than macOS, a
// password the import would refuse, a missing `security` or `openssl`. Files go to "apple_distribution_{date}"
// in `keys` ("_2", "_3" … when that day's name is taken); on success the identity
// becomes the settings' `apple_identity`.
rt::Task<void> certificate_job(ws::Ws ws, std::filesystem::path keys, std::string name, std::string email,
                               std::string password, std::string asc_base);

// The name of the Keychain code-signing identity whose certificate has this SHA-1
// (as `security find-identity` lists it); none for an empty SHA-1, no such identity,
// or a `security` that cannot run. Blocks on the tool.
std::optional<std::string> identity_with_sha1(std::string_view sha1);

// Starts the profile repair for the project's iOS bundle id; fails at once, without
// a request, when the bundle id is blank.
void repair_profile(ws::Ws ws, std::string asc_base = std::string(app_store_connect::kApiBase));

// The profile repair itself: gives the installed profile's path. Off macOS it
// refuses before any request, there being no Xcode to install for. Deletes the App
// Store profiles of the App ID that are invalid or carry the new profile's name,
// then creates "{app name} App Store" (the bundle id when the name is blank) with
// the certificate of the latest expiry whose key is in the Keychain.
rt::Task<Result<std::string>> repair_profile_body(std::filesystem::path project, std::string bundle_id,
                                                  std::string app_name, std::string asc_base);

// `repair_profile_body`, then its outcome shown: on success the profile is selected
// in the project state (saved at once), `tick` rises and the job is done.
rt::Task<void> profile_job(ws::Ws ws, std::string bundle_id, std::string app_name, std::string asc_base);

}  // namespace workspace::jobs::build
