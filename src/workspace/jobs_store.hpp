#pragma once
// What the publishing jobs share: the project's App Store Connect key and token,
// the Google Play token and package, and the release history they add to.
//
//   auto token = co_await workspace::jobs::asc_auth(dir);          // or its error text
//   auto play = co_await workspace::jobs::publish::play_auth(dir, state.android_bundle_id, endpoints);
//   workspace::jobs::record_release(ws, "ios", "1.2.0", 42, "Uploaded build");
//
// Keys come from the project's variables (`env_resolver`). Each job makes its
// own token when it starts; tokens and key texts are never logged or kept.
// Coroutine functions take their arguments by value.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "google_play.hpp"
#include "project.hpp"
#include "rt/rt.hpp"

namespace workspace::ws {
struct Ws;
}

namespace workspace::jobs {

// An App Store Connect API key as the project names it.
struct AscKeyTrio {
  std::string key_id;
  std::string issuer_id;
  std::filesystem::path key_path;  // a leading "~/" expanded; otherwise as written
  bool operator==(const AscKeyTrio&) const = default;
};

// The key trio from APP_STORE_CONNECT_API_KEY_KEY_ID, _ISSUER_ID and _KEY_FILEPATH,
// or "Missing {} in .env" naming the first one without a value.
Result<AscKeyTrio> asc_key(const std::filesystem::path& project_folder);

// The project's App Store Connect API token: `asc_key`'s error, "Cannot read .p8
// key at {}: {}" or "JWT error: {}" on failure.
rt::Task<Result<std::string>> asc_auth(std::filesystem::path project_folder);

// The version text and build number the App Review job submits: those of the newest
// "Uploaded build" record of platform "ios", else those read from the newest built IPA
// (`stores::ipa_version`, which runs `unzip` and `plutil` on the calling thread); none
// without either.
std::optional<std::pair<std::string, std::uint32_t>> ios_build_to_submit(const ws::Ws& ws);

// ---- Release history --------------------------------------------------------

// The most records the history keeps.
inline constexpr std::size_t kMaxReleases = 100;

// A record made now (`workspace::checks::utc_now`).
project::ReleaseRecord release_record(std::string_view platform, std::string_view version, std::uint32_t build,
                                      std::string_view action);

// Puts the record first and drops what lies beyond `kMaxReleases`.
void add_release(std::vector<project::ReleaseRecord>& releases, project::ReleaseRecord record);

// Adds one record, made now, to the project's history and saves the state at once
// (`Ws::update`). Called by a publishing job after it succeeded.
void record_release(const ws::Ws& ws, std::string_view platform, std::string_view version, std::uint32_t build,
                    std::string_view action);

}  // namespace workspace::jobs

namespace workspace::jobs::publish {

// The Google Play access token and the package the Play jobs work on:
// ANDROID_PACKAGE_NAME when set, else `project_package` (the state's
// `android_bundle_id` as read). The key file is GOOGLE_PLAY_JSON_KEY ("~/"
// expanded). Every failure is one message for the user; a refused token request's
// answer goes to `note`.
rt::Task<Result<std::pair<std::string, std::string>>> play_auth(std::filesystem::path project_folder,
                                                                std::string project_package,
                                                                google_play::Endpoints endpoints = {},
                                                                stores::Note note = {});

}  // namespace workspace::jobs::publish
