/*
 * Turns publishing and signing steps into requests to App Store Connect and Google Play, and their
 * JSON answers into plain values. The coroutines build a path and body, send them through the
 * store's client, pass a failure on as its message and pick out the few members a caller needs. No
 * state is kept between calls: ids that one call returns are handed to the next by the caller, and
 * the Play calls work inside an edit whose id the caller supplies. The version inside an IPA is
 * read locally, by running `unzip` and `plutil`.
 */
#include "workspace/stores.hpp"

#include <fmt/format.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>
#include <iostream>
#include <ranges>

#include "base/files.hpp"
#include "crypto/crypto.hpp"
#include "proc/proc.hpp"
#include "text/text.hpp"

namespace workspace::stores {

namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

}  // namespace

// Decodes the standard base64 alphabet leniently. Blanks, line breaks and "=" are skipped wherever
// they stand, and bits left over at the end are dropped: "TWE=" collects 18 bits, yields "Ma" and
// discards the last two. Empty text gives an empty string, not a failure. Other characters fail,
// including the "-" and "_" of the URL variant.
Result<std::string> b64decode(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '=')
      continue;
    else
      return fail("Invalid base64 in App Store Connect response");
    // `bits` is never cleared: used bits move up and fall off the unsigned 32-bit value, which is
    // well defined. `count` says how many low bits are still unread, at most 6 before a character
    // and 12 after it.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    // One character completes at most one byte. In "TWE=", "T" leaves 6 bits waiting; "W" makes
    // 12, of which the upper 8 are "M" and 4 remain.
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// Updates one language's texts. A refusal carries the store's message together with the error
// pointers from its answer, so the caller can relate the refusal to particular fields.
rt::Task<std::expected<void, TextRefusal>> asc_update_localization(app_store_connect::Api api,
                                                                   std::string localization_id,
                                                                   json::Value attributes) {
  json::Value body = {
      {"data",
       {{"type", "appStoreVersionLocalizations"}, {"id", localization_id}, {"attributes", std::move(attributes)}}}};
  auto path = "/appStoreVersionLocalizations/" + crypto::percent_encode(localization_id);
  // Uses `send` rather than `send_json`, because the raw answer is needed a second time below when
  // the store refuses.
  auto answer = co_await app_store_connect::send(api, api.request(net::Method::Patch, path, body));
  auto read = noted_json_answer(answer, api.note, "App Store Connect");
  if (read) co_return std::expected<void, TextRefusal>{};
  // Decodes the refused answer again to collect its error pointers. When no answer came, or its
  // body cannot be decoded, the refusal has the message and an empty list.
  auto value = answer ? decode_body(*answer) : Result<json::Value>(fail(answer.error()));
  co_return std::unexpected(TextRefusal{read.error(), value ? error_pointers(*value) : std::vector<std::string>{}});
}

// Collects the texts for creating or updating a localization. Blank fields are left out rather
// than sent as empty text, so an update leaves the store's present value of such a field as it is.
json::Value asc_localization_attributes(const project::StoreText& text, std::string_view support_url, bool whats_new) {
  json::Value out = json::Value::object();
  auto put = [&](const char* key, std::string_view value) {
    if (auto v = trimmed(value); !v.empty()) out[key] = std::move(v);
  };
  put("description", text.description);
  put("keywords", text.keywords);
  put("promotionalText", text.promo_text);
  put("supportUrl", support_url);
  // The flag only permits release notes; blank ones are still left out by `put`.
  if (whats_new) put("whatsNew", text.whats_new);
  return out;
}

