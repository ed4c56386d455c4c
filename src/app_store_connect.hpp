#pragma once
// The App Store Connect API client: the signed API token and the app and
// version requests several jobs share.
//
//   auto token = app_store_connect::asc_mint_jwt(key_id, issuer_id, p8_text);
//   app_store_connect::Api api{.token = *token};          // base: Apple's address
//   auto app_id = co_await app_store_connect::asc_find_app(api, "com.example.app");
//
// Every request goes to `Api::base` (Apple's "/v1" address unless a test points
// it elsewhere), carries "Authorization: Bearer {token}" and, with a body, one
// compact JSON:API document. Each request is sent on its own connection, with no
// time-out and no repeat. Values placed into a path or query are percent-encoded.
// The token is never logged. Coroutine functions take their arguments by value.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/json.hpp"
#include "net/http.hpp"
#include "rt/rt.hpp"

namespace app_store_connect {

// Apple's App Store Connect API base URL.
inline constexpr std::string_view kApiBase = "https://api.appstoreconnect.apple.com/v1";

// Where App Store Connect requests go and the token they carry.
struct Api {
  std::string token;
  std::string base = std::string(kApiBase);

  // A request to `base` + `path` (which starts with "/" and may hold a query)
  // with the bearer header and no body.
  net::Request request(net::Method method, std::string_view path) const;
  // The same with `body` as compact JSON and Content-Type "application/json".
  net::Request request(net::Method method, std::string_view path, const json::Value& body) const;
};

// How long a token is accepted after it was made.
inline constexpr std::uint64_t kTokenLifetimeSeconds = 1200;

// The ES256 API token: header {"typ","alg","kid"}, claims {"iss","iat","exp","aud"}
// in that order, signed with the .p8 key (PEM PKCS#8, P-256). Errors: "Invalid .p8
// key: {}", "JWT encode error: {}", or the clock's text when it is set before 1970.
Result<std::string> asc_mint_jwt(std::string_view key_id, std::string_view issuer_id, std::string_view private_key);
// The same at a given time (seconds since 1970), so the claims can be checked.
Result<std::string> asc_mint_jwt_at(std::string_view key_id, std::string_view issuer_id, std::string_view private_key,
                                    std::uint64_t now);

// The app id of a bundle id. The answer is read as JSON whatever its status:
// App Store Connect's first error gives "{title}: {detail}", no app gives
// "App with bundle ID '{}' not found in App Store Connect".
rt::Task<Result<std::string>> asc_find_app(Api api, std::string bundle_id);

// The most resources App Store Connect gives in one page of a list.
inline constexpr int kMaxPageSize = 200;

// The app's version to work on among its 20 newest by creation date: the
// newest in progress (being prepared or reviewed), else the newest; none when
// it lists none. Every page of the list is read (the service sorts nothing
// here). An error answer reads as an app without versions.
rt::Task<Result<std::optional<std::string>>> asc_fetch_any_version(Api api, std::string app_id);

// The version to update to `version` ("1.0" when empty): the one
// `asc_fetch_any_version` chooses when it is in progress or carries that version
// string; otherwise a new iOS version `version`, so that an update never writes
// into (or attaches a build to) a version already on sale. When the creation is
// refused as a duplicate or invalid, looks once more by the same rule; else
// "Failed to find or create version: {answer}".
rt::Task<Result<std::string>> asc_find_or_create_version(Api api, std::string app_id, std::string version);

// The version states that mean a version is still being prepared or reviewed.
bool in_progress_state(std::string_view app_store_state);

// ---- Publishing requests ----------------------------------------------------

// Proves the token with one request (the first app the key sees), read like
// `asc_find_app`: App Store Connect's first error gives "{title}: {detail}".
rt::Task<Result<void>> asc_check_key(Api api);

// Sets the app name of one version localization. A refusal gives the answer as
// compact JSON (or the decoder's text when it is not JSON).
rt::Task<Result<void>> asc_set_localization_name(Api api, std::string localization_id, std::string name);

// The id of the localization's screenshot set of `display_type` ("APP_IPHONE_67"),
// among its first 40 sets; created when there is none. Answers are read whatever
// their status; "Failed to create screenshot set: {answer}".
rt::Task<Result<std::string>> asc_get_or_create_screenshot_set(Api api, std::string localization_id,
                                                               std::string display_type);

// Deletes the first 50 screenshots of a set, one after another; only a failed
// listing is an error (a refused deletion is not looked at).
rt::Task<Result<void>> asc_delete_all_screenshots_in_set(Api api, std::string set_id);

// Uploads one image into a set: reserves it with its size and name, sends the
// parts the reservation names (each with only the headers it lists, to the
// address it gives), then marks it uploaded. The file is held in memory.
rt::Task<Result<void>> asc_upload_screenshot(Api api, std::string set_id, std::filesystem::path file);

}  // namespace app_store_connect
