/*
 * Drives the App Store Connect API from coroutines: it signs ES256 tokens, picks or creates the
 * app version a job writes to, sets app names and replaces screenshots. A request built by
 * `Api::request` goes through `send`, which adds the bearer token and renews it when it is old or
 * refused; `get_json` and `send_json` then decode the answer. A job walks from bundle id to app
 * id, then to a version or app info, its localizations, a screenshot set and the uploads, each
 * step using an id an earlier one returned. The state that requests share and change is the
 * `TokenSource`.
 */
#include "app_store_connect.hpp"

#include <spdlog/spdlog.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "base/files.hpp"
#include "crypto/crypto.hpp"
#include "logs/logs.hpp"
#include "text/text.hpp"

namespace app_store_connect {

namespace stores = workspace::stores;

namespace {

constexpr std::string_view kStore = "App Store Connect";

// Version states that let a job write into a version whatever its version string is. The
// comparison is exact and case-sensitive, and a state not listed here makes `choose_version` keep
// the version only as a fallback.
constexpr std::array<std::string_view, 8> kInProgress{
    "PREPARE_FOR_SUBMISSION", "DEVELOPER_REJECTED", "REJECTED",       "METADATA_REJECTED",
    "WAITING_FOR_REVIEW",     "IN_REVIEW",          "INVALID_BINARY", "READY_FOR_REVIEW",
};

// `data.attributes[key]` of a listed resource when it is a text.
const std::string* attribute(const json::Value& resource, const char* key) {
  // A missing "attributes" object gives null, just like a missing key. The pointer leads into
  // `resource`, so it must not outlive it.
  const json::Value* attributes = json::member(resource, "attributes");
  return attributes ? json::string_member(*attributes, key) : nullptr;
}

// A negative count is refused because the cast to unsigned would turn it into a huge time, and the
// token would be issued in the far future.
Result<std::uint64_t> seconds_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return fail("system clock is set before 1970-01-01 00:00 UTC");
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Makes the job's token anew.
rt::Task<Result<void>> renew(std::shared_ptr<TokenSource> tokens) {
  // The token and its time are replaced only after the mint succeeded, so a failure leaves the old
  // pair intact. The age is kept on the steady clock, which a correction of the system time does
  // not move.
  auto fresh = co_await tokens->mint();
  if (!fresh) co_return fail(fresh.error());
  tokens->token = std::move(*fresh);
  tokens->minted = std::chrono::steady_clock::now();
  co_return Result<void>{};
}

// Drops an "Authorization" header in any letter case before adding the new one, so a request never
// carries two tokens.
net::Request with_bearer(net::Request request, const std::string& token) {
  std::erase_if(request.headers, [](const net::Header& h) { return text::ascii_iequals(h.name, "Authorization"); });
  request.headers.insert(request.headers.begin(), {"Authorization", "Bearer " + token});
  return request;
}

}  // namespace

// `path` must start with "/", since it is joined to `base` as it stands. `next_page` relies on
// this: it cuts `base` off a link and this puts it back.
net::Request Api::request(net::Method method, std::string_view path) const {
  return {.method = method, .url = base + std::string(path), .max_body = net::kMaxJsonAnswer};
}

net::Request Api::request(net::Method method, std::string_view path, const json::Value& body) const {
  net::Request r = request(method, path);
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = stores::compact(body);
  return r;
}

// Sends with a fresh enough token, and once more with a new one after a 401. Without a
// `TokenSource` the fixed `api.token` is used and nothing is renewed. An HTTP error comes back as
// a response, not as a failure, so callers have to look at its status or body.
rt::Task<Result<net::Response>> send(Api api, net::Request request) {
  const auto tokens = api.tokens;
  // Renewing by age avoids a round trip that would end in a 401. With `renew_after` at 600 s, a
  // token aged 599 s is still used and one aged 600 s is replaced first.
  if (tokens && std::chrono::steady_clock::now() - tokens->minted >= tokens->renew_after)
    if (auto renewed = co_await renew(tokens); !renewed) co_return fail(renewed.error());
  // `request` is copied here, not moved, because the resend after a 401 needs it whole.
  auto first = with_bearer(request, tokens ? tokens->token : api.token);
  auto answer = co_await stores::send_patiently(std::move(first), std::string(kStore), api.note, api.stall);
  // A transport failure, any status but 401, and a 401 that no new token can be minted for all go
  // straight to the caller.
  if (!answer || answer->status != 401 || !tokens) co_return answer;
  // A token the service no longer takes (a clock ahead of Apple's, a long run): one new one.
  if (api.note) api.note("   🔑 App Store Connect did not take the token — signing a new one");
  if (auto renewed = co_await renew(tokens); !renewed) co_return fail(renewed.error());
  auto again = with_bearer(std::move(request), tokens->token);
  // The second answer is final even if it is another 401, so a key the service rejects cannot
  // cause an endless loop of signing.
  co_return co_await stores::send_patiently(std::move(again), std::string(kStore), api.note, api.stall);
}

// Gives an error answer's JSON as a value, where `send_json` would fail. Callers therefore check
// `first_error` or a missing "data" themselves. Only a failed send or an undecodable body is an
// error here.
rt::Task<Result<json::Value>> get_json(Api api, net::Request request) {
  auto answer = co_await send(api, std::move(request));
  if (!answer) co_return fail(answer.error());
  auto value = stores::decode_body(*answer);
  if (!value) stores::note_answer(api.note, kStore, *answer);
  co_return value;
}

// The strict counterpart of `get_json`: an answer that refuses the request becomes an error, so
// callers may read the value as a success.
rt::Task<Result<json::Value>> send_json(Api api, net::Request request) {
  co_return stores::noted_json_answer(co_await send(api, std::move(request)), api.note, kStore);
}

bool in_progress_state(std::string_view state) { return std::ranges::find(kInProgress, state) != kInProgress.end(); }

Result<std::string> asc_mint_jwt(std::string_view key_id, std::string_view issuer_id, std::string_view private_key) {
  auto now = seconds_now();
  if (!now) return fail(now.error());
  return asc_mint_jwt_at(key_id, issuer_id, private_key, *now);
}

Result<std::string> asc_mint_jwt_at(std::string_view key_id, std::string_view issuer_id, std::string_view private_key,
                                    std::uint64_t now) {
  // "iat" and "exp" are in seconds since 1970, as JWT requires, and "exp" is counted from the same
  // `now`, so the lifetime is exactly `kTokenLifetimeSeconds`. Each inner brace pair starting with
  // a text becomes one member of the JSON object.
  json::Value claims = {
      {"iss", issuer_id}, {"iat", now}, {"exp", now + kTokenLifetimeSeconds}, {"aud", "appstoreconnect-v1"}};
  json::Value header = {{"typ", "JWT"}, {"alg", "ES256"}, {"kid", key_id}};
  auto key = crypto::load_private_key(private_key);
  if (!key) return fail("Invalid .p8 key: " + key.error());
  // ES256 signs with an elliptic-curve key. A key of another kind, such as RSA, can load without
  // error, so it is turned away here with a message about the key rather than a later signing
  // error.
  if (key->kind() != crypto::PrivateKey::Kind::Ec) return fail("Invalid .p8 key: not an EC private key");
  auto token = crypto::jwt_sign(crypto::JwtAlg::Es256, *key, stores::compact(header), stores::compact(claims));
  if (!token) return fail("JWT encode error: " + token.error());
  return token;
}

namespace {

// "{title}: {detail}" of an answer's first error, as the app lookup words it.
std::optional<std::string> first_error(const json::Value& answer) {
  // No "errors" array, or an empty one, means the answer is not an error. Title "Forbidden" with
  // detail "No access" gives "Forbidden: No access"; a missing title gets a general one, a missing
  // detail leaves the part after the colon empty.
  const json::Value* errors = json::array_member(answer, "errors");
  if (!errors || errors->empty()) return std::nullopt;
  const std::string* title = json::string_member((*errors)[0], "title");
  const std::string* detail = json::string_member((*errors)[0], "detail");
  return fmt::format("{}: {}", stores::one_line(title ? *title : "App Store Connect error"),
                     stores::one_line(detail ? *detail : ""));
}

}  // namespace

rt::Task<Result<std::string>> asc_find_app(Api api, std::string bundle_id) {
  // The bundle id is percent-encoded so that a "&" or "=" in it stays part of the filter value
  // instead of starting another query parameter.
  auto path = fmt::format("/apps?filter[bundleId]={}&fields[apps]=bundleId", crypto::percent_encode(bundle_id));
  auto answer = co_await get_json(api, api.request(net::Method::Get, path));
  if (!answer) co_return fail(answer.error());
  // `get_json` passes refusals through as values. Without this check a rejected key would be
  // reported as an app that was not found.
  if (auto error = first_error(*answer)) co_return fail(*error);
  if (const json::Value* data = json::array_member(*answer, "data"); data && !data->empty()) {
    if (const std::string* id = json::string_member((*data)[0], "id")) co_return *id;
  }
  co_return fail(fmt::format("App with bundle ID '{}' not found in App Store Connect", bundle_id));
}

namespace {

// How many versions count as the app's newest, as a version is looked for.
constexpr std::size_t kNewestVersions = 20;
// Pages of the version list read at most: a service that kept handing out
// "next" links must not keep the job going forever.
constexpr int kMaxVersionPages = 50;

// Reads exactly `count` digits from `at`, or gives -1 when the text ends too early or holds
// anything else, a sign or space included. `digits("2024-03", 5, 2)` is 3, while `digits("2024-3",
// 5, 2)` is -1. A result of 0 or more also proves that the text reaches `at + count`, which
// `epoch_seconds` relies on.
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
  // The number checks must come before the separator checks: a valid `second` proves there are at
  // least 19 characters, so `t[4]` to `t[16]` exist. The short-circuit keeps a shorter text from
  // being indexed past its end.
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || t[4] != '-' || t[7] != '-' ||
      (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  // Index 19 is the first character after the seconds. A fraction is skipped, not rounded, so two
  // versions made within the same second compare as equal.
  std::size_t at = 19;
  if (at < t.size() && t[at] == '.')
    for (++at; at < t.size() && t[at] >= '0' && t[at] <= '9';) ++at;
  int offset = 0;
  if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
    ++at;
  } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
    const int oh = digits(t, at + 1, 2), om = digits(t, at + 4, 2);
    // `om` is read from `at + 4`, so once it is valid `t[at + 3]` is known to exist.
    if (oh < 0 || om < 0 || t[at + 3] != ':') return std::nullopt;
    // The offset is local time minus UTC and is subtracted at the end. For
    // "2024-03-01T09:30:00-08:00" it is -28800, so 34200 s into the day becomes 63000 s, which is
    // 17:30 UTC; with 19783 days since 1970 the result is 1709314200.
    offset = (t[at] == '-' ? -1 : 1) * (oh * 60 + om) * 60;
    at += 6;
  } else {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // Text left after the zone is refused, and `date.ok()` refuses days such as 30 February. Second
  // 60 is let through for leap seconds and counts as the first second of the next minute.
  if (at != t.size() || !date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const auto days = std::chrono::sys_days(date).time_since_epoch().count();
  return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

// When a listed version was made; versions without a readable date sort last.
std::optional<std::int64_t> created(const json::Value& version) {
  const std::string* date = attribute(version, "createdDate");
  return date ? epoch_seconds(*date) : std::nullopt;
}

// The path of the next page of a list, when the answer links one on our own API.
std::optional<std::string> next_page(const Api& api, const json::Value& answer) {
  const json::Value* links = json::member(answer, "links");
  const std::string* next = links ? json::string_member(*links, "next") : nullptr;
  // Only links under our own base are followed, because the request for the next page carries the
  // bearer token. The added "/" keeps a longer host name that merely begins with the base from
  // matching.
  if (!next || !next->starts_with(api.base + "/")) return std::nullopt;
  return next->substr(api.base.size());
}

// Every version of the app, newest first. `strict`: a refusal is an error;
// otherwise it ends the list.
rt::Task<Result<std::vector<Version>>> list_versions(Api api, std::string app_id, bool strict) {
  std::optional<std::string> path =
      fmt::format("/apps/{}/appStoreVersions?fields[appStoreVersions]=versionString,appStoreState,createdDate&limit={}",
                  crypto::percent_encode(app_id), kMaxPageSize);
  std::vector<std::pair<std::optional<std::int64_t>, Version>> listed;
  // Stops when a page links no further one, when an answer has no "data", or at the page limit. In
  // these cases the versions gathered so far are still sorted and returned.
  for (int page = 0; path && page < kMaxVersionPages; ++page) {
    // Only a starting value, since `Result` needs one; both branches overwrite it.
    Result<json::Value> answer = fail("");
    if (strict)
      answer = co_await send_json(api, api.request(net::Method::Get, *path));
    else
      answer = co_await get_json(api, api.request(net::Method::Get, *path));
    // In either mode a failed send or an unreadable body fails the whole list, even when earlier
    // pages were read.
    if (!answer) co_return fail(answer.error());
    const json::Value* data = json::array_member(*answer, "data");
    if (!data) break;  // an error answer: nothing (more) listed
    for (const json::Value& v : *data) {
      const std::string* id = json::string_member(v, "id");
      // A version without an id cannot be addressed by a later request, so it is left out. A
      // missing version string or state is kept as empty.
      if (!id) continue;
      const std::string* string = attribute(v, "versionString");
      const std::string* state = attribute(v, "appStoreState");
      listed.emplace_back(created(v), Version{*id, string ? std::optional(*string) : std::nullopt,
                                              state ? std::optional(*state) : std::nullopt});
    }
    path = next_page(api, *answer);
  }
  // Sorting is done here, after all pages are in, so the order does not depend on the service.
  // Dates 5, none, 9, none become 9, 5, none, none; two undated entries compare as equal, and the
  // stable sort keeps them as listed.
  std::ranges::stable_sort(listed,
                           [](const auto& a, const auto& b) { return a.first && (!b.first || *a.first > *b.first); });
  std::vector<Version> out;
  for (auto& entry : listed) out.push_back(std::move(entry.second));
  co_return out;
}

// The version a job works on, as the list names it.
struct Chosen {
  Version version;
  // Remembers why the version was chosen, so `usable` can tell a version in progress from a mere
  // fallback.
  bool in_progress = false;
};

// Among the app's 20 newest versions: the newest in progress, else the newest.
rt::Task<Result<std::optional<Chosen>>> choose_version(Api api, std::string app_id) {
  // The list is read leniently, so a refused first page looks like an app without versions. A
  // failed send is still an error.
  auto versions = co_await list_versions(api, app_id, false);
  if (!versions) co_return fail(versions.error());
  // The cut comes after sorting, so it drops the oldest. A version in progress in 21st place is
  // not considered.
  if (versions->size() > kNewestVersions) versions->resize(kNewestVersions);
  // The first match is the newest, as the list runs from newest to oldest. With 2.1 READY_FOR_SALE
  // and 2.0 REJECTED this picks 2.0, although 2.1 is newer.
  for (const Version& v : *versions)
    if (v.state && in_progress_state(*v.state)) co_return std::optional<Chosen>{Chosen{v, true}};
  if (!versions->empty()) co_return std::optional<Chosen>{Chosen{versions->front(), false}};
  // A success holding nothing means the app has no version, which callers keep apart from an
  // error.
  co_return std::optional<Chosen>{};
}

// A version an update may go to: one still being prepared or reviewed, or one
// with the wanted version string. A version on sale under another string is
// never written into.
bool usable(const std::optional<Chosen>& version, const std::string& wanted) {
  // A version in progress is taken even under another string: with 2.0 wanted and 1.9 in review,
  // 1.9 is used. A version without a string never equals `wanted`.
  return version && (version->in_progress || version->version.version_string == wanted);
}

// True when one of the answer's error codes says the version already exists (or cannot be made).
bool refused_as_existing(const json::Value& answer) {
  const json::Value* errors = json::array_member(answer, "errors");
  if (!errors) return false;
  // The codes are matched by part of their text, and "INVALID" also covers refusals with other
  // causes. A true result is therefore only a reason to look again, not proof that the version is
  // there.
  return std::ranges::any_of(*errors, [](const json::Value& e) {
    const std::string* code = json::string_member(e, "code");
    return code && (code->contains("DUPLICATE") || code->contains("INVALID"));
  });
}

}  // namespace

rt::Task<Result<std::vector<Version>>> asc_versions(Api api, std::string app_id) {
  // Strict reading: a caller that lists versions must be able to tell a refusal from an app that
  // has none.
  co_return co_await list_versions(std::move(api), std::move(app_id), true);
}

// Gives the id `choose_version` settles on without asking `usable`, so it may belong to a version
// already on sale. An empty optional means the app has no version.
rt::Task<Result<std::optional<std::string>>> asc_fetch_any_version(Api api, std::string app_id) {
  auto chosen = co_await choose_version(api, app_id);
  if (!chosen) co_return fail(chosen.error());
  if (!*chosen) co_return std::optional<std::string>{};
  co_return std::optional<std::string>{(*chosen)->version.id};
}

rt::Task<Result<std::string>> asc_find_or_create_version(Api api, std::string app_id, std::string version) {
  const std::string wanted = version.empty() ? "1.0" : version;
  auto found = co_await choose_version(api, app_id);
  if (!found) co_return fail(found.error());
  // Looking comes before creating, so running the job again reuses the version instead of posting
  // a second one.
  if (usable(*found, wanted)) co_return (*found)->version.id;

  if (*found)
    logs::info("No iOS version in progress and the newest is v{}; creating v{} via ASC API",
               (*found)->version.version_string.value_or("?"), wanted);
  else
    logs::info("No iOS version found; creating v{} via ASC API", wanted);
  json::Value body = {{"data",
                       {{"type", "appStoreVersions"},
                        {"attributes", {{"platform", "IOS"}, {"versionString", wanted}}},
                        {"relationships", {{"app", relationship("apps", app_id)}}}}}};
  // `send` is used instead of `send_json` because a refusal has to be read: its error codes decide
  // whether a second look is worthwhile, and its status goes into the final message.
  auto sent = co_await send(api, api.request(net::Method::Post, "/appStoreVersions", body));
  if (!sent) co_return fail(sent.error());
  auto answer = stores::decode_body(*sent);
  if (!answer) co_return fail(answer.error());
  if (const std::string* id = data_id(*answer)) co_return *id;
  if (refused_as_existing(*answer)) {
    spdlog::warn("POST said version exists; retrying GET with no filters");
    // The version may have appeared since the first look. The same choice and the same `usable`
    // rule apply again, so a version on sale under another string is still not accepted.
    auto again = co_await choose_version(api, app_id);
    if (!again) co_return fail(again.error());
    if (usable(*again, wanted)) co_return (*again)->version.id;
  }
  // Reached when the refusal had another reason, or when the second look found nothing usable. The
  // error describes the POST, not the second look.
  stores::note_answer(api.note, kStore, *sent);
  co_return fail(fmt::format("Failed to find or create version: {}", stores::api_error(sent->status, *answer)));
}

// ---- Publishing requests ----------------------------------------------------

rt::Task<Result<void>> asc_check_key(Api api) {
  // Asks for one app only, as the content does not matter: an account without apps passes too.
  // `first_error` is what catches a rejected key, since `get_json` returns that answer as a value.
  auto answer = co_await get_json(api, api.request(net::Method::Get, "/apps?limit=1"));
  if (!answer) co_return fail(answer.error());
  if (auto error = first_error(*answer)) co_return fail(*error);
  co_return Result<void>{};
}

namespace {

// App info states in which its app name can no longer change: it is live, or on its way.
constexpr std::array<std::string_view, 6> kSettledInfoStates{
    "READY_FOR_DISTRIBUTION", "ACCEPTED", "PENDING_RELEASE", "IN_REVIEW", "WAITING_FOR_REVIEW",
    "REPLACED_WITH_NEW_INFO",
};

}  // namespace

rt::Task<Result<std::string>> asc_editable_app_info(Api api, std::string app_id) {
  auto path = fmt::format("/apps/{}/appInfos?fields[appInfos]=state&limit=20", crypto::percent_encode(app_id));
  auto answer = co_await send_json(api, api.request(net::Method::Get, path));
  if (!answer) co_return fail(answer.error());
  std::optional<std::string> first;
  if (const json::Value* data = json::array_member(*answer, "data"))
    for (const json::Value& info : *data) {
      const std::string* id = json::string_member(info, "id");
      if (!id) continue;
      const std::string* state = attribute(info, "state");
      // The first info not in a settled state wins, and one without a state counts as editable.
      // For A in READY_FOR_DISTRIBUTION followed by B in PREPARE_FOR_SUBMISSION the result is B.
      if (!state || std::ranges::find(kSettledInfoStates, *state) == kSettledInfoStates.end()) co_return *id;
      // Kept as a fallback for when every info is settled. The caller then gets an id whose name
      // the store may refuse to change.
      if (!first) first = *id;
    }
  if (first) co_return *first;
  co_return fail("No app info for the app");
}

// Null when "data" is missing or has no text id, which callers treat as "nothing was created". The
// pointer leads into `answer`, so the id must be copied before that goes away.
const std::string* data_id(const json::Value& answer) {
  const json::Value* data = json::member(answer, "data");
  return data ? json::string_member(*data, "id") : nullptr;
}

// Builds the reference by which one resource names another: `relationship("apps", "42")` gives
// {"data": {"type": "apps", "id": "42"}}.
json::Value relationship(std::string_view type, std::string_view id) {
  return {{"data", {{"type", type}, {"id", id}}}};
}

std::map<std::string, std::string> localization_ids(const json::Value& answer) {
  std::map<std::string, std::string> out;
  if (const json::Value* data = json::array_member(answer, "data"))
    for (const json::Value& localization : *data) {
      const std::string* id = json::string_member(localization, "id");
      const std::string* locale = attribute(localization, "locale");
      // An entry needs both an id and a locale to count. If a locale is listed twice, the later id
      // replaces the earlier one.
      if (id && locale) out[*locale] = *id;
    }
  return out;
}

rt::Task<Result<std::map<std::string, std::string>>> asc_app_info_localizations(Api api, std::string app_info_id) {
  auto path = fmt::format("/appInfos/{}/appInfoLocalizations?fields[appInfoLocalizations]=locale&limit={}",
                          crypto::percent_encode(app_info_id), kMaxPageSize);
  auto answer = co_await send_json(api, api.request(net::Method::Get, path));
  if (!answer) co_return fail(answer.error());
  co_return localization_ids(*answer);
}

rt::Task<Result<void>> asc_set_localization_name(Api api, std::string info_localization_id, std::string name) {
  // The id stands in the body as well as in the path, as JSON:API asks of an update. Only the name
  // is sent, so the other attributes are not part of the change.
  json::Value body = {
      {"data", {{"type", "appInfoLocalizations"}, {"id", info_localization_id}, {"attributes", {{"name", name}}}}}};
  auto path = "/appInfoLocalizations/" + crypto::percent_encode(info_localization_id);
  auto answer = co_await send_json(api, api.request(net::Method::Patch, path, body));
  if (!answer) co_return fail(answer.error());
  co_return Result<void>{};
}

rt::Task<Result<std::string>> asc_create_app_info_localization(Api api, std::string app_info_id, std::string locale,
                                                               std::string name) {
  json::Value body = {{"data",
                       {{"type", "appInfoLocalizations"},
                        {"attributes", {{"locale", locale}, {"name", name}}},
                        {"relationships", {{"appInfo", relationship("appInfos", app_info_id)}}}}}};
  auto answer = co_await send_json(api, api.request(net::Method::Post, "/appInfoLocalizations", body));
  if (!answer) co_return fail(answer.error());
  // An accepted request without an id is still a failure, because the caller could not address the
  // new localization.
  if (const std::string* id = data_id(*answer)) co_return *id;
  co_return fail("No app info localization id in the answer");
}

rt::Task<Result<std::string>> asc_get_or_create_screenshot_set(Api api, std::string localization_id,
                                                               std::string display_type) {
  auto list =
      fmt::format("/appStoreVersionLocalizations/{}/appScreenshotSets?{}", crypto::percent_encode(localization_id),
                  "fields[appScreenshotSets]=screenshotDisplayType&limit=40");
  // A refused list is an error, not "no sets": a set created beside the one the
  // store has would hold the new files apart from the old ones.
  auto sets = co_await send_json(api, api.request(net::Method::Get, list));
  if (!sets) co_return fail(sets.error());
  if (const json::Value* data = json::array_member(*sets, "data")) {
    for (const json::Value& set : *data) {
      const std::string* type = attribute(set, "screenshotDisplayType");
      const std::string* id = json::string_member(set, "id");
      // Reuses the first set of exactly this display type. An entry lacking its type or id is
      // passed over, so it can neither match nor be returned.
      if (type && *type == display_type && id) co_return *id;
    }
  }
  json::Value body = {
      {"data",
       {{"type", "appScreenshotSets"},
        {"attributes", {{"screenshotDisplayType", display_type}}},
        {"relationships",
         {{"appStoreVersionLocalization", relationship("appStoreVersionLocalizations", localization_id)}}}}}};
  auto created = co_await send_json(api, api.request(net::Method::Post, "/appScreenshotSets", body));
  if (!created) co_return fail("Failed to create screenshot set: " + created.error());
  if (const std::string* id = data_id(*created)) co_return *id;
  co_return fail("Failed to create screenshot set: the answer names no set");
}

rt::Task<Result<std::vector<std::string>>> asc_delete_all_screenshots_in_set(Api api, std::string set_id) {
  auto list = fmt::format("/appScreenshotSets/{}/appScreenshots?fields[appScreenshots]=fileName&limit=50",
                          crypto::percent_encode(set_id));
  // A refused listing says nothing about what the set holds: it is an error, not an empty set.
  auto shots = co_await send_json(api, api.request(net::Method::Get, list));
  if (!shots) co_return fail(shots.error());
  // Names of the screenshots that could not be deleted. One failed delete does not stop the
  // others, so success with a non-empty list means the set still holds old files and the caller
  // has to check it.
  std::vector<std::string> kept;
  if (const json::Value* data = json::array_member(*shots, "data")) {
    for (const json::Value& shot : *data) {
      const std::string* id = json::string_member(shot, "id");
      if (!id) continue;
      const std::string* name = attribute(shot, "fileName");
      auto path = "/appScreenshots/" + crypto::percent_encode(*id);
      auto removed = co_await send_json(api, api.request(net::Method::Delete, path));
      // Falls back to the id when the listing gave no file name, so the leftover can still be told
      // apart.
      if (!removed) kept.push_back(name ? *name : *id);
    }
  }
  co_return kept;
}

namespace {

// One part of a reserved upload: where it goes, which bytes, which headers.
struct UploadPart {
  std::string url;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  net::Headers headers;
};

// The JSON parser stores whole numbers from 0 up as unsigned, so a negative, fractional or text
// value counts as absent and gives `fallback`.
std::uint64_t unsigned_at(const json::Value& op, const char* key, std::uint64_t fallback) {
  auto it = op.find(key);
  return it != op.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : fallback;
}

// The parts an upload operation names, checked against the file's size.
Result<UploadPart> upload_part(const json::Value& op, std::uint64_t file_size) {
  const std::string* url = json::string_member(op, "url");
  if (!url) return fail("Upload operation missing url");
  // Without offset and length the part is the whole file. If only the length is missing it stays
  // the full size, so offset 40 in a 100-byte file ends at 140 and is refused below.
  UploadPart part{*url, unsigned_at(op, "offset", 0), unsigned_at(op, "length", file_size), {}};
  // The first test keeps the sum from wrapping: offset 10 with length 2^64 - 5 would add up to 5
  // and seem to fit. In a 10-byte file, offset 6 with length 4 ends exactly at the end and passes;
  // length 5 does not.
  if (part.length > std::numeric_limits<std::uint64_t>::max() - part.offset || part.offset + part.length > file_size)
    return fail(
        fmt::format("Chunk out of range: offset={} length={} file_size={}", part.offset, part.length, file_size));
  if (const json::Value* headers = json::array_member(op, "requestHeaders"))
    for (const json::Value& h : *headers) {
      const std::string* name = json::string_member(h, "name");
      const std::string* value = json::string_member(h, "value");
      if (name && value) part.headers.push_back({*name, *value});
    }
  return part;
}

// Sends the reserved parts, one after another.
rt::Task<Result<void>> send_parts(json::Value operations, std::string bytes, std::string name,
                                  std::chrono::milliseconds stall) {
  for (const json::Value& op : operations) {
    auto part = upload_part(op, bytes.size());
    if (!part) co_return fail(part.error());
    // This bypasses `send`: the URL and headers come from the reservation, our bearer token is not
    // added, and a failed part is not sent again from here.
    net::Request put{.method = net::Method::Put, .url = part->url, .headers = part->headers, .stall = stall};
    put.stall_error = fmt::format("{} stopped answering (sending {})", kStore, name);
    // `upload_part` has checked the range, so `substr` neither throws nor returns fewer bytes than
    // the operation asked for.
    put.body = bytes.substr(part->offset, part->length);
    auto sent = co_await net::send_async(std::move(put));
    if (!sent) co_return fail("Upload PUT failed: " + sent.error());
    // Anything outside 2xx ends the upload at this part, a redirect included. The parts already
    // sent are left to the caller, which deletes the reservation.
    if (sent->status < 200 || sent->status > 299)
      co_return fail("Upload PUT returned HTTP " + stores::status_text(sent->status));
  }
  co_return Result<void>{};
}

// The reason Apple gives for a failed delivery: its first error's description or code.
std::string delivery_error(const json::Value& delivery) {
  if (const json::Value* errors = json::array_member(delivery, "errors"); errors && !errors->empty()) {
    const std::string* description = json::string_member((*errors)[0], "description");
    const std::string* code = json::string_member((*errors)[0], "code");
    if (description || code) return stores::one_line(description ? *description : *code);
  }
  return "no reason given";
}

// Waits until Apple has processed the committed screenshot.
rt::Task<Result<void>> await_delivery(Api api, std::string screenshot_id, std::string name, DeliveryWait delivery) {
  auto path = fmt::format("/appScreenshots/{}?fields[appScreenshots]=assetDeliveryState",
                          crypto::percent_encode(screenshot_id));
  // Sleeps after every unfinished check, the last one too: 3 checks with a wait of 2 s spend 6 s
  // asleep before giving up. With no checks allowed it fails at once.
  for (int check = 1; check <= delivery.checks; ++check) {
    auto answer = co_await send_json(api, api.request(net::Method::Get, path));
    if (!answer) co_return fail(answer.error());
    const json::Value* data = json::member(*answer, "data");
    const json::Value* attributes = data ? json::member(*data, "attributes") : nullptr;
    const json::Value* state_of = attributes ? json::member(*attributes, "assetDeliveryState") : nullptr;
    // The state sits at data.attributes.assetDeliveryState.state. If any step on the way is
    // missing it is null, which counts as not finished yet, not as a failure.
    const std::string* state = state_of ? json::string_member(*state_of, "state") : nullptr;
    if (state && *state == "COMPLETE") co_return Result<void>{};
    if (state && *state == "FAILED")
      co_return fail(fmt::format("App Store Connect could not process {}: {}", name, delivery_error(*state_of)));
    co_await rt::sleep(delivery.wait);
  }
  co_return fail(fmt::format("App Store Connect is still processing {} — try again later", name));
}

// Reserves, sends and commits one screenshot, and waits for its delivery.
rt::Task<Result<void>> deliver(Api api, std::string screenshot_id, json::Value operations, std::string bytes,
                               std::string name, DeliveryWait delivery) {
  // `bytes` is copied into the call, not moved, because the commit below needs the whole file for
  // its checksum.
  auto sent = co_await send_parts(std::move(operations), bytes, name, api.stall);
  if (!sent) co_return fail(sent.error());
  // Sent only after every part is up, since it declares the file complete. The MD5 covers the
  // whole file, not the single parts.
  json::Value commit = {{"data",
                         {{"type", "appScreenshots"},
                          {"id", screenshot_id},
                          {"attributes", {{"uploaded", true}, {"sourceFileChecksum", crypto::md5_hex(bytes)}}}}}};
  auto path = "/appScreenshots/" + crypto::percent_encode(screenshot_id);
  auto committed = co_await send(api, api.request(net::Method::Patch, path, commit));
  if (!committed) co_return fail("Commit PATCH failed: " + committed.error());
  // The two messages tell the cases apart: "Commit PATCH failed" means no answer arrived, "Commit
  // failed" means the service answered and refused.
  if (auto answer = stores::json_answer(*committed); !answer) {
    stores::note_answer(api.note, kStore, *committed);
    co_return fail("Commit failed: " + answer.error());
  }
  co_return co_await await_delivery(api, screenshot_id, name, delivery);
}

}  // namespace

rt::Task<Result<void>> asc_upload_screenshot(Api api, std::string set_id, std::filesystem::path file,
                                             DeliveryWait delivery) {
  // The file is read before anything is reserved, so an unreadable or too large one leaves nothing
  // behind in the set. It is held whole because the parts are cut from it and the checksum covers
  // all of it.
  auto bytes = files::read(file, files::kMaxImageFileBytes);
  if (!bytes) co_return fail("Read file: " + bytes.error());
  const std::string raw_name = file.filename().string();
  // The name goes into JSON, which must be UTF-8, while a file name on disk may be any bytes. A
  // name that is not valid text is replaced by a fixed one instead of breaking the request.
  const std::string name = text::valid_utf8(raw_name) && !raw_name.empty() ? raw_name : "screenshot.png";
  const std::uint64_t size = bytes->size();

  json::Value reserve = {{"data",
                          {{"type", "appScreenshots"},
                           {"attributes", {{"fileSize", size}, {"fileName", name}}},
                           {"relationships", {{"appScreenshotSet", relationship("appScreenshotSets", set_id)}}}}}};
  auto reserved = co_await send_json(api, api.request(net::Method::Post, "/appScreenshots", reserve));
  if (!reserved) co_return fail(reserved.error());
  const std::string* id = data_id(*reserved);
  if (!id) co_return fail("No screenshot ID in reserve response");
  const std::string screenshot_id = *id;
  // Indexing "data" here adds no member, as `data_id` has just found an id inside it.
  const json::Value* attributes = json::member((*reserved)["data"], "attributes");
  const json::Value* operations = attributes ? json::array_member(*attributes, "uploadOperations") : nullptr;

  // Starts as the error for a reservation without operations, so that case also reaches the
  // clean-up below instead of returning early.
  Result<void> delivered = fail("No uploadOperations in reserve response");
  if (operations) delivered = co_await deliver(api, screenshot_id, *operations, std::move(*bytes), name, delivery);
  // Every other outcome goes on to the delete, including a wait that ran out while the service was
  // still processing. A later try therefore starts with a new reservation.
  if (delivered) co_return delivered;
  // A reservation that did not end delivered would stay in the set as a broken screenshot.
  auto path = "/appScreenshots/" + crypto::percent_encode(screenshot_id);
  // A failed delete is only noted. The caller gets the delivery error, which tells why the upload
  // failed.
  if (auto removed = co_await send_json(api, api.request(net::Method::Delete, path)); !removed && api.note)
    api.note(fmt::format("   ⚠️  Could not delete the unfinished screenshot {}: {}", name, removed.error()));
  co_return delivered;
}

}  // namespace app_store_connect