namespace {

// The first listed entry that is the main app's Info.plist: "Payload/{name}.app/Info.plist".
std::optional<std::string> main_info_plist(std::string_view listing) {
  for (auto line : text::lines(listing)) {
    // Exactly two slashes pin the entry to the top-level app. "Payload/App.app/Info.plist" has
    // two, whereas the plist of a nested app, as in "Payload/App.app/Watch/W.app/Info.plist", has
    // four and is passed over.
    if (line.starts_with("Payload/") && line.ends_with(".app/Info.plist") && std::ranges::count(line, '/') == 2)
      return std::string(line);
  }
  return std::nullopt;
}

// Accepts digits with one optional leading "+", from 0 to 4294967295. A dotted build number such
// as "1.2.3" has no value here.
std::optional<std::uint32_t> parse_build_number(std::string_view s) {
  // `std::from_chars` does not accept a plus sign, so it has to go first.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || !std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // A number beyond 32 bits is reported through `ec`, so 4294967296 is refused rather than wrapped
  // to 0.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

// Lists the archive, extracts the main app's plist and converts it to JSON, passing the data
// between the commands in memory with no temporary file. The result is empty when a step fails,
// when either version member is missing or not a text, or when the build is not a whole number
// within 32 bits.
std::optional<std::pair<std::string, std::uint32_t>> ipa_version(const std::filesystem::path& ipa) {
  // `-Z1` prints bare entry names, one per line, which is the form `main_info_plist` expects.
  auto listing = proc::run({.program = "unzip", .args = {"-Z1", ipa.string()}});
  if (!listing) return std::nullopt;
  auto entry = main_info_plist(text::lossy(listing->out));
  if (!entry) return std::nullopt;
  auto plist = proc::run({.program = "unzip", .args = {"-p", ipa.string(), *entry}});
  if (!plist) return std::nullopt;
  // The plist of a built app is usually in binary form, so `plutil` converts it first; the two
  // dashes make it write to standard output and read from standard input.
  auto converted =
      proc::run({.program = "plutil", .args = {"-convert", "json", "-o", "-", "-"}, .stdin_data = plist->out});
  if (!converted) return std::nullopt;
  // Messages from `plutil` are passed on for the user to see, but do not by themselves stop the
  // reading.
  if (!converted->err.empty()) std::cerr << converted->err;
  // The last argument turns exceptions off: text that is not JSON gives a discarded value instead
  // of a throw.
  auto info = json::Value::parse(converted->out, nullptr, false);
  const std::string* version = json::string_member(info, "CFBundleShortVersionString");
  const std::string* build = json::string_member(info, "CFBundleVersion");
  if (!version || !build) return std::nullopt;
  auto number = parse_build_number(*build);
  if (!number) return std::nullopt;
  return std::pair{*version, *number};
}

// ---- The publishing jobs' requests -----------------------------------------

namespace {

using AscApi = app_store_connect::Api;
using PlayApi = google_play::Api;

// How many of the app's newest versions the store status shows.
constexpr std::size_t kStatusVersions = 5;

// A request with query pairs, which the client form-encodes.
net::Request with_pairs(net::Request request, const std::vector<std::pair<std::string, std::string>>& pairs) {
  request.url = net::with_query(std::move(request.url), pairs);
  return request;
}

// For requests where only success matters: the error is kept and the answer dropped. The overload
// below does the same for Google Play, and the type of `api` picks between them.
rt::Task<Result<void>> send_ignoring_answer(AscApi api, net::Request request) {
  auto answer = co_await app_store_connect::send_json(std::move(api), std::move(request));
  if (!answer) co_return fail(answer.error());
  co_return Result<void>{};
}

rt::Task<Result<void>> send_ignoring_answer(PlayApi api, net::Request request) {
  auto answer = co_await google_play::send_json(std::move(api), std::move(request));
  if (!answer) co_return fail(answer.error());
  co_return Result<void>{};
}

// Ids, languages and track names go into paths through this, so that reserved characters in them
// do not change the path.
std::string encoded(std::string_view s) { return crypto::percent_encode(s); }

// A version code of a track list: a text of digits (a leading "+" allowed) within
// 32 bits, or a whole number that is not negative.
std::optional<std::uint64_t> version_code(const json::Value& code) {
  // A text that does not parse has no value; it is not tried as a number afterwards.
  if (code.is_string()) {
    if (auto n = text::parse_u32(code.get_ref<const std::string&>())) return *n;
    return std::nullopt;
  }
  if (code.is_number_unsigned()) return code.get<std::uint64_t>();
  // Parsing stores non-negative integers as unsigned, so this branch is for values built from a
  // signed type. The sign test keeps -1 from turning into a huge unsigned number.
  if (code.is_number_integer() && code.get<std::int64_t>() >= 0) return code.get<std::uint64_t>();
  return std::nullopt;
}

// `versionCode` of an upload answer: a whole number or a text of digits, within 32 bits.
std::optional<std::uint32_t> uploaded_version_code(const json::Value& answer) {
  const json::Value* code = json::member(answer, "versionCode");
  if (!code) return std::nullopt;
  // The range is tested before the cast, which would otherwise narrow 4294967296 to 0.
  if (code->is_number_unsigned() && code->get<std::uint64_t>() <= UINT32_MAX)
    return static_cast<std::uint32_t>(code->get<std::uint64_t>());
  // The parser takes a leading "+", which is not accepted in this answer, so it is ruled out
  // beforehand.
  if (code->is_string() && !code->get_ref<const std::string&>().starts_with('+'))
    return text::parse_u32(code->get_ref<const std::string&>());
  return std::nullopt;
}

// Success when the file is a regular file that can be opened for reading, else
// the reason ("is a FIFO": a FIFO is refused at once, not waited on).
Result<void> readable_file(const std::filesystem::path& path) {
  // The descriptor serves only this test and is closed again at once; the upload is given the
  // path, not the descriptor.
  auto fd = files::open_regular(path);
  if (!fd) return fail(fd.error());
  ::close(*fd);
  return {};
}

// A text member, else `missing`.
std::string text_or(const json::Value& value, const char* key, std::string_view missing) {
  const std::string* t = json::string_member(value, key);
  return t ? *t : std::string(missing);
}

}  // namespace

// Looks for the uploaded build of one version. An empty list is a normal outcome, returned as
// success without a build; an error means that the request itself failed. The caller can therefore
// ask again while the store has not listed the upload yet.
rt::Task<Result<std::optional<Build>>> asc_find_build(AscApi api, std::string app_id, std::uint32_t build_number,
                                                      std::string version) {
  // In this API a build's `version` is its build number, and the version that users see belongs to
  // the pre-release version. Both are filtered, since the same build number can occur under
  // different versions.
  auto request = with_pairs(api.request(net::Method::Get, "/builds"),
                            {{"filter[app]", app_id},
                             {"filter[version]", std::to_string(build_number)},
                             {"filter[preReleaseVersion.version]", version},
                             {"fields[builds]", "version,processingState,usesNonExemptEncryption"},
                             {"limit", "1"}});
  auto answer = co_await app_store_connect::send_json(api, std::move(request));
  if (!answer) co_return fail(answer.error());
  const json::Value* data = json::array_member(*answer, "data");
  if (!data || data->empty()) co_return std::optional<Build>{};
  const json::Value& first = (*data)[0];
  const json::Value* attributes = json::member(first, "attributes");
  // Without a stated processing state the build counts as still processing, so it is not taken for
  // ready too early. The encryption answer stays unset unless the store gives a real boolean,
  // which keeps "not answered" apart from "false".
  Build build{.id = text_or(first, "id", ""), .processing_state = "PROCESSING", .uses_non_exempt_encryption = {}};
  if (attributes) {
    build.processing_state = text_or(*attributes, "processingState", "PROCESSING");
    if (const json::Value* uses = json::member(*attributes, "usesNonExemptEncryption"); uses && uses->is_boolean())
      build.uses_non_exempt_encryption = uses->get<bool>();
  }
  co_return std::optional<Build>{std::move(build)};
}

// Answers the export question with false, the value that `asc_find_build` leaves unset as long as
// the store reports none.
rt::Task<Result<void>> asc_set_exempt_encryption(AscApi api, std::string build_id) {
  json::Value body = {
      {"data", {{"type", "builds"}, {"id", build_id}, {"attributes", {{"usesNonExemptEncryption", false}}}}}};
  co_return co_await send_ignoring_answer(api, api.request(net::Method::Patch, "/builds/" + encoded(build_id), body));
}

// A version links to a single build, so this PATCH replaces a build attached earlier instead of
// adding a second one.
rt::Task<Result<void>> asc_attach_build(AscApi api, std::string version_id, std::string build_id) {
  json::Value body = {{"data", {{"type", "builds"}, {"id", build_id}}}};
  auto path = "/appStoreVersions/" + encoded(version_id) + "/relationships/build";
  co_return co_await send_ignoring_answer(api, api.request(net::Method::Patch, path, body));
}

namespace {

// True when the review submission already holds the version: the one refusal of
// adding it that a second run after a failed submit meets, and may pass over.
rt::Task<Result<bool>> submission_holds(AscApi api, std::string submission_id, std::string version_id) {
  // The `include` makes the answer carry the id of each item's version, which the comparison below
  // depends on.
  auto path = "/reviewSubmissions/" + encoded(submission_id) +
              "/items?fields[reviewSubmissionItems]=appStoreVersion&include=appStoreVersion&limit=200";
  auto answer = co_await app_store_connect::send_json(api, api.request(net::Method::Get, path));
  if (!answer) co_return fail(answer.error());
  const json::Value* data = json::array_member(*answer, "data");
  // Without a list the version counts as not held, so the caller goes on to report the refusal it
  // already has.
  if (!data) co_return false;
  // An item without relationships, without a version or without an id in it does not match.
  co_return std::ranges::any_of(*data, [&](const json::Value& item) {
    const json::Value* relationships = json::member(item, "relationships");
    const json::Value* version = relationships ? json::member(*relationships, "appStoreVersion") : nullptr;
    return version && app_store_connect::data_id(*version) && *app_store_connect::data_id(*version) == version_id;
  });
}

}  // namespace

// Finds or creates an open submission, adds the version to it, then submits it and returns its id.
// A run that broke off before submitting can be repeated: the open submission is found again, and
// a version already inside it is accepted.
rt::Task<Result<std::string>> asc_submit_for_review(AscApi api, std::string app_id, std::string version_id) {
  auto open = with_pairs(api.request(net::Method::Get, "/reviewSubmissions"),
                         {{"filter[app]", app_id}, {"filter[platform]", "IOS"}, {"filter[state]", "READY_FOR_REVIEW"}});
  auto listed = co_await app_store_connect::send_json(api, std::move(open));
  if (!listed) co_return fail(listed.error());
  std::string submission_id;
  // Reuses the first open submission. An empty list, or an entry without an id, leaves
  // `submission_id` empty and so leads to creating one.
  if (const json::Value* data = json::array_member(*listed, "data"); data && !data->empty())
    if (const std::string* id = json::string_member((*data)[0], "id")) submission_id = *id;

  if (submission_id.empty()) {
    json::Value body = {{"data",
                         {{"type", "reviewSubmissions"},
                          {"attributes", {{"platform", "IOS"}}},
                          {"relationships", {{"app", app_store_connect::relationship("apps", app_id)}}}}}};
    auto created =
        co_await app_store_connect::send_json(api, api.request(net::Method::Post, "/reviewSubmissions", body));
    if (!created) co_return fail(created.error());
    const std::string* id = app_store_connect::data_id(*created);
    if (!id) co_return fail("No submission id in the answer");
    submission_id = *id;
  }

  json::Value item = {{"data",
                       {{"type", "reviewSubmissionItems"},
                        {"relationships",
                         {{"reviewSubmission", app_store_connect::relationship("reviewSubmissions", submission_id)},
                          {"appStoreVersion", app_store_connect::relationship("appStoreVersions", version_id)}}}}}};
  auto added =
      co_await app_store_connect::send_json(api, api.request(net::Method::Post, "/reviewSubmissionItems", item));
  if (!added) {
    // Only "the version is in this submission already" may be passed over; any
    // other refusal (the version in another submission, not ready) is the store's reason.
    auto held = co_await submission_holds(api, submission_id, version_id);
    // If the lookup itself fails, the refusal of the add is still what gets reported, since that
    // is the step that went wrong first.
    if (!held || !*held) co_return fail(added.error());
  }

  // Has to come last: this change sends the submission to review, and by then the version must be
  // in it.
  json::Value submit = {
      {"data", {{"type", "reviewSubmissions"}, {"id", submission_id}, {"attributes", {{"submitted", true}}}}}};
  auto path = "/reviewSubmissions/" + encoded(submission_id);
  auto submitted = co_await send_ignoring_answer(api, api.request(net::Method::Patch, path, submit));
  if (!submitted) co_return fail(submitted.error());
  co_return submission_id;
}

rt::Task<Result<std::map<std::string, std::string>>> asc_version_localizations(AscApi api, std::string version_id) {
  auto path = "/appStoreVersions/" + encoded(version_id) +
              "/appStoreVersionLocalizations?fields[appStoreVersionLocalizations]=locale&limit=50";
  // A refused list says nothing of what the version holds: read as empty, every
  // language would be created again.
  auto answer = co_await app_store_connect::send_json(api, api.request(net::Method::Get, path));
  // Failing here keeps the caller from taking an unknown state for an empty version.
  if (!answer) co_return fail(answer.error());
  co_return app_store_connect::localization_ids(*answer);
}

rt::Task<Result<std::string>> asc_create_localization(AscApi api, std::string version_id, std::string locale,
                                                      json::Value attributes) {
  // The attributes from `asc_localization_attributes` hold no locale. Creating needs one, whereas
  // an update finds its language through the localization id.
  attributes["locale"] = locale;
  json::Value body = {
      {"data",
       {{"type", "appStoreVersionLocalizations"},
        {"attributes", std::move(attributes)},
        {"relationships", {{"appStoreVersion", app_store_connect::relationship("appStoreVersions", version_id)}}}}}};
  auto created =
      co_await app_store_connect::send_json(api, api.request(net::Method::Post, "/appStoreVersionLocalizations", body));
  if (!created) co_return fail(created.error());
  if (const std::string* id = app_store_connect::data_id(*created)) co_return *id;
  co_return fail("No localization id in the answer");
}

// Pairs each version with its state in readable form, so READY_FOR_SALE becomes "ready for sale".
// A missing version or state shows as "?".
rt::Task<Result<std::vector<std::pair<std::string, std::string>>>> asc_app_versions(AscApi api, std::string app_id) {
  auto versions = co_await app_store_connect::asc_versions(api, app_id);
  if (!versions) co_return fail(versions.error());
  std::vector<std::pair<std::string, std::string>> out;
  // Takes the first entries in the order `asc_versions` returns them; nothing is sorted here.
  for (const auto& v : *versions | std::views::take(kStatusVersions))
    out.emplace_back(v.version_string.value_or("?"),
                     ::text::ascii_lower(::text::replace_all(v.state.value_or("?"), "_", " ")));
  co_return out;
}

// PUT replaces the listing of that language as a whole, so the three texts are sent even when one
// is empty. The change belongs to the edit and reaches the store only when the edit is committed,
// which does not happen here.
rt::Task<Result<void>> play_update_listing(PlayApi api, std::string package, std::string edit_id, std::string language,
                                           std::string title, std::string description, std::string short_description) {
  json::Value listing = {{"fullDescription", description},
                         {"language", language},
                         {"shortDescription", short_description},
                         {"title", title}};
  auto request =
      api.request(net::Method::Put, google_play::edit_path(package, edit_id) + "/listings/" + encoded(language));
  // The Play client's `request` is called without a body, so the JSON and its content type are set
  // by hand.
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = compact(listing);
  co_return co_await send_ignoring_answer(api, std::move(request));
}

// Returns the whole answer, which `highest_version_code` and `play_track_summary` each read in
// their own way.
rt::Task<Result<json::Value>> play_list_tracks(PlayApi api, std::string package, std::string edit_id) {
  co_return co_await google_play::send_json(
      api, api.request(net::Method::Get, google_play::edit_path(package, edit_id) + "/tracks"));
}

// Finds the greatest version code over the releases of the listed tracks, together with its track.
// Lists that are missing and codes that cannot be read are skipped; if none remains, the result is
// empty.
std::optional<std::pair<std::uint64_t, std::string>> highest_version_code(const json::Value& answer) {
  std::optional<std::pair<std::uint64_t, std::string>> highest;
  const json::Value* tracks = json::array_member(answer, "tracks");
  if (!tracks) return highest;
  for (const json::Value& track : *tracks) {
    const json::Value* releases = json::array_member(track, "releases");
    if (!releases) continue;
    for (const json::Value& release : *releases) {
      const json::Value* codes = json::array_member(release, "versionCodes");
      if (!codes) continue;
      for (const json::Value& code : *codes) {
        auto n = version_code(code);
        // Only a greater code replaces the one held, so on a tie the track listed first stays.
        // With 7 and 12 on "internal" and 12 on "production", the result is 12 and "internal".
        if (n && (!highest || *n > highest->first)) highest = {*n, text_or(track, "track", "")};
      }
    }
  }
  return highest;
}

// Uploads the bundle into the edit and returns the version code that Google Play read from it.
// Releasing it is a separate step, in which `play_update_track` names that code. The file is
// tested first, so an unreadable path is reported with its reason before a request is made.
rt::Task<Result<std::uint32_t>> play_upload_bundle(PlayApi api, std::string package, std::string edit_id,
                                                   std::filesystem::path aab) {
  // The bundle goes out straight from the disk: its size never counts against memory.
  if (auto readable = readable_file(aab); !readable)
    co_return fail(fmt::format("Cannot read {}: {}", aab.string(), readable.error()));
  // `uploadType=media` means that the request body is the bare file, without metadata around it.
  auto request = api.upload(net::Method::Post, google_play::edit_path(package, edit_id) + "/bundles?uploadType=media");
  request.headers.push_back({"Content-Type", "application/octet-stream"});
  request.body_file = std::move(aab);
  auto answer = co_await google_play::send_json(api, std::move(request));
  if (!answer) co_return fail(answer.error());
  auto code = uploaded_version_code(*answer);
  // The message quotes the answer to show what came instead, cut to 200 so that a long one stays
  // readable.
  if (!code) co_return fail("No versionCode in " + one_line(compact(*answer), 200));
  co_return *code;
}

// Puts one release on a track of the edit. The body lists this release alone, and the update
// describes the track's releases as a whole, so it takes the place of what the track listed
// before.
rt::Task<Result<void>> play_update_track(PlayApi api, std::string package, std::string edit_id, std::string track,
                                         std::string version, std::uint32_t version_code, std::string status,
                                         std::vector<std::pair<std::string, std::string>> release_notes) {
  json::Value notes = json::Value::array();
  for (auto& [language, text] : release_notes) notes.push_back({{"language", language}, {"text", text}});
  // Version "1.2.0" with code 12 gives the name "1.2.0 (12)" and the code list ["12"]. The code is
  // sent as text, the way Google's JSON writes 64-bit integers.
  json::Value release = {{"name", fmt::format("{} ({})", version, version_code)},
                         {"versionCodes", json::Value::array({std::to_string(version_code)})},
                         {"status", status},
                         {"releaseNotes", std::move(notes)}};
  json::Value body = {{"track", track}, {"releases", json::Value::array({std::move(release)})}};
  auto request = api.request(net::Method::Put, google_play::edit_path(package, edit_id) + "/tracks/" + encoded(track));
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = compact(body);
  co_return co_await send_ignoring_answer(api, std::move(request));
}

// Gives one row per release rather than per track: a track with two releases appears twice, and
// one without releases does not appear.
rt::Task<Result<std::vector<std::pair<std::string, std::string>>>> play_track_summary(PlayApi api, std::string package,
                                                                                      std::string edit_id) {
  auto answer = co_await play_list_tracks(api, package, edit_id);
  if (!answer) co_return fail(answer.error());
  std::vector<std::pair<std::string, std::string>> out;
  const json::Value* tracks = json::array_member(*answer, "tracks");
  if (!tracks) co_return out;
  for (const json::Value& track : *tracks) {
    const json::Value* releases = json::array_member(track, "releases");
    if (!releases) continue;
    for (const json::Value& release : *releases) {
      // Codes may come as texts or numbers. Texts are added without their quotes and numbers as
      // written, so "12" and 13 join to "12, 13".
      std::string codes;
      if (const json::Value* list = json::array_member(release, "versionCodes"))
        for (const json::Value& code : *list) {
          if (!codes.empty()) codes += ", ";
          codes += code.is_string() ? code.get<std::string>() : compact(code);
        }
      out.emplace_back(text_or(track, "track", "?"),
                       fmt::format("{} · {} · versionCode {}", text_or(release, "name", "—"),
                                   text_or(release, "status", "?"), codes));
    }
  }
  co_return out;
}

}  // namespace workspace::stores

// ---- Signing: distribution certificates and App Store profiles ----------------

namespace workspace::stores {

namespace {

// The value at `path` of nested members; null when one is missing.
const json::Value* member_at(const json::Value& value, std::initializer_list<const char*> path) {
  // The result points into `value` and is valid only as long as that lives. An empty path gives
  // `value` itself.
  const json::Value* at = &value;
  for (const char* key : path)
    if (!(at = json::member(*at, key))) return nullptr;
  return at;
}

// The text at `path`, or empty when it is missing or not a text.
std::string text_at(const json::Value& value, std::initializer_list<const char*> path) {
  // Makes a missing member and one of another type look alike. A caller that must tell an absent
  // value from an empty text uses `member_at` instead.
  const json::Value* at = member_at(value, path);
  return at && at->is_string() ? at->get<std::string>() : std::string();
}

// The entries of the answer's "data" list; none when it is not a list.
const json::Value& data_list(const json::Value& answer) {
  // The function returns a reference, so its empty fallback must outlive the call. Otherwise the
  // result refers into `answer`, which has to stay alive while the list is read.
  static const json::Value kNone = json::Value::array();
  if (!answer.is_object()) return kNone;
  auto it = answer.find("data");
  return it != answer.end() && it->is_array() ? *it : kNone;
}

// A JSON:API resource identifier, keys in ascending order as the documents are written.
json::Value resource(std::string_view type, std::string_view id) {
  json::Value out = json::Value::object();
  out["id"] = id;
  out["type"] = type;
  return out;
}

}  // namespace

// Sends a certificate signing request and returns the new certificate as decoded bytes. The
// private key is not part of the request, so the caller must keep the key that matches it.
rt::Task<Result<std::string>> asc_create_distribution_certificate(app_store_connect::Api api, std::string csr) {
  json::Value attributes = json::Value::object();
  attributes["certificateType"] = "DISTRIBUTION";
  attributes["csrContent"] = std::move(csr);
  json::Value data = json::Value::object();
  data["attributes"] = std::move(attributes);
  data["type"] = "certificates";
  json::Value body = {{"data", std::move(data)}};
  auto answer = co_await app_store_connect::send_json(api, api.request(net::Method::Post, "/certificates", body));
  if (!answer) co_return fail(answer.error());
  // The id is not returned; it is checked because an answer without one does not describe a
  // created certificate.
  const json::Value* id = member_at(*answer, {"data", "id"});
  if (!id || !id->is_string()) co_return fail("No certificate id in the answer");
  co_return b64decode(text_at(*answer, {"data", "attributes", "certificateContent"}));
}

rt::Task<Result<std::vector<AscCertificate>>> asc_distribution_certificates(app_store_connect::Api api) {
  // Asks for both the general and the iOS-only distribution type, since a certificate of either
  // can sign an App Store build.
  auto path =
      net::with_query("/certificates", {{"filter[certificateType]", "DISTRIBUTION,IOS_DISTRIBUTION"},
                                        {"fields[certificates]", "certificateContent,expirationDate,certificateType"},
                                        {"limit", "200"}});
  auto answer = co_await app_store_connect::send_json(api, api.request(net::Method::Get, path));
  if (!answer) co_return fail(answer.error());
  std::vector<AscCertificate> out;
  for (const auto& entry : data_list(*answer)) {
    // One certificate that cannot be decoded fails the whole list, so a caller never works from a
    // list that silently lacks an entry.
    auto content = b64decode(text_at(entry, {"attributes", "certificateContent"}));
    if (!content) co_return fail(content.error());
    out.push_back({.id = text_at(entry, {"id"}),
                   .content = std::move(*content),
                   .expiration_date = text_at(entry, {"attributes", "expirationDate"})});
  }
  co_return out;
}

// Translates an identifier such as "com.example.app" into the resource id that the API's other
// calls use. Success without a value means that no exact match was listed.
rt::Task<Result<std::optional<std::string>>> asc_bundle_id(app_store_connect::Api api, std::string bundle_id) {
  auto path = net::with_query("/bundleIds", {{"filter[identifier]", bundle_id}, {"limit", "200"}});
  auto answer = co_await app_store_connect::send_json(api, api.request(net::Method::Get, path));
  if (!answer) co_return fail(answer.error());
  // The filter also matches ids that differ in letter case; only the exact one counts.
  for (const auto& entry : data_list(*answer)) {
    const json::Value* identifier = member_at(entry, {"attributes", "identifier"});
    if (!identifier || !identifier->is_string() || identifier->get_ref<const std::string&>() != bundle_id) continue;
    const std::string* id = json::string_member(entry, "id");
    // The first exact match decides the result, even when it has no id and so gives no value.
    co_return id ? std::optional<std::string>(*id) : std::nullopt;
  }
  co_return std::optional<std::string>();
}

// Expects the resource id from `asc_bundle_id`, not the identifier the app is known by.
rt::Task<Result<std::vector<AscProfile>>> asc_bundle_profiles(app_store_connect::Api api,
                                                              std::string bundle_resource_id) {
  auto path = net::with_query("/bundleIds/" + crypto::percent_encode(bundle_resource_id) + "/profiles",
                              {{"fields[profiles]", "name,profileType,profileState"}, {"limit", "200"}});
  auto answer = co_await app_store_connect::send_json(api, api.request(net::Method::Get, path));
  if (!answer) co_return fail(answer.error());
  std::vector<AscProfile> out;
  // Texts that are missing become empty strings and the entry is kept, so one incomplete profile
  // does not hide the others.
  for (const auto& entry : data_list(*answer))
    out.push_back({.id = text_at(entry, {"id"}),
                   .name = text_at(entry, {"attributes", "name"}),
                   .profile_type = text_at(entry, {"attributes", "profileType"}),
                   .profile_state = text_at(entry, {"attributes", "profileState"})});
  co_return out;
}

// Takes the `id` of an entry from `asc_bundle_profiles`, not the profile's name.
rt::Task<Result<void>> asc_delete_profile(app_store_connect::Api api, std::string profile_id) {
  auto answer = co_await app_store_connect::send_json(
      api, api.request(net::Method::Delete, "/profiles/" + crypto::percent_encode(profile_id)));
  if (!answer) co_return fail(answer.error());
  co_return Result<void>{};
}

// Creates a profile that ties one bundle id to one certificate and returns its decoded content.
// Both ids are resource ids, such as those from `asc_bundle_id` and
// `asc_distribution_certificates`.
rt::Task<Result<std::string>> asc_create_app_store_profile(app_store_connect::Api api, std::string name,
                                                           std::string bundle_resource_id, std::string certificate_id) {
  json::Value attributes = json::Value::object();
  attributes["name"] = std::move(name);
  attributes["profileType"] = "IOS_APP_STORE";
  json::Value relationships = json::Value::object();
  relationships["bundleId"] = {{"data", resource("bundleIds", bundle_resource_id)}};
  // A profile can name several certificates, so this relationship takes a list even for one, while
  // the bundle id above is a single object.
  relationships["certificates"] = {{"data", json::Value::array({resource("certificates", certificate_id)})}};
  json::Value data = json::Value::object();
  data["attributes"] = std::move(attributes);
  data["relationships"] = std::move(relationships);
  data["type"] = "profiles";
  json::Value body = {{"data", std::move(data)}};
  auto answer = co_await app_store_connect::send_json(api, api.request(net::Method::Post, "/profiles", body));
  if (!answer) co_return fail(answer.error());
  co_return b64decode(text_at(*answer, {"data", "attributes", "profileContent"}));
}

}  // namespace workspace::stores
