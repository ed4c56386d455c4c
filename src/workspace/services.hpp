#pragma once
// The outside services a workspace's jobs talk to: where App Store Connect and
// Google Play are, and how the App Review job waits for a build. One value per
// workspace (`Ws::services`); the project view fills it when a project opens.
//
//   app_store_connect::Api api{.token = *token, .base = ws.services.asc_base};
//   auto play = co_await play_auth(dir, package, ws.services.play);
//
// The real addresses are the defaults. Tests point a workspace's value at fakes on
// 127.0.0.1; an end-to-end run sets the value for workspaces opened afterwards with
// the test-control command "services <JSON>" (`services_from_json`).
//
// A plain value: add a field with its real default, and its member to the JSON reader.
#include <chrono>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "google_play.hpp"
#include "imaging/fal.hpp"

namespace workspace {

// Apple's App Store Connect API address (ending in "/v1").
std::string asc_api_base();

struct Services {
  std::string asc_base = asc_api_base();
  // An App Store Connect request that moves no byte for this long has lost the store
  // (Google Play's is `play.stall`).
  std::chrono::milliseconds asc_stall = workspace::stores::kStallLimit;
  google_play::Endpoints play{};
  // The App Review job checks a build at most `review_checks` times, waiting
  // `review_wait` after each check that finds it not ready.
  std::chrono::milliseconds review_wait = std::chrono::seconds(30);
  int review_checks = 60;
  // The App Store listing looks at most `asset_checks` times, `asset_wait` apart,
  // whether Apple has processed an uploaded screenshot.
  std::chrono::milliseconds asset_wait = std::chrono::seconds(2);
  int asset_checks = 150;
  // A job's App Store Connect token (good for 20 minutes) is made anew once it is this old.
  std::chrono::milliseconds token_renewal = std::chrono::minutes(15);
  imaging::FalService fal{};  // the AI screenshot job's text-to-image service

  bool operator==(const Services&) const = default;
};

// The services of workspaces opened from now on: the real ones until a test sets others.
// Safe from any thread.
Services services_for_new_workspaces();
void use_services_for_new_workspaces(Services services);

// A JSON object of the fields to change, the others keeping their real defaults:
// {"asc_base": "http://127.0.0.1:4000/v1", "asc_stall_ms": 60000, "play_api_base": "…",
//  "play_upload_base": "…", "play_token_url": "…", "play_stall_ms": 60000, "review_wait_ms": 5, "review_checks": 60,
//  "asset_wait_ms": 5, "asset_checks": 150, "token_renewal_ms": 900000, "fal_base": "…", "fal_timeout_ms": 1000,
//  "fal_download_timeout_ms": 1000}.
// An unknown member, a wrong type or a count or time-out below 1 is an error, so a misspelt
// address never leaves a test talking to the real stores.
Result<Services> services_from_json(std::string_view text);

}  // namespace workspace
