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
#include <vector>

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

// ---- Signing: distribution certificates and App Store profiles ----------------
// The requests of the certificate and profile jobs. Every id from an answer is
// percent-encoded where it goes into a path; every list reads the first page only.

// One distribution certificate as App Store Connect lists it.
struct AscCertificate {
  std::string id;               // empty when the entry has none
  std::string content;          // the certificate's DER bytes
  std::string expiration_date;  // as sent, e.g. "2026-05-01T10:00:00.000+00:00"
  bool operator==(const AscCertificate&) const = default;
};

// One provisioning profile of a bundle id; each field empty when the answer lacks it.
struct AscProfile {
  std::string id;
  std::string name;
  std::string profile_type;   // "IOS_APP_STORE", "IOS_APP_DEVELOPMENT", …
  std::string profile_state;  // "ACTIVE" or "INVALID"
  bool operator==(const AscProfile&) const = default;
};

// Asks for a "DISTRIBUTION" certificate for the request (PEM text) and gives the
// issued certificate's DER bytes. Errors: `send_json`'s, "No certificate id in {}"
// (the answer as compact JSON), or `b64decode`'s.
rt::Task<Result<std::string>> asc_create_distribution_certificate(app_store_connect::Api api, std::string csr);

// The account's distribution certificates ("DISTRIBUTION" and "IOS_DISTRIBUTION"),
// in the answer's order. Content that is not Base64 fails the whole list.
rt::Task<Result<std::vector<AscCertificate>>> asc_distribution_certificates(app_store_connect::Api api);

// The resource id of the App ID registered for `bundle_id` (compared exactly, case
// included); none when the account has no such App ID.
rt::Task<Result<std::optional<std::string>>> asc_bundle_id(app_store_connect::Api api, std::string bundle_id);

// The provisioning profiles of one App ID (by its resource id), in the answer's order.
rt::Task<Result<std::vector<AscProfile>>> asc_bundle_profiles(app_store_connect::Api api,
                                                              std::string bundle_resource_id);

// Deletes one provisioning profile.
rt::Task<Result<void>> asc_delete_profile(app_store_connect::Api api, std::string profile_id);

// Creates an "IOS_APP_STORE" profile named `name` for the App ID, tied to one
// certificate, and gives the profile file's bytes (empty when the answer holds none).
rt::Task<Result<std::string>> asc_create_app_store_profile(app_store_connect::Api api, std::string name,
                                                           std::string bundle_resource_id, std::string certificate_id);

}  // namespace workspace::stores
