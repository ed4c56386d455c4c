#include "app_store_connect.hpp"

#include <spdlog/spdlog.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "base/files.hpp"
#include "crypto/crypto.hpp"
#include "text/text.hpp"
#include "workspace/stores.hpp"

// GCC 12 reports Asio's coroutine frame allocator as a mismatched new/delete
// pair; the pair is Asio's own and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace app_store_connect {

namespace {

constexpr std::array<std::string_view, 8> kInProgress{
    "PREPARE_FOR_SUBMISSION", "DEVELOPER_REJECTED", "REJECTED",       "METADATA_REJECTED",
    "WAITING_FOR_REVIEW",     "IN_REVIEW",          "INVALID_BINARY", "READY_FOR_REVIEW",
};

const std::string* string_at(const json::Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

const json::Value* array_at(const json::Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it != v.end() && it->is_array() ? &*it : nullptr;
}

// A GET whose answer is read as JSON whatever its status.
rt::Task<Result<json::Value>> get_json(net::Request request) {
  auto answer = co_await net::send_async(std::move(request));
  if (!answer) co_return fail(answer.error());
  co_return workspace::stores::decode_body(*answer);
}

Result<std::uint64_t> seconds_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return fail("system clock is set before 1970-01-01 00:00 UTC");
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

net::Request Api::request(net::Method method, std::string_view path) const {
  net::Request r{.method = method, .url = base + std::string(path), .max_body = net::kMaxJsonAnswer};
  r.headers.push_back({"Authorization", "Bearer " + token});
  return r;
}

net::Request Api::request(net::Method method, std::string_view path, const json::Value& body) const {
  net::Request r = request(method, path);
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = workspace::stores::compact(body);
  return r;
}

bool in_progress_state(std::string_view state) { return std::ranges::find(kInProgress, state) != kInProgress.end(); }

Result<std::string> asc_mint_jwt(std::string_view key_id, std::string_view issuer_id, std::string_view private_key) {
  auto now = seconds_now();
  if (!now) return fail(now.error());
  return asc_mint_jwt_at(key_id, issuer_id, private_key, *now);
}

Result<std::string> asc_mint_jwt_at(std::string_view key_id, std::string_view issuer_id, std::string_view private_key,
                                    std::uint64_t now) {
  json::Value claims = {
      {"iss", issuer_id}, {"iat", now}, {"exp", now + kTokenLifetimeSeconds}, {"aud", "appstoreconnect-v1"}};
  json::Value header = {{"typ", "JWT"}, {"alg", "ES256"}, {"kid", key_id}};
  auto key = crypto::load_private_key(private_key);
  if (!key) return fail("Invalid .p8 key: " + key.error());
  if (key->kind() != crypto::PrivateKey::Kind::Ec) return fail("Invalid .p8 key: not an EC private key");
  auto token = crypto::jwt_sign(crypto::JwtAlg::Es256, *key, workspace::stores::compact(header),
                                workspace::stores::compact(claims));
  if (!token) return fail("JWT encode error: " + token.error());
  return token;
}

namespace {

// "{title}: {detail}" of an answer's first error, as the app lookup words it.
std::optional<std::string> first_error(const json::Value& answer) {
  const json::Value* errors = array_at(answer, "errors");
  if (!errors || errors->empty()) return std::nullopt;
  const std::string* title = string_at((*errors)[0], "title");
  const std::string* detail = string_at((*errors)[0], "detail");
  return fmt::format("{}: {}", title ? *title : "App Store Connect error", detail ? *detail : "");
}

}  // namespace

rt::Task<Result<std::string>> asc_find_app(Api api, std::string bundle_id) {
  auto path = fmt::format("/apps?filter[bundleId]={}&fields[apps]=bundleId", crypto::percent_encode(bundle_id));
  auto answer = co_await get_json(api.request(net::Method::Get, path));
  if (!answer) co_return fail(answer.error());
  if (auto error = first_error(*answer)) co_return fail(*error);
  if (const json::Value* data = array_at(*answer, "data"); data && !data->empty()) {
    if (const std::string* id = string_at((*data)[0], "id")) co_return *id;
  }
  co_return fail(fmt::format("App with bundle ID '{}' not found in App Store Connect", bundle_id));
}

namespace {

// How many versions count as the app's newest, as a version is looked for.
constexpr std::size_t kNewestVersions = 20;
// Pages of the version list read at most: a service that kept handing out
// "next" links must not keep the job going forever.
constexpr int kMaxVersionPages = 50;

int digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// An RFC 3339 date-time as App Store Connect writes it ("2024-03-01T09:30:00-08:00",
// "…T17:30:00.123Z") in seconds since 1970; nothing when it is not one.
std::optional<std::int64_t> epoch_seconds(std::string_view t) {
  const int year = digits(t, 0, 4), month = digits(t, 5, 2), day = digits(t, 8, 2);
  const int hour = digits(t, 11, 2), minute = digits(t, 14, 2), second = digits(t, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || t[4] != '-' || t[7] != '-' ||
      (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  std::size_t at = 19;
  if (at < t.size() && t[at] == '.')
    for (++at; at < t.size() && t[at] >= '0' && t[at] <= '9';) ++at;
  int offset = 0;
  if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
    ++at;
  } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
    const int oh = digits(t, at + 1, 2), om = digits(t, at + 4, 2);
    if (oh < 0 || om < 0 || t[at + 3] != ':') return std::nullopt;
    offset = (t[at] == '-' ? -1 : 1) * (oh * 60 + om) * 60;
    at += 6;
  } else {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (at != t.size() || !date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const auto days = std::chrono::sys_days(date).time_since_epoch().count();
  return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

// When a listed version was made; versions without a readable date sort last.
std::optional<std::int64_t> created(const json::Value& version) {
  if (!version.is_object() || !version.contains("attributes")) return std::nullopt;
  const std::string* date = string_at(version["attributes"], "createdDate");
  return date ? epoch_seconds(*date) : std::nullopt;
}

// The path of the next page of a list, when the answer links one on our own API.
std::optional<std::string> next_page(const Api& api, const json::Value& answer) {
  if (!answer.is_object() || !answer.contains("links")) return std::nullopt;
  const std::string* next = string_at(answer["links"], "next");
  if (!next || !next->starts_with(api.base + "/")) return std::nullopt;
  return next->substr(api.base.size());
}

// The version a job works on, as the list names it.
struct Chosen {
  std::string id;
  std::string version_string;  // empty when the list gives none
  bool in_progress = false;
};

// Among the app's 20 newest versions: the newest in progress, else the newest.
rt::Task<Result<std::optional<Chosen>>> choose_version(Api api, std::string app_id) {
  // The list takes no "sort" (App Store Connect refuses it with 400), so every
  // version is read and the newest are found here by their creation date.
  std::optional<std::string> path =
      fmt::format("/apps/{}/appStoreVersions?limit={}", crypto::percent_encode(app_id), kMaxPageSize);
  json::Value versions = json::Value::array();
  for (int page = 0; path && page < kMaxVersionPages; ++page) {
    auto answer = co_await get_json(api.request(net::Method::Get, *path));
    if (!answer) co_return fail(answer.error());
    const json::Value* data = array_at(*answer, "data");
    if (!data) break;  // an error answer: nothing (more) listed
    for (const json::Value& version : *data) versions.push_back(version);
    path = next_page(api, *answer);
  }
  std::vector<const json::Value*> newest;
  for (const json::Value& version : versions) newest.push_back(&version);
  std::ranges::stable_sort(newest, [](const json::Value* a, const json::Value* b) {
    auto ta = created(*a), tb = created(*b);
    return ta && (!tb || *ta > *tb);
  });
  if (newest.size() > kNewestVersions) newest.resize(kNewestVersions);

  auto attribute = [](const json::Value& version, const char* key) -> const std::string* {
    return version.is_object() && version.contains("attributes") ? string_at(version["attributes"], key) : nullptr;
  };
  auto chosen = [&](const json::Value& version, bool in_progress) {
    const std::string* string = attribute(version, "versionString");
    return Chosen{*string_at(version, "id"), string ? *string : "", in_progress};
  };
  for (const json::Value* version : newest) {
    const std::string* state = attribute(*version, "appStoreState");
    if (string_at(*version, "id") && state && in_progress_state(*state))
      co_return std::optional<Chosen>{chosen(*version, true)};
  }
  if (!newest.empty() && string_at(*newest.front(), "id"))
    co_return std::optional<Chosen>{chosen(*newest.front(), false)};
  co_return std::optional<Chosen>{};
}

// A version an update may go to: one still being prepared or reviewed, or one
// with the wanted version string. A version on sale under another string is
// never written into.
bool usable(const std::optional<Chosen>& version, const std::string& wanted) {
  return version && (version->in_progress || version->version_string == wanted);
}

// True when one of the answer's error codes says the version already exists (or cannot be made).
bool refused_as_existing(const json::Value& answer) {
  const json::Value* errors = array_at(answer, "errors");
  if (!errors) return false;
  return std::ranges::any_of(*errors, [](const json::Value& e) {
    const std::string* code = string_at(e, "code");
    return code && (code->contains("DUPLICATE") || code->contains("INVALID"));
  });
}

}  // namespace

rt::Task<Result<std::optional<std::string>>> asc_fetch_any_version(Api api, std::string app_id) {
  auto chosen = co_await choose_version(api, app_id);
  if (!chosen) co_return fail(chosen.error());
  if (!*chosen) co_return std::optional<std::string>{};
  co_return std::optional<std::string>{(*chosen)->id};
}

rt::Task<Result<std::string>> asc_find_or_create_version(Api api, std::string app_id, std::string version) {
  const std::string wanted = version.empty() ? "1.0" : version;
  auto found = co_await choose_version(api, app_id);
  if (!found) co_return fail(found.error());
  if (usable(*found, wanted)) co_return (*found)->id;

  if (*found)
    spdlog::info("No iOS version in progress and the newest is v{}; creating v{} via ASC API", (*found)->version_string,
                 wanted);
  else
    spdlog::info("No iOS version found; creating v{} via ASC API", wanted);
  json::Value body = {{"data",
                       {{"type", "appStoreVersions"},
                        {"attributes", {{"platform", "IOS"}, {"versionString", wanted}}},
                        {"relationships", {{"app", {{"data", {{"type", "apps"}, {"id", app_id}}}}}}}}}};
  auto sent = co_await net::send_async(api.request(net::Method::Post, "/appStoreVersions", body));
  if (!sent) co_return fail(sent.error());
  auto answer = workspace::stores::decode_body(*sent);
  if (!answer) co_return fail(answer.error());
  if (answer->is_object() && answer->contains("data")) {
    if (const std::string* id = string_at((*answer)["data"], "id")) co_return *id;
  }
  if (refused_as_existing(*answer)) {
    spdlog::warn("POST said version exists; retrying GET with no filters");
    auto again = co_await choose_version(api, app_id);
    if (!again) co_return fail(again.error());
    if (usable(*again, wanted)) co_return (*again)->id;
  }
  co_return fail(fmt::format("Failed to find or create version: {}", workspace::stores::compact(*answer)));
}

// ---- Publishing requests ----------------------------------------------------

rt::Task<Result<void>> asc_check_key(Api api) {
  auto answer = co_await get_json(api.request(net::Method::Get, "/apps?limit=1"));
  if (!answer) co_return fail(answer.error());
  if (auto error = first_error(*answer)) co_return fail(*error);
  co_return Result<void>{};
}

rt::Task<Result<void>> asc_set_localization_name(Api api, std::string localization_id, std::string name) {
  json::Value body = {
      {"data", {{"type", "appStoreVersionLocalizations"}, {"id", localization_id}, {"attributes", {{"name", name}}}}}};
  auto path = "/appStoreVersionLocalizations/" + crypto::percent_encode(localization_id);
  auto sent = co_await net::send_async(api.request(net::Method::Patch, path, body));
  if (!sent) co_return fail(sent.error());
  if (sent->status >= 200 && sent->status <= 299) co_return Result<void>{};
  auto answer = workspace::stores::decode_body(*sent);
  if (!answer) co_return fail(answer.error());
  co_return fail(workspace::stores::compact(*answer));
}

rt::Task<Result<std::string>> asc_get_or_create_screenshot_set(Api api, std::string localization_id,
                                                               std::string display_type) {
  auto list =
      fmt::format("/appStoreVersionLocalizations/{}/appScreenshotSets?{}", crypto::percent_encode(localization_id),
                  "fields[appScreenshotSets]=screenshotDisplayType&limit=40");
  auto sets = co_await get_json(api.request(net::Method::Get, list));
  if (!sets) co_return fail(sets.error());
  if (const json::Value* data = array_at(*sets, "data")) {
    for (const json::Value& set : *data) {
      const std::string* type = set.is_object() && set.contains("attributes")
                                    ? string_at(set["attributes"], "screenshotDisplayType")
                                    : nullptr;
      const std::string* id = string_at(set, "id");
      if (type && *type == display_type && id) co_return *id;
    }
  }
  json::Value body = {{"data",
                       {{"type", "appScreenshotSets"},
                        {"attributes", {{"screenshotDisplayType", display_type}}},
                        {"relationships",
                         {{"appStoreVersionLocalization",
                           {{"data", {{"type", "appStoreVersionLocalizations"}, {"id", localization_id}}}}}}}}}};
  auto created = co_await get_json(api.request(net::Method::Post, "/appScreenshotSets", body));
  if (!created) co_return fail(created.error());
  if (created->is_object() && created->contains("data"))
    if (const std::string* id = string_at((*created)["data"], "id")) co_return *id;
  co_return fail("Failed to create screenshot set: " + workspace::stores::compact(*created));
}

rt::Task<Result<void>> asc_delete_all_screenshots_in_set(Api api, std::string set_id) {
  auto list = fmt::format("/appScreenshotSets/{}/appScreenshots?fields[appScreenshots]=fileName&limit=50",
                          crypto::percent_encode(set_id));
  auto shots = co_await get_json(api.request(net::Method::Get, list));
  if (!shots) co_return fail(shots.error());
  if (const json::Value* data = array_at(*shots, "data")) {
    for (const json::Value& shot : *data) {
      const std::string* id = string_at(shot, "id");
      if (!id) continue;
      // Whether one deletion goes through is not looked at: the uploads follow anyway.
      auto remove = api.request(net::Method::Delete, "/appScreenshots/" + crypto::percent_encode(*id));
      (void)co_await net::send_async(std::move(remove));
    }
  }
  co_return Result<void>{};
}

namespace {

// One part of a reserved upload: where it goes, which bytes, which headers.
struct UploadPart {
  std::string url;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  net::Headers headers;
};

std::uint64_t unsigned_at(const json::Value& op, const char* key, std::uint64_t fallback) {
  auto it = op.find(key);
  return it != op.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : fallback;
}

// The parts an upload operation names, checked against the file's size.
Result<UploadPart> upload_part(const json::Value& op, std::uint64_t file_size) {
  const std::string* url = string_at(op, "url");
  if (!url) return fail("Upload operation missing url");
  UploadPart part{*url, unsigned_at(op, "offset", 0), unsigned_at(op, "length", file_size), {}};
  if (part.length > std::numeric_limits<std::uint64_t>::max() - part.offset || part.offset + part.length > file_size)
    return fail(
        fmt::format("Chunk out of range: offset={} length={} file_size={}", part.offset, part.length, file_size));
  if (const json::Value* headers = array_at(op, "requestHeaders"))
    for (const json::Value& h : *headers) {
      const std::string* name = string_at(h, "name");
      const std::string* value = string_at(h, "value");
      if (name && value) part.headers.push_back({*name, *value});
    }
  return part;
}

}  // namespace

rt::Task<Result<void>> asc_upload_screenshot(Api api, std::string set_id, std::filesystem::path file) {
  auto bytes = files::read(file);
  if (!bytes) co_return fail("Read file: " + bytes.error());
  const std::string raw_name = file.filename().string();
  const std::string name = text::valid_utf8(raw_name) && !raw_name.empty() ? raw_name : "screenshot.png";
  const std::uint64_t size = bytes->size();

  json::Value reserve = {
      {"data",
       {{"type", "appScreenshots"},
        {"attributes", {{"fileSize", size}, {"fileName", name}}},
        {"relationships", {{"appScreenshotSet", {{"data", {{"type", "appScreenshotSets"}, {"id", set_id}}}}}}}}}};
  auto reserved = co_await get_json(api.request(net::Method::Post, "/appScreenshots", reserve));
  if (!reserved) co_return fail(reserved.error());
  const json::Value* data = reserved->is_object() && reserved->contains("data") ? &(*reserved)["data"] : nullptr;
  const std::string* id = data ? string_at(*data, "id") : nullptr;
  if (!id) co_return fail("No screenshot ID in reserve response: " + workspace::stores::compact(*reserved));
  const std::string screenshot_id = *id;
  const json::Value* operations =
      data->contains("attributes") ? array_at((*data)["attributes"], "uploadOperations") : nullptr;
  if (!operations) co_return fail("No uploadOperations in reserve response");

  for (const json::Value& op : *operations) {
    auto part = upload_part(op, size);
    if (!part) co_return fail(part.error());
    net::Request put{.method = net::Method::Put, .url = part->url, .headers = part->headers};
    put.body = bytes->substr(part->offset, part->length);
    auto sent = co_await net::send_async(std::move(put));
    if (!sent) co_return fail("Upload PUT failed: " + sent.error());
    if (sent->status < 200 || sent->status > 299)
      co_return fail("Upload PUT returned HTTP " + workspace::stores::status_text(sent->status));
  }

  json::Value commit = {
      {"data", {{"type", "appScreenshots"}, {"id", screenshot_id}, {"attributes", {{"uploaded", true}}}}}};
  auto path = "/appScreenshots/" + crypto::percent_encode(screenshot_id);
  auto committed = co_await net::send_async(api.request(net::Method::Patch, path, commit));
  if (!committed) co_return fail("Commit PATCH failed: " + committed.error());
  if (committed->status >= 200 && committed->status <= 299) co_return Result<void>{};
  co_return fail("Commit failed: " + committed->text());
}

}  // namespace app_store_connect
