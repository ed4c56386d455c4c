#pragma once
// The store requests that several jobs share (the App Review, listing, release,
// status and signing jobs), and the readers of their answers. The transport under
// them is `stores_transport.hpp` (included here).
//
//   auto build = co_await workspace::stores::asc_find_build(api, app_id, 7, "1.2.0");
//   if (!build) co_return fail(build.error());        // e.g. "HTTP 404 Not Found · …"
//
// Nothing here keeps state; coroutine functions take their arguments by value.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_store_connect.hpp"
#include "base/result.hpp"
#include "google_play.hpp"
#include "json/json.hpp"
#include "net/http.hpp"
#include "project.hpp"
#include "rt/rt.hpp"
#include "workspace/stores_transport.hpp"

namespace workspace::stores {

// Standard Base64 as App Store Connect sends it: white space and "=" skipped
// anywhere, left-over bits dropped; any other character outside the alphabet
// gives "Invalid base64 in App Store Connect response".
Result<std::string> b64decode(std::string_view text);

// A store text App Store Connect refused: the one-line reason, and the JSON pointers
// its errors name ("/data/attributes/whatsNew"), which say what it refused.
struct TextRefusal {
  std::string reason;
  std::vector<std::string> pointers{};
  bool operator==(const TextRefusal&) const = default;
};

// PATCHes one version localization's store texts (read as `send_json` reads).
rt::Task<std::expected<void, TextRefusal>> asc_update_localization(app_store_connect::Api api,
                                                                   std::string localization_id, json::Value attributes);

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

// ---- The publishing jobs' requests -----------------------------------------
// App Review, the two listings, the Play release and the store status. Each is
// read through `send_json` unless it says otherwise.

// One build as App Store Connect lists it.
struct Build {
  std::string id;                                  // empty when the answer gives none
  std::string processing_state;                    // "PROCESSING" when the answer gives none
  std::optional<bool> uses_non_exempt_encryption;  // the export-compliance answer, when given
  bool operator==(const Build&) const = default;
};

// The app's build `build_number` of version `version`; none when none is listed.
rt::Task<Result<std::optional<Build>>> asc_find_build(app_store_connect::Api api, std::string app_id,
                                                      std::uint32_t build_number, std::string version);
// Declares that the build uses only exempt encryption.
rt::Task<Result<void>> asc_set_exempt_encryption(app_store_connect::Api api, std::string build_id);
// Links the build to the App Store version.
rt::Task<Result<void>> asc_attach_build(app_store_connect::Api api, std::string version_id, std::string build_id);
// Reuses the app's open iOS review submission (else opens one), adds the version
// and submits it; gives the submission id. A refused item is passed over only when
// the submission holds the version already (a second run after a failed submit);
// any other refusal gives its reason. "No submission id in the answer".
rt::Task<Result<std::string>> asc_submit_for_review(app_store_connect::Api api, std::string app_id,
                                                    std::string version_id);

// The version's localizations (their first 50) by language code; the answer is
// read as JSON whatever its status, one without a "data" list giving none.
rt::Task<Result<std::map<std::string, std::string>>> asc_version_localizations(app_store_connect::Api api,
                                                                               std::string version_id);
// Adds a language to the version with `attributes`; gives its localization id,
// or "No localization id in the answer".
rt::Task<Result<std::string>> asc_create_localization(app_store_connect::Api api, std::string version_id,
                                                      std::string locale, json::Value attributes);

// (version string, state in words) of the app's 5 newest versions by creation
// date (every page of the list read): "?" for what is missing; the state's "_"
// become blanks, in lower case ("ready for sale").
rt::Task<Result<std::vector<std::pair<std::string, std::string>>>> asc_app_versions(app_store_connect::Api api,
                                                                                    std::string app_id);

// Sets one language's Play listing: {fullDescription, language, shortDescription, title}.
rt::Task<Result<void>> play_update_listing(google_play::Api api, std::string package, std::string edit_id,
                                           std::string language, std::string title, std::string description,
                                           std::string short_description);

// Every track of the edit with its releases: the answer of the track list.
rt::Task<Result<json::Value>> play_list_tracks(google_play::Api api, std::string package, std::string edit_id);

// The highest versionCode on any track (strings of digits and whole numbers count)
// and the first track holding it; none when no track holds a code.
std::optional<std::pair<std::uint64_t, std::string>> highest_version_code(const json::Value& tracks);

// Uploads the bundle file, streamed from disk as application/octet-stream, and
// gives the versionCode Play assigned: "Cannot read {path}: {}", or "No
// versionCode in {the answer's start}".
rt::Task<Result<std::uint32_t>> play_upload_bundle(google_play::Api api, std::string package, std::string edit_id,
                                                   std::filesystem::path aab);

// Puts one release on the track: named "{version} ({code})", the one versionCode,
// `status` ("draft", "completed") and the notes as (Play language, text) pairs.
rt::Task<Result<void>> play_update_track(google_play::Api api, std::string package, std::string edit_id,
                                         std::string track, std::string version, std::uint32_t version_code,
                                         std::string status,
                                         std::vector<std::pair<std::string, std::string>> release_notes);

// (track name, "{name} · {status} · versionCode {codes}") of every release of
// every track of the edit, in the answer's order ("?" or "—" for what is missing).
rt::Task<Result<std::vector<std::pair<std::string, std::string>>>> play_track_summary(google_play::Api api,
                                                                                      std::string package,
                                                                                      std::string edit_id);

}  // namespace workspace::stores
