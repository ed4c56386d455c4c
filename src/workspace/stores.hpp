#pragma once
// The store transport shared by the App Store Connect and Google Play code, and
// the App Store Connect requests and readers that several publishing jobs use.
//
//   auto value = co_await workspace::stores::send_json(api.request(net::Method::Get, "/v1/apps"));
//   if (!value) co_return fail(value.error());        // e.g. "HTTP 404 Not Found · …"
//
// Nothing here keeps state; coroutine functions take their arguments by value.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app_store_connect.hpp"
#include "base/result.hpp"
#include "json/json.hpp"
#include "net/http.hpp"
#include "project.hpp"
#include "rt/rt.hpp"

namespace workspace::stores {

// "{status} {reason phrase}", e.g. "404 Not Found"; "{status} <unknown status code>"
// for a code without a registered phrase.
std::string status_text(int status);

// The value as compact JSON; text that is not valid UTF-8 is replaced, never thrown on.
std::string compact(const json::Value& value);

// The answer body read as JSON whatever the status; a body that is not JSON
// gives the decoder's description.
Result<json::Value> decode_body(const net::Response& response);

// Sends a prepared request and gives the answer as JSON: null for a body that is
// empty or white space, a JSON string for a body that is not JSON. A status
// outside 200-299 gives `api_error`; a failed exchange gives the client's text.
rt::Task<Result<json::Value>> send_json(net::Request request);

// One line for a failed answer of either store:
// "HTTP {} · {}: {}" (App Store Connect's first error's title and detail),
// "HTTP {} · {}" (Google's error.message), or "HTTP {} · {}" with the whole value.
std::string api_error(int status, const json::Value& value);

// Standard Base64 as App Store Connect sends it: white space and "=" skipped
// anywhere, left-over bits dropped; any other character outside the alphabet
// gives "Invalid base64 in App Store Connect response".
Result<std::string> b64decode(std::string_view text);

// PATCHes one version localization's store texts (through `send_json`).
rt::Task<Result<void>> asc_update_localization(app_store_connect::Api api, std::string localization_id,
                                               json::Value attributes);

// The localization attributes of one language's store text: "description",
// "keywords", "promotionalText", "supportUrl" and, when `whats_new` is set,
// "whatsNew"; each trimmed, empty ones left out.
json::Value asc_localization_attributes(const project::StoreText& text, std::string_view support_url, bool whats_new);

// The main app's version text and build number read from a built IPA with
// `unzip` and `plutil`; none for any failure.
std::optional<std::pair<std::string, std::uint32_t>> ipa_version(const std::filesystem::path& ipa);

}  // namespace workspace::stores
