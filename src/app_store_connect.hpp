#pragma once
// The App Store Connect API client: the signed API token and the app, version,
// app name and screenshot requests several jobs share.
//
//   auto token = app_store_connect::asc_mint_jwt(key_id, issuer_id, p8_text);
//   app_store_connect::Api api{.token = *token};          // base: Apple's address
//   auto app_id = co_await app_store_connect::asc_find_app(api, "com.example.app");
//
// Every request goes to `Api::base` (Apple's "/v1" address unless a test points
// it elsewhere), carries "Authorization: Bearer {token}" and, with a body, one
// compact JSON:API document. Each request is sent on its own connection, with no
// overall time-out; one that moves no byte for `Api::stall` ends with "App Store
// Connect stopped answering (…)", and a busy service's Retry-After is waited out
// (`stores::send_patiently`).
// A job that gives its `Api` a `TokenSource` keeps a valid token however long it
// runs: the token is made anew before it expires, and once when the service
// refuses it (401). Values placed into a path or query are percent-encoded. The
// token is never logged. Coroutine functions take their arguments by value.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/json.hpp"
#include "net/http.hpp"
#include "rt/rt.hpp"
#include "workspace/stores_transport.hpp"

namespace app_store_connect {

// Apple's App Store Connect API base URL.
inline constexpr std::string_view kApiBase = "https://api.appstoreconnect.apple.com/v1";

// How long a token is accepted after it was made.
inline constexpr std::uint64_t kTokenLifetimeSeconds = 1200;

// A job's token, shared by every copy of its `Api`: `mint` makes a new one when
// the current one is `renew_after` old, and when the service refuses it.
struct TokenSource {
  std::function<rt::Task<Result<std::string>>()> mint;
  std::chrono::steady_clock::duration renew_after = std::chrono::minutes(15);
  std::string token{};
  std::chrono::steady_clock::time_point minted = std::chrono::steady_clock::now();
};

// Where App Store Connect requests go, the token they carry and where the job's
// notes about them go.
struct Api {
  std::string token;
  std::string base = std::string(kApiBase);
  std::shared_ptr<TokenSource> tokens{};  // when set, its token is used and renewed
  workspace::stores::Note note{};         // retries and refused answers, for the job's log
  // How long a request may move no byte before App Store Connect counts as gone.
  std::chrono::milliseconds stall = workspace::stores::kStallLimit;

  // A request to `base` + `path` (which starts with "/" and may hold a query);
  // `send` adds the bearer header.
  net::Request request(net::Method method, std::string_view path) const;
  // The same with `body` as compact JSON and Content-Type "application/json".
  net::Request request(net::Method method, std::string_view path, const json::Value& body) const;
};

// Sends one request with the current token (renewed when due, and once more after
// a 401), waiting out a busy service.
rt::Task<Result<net::Response>> send(Api api, net::Request request);
// `send`, then the answer read as JSON whatever its status (`stores::decode_body`).
rt::Task<Result<json::Value>> get_json(Api api, net::Request request);
// `send`, then the answer read as `stores::json_answer` does: a refusal gives its
// one-line reason, and the answer goes to the job's log.
rt::Task<Result<json::Value>> send_json(Api api, net::Request request);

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

// One App Store version as the app's version list gives it.
struct Version {
  std::string id;
  std::optional<std::string> version_string;  // none when the list gives no text
  std::optional<std::string> state;           // `appStoreState`; none when the list gives no text
  bool operator==(const Version&) const = default;
};

// The app's versions, newest first by creation date. The list takes no order,
// so every page of it is read (a bounded number of pages); versions without a
// readable date come last, in the service's order. A refusal gives its reason.
rt::Task<Result<std::vector<Version>>> asc_versions(Api api, std::string app_id);

// The app's version to work on among its 20 newest by creation date: the
// newest in progress (being prepared or reviewed), else the newest; none when
// it lists none. An error answer reads as an app without versions.
rt::Task<Result<std::optional<std::string>>> asc_fetch_any_version(Api api, std::string app_id);

// The version to update to `version` ("1.0" when empty): the one
// `asc_fetch_any_version` chooses when it is in progress or carries that version
// string; otherwise a new iOS version `version`, so that an update never writes
// into (or attaches a build to) a version already on sale. When the creation is
// refused as a duplicate or invalid, looks once more by the same rule; else
// "Failed to find or create version: {reason}".
rt::Task<Result<std::string>> asc_find_or_create_version(Api api, std::string app_id, std::string version);

// The version states that mean a version is still being prepared or reviewed.
bool in_progress_state(std::string_view app_store_state);

// ---- Publishing requests ----------------------------------------------------

// Proves the token with one request (the first app the key sees), read like
// `asc_find_app`: App Store Connect's first error gives "{title}: {detail}".
rt::Task<Result<void>> asc_check_key(Api api);

// The app info that takes the next version's app name: the one being prepared
// (not yet live) when the app has one, else its only one; "No app info for the
// app" when it lists none.
rt::Task<Result<std::string>> asc_editable_app_info(Api api, std::string app_id);

// `data.id` of an answer when it is a text.
const std::string* data_id(const json::Value& answer);
// A to-one relationship of a request body: {"data": {"type": type, "id": id}}.
json::Value relationship(std::string_view type, std::string_view id);

// The localizations a list answer ({"data": [...]}) holds, their ids by language code;
// a later one of a language replaces an earlier one.
std::map<std::string, std::string> localization_ids(const json::Value& answer);

// The localizations of an app info (its first 200), by language code.
rt::Task<Result<std::map<std::string, std::string>>> asc_app_info_localizations(Api api, std::string app_info_id);

// Sets the app name of one app info localization; a refusal gives its one-line reason.
rt::Task<Result<void>> asc_set_localization_name(Api api, std::string info_localization_id, std::string name);

// Adds a language with its app name to an app info; gives its id, or the refusal's reason.
rt::Task<Result<std::string>> asc_create_app_info_localization(Api api, std::string app_info_id, std::string locale,
                                                               std::string name);

// The id of the localization's screenshot set of `display_type` ("APP_IPHONE_67"),
// among its first 40 sets; created when there is none. The list is read whatever
// its status; a refused creation gives "Failed to create screenshot set: {reason}".
rt::Task<Result<std::string>> asc_get_or_create_screenshot_set(Api api, std::string localization_id,
                                                               std::string display_type);

// Deletes the first 50 screenshots of a set, one after another, and gives the file
// names of those the service refused to delete (empty when all went). Only a
// listing that failed or was refused is an error.
rt::Task<Result<std::vector<std::string>>> asc_delete_all_screenshots_in_set(Api api, std::string set_id);

// How long an upload waits for Apple to process a committed screenshot.
struct DeliveryWait {
  std::chrono::milliseconds wait = std::chrono::seconds(2);  // between two looks
  int checks = 150;
};

// Uploads one image into a set: reserves it with its size and name, sends the
// parts the reservation names (each with only the headers it lists, to the
// address it gives), marks it uploaded with its MD5 checksum, and waits until
// Apple has processed it. A "FAILED" delivery is an error naming the file. A
// screenshot that does not end delivered (a refused part or commit, a failed
// delivery) is deleted again. The file is held in memory.
rt::Task<Result<void>> asc_upload_screenshot(Api api, std::string set_id, std::filesystem::path file,
                                             DeliveryWait delivery = {});

}  // namespace app_store_connect
