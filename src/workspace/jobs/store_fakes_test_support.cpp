/*
 * Plays App Store Connect and Google Play over local HTTP, so that the publishing code can be
 * tested with real requests. Each fake hands its handle() to a server; handle() splits the path,
 * checks the token and picks a small method that reads or changes state_ and answers in the
 * store's JSON shape. A test seeds that state, plants refusals, and afterwards reads copies of the
 * state and the recorded requests. App Store Connect changes take effect at once, while Google
 * Play collects them in an edit until it is committed. State is shared between the server and the
 * test, so the readers copy it under m_.
 */
#include "workspace/jobs/store_fakes_test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "crypto/crypto.hpp"
#include "store_schema_test_support.hpp"

namespace store_fakes {

Reply json_reply(int status, const Json& body) {
  return {.status = status, .body = body.dump(), .content_type = "application/json"};
}

// An HTML error page in place of JSON, for code that must cope with a body it cannot parse. The
// text is a format string: {0} puts the status in twice, and the braces of the style rules are
// doubled to come out as single ones.
Reply error_page(int status) {
  return {.status = status,
          .body = fmt::format(R"(<!DOCTYPE html>
<html lang=en>
  <meta charset=utf-8>
  <meta name=viewport content="initial-scale=1, minimum-scale=1, width=device-width">
  <title>Error {0} (Server Error)!!1</title>
  <style>*{{margin:0;padding:0}}html,code{{font:15px/22px arial,sans-serif}}</style>
  <a href=//www.google.com/><span id=logo aria-label=Google></span></a>
  <p><b>{0}.</b> <ins>That’s an error.</ins>
  <p>The server encountered a temporary error and could not complete your request.<p>Please try again in 30 seconds.  <ins>That’s all we know.</ins>
)",
                              status),
          .content_type = "text/html; charset=UTF-8"};
}

Reply silence() { return {.status = 200, .body = "{}", .content_type = "application/json", .stall_after = 0}; }

// Splits a path at its slashes and drops empty parts, so "/v1//apps/" gives "v1" and "apps", and
// "/" gives an empty list.
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  std::string part;
  // The added slash closes the last part; without it a path that does not end in a slash would
  // lose its last segment.
  for (char c : path + "/") {
    if (c != '/') {
      part += c;
    } else if (!part.empty()) {
      out.push_back(part);
      part.clear();
    }
  }
  return out;
}

std::map<std::string, std::string> query_of(const std::string& query) {
  std::map<std::string, std::string> out;
  // A name that occurs twice keeps its last value.
  for (auto& [name, value] : store_schema::query_pairs(query)) out[name] = value;
  return out;
}

// Parsing is told not to throw, so a malformed body gives a discarded value instead of an
// exception in the server's handler.
Json body_of(const Recorded& r) { return Json::parse(r.body, nullptr, false); }

// Refuses requests whose body contains body_holds, at most `times` of them; a negative count never
// runs out and zero refuses nothing. The remaining count lives inside the mutable lambda, so the
// stored function must be called in place: a copy would count on its own.
void FakeStore::refuse(std::string method, std::string path, Reply reply, int times, std::string body_holds) {
  refuse_if(std::move(method), std::move(path), std::move(reply), [times, body_holds](const Recorded& r) mutable {
    // A request that does not match returns before the count is touched, so it cannot use up a
    // refusal meant for another.
    if (times == 0 || r.body.find(body_holds) == std::string::npos) return false;
    if (times > 0) --times;
    return true;
  });
}

void FakeStore::refuse_if(std::string method, std::string path, Reply reply,
                          std::function<bool(const Recorded&)> when) {
  // The server is running from the constructor on, so the list may be read while a test adds to
  // it.
  std::lock_guard g(m_);
  refusals_.push_back({std::move(method), std::move(path), std::move(reply), std::move(when)});
}

void FakeStore::before(std::string method, std::string path, std::function<void(const Recorded&)> action) {
  std::lock_guard g(m_);
  actions_.push_back({std::move(method), std::move(path), std::move(action)});
}

FakeAsc::FakeAsc() {
  // The description is read now, not on the first request: reading it takes long
  // enough (seconds in a sanitizer build) to count as a store that stopped answering.
  store_schema::AscApi::get();
  // The lambda keeps a pointer to this object, so the fake must stay where it is for as long as
  // the server answers.
  serve([this](const Recorded& r) { return handle(r); });
}

std::string FakeAsc::base() const { return server_.url("/v1"); }

// Returns a copy made under the lock, so a test can go through it while requests are still coming
// in. Later changes do not show in that copy.
FakeAsc::State FakeAsc::state() const {
  std::lock_guard g(m_);
  return state_;
}

// Method and path of the API requests, without the query, such as "GET /v1/apps". Uploads of parts
// go to /upload/ and are left out, so counts of calls are not affected by the number of parts.
std::vector<std::string> FakeAsc::calls() const {
  std::vector<std::string> out;
  for (const auto& r : requests())
    if (r.path.starts_with("/v1/")) out.push_back(r.method + " " + r.path);
  return out;
}

Reply FakeAsc::not_authorized() {
  return json_reply(401, {{"errors",
                           {{{"status", "401"},
                             {"code", "NOT_AUTHORIZED"},
                             {"title", "Authentication credentials are missing or invalid."},
                             {"detail",
                              "Provide a properly configured and signed bearer token, and make sure that it has "
                              "not expired."}}}}});
}

// Notes the token of each API request. unauthorized() judges the last entry of this list, so this
// has to run before handle() for the same request.
void FakeAsc::seen(const Recorded& r) {
  if (!r.path.starts_with("/v1/")) return;
  // A request without the header adds an empty string. Adding nothing would let it pass on the
  // token of the request before it.
  auto auth = r.header("Authorization").value_or("");
  // Cuts the seven characters of "Bearer ". Any other scheme is kept whole and then fails the
  // checks on the token.
  state_.tokens.push_back(auth.starts_with("Bearer ") ? auth.substr(7) : auth);
}

// The error points at the field it is about, for example /data/attributes/whatsNew, so a caller
// can tell which attribute to drop.
Reply FakeAsc::attribute_refused(const std::string& attribute, const std::string& detail) {
  return json_reply(409, {{"errors",
                           {{{"id", "b1e1c6a2-0000-4000-8000-000000000409"},
                             {"status", "409"},
                             {"code", "ENTITY_ERROR.ATTRIBUTE.INVALID"},
                             {"title", "An attribute value is not acceptable for the current resource state."},
                             {"detail", detail},
                             {"source", {{"pointer", "/data/attributes/" + attribute}}}}}}});
}

// An empty result means that the locale is accepted. Both methods that create a localization ask
// here before they take an id or store anything.
std::optional<Reply> FakeAsc::unknown_locale(const std::string& locale) const {
  if (state_.locales.contains(locale)) return std::nullopt;
  return json_reply(409, {{"errors",
                           {{{"status", "409"},
                             {"code", "ENTITY_ERROR.ATTRIBUTE.INVALID"},
                             {"title", "An attribute value is invalid."},
                             {"detail", "'" + locale + "' is not a valid locale"},
                             {"source", {{"pointer", "/data/attributes/locale"}}}}}}});
}

// Holds each API request against App Store Connect's description; an empty result lets it through.
// Part uploads are not under /v1/ and are checked by upload_part() instead.
std::optional<Reply> FakeAsc::disallowed(const Recorded& r) {
  if (!r.path.starts_with("/v1/")) return std::nullopt;
  return store_schema::refused<store_schema::AscApi>("App Store Connect", r);
}

// Checks the token the way the store's rules for signed tokens ask: three parts, an ES256 header
// with a key id, the right audience and a short life. It reads the header and the claims only. An
// empty result means the request may go on.
std::optional<Reply> FakeAsc::unauthorized() {
  const std::string token = state_.tokens.empty() ? "" : state_.tokens.back();
  // When there is no dot at all, dot1 + 1 wraps round to 0 and the second search finds nothing
  // either, so the test below covers both cases.
  const auto dot1 = token.find('.'), dot2 = token.find('.', dot1 + 1);
  if (dot1 == std::string::npos || dot2 == std::string::npos) return not_authorized();
  auto header = crypto::base64url_decode(token.substr(0, dot1));
  auto claims = crypto::base64url_decode(token.substr(dot1 + 1, dot2 - dot1 - 1));
  if (!header || !claims) return not_authorized();
  const Json h = Json::parse(*header, nullptr, false), c = Json::parse(*claims, nullptr, false);
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The order of the conditions matters: each claim is known to exist and to be an integer before
  // it is read. A token may live 1200 seconds at most, so iat 1000 with exp 2200 passes and exp
  // 2201 does not, and exp must still lie ahead.
  const bool good = h.is_object() && h.value("alg", "") == "ES256" && !h.value("kid", "").empty() && c.is_object() &&
                    c.value("aud", "") == "appstoreconnect-v1" && c.contains("exp") && c.contains("iat") &&
                    c["exp"].is_number_integer() && c["iat"].is_number_integer() &&
                    c["exp"].get<std::int64_t>() - c["iat"].get<std::int64_t>() <= 1200 &&
                    c["exp"].get<std::int64_t>() > now;
  // Uses are counted for each token on its own. With token_requests at 2 the third request with
  // the same token gets a 401 and the client has to sign a new one; a negative value sets no
  // limit.
  const int uses = ++uses_[token];
  if (!good || (state_.token_requests >= 0 && uses > state_.token_requests)) return not_authorized();
  return std::nullopt;
}

// One counter serves all kinds, so no number comes twice: with next_id at 101, a new localization
// is L101 and a set created after it S102. Tests that name such ids depend on the order in which
// things are created.
std::string FakeAsc::id(const char* prefix) { return prefix + std::to_string(state_.next_id++); }

Reply FakeAsc::not_found(const std::string& what) {
  return json_reply(
      404, {{"errors", {{{"status", "404"}, {"code", "NOT_FOUND"}, {"title", "Not found"}, {"detail", what}}}}});
}

Reply FakeAsc::conflict(const std::string& code, const std::string& detail) {
  return json_reply(409,
                    {{"errors", {{{"status", "409"}, {"code", code}, {"title", "Conflict"}, {"detail", detail}}}}});
}

// Builds the type, id and attributes that each object in a reply consists of. Relationships are
// not covered; items() adds them afterwards.
Json FakeAsc::resource(const std::string& type, const std::string& id, Json attributes) {
  return {{"type", type}, {"id", id}, {"attributes", std::move(attributes)}};
}

// The page size the client asked for, or the given value when it asked for none.
std::size_t FakeAsc::limit(const std::map<std::string, std::string>& q, std::size_t otherwise) {
  auto it = q.find("limit");
  return it == q.end() ? otherwise : std::stoul(it->second);
}

// Cuts one page out of a full list, with the cursor being simply the index of the first item. For
// 120 items and a limit of 50 the pages start at 0, 50 and 100, and the last one holds 20.
Reply FakeAsc::page(const Recorded& r, const std::map<std::string, std::string>& q, const Json& all) {
  const std::size_t size = limit(q, 50);
  const std::size_t from = q.contains("cursor") ? std::stoul(q.at("cursor")) : 0;
  Json data = Json::array();
  for (std::size_t i = from; i < all.size() && i < from + size; ++i) data.push_back(all[i]);
  Json links = {{"self", server_.url(r.path)}};
  // A next link appears only while items remain; its absence tells the client to stop. With
  // exactly 50 items and a limit of 50 there is none.
  if (from + size < all.size())
    links["next"] = server_.url(r.path) + "?limit=" + std::to_string(size) + "&cursor=" + std::to_string(from + size);
  return json_reply(200, {{"data", data}, {"links", links}, {"meta", {{"paging", {{"total", all.size()}}}}}});
}

// Routes by method, by the resource after /v1 and by the number of segments: "GET
// /v1/apps/A1/appStoreVersions" has four and goes to versions(). Whatever matches no route ends in
// a 404 that names the request.
Reply FakeAsc::handle(const Recorded& r) {
  const auto s = segments(r.path);
  const auto q = query_of(r.query);
  // A request without a body gets a null value, so the parser is not run on nothing.
  const Json body = r.body.empty() ? Json() : body_of(r);
  // Comes before the token check, because uploads of parts carry no API token and upload_part()
  // even rejects one.
  if (!s.empty() && s[0] == "upload") return upload_part(r, s);
  if (s.size() < 2 || s[0] != "v1") return not_found(r.path);
  // From here on every request needs a valid token, also one that would end in a 404.
  if (auto denied = unauthorized()) return *denied;
  const std::string& m = r.method;
  const std::string& kind = s[1];
  if (m == "GET" && kind == "apps" && s.size() == 2) return apps(q);
  // Two lists hang below an app, so here the last segment has to be compared as well. For most
  // other resources the number of segments is enough to tell the routes apart.
  if (m == "GET" && kind == "apps" && s.size() == 4 && s[3] == "appStoreVersions") return versions(r, s[2], q);
  if (m == "GET" && kind == "apps" && s.size() == 4 && s[3] == "appInfos") return app_infos(s[2]);
  if (m == "POST" && kind == "appStoreVersions" && s.size() == 2) return create_version(body);
  if (m == "GET" && kind == "appStoreVersions" && s.size() == 4) return localizations(s[2], q);
  if (m == "PATCH" && kind == "appStoreVersions" && s.size() == 5) return attach(s[2], body);
  if (m == "PATCH" && kind == "appStoreVersionLocalizations" && s.size() == 3) return update_localization(s[2], body);
  if (m == "POST" && kind == "appStoreVersionLocalizations" && s.size() == 2) return create_localization(body);
  if (m == "GET" && kind == "appInfos" && s.size() == 4) return info_localizations(s[2], q);
  if (m == "PATCH" && kind == "appInfoLocalizations" && s.size() == 3) return rename(s[2], body);
  if (m == "POST" && kind == "appInfoLocalizations" && s.size() == 2) return create_info_localization(body);
  if (m == "GET" && kind == "appStoreVersionLocalizations" && s.size() == 4) return sets(s[2], q);
  if (m == "POST" && kind == "appScreenshotSets" && s.size() == 2) return create_set(body);
  if (m == "GET" && kind == "appScreenshotSets" && s.size() == 4) return screenshots(s[2], q);
  if (m == "DELETE" && kind == "appScreenshots" && s.size() == 3) return delete_screenshot(s[2]);
  if (m == "POST" && kind == "appScreenshots" && s.size() == 2) return reserve(body);
  if (m == "PATCH" && kind == "appScreenshots" && s.size() == 3) return commit(s[2], body);
  if (m == "GET" && kind == "appScreenshots" && s.size() == 3) return screenshot(s[2]);
  if (m == "GET" && kind == "builds" && s.size() == 2) return builds(q);
  if (m == "PATCH" && kind == "builds" && s.size() == 3) return set_encryption(s[2], body);
  if (m == "GET" && kind == "reviewSubmissions" && s.size() == 2) return submissions(q);
  if (m == "POST" && kind == "reviewSubmissions" && s.size() == 2) return create_submission();
  if (m == "GET" && kind == "reviewSubmissions" && s.size() == 4 && s[3] == "items") return items(s[2]);
  if (m == "POST" && kind == "reviewSubmissionItems" && s.size() == 2) return add_item(body);
  if (m == "PATCH" && kind == "reviewSubmissions" && s.size() == 3) return submit(s[2]);
  return not_found(r.method + " " + r.path);
}

// Lists the apps, or just the one whose bundle ID equals the filter. An unknown bundle ID gives an
// empty list with status 200, not a 404, so the client has to notice for itself that the app is
// not there.
Reply FakeAsc::apps(const std::map<std::string, std::string>& q) {
  Json data = Json::array();
  for (const auto& [bundle, app] : state_.apps)
    if (!q.contains("filter[bundleId]") || q.at("filter[bundleId]") == bundle)
      data.push_back(resource("apps", app, {{"bundleId", bundle}}));
  while (data.size() > limit(q, 50)) data.erase(data.end() - 1);
  return json_reply(200, {{"data", data}});
}

// The map is keyed by bundle ID, while paths carry the app's id, so the values have to be
// searched.
bool FakeAsc::known_app(const std::string& app) const {
  return std::ranges::any_of(state_.apps, [&](const auto& entry) { return entry.second == app; });
}

// The state keeps one list of versions for all apps; the app is only checked for existence. This
// is the one list that is served in pages, so a client must follow the next link to see all of it.
Reply FakeAsc::versions(const Recorded& r, const std::string& app, const std::map<std::string, std::string>& q) {
  if (!known_app(app)) return not_found("app " + app);
  Json all = Json::array();
  for (const auto& v : state_.versions)
    all.push_back(
        resource("appStoreVersions", v.id,
                 {{"versionString", v.version_string}, {"appStoreState", v.state}, {"createdDate", v.created}}));
  return page(r, q, all);
}

// Each app info carries a state, which later decides whether rename() accepts a new name.
Reply FakeAsc::app_infos(const std::string& app) {
  if (!known_app(app)) return not_found("app " + app);
  Json data = Json::array();
  for (const auto& info : state_.app_infos)
    if (info.app == app) data.push_back(resource("appInfos", info.id, {{"state", info.state}}));
  return json_reply(200, {{"data", data}});
}

Reply FakeAsc::create_version(const Json& body) {
  const std::string wanted = body["data"]["attributes"]["versionString"];
  // A version string can exist only once, so a client has to look for the version before it
  // creates one.
  if (find(state_.versions, [&](const Version& v) { return v.version_string == wanted; }))
    return conflict("ENTITY_ERROR.ATTRIBUTE.INVALID.DUPLICATE", "version " + wanted + " exists");
  Version v{id("V"), wanted, "PREPARE_FOR_SUBMISSION", "2030-01-01T00:00:" + std::to_string(10 + state_.next_id) + "Z"};
  state_.versions.push_back(v);
  return json_reply(201, {{"data", resource("appStoreVersions", v.id, {{"versionString", wanted}})}});
}

// Stops at the limit without offering a next link. A version nobody knows gives an empty list
// rather than an error.
Reply FakeAsc::localizations(const std::string& version, const std::map<std::string, std::string>& q) {
  Json data = Json::array();
  for (const auto& l : state_.localizations)
    if (l.version == version && data.size() < limit(q, 50))
      data.push_back(resource("appStoreVersionLocalizations", l.id, {{"locale", l.locale}}));
  return json_reply(200, {{"data", data}});
}

Reply FakeAsc::update_localization(const std::string& id, const Json& body) {
  auto* l = find(state_.localizations, [&](const Localization& l) { return l.id == id; });
  if (!l) return not_found("localization " + id);
  // Merges: the keys that were sent replace the old values and all others stay as they were. A
  // text saved in an earlier request therefore survives a later one that leaves it out.
  for (const auto& [key, value] : body["data"]["attributes"].items()) l->attributes[key] = value;
  return json_reply(200, {{"data", resource("appStoreVersionLocalizations", id, l->attributes)}});
}

Reply FakeAsc::create_localization(const Json& body) {
  // Checked first, so a refused language neither uses up an id nor leaves an entry behind.
  if (auto refused = unknown_locale(body["data"]["attributes"]["locale"])) return *refused;
  Localization l{id("L"), body["data"]["relationships"]["appStoreVersion"]["data"]["id"],
                 body["data"]["attributes"]["locale"], body["data"]["attributes"]};
  // The locale has a field of its own. Without this it would also sit among the attributes, and
  // tests that compare them with the texts sent would fail.
  l.attributes.erase("locale");
  state_.localizations.push_back(l);
  return json_reply(201, {{"data", resource("appStoreVersionLocalizations", l.id, {{"locale", l.locale}})}});
}

// Unlike the localizations of a version, an unknown parent is a 404 here.
Reply FakeAsc::info_localizations(const std::string& app_info, const std::map<std::string, std::string>& q) {
  if (!find(state_.app_infos, [&](const AppInfo& i) { return i.id == app_info; }))
    return not_found("app info " + app_info);
  Json data = Json::array();
  for (const auto& l : state_.info_localizations)
    if (l.app_info == app_info && data.size() < limit(q, 50))
      data.push_back(resource("appInfoLocalizations", l.id, {{"locale", l.locale}, {"name", l.name}}));
  return json_reply(200, {{"data", data}});
}

// Changes the app's name in one language. The localization leads to its app info, and the state of
// that decides whether the name may be edited.
Reply FakeAsc::rename(const std::string& id, const Json& body) {
  auto* l = find(state_.info_localizations, [&](const InfoLocalization& l) { return l.id == id; });
  if (!l) return not_found("app info localization " + id);
  auto* info = find(state_.app_infos, [&](const AppInfo& i) { return i.id == l->app_info; });
  // An app info that is already live is frozen, so a client has to pick the one still being
  // prepared.
  if (info->state == "READY_FOR_DISTRIBUTION")
    return conflict("ENTITY_ERROR.ATTRIBUTE.INVALID", "The app name cannot be edited while the app is live.");
  // A request without a name changes nothing and still gets a 200 with the present values.
  if (body["data"]["attributes"].contains("name")) l->name = body["data"]["attributes"]["name"];
  return json_reply(200, {{"data", resource("appInfoLocalizations", id, {{"locale", l->locale}, {"name", l->name}})}});
}

// Checks in order that the app info exists, that the locale is known and that this app info does
// not have it yet. The same locale under another app info is no duplicate.
Reply FakeAsc::create_info_localization(const Json& body) {
  const std::string app_info = body["data"]["relationships"]["appInfo"]["data"]["id"];
  const std::string locale = body["data"]["attributes"]["locale"];
  auto* info = find(state_.app_infos, [&](const AppInfo& i) { return i.id == app_info; });
  if (!info) return not_found("app info " + app_info);
  if (auto refused = unknown_locale(locale)) return *refused;
  if (find(state_.info_localizations,
           [&](const InfoLocalization& l) { return l.app_info == app_info && l.locale == locale; }))
    return conflict("ENTITY_ERROR.ATTRIBUTE.INVALID.DUPLICATE", "locale " + locale + " exists");
  InfoLocalization l{id("N"), app_info, locale, body["data"]["attributes"]["name"]};
  state_.info_localizations.push_back(l);
  return json_reply(201, {{"data", resource("appInfoLocalizations", l.id, {{"locale", locale}, {"name", l.name}})}});
}

Reply FakeAsc::sets(const std::string& localization, const std::map<std::string, std::string>& q) {
  Json data = Json::array();
  for (const auto& set : state_.sets)
    if (set.localization == localization && data.size() < limit(q, 50))
      data.push_back(resource("appScreenshotSets", set.id, {{"screenshotDisplayType", set.type}}));
  return json_reply(200, {{"data", data}});
}

// Adds a set each time it is asked, so a client that does not look for an existing one first ends
// up with two of the same type, which a test can see.
Reply FakeAsc::create_set(const Json& body) {
  ScreenshotSet set{id("S"), body["data"]["relationships"]["appStoreVersionLocalization"]["data"]["id"],
                    body["data"]["attributes"]["screenshotDisplayType"]};
  state_.sets.push_back(set);
  return json_reply(201, {{"data", resource("appScreenshotSets", set.id, {{"screenshotDisplayType", set.type}})}});
}

Reply FakeAsc::screenshots(const std::string& set, const std::map<std::string, std::string>& q) {
  Json data = Json::array();
  for (const auto& shot : state_.screenshots)
    if (shot.set == set && !shot.deleted && data.size() < limit(q, 50))
      data.push_back(resource("appScreenshots", shot.id, {{"fileName", shot.file_name}}));
  return json_reply(200, {{"data", data}});
}

// Only sets a flag, so that a test can still see what was removed. The lists and lookups treat a
// flagged screenshot as gone, and deleting it again gives a 404.
Reply FakeAsc::delete_screenshot(const std::string& shot_id) {
  auto* shot = find(state_.screenshots, [&](const Screenshot& s) { return s.id == shot_id; });
  if (!shot || shot->deleted) return not_found("screenshot " + shot_id);
  shot->deleted = true;
  return {.status = 204};
}

// Creates a screenshot that is still waiting for its bytes and tells the client how to send them:
// one PUT for each part, with its address, range and headers. upload_part() and commit() later
// hold the client to exactly this.
Reply FakeAsc::reserve(const Json& body) {
  Screenshot shot{id("P"), body["data"]["relationships"]["appScreenshotSet"]["data"]["id"],
                  body["data"]["attributes"]["fileName"], body["data"]["attributes"]["fileSize"]};
  // At least one part, so that a setting of zero still gives the client something to upload.
  const std::uint64_t n = std::max(1, state_.parts_per_upload);
  Json operations = Json::array();
  for (std::uint64_t i = 0; i < n; ++i) {
    // Multiplying before dividing makes each part end where the next begins, with the remainder
    // spread over them. Ten bytes in three parts give offsets 0, 3 and 6 with lengths 3, 3 and 4.
    const std::uint64_t offset = shot.size * i / n, end = shot.size * (i + 1) / n;
    // Remembered beside the screenshot, so that the length of each arriving part can be checked.
    shot.operations.emplace_back(offset, end - offset);
    operations.push_back({{"method", "PUT"},
                          {"url", server_.url("/upload/" + shot.id + "/" + std::to_string(i))},
                          {"length", end - offset},
                          {"offset", offset},
                          {"requestHeaders",
                           {{{"name", "Content-Type"}, {"value", "image/png"}},
                            {{"name", "X-Part"}, {"value", shot.id + "-" + std::to_string(i)}}}}});
  }
  // Stored only now, because the list keeps a copy and the operations have to be in it.
  state_.screenshots.push_back(shot);
  return json_reply(201, {{"data", resource("appScreenshots", shot.id,
                                            {{"fileName", shot.file_name},
                                             {"fileSize", shot.size},
                                             {"uploadOperations", operations},
                                             {"assetDeliveryState", {{"state", "AWAITING_UPLOAD"}}}})}});
}

// Takes one part at /upload/{screenshot}/{index}. The reply is a bare status, not the JSON errors
// of the API.
Reply FakeAsc::upload_part(const Recorded& r, const std::vector<std::string>& s) {
  auto* shot = s.size() == 3 ? find(state_.screenshots, [&](const Screenshot& x) { return x.id == s[1]; }) : nullptr;
  if (!shot || r.method != "PUT") return {.status = 404};
  const auto i = std::stoul(s[2]);
  if (i >= shot->operations.size()) return {.status = 404};
  // Only the headers the reservation named, and never the API token.
  if (r.header("X-Part") != shot->id + "-" + s[2] || r.header("Content-Type") != "image/png" ||
      r.header("Authorization"))
    return {.status = 400, .body = "wrong headers"};
  const auto [offset, length] = shot->operations[i];
  // A part cut short or too long is turned away here, before it can spoil the total that commit()
  // checks.
  if (r.body.size() != length) return {.status = 400, .body = "wrong length"};
  // Filed by offset, so the order of arrival does not matter and a part sent again replaces the
  // first try instead of adding to it.
  shot->parts[offset] = r.body;
  return {.status = 200};
}

// Closes an upload. The client must say uploaded: true and all the bytes must be there; only then
// is the screenshot marked as uploaded and given the delivery states that later polls will walk
// through.
Reply FakeAsc::commit(const std::string& shot_id, const Json& body) {
  auto* shot = find(state_.screenshots, [&](const Screenshot& s) { return s.id == shot_id; });
  if (!shot || shot->deleted) return not_found("screenshot " + shot_id);
  const Json& attributes = body["data"].value("attributes", Json::object());
  if (attributes.value("uploaded", Json()) != true) return conflict("ENTITY_ERROR", "not uploaded");
  // Compares the bytes received with the size promised in reserve(), so a commit after a failed
  // part is refused with a 409.
  if (shot->bytes().size() != shot->size) return conflict("ENTITY_ERROR.INCOMPLETE", "parts missing");
  shot->uploaded = true;
  // The checksum may be absent or null. Asking for a string straight away would throw on null, so
  // the type is tested first and both cases become an empty string.
  shot->checksum = attributes.value("sourceFileChecksum", Json("")).is_string()
                       ? attributes.value("sourceFileChecksum", std::string())
                       : std::string();
  // Each screenshot gets its own copy of the planned states, so polling one does not move another
  // forward.
  shot->delivery = state_.delivery;
  // A checksum that does not match the bytes still gets a 200, but the delivery is FAILED. The
  // client only learns of it by reading the delivery state; without a checksum there is no
  // comparison.
  if (!shot->checksum.empty() && shot->checksum != crypto::md5_hex(shot->bytes())) shot->delivery = {"FAILED"};
  return json_reply(200, {{"data", delivery_resource(*shot)}});
}

// Each poll reports the first planned state and then drops it, except for the last, which stays. A
// plan of two states therefore gives the first once and the second on every poll after that.
Reply FakeAsc::screenshot(const std::string& shot_id) {
  auto* shot = find(state_.screenshots, [&](const Screenshot& s) { return s.id == shot_id; });
  if (!shot || shot->deleted) return not_found("screenshot " + shot_id);
  // Built before the list moves on, so this reply still shows the state that is about to be
  // dropped.
  Json data = delivery_resource(*shot);
  if (shot->delivery.size() > 1) shot->delivery.erase(shot->delivery.begin());
  return json_reply(200, {{"data", data}});
}

Json FakeAsc::delivery_resource(const Screenshot& shot) {
  // Before the commit the state is AWAITING_UPLOAD whatever is planned; after it, an empty plan
  // means COMPLETE at once.
  const std::string state =
      !shot.uploaded ? "AWAITING_UPLOAD" : (shot.delivery.empty() ? "COMPLETE" : shot.delivery.front());
  Json delivery = {{"state", state}};
  if (state == "FAILED")
    delivery["errors"] = {
        {{"code", "IMAGE_INCORRECT_DIMENSIONS"}, {"description", "The image could not be processed."}}};
  return resource("appScreenshots", shot.id,
                  {{"fileName", shot.file_name}, {"fileSize", shot.size}, {"assetDeliveryState", delivery}});
}

// Finds a build only when both the build number and the version are given as filters and match.
// Anything else gives an empty list, which is also how a build that has not appeared yet looks.
Reply FakeAsc::builds(const std::map<std::string, std::string>& q) {
  Json data = Json::array();
  auto* build = find(state_.builds, [&](const Build& b) {
    return q.count("filter[version]") && q.at("filter[version]") == b.number &&
           q.count("filter[preReleaseVersion.version]") && q.at("filter[preReleaseVersion.version]") == b.version;
  });
  if (build) {
    // Each request moves one step along the planned states and then stays on the last. With {"",
    // "PROCESSING", "VALID"} the first answer is an empty list, the second says PROCESSING and all
    // later ones VALID. The plan needs at least one entry, since size() - 1 would wrap round on an
    // empty one.
    const auto at = std::min<std::size_t>(build->checks++, build->states.size() - 1);
    if (!build->states[at].empty()) {
      Json attributes = {{"version", build->number}, {"processingState", build->states[at]}};
      // The attribute is left out while the question is unanswered, so a client can tell "not
      // answered" from an answer of false.
      if (build->non_exempt) attributes["usesNonExemptEncryption"] = *build->non_exempt;
      data.push_back(resource("builds", build->id, attributes));
    }
  }
  return json_reply(200, {{"data", data}});
}

Reply FakeAsc::set_encryption(const std::string& build_id, const Json& body) {
  auto* build = find(state_.builds, [&](const Build& b) { return b.id == build_id; });
  if (!build) return not_found("build " + build_id);
  // A stored false counts as an answer too: builds() tests whether there is a value, not what it
  // is.
  build->non_exempt = body["data"]["attributes"]["usesNonExemptEncryption"].get<bool>();
  return json_reply(200, {{"data", resource("builds", build_id)}});
}

// Ties a build to a version by storing the id from the body. Success has no content, so the client
// must not expect JSON to parse.
Reply FakeAsc::attach(const std::string& version_id, const Json& body) {
  auto* v = find(state_.versions, [&](const Version& v) { return v.id == version_id; });
  if (!v) return not_found("version " + version_id);
  // A version on sale can no longer change its build.
  if (v->state == "READY_FOR_SALE") return conflict("ENTITY_ERROR.RELATIONSHIP.INVALID", "version is on sale");
  v->build = body["data"]["id"];
  return {.status = 204};
}

// Lists the submissions still open, so a client can go on with one instead of starting another.
// Those already submitted never appear, whatever state is asked for.
Reply FakeAsc::submissions(const std::map<std::string, std::string>& q) {
  Json data = Json::array();
  for (const auto& sub : state_.submissions)
    if (!sub.submitted && (!q.count("filter[state]") || q.at("filter[state]") == sub.state))
      data.push_back(resource("reviewSubmissions", sub.id, {{"state", sub.state}, {"platform", "IOS"}}));
  return json_reply(200, {{"data", data}});
}

Reply FakeAsc::create_submission() {
  Submission sub{id("R")};
  state_.submissions.push_back(sub);
  return json_reply(201, {{"data", resource("reviewSubmissions", sub.id, {{"state", sub.state}})}});
}

// Item ids are put together from the submission and the version, such as "R101-V1", so they are
// the same each time the list is read.
Reply FakeAsc::items(const std::string& sub_id) {
  auto* sub = find(state_.submissions, [&](const Submission& s) { return s.id == sub_id; });
  if (!sub) return not_found("submission " + sub_id);
  Json data = Json::array();
  for (const auto& version : sub->versions) {
    Json item = resource("reviewSubmissionItems", sub_id + "-" + version, {{"state", "READY_FOR_REVIEW"}});
    // The relationship is what tells a client which version an item stands for, and with it
    // whether its own is already in.
    item["relationships"] = {{"appStoreVersion", {{"data", {{"type", "appStoreVersions"}, {"id", version}}}}}};
    data.push_back(item);
  }
  return json_reply(200, {{"data", data}});
}

Reply FakeAsc::add_item(const Json& body) {
  const std::string sub_id = body["data"]["relationships"]["reviewSubmission"]["data"]["id"];
  const std::string version = body["data"]["relationships"]["appStoreVersion"]["data"]["id"];
  auto* sub = find(state_.submissions, [&](const Submission& s) { return s.id == sub_id; });
  if (!sub) return not_found("submission " + sub_id);
  // The same version cannot be added twice, so a repeated run has to read items() first.
  if (std::ranges::find(sub->versions, version) != sub->versions.end())
    return conflict("ENTITY_ERROR.RELATIONSHIP.INVALID", "The version is already in this submission.");
  sub->versions.push_back(version);
  return json_reply(201, {{"data", resource("reviewSubmissionItems", id("I"))}});
}

Reply FakeAsc::submit(const std::string& sub_id) {
  auto* sub = find(state_.submissions, [&](const Submission& s) { return s.id == sub_id; });
  if (!sub) return not_found("submission " + sub_id);
  // An empty submission cannot be sent: add_item() has to come before this.
  if (sub->versions.empty()) return conflict("ENTITY_ERROR", "nothing to submit");
  // From now on submissions() leaves it out, so the next run starts with a new one.
  sub->submitted = true;
  sub->state = "WAITING_FOR_REVIEW";
  return json_reply(200, {{"data", resource("reviewSubmissions", sub_id, {{"state", sub->state}})}});
}

FakePlay::FakePlay() {
  store_schema::PlayApi::get();  // read now, as FakeAsc's
  serve([this](const Recorded& r) { return handle(r); });
}

FakePlay::~FakePlay() {
  broken_.reset();  // its connections record into this fake until they end
}

// The addresses the client should use. Once break_uploads() has been called only uploads go to the
// breaking server, while tokens and all other requests still reach the normal one. The choice is
// made at the time of the call, so endpoints fetched earlier keep the old upload address.
google_play::Endpoints FakePlay::endpoints() const {
  const std::string upload = "/upload/androidpublisher/v3/applications";
  return {.api_base = server_.url("/androidpublisher/v3/applications"),
          .upload_base = broken_ ? broken_->url(upload) : server_.url(upload),
          .token_url = server_.url("/token")};
}

// Puts a second server in place for uploads. It reads the head and the beginning of the body, then
// either cuts the connection or holds it open without an answer.
void FakePlay::break_uploads(Break how, std::size_t after) {
  broken_ = std::make_unique<net::testing::SocketServer>(
      [this, how, after](net::testing::SocketServer::Connection& c) {
        Recorded r = c.head();
        // Asks for at least one byte, so even with `after` at zero the break comes once the body
        // has begun.
        r.body = c.read(std::max<std::size_t>(after, 1));
        std::optional<Reply> refused;
        {
          std::lock_guard g(m_);
          broken_uploads_.push_back(r);
          refused = disallowed(r);
        }
        // A request that breaks the API's description gets a proper refusal instead of the planned
        // break, so a badly formed upload cannot pass for a lost connection.
        if (refused) {
          c.write(
              fmt::format("HTTP/1.1 {} Refused\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: "
                          "close\r\n\r\n{}",
                          refused->status, refused->content_type, refused->body.size(), refused->body));
        } else if (how == Break::cut) {
          c.reset();
        } else {
          c.hold();
        }
      },
      4096);
}

std::vector<Recorded> FakePlay::broken_uploads() const {
  std::lock_guard g(m_);
  return broken_uploads_;
}

FakePlay::State FakePlay::state() const {
  std::lock_guard g(m_);
  return state_;
}

// Names each request by its method in the API's description, in the order received, so tests can
// compare a whole run as a list. Token requests belong to no such method and are left out.
std::vector<std::string> FakePlay::method_ids() const {
  std::vector<std::string> out;
  for (const auto& r : requests())
    if (r.path != "/token") out.push_back(store_schema::PlayApi::get().method_id(r));
  return out;
}

// Shows whether a run left an edit behind: after a commit or a delete the edit no longer counts as
// open.
std::size_t FakePlay::open_edits() const {
  std::lock_guard g(m_);
  return std::ranges::count(state_.edits, std::string("open"), &Edit::state);
}

// Google's shape of an error, with the numeric code, a message and a status word inside one
// object.
Reply FakePlay::google_error(int status, const std::string& message, const std::string& kind) {
  return json_reply(status, {{"error", {{"code", status}, {"message", message}, {"status", kind}}}});
}

// Nothing needs noting here: handle() compares the token directly from the request.
void FakePlay::seen(const Recorded&) {}

std::optional<Reply> FakePlay::disallowed(const Recorded& r) {
  if (r.path == "/token") return std::nullopt;
  return store_schema::refused<store_schema::PlayApi>("Google Play", r);
}

// Returns a pointer into the state and not a copy, so what handle() changes through it stays. The
// package must match as well, so an edit cannot be reached through another app.
FakePlay::Edit* FakePlay::edit_of(const std::string& package, const std::string& id) {
  for (auto& e : state_.edits)
    if (e.id == id && e.package == package) return &e;
  return nullptr;
}

// Serves the token address without authorization and everything else only with the current access
// token. All changes go into an open edit and wait there; the store's own state moves only in
// commit_edit().
Reply FakePlay::handle(const Recorded& r) {
  if (r.path == "/token") return token(r);
  // token() hands out this same value, so a test that changes it makes the tokens already issued
  // invalid and forces the client to fetch a new one.
  if (r.header("Authorization") != "Bearer " + state_.access_token)
    return google_error(401, "Request had invalid authentication credentials.", "UNAUTHENTICATED");
  auto s = segments(r.path);
  const bool upload = !s.empty() && s[0] == "upload";
  // With the prefix gone, uploads and plain requests have the same positions in s; the flag keeps
  // the two apart in the routes below.
  if (upload) s.erase(s.begin());
  // androidpublisher v3 applications {package} edits [{edit} [listings|tracks|bundles …]]
  if (s.size() < 5 || s[0] != "androidpublisher" || s[4] != "edits") return google_error(404, "Not Found");
  const std::string package = s[3];
  if (s.size() == 5 && r.method == "POST" && !upload) return insert(package);
  std::string edit_id = s[5];
  const bool commit = edit_id.ends_with(":commit");
  // Cuts the seven characters of ":commit", so "E101:commit" becomes the edit id "E101".
  if (commit) edit_id.resize(edit_id.size() - 7);
  Edit* edit = edit_of(package, edit_id);
  if (!edit) return google_error(404, "Edit not found: " + edit_id);
  // An edit that was committed or deleted takes no more requests, and the message says which of
  // the two it was.
  if (edit->state != "open") return google_error(400, "This Edit has been " + edit->state + ".");
  // Upload bodies are images or bundles, so they are not run through the JSON parser.
  const Json body = r.body.empty() || upload ? Json() : body_of(r);
  if (commit && s.size() == 6 && r.method == "POST") return commit_edit(*edit, query_of(r.query));
  if (s.size() == 6 && r.method == "DELETE") {
    // Only the state changes. The edit stays in the list, so tests can see it, and later requests
    // to it get the 400 above.
    edit->state = "deleted";
    return {.status = 204};
  }
  if (s.size() == 8 && s[6] == "listings" && r.method == "PUT") {
    edit->listings[s[7]] = body;
    return json_reply(200, body);
  }
  if (s.size() == 9 && s[6] == "listings" && r.method == "DELETE" && !upload) {
    // Noted so that the commit drops the images the store already has for this language and type.
    edit->cleared.insert({s[7], s[8]});
    // Drops what this edit has uploaded so far and also leaves an empty entry. commit_edit() goes
    // through these entries, so without one a clearing with no new image after it would be lost.
    edit->images[{s[7], s[8]}].clear();
    return json_reply(200, {{"deleted", Json::array()}});
  }
  if (s.size() == 9 && s[6] == "listings" && r.method == "POST" && upload) {
    if (!r.header("Content-Type").value_or("").starts_with("image/"))
      return google_error(400, "Media type not supported", "INVALID_ARGUMENT");
    edit->images[{s[7], s[8]}].push_back(r.body);
    return json_reply(200, {{"image", {{"id", "img" + std::to_string(state_.next_id++)}}}});
  }
  // Reads the committed tracks, so a change made in this edit does not show here yet.
  if (s.size() == 7 && s[6] == "tracks" && r.method == "GET")
    return json_reply(200, {{"kind", "androidpublisher#tracksListResponse"}, {"tracks", state_.tracks}});
  if (s.size() == 7 && s[6] == "bundles" && r.method == "POST" && upload) return take_bundle(*edit, r);
  if (s.size() == 8 && s[6] == "tracks" && r.method == "PUT") {
    edit->tracks[s[7]] = body;
    return json_reply(200, body);
  }
  return google_error(404, "Not Found");
}

// Exchanges a signed assertion for an access token. The form in the body has the same syntax as a
// query, so query_of() can read it.
Reply FakePlay::token(const Recorded& r) {
  const auto form = query_of(r.body);
  if (form.count("grant_type") == 0 || form.at("grant_type") != "urn:ietf:params:oauth:grant-type:jwt-bearer" ||
      form.count("assertion") == 0)
    return json_reply(400, {{"error", "invalid_grant"}});
  return json_reply(200, {{"access_token", state_.access_token}, {"expires_in", 3599}, {"token_type", "Bearer"}});
}

// Opens a new edit, but only for a package the state lists; anything else is a 404.
Reply FakePlay::insert(const std::string& package) {
  if (!state_.packages.contains(package)) return google_error(404, "Package not found: " + package + ".");
  Edit edit{"E" + std::to_string(state_.next_id++), package};
  state_.edits.push_back(edit);
  return json_reply(200, {{"id", edit.id}, {"expiryTimeSeconds", "1900000000"}});
}

// Takes a bundle into the edit and answers with the version code set in the state.
Reply FakePlay::take_bundle(Edit& edit, const Recorded& r) {
  if (r.header("Content-Type") != "application/octet-stream")
    return google_error(400, "Media type not supported", "INVALID_ARGUMENT");
  state_.bundle_sizes.push_back(r.body.size());
  // The size is always recorded, the bytes only on request. An empty string takes their place, so
  // the number of bundles in the edit is still right.
  edit.bundles.push_back(state_.keep_bundles ? r.body : std::string());
  return json_reply(200, {{"versionCode", state_.version_code}, {"sha1", "x"}, {"sha256", "y"}});
}

// Moves an edit into the store's state. Whether changes go to review by themselves or from the
// console must agree with changesNotSentForReview: of the four combinations the two that disagree
// get a 400. This is checked before anything is copied, so the edit stays open and the client can
// commit it again with the other setting.
Reply FakePlay::commit_edit(Edit& edit, const std::map<std::string, std::string>& q) {
  const bool not_sent = q.contains("changesNotSentForReview") && q.at("changesNotSentForReview") == "true";
  if (state_.review_from_console && !not_sent) return google_error(400, kNotSentForReview);
  if (!state_.review_from_console && not_sent)
    return google_error(400,
                        "Changes are sent for review automatically. The query parameter changesNotSentForReview "
                        "must not be set.");
  // A language in the edit replaces the whole listing; languages the edit does not mention keep
  // theirs.
  for (auto& [language, listing] : edit.listings) state_.listings[language] = listing;
  for (auto& [key, images] : edit.images) {
    auto& committed = state_.images[key];
    // Uploading adds to what is there unless the edit cleared it first. With a and b in the store
    // and c in the edit, the result is a, b, c without the clearing and just c with it.
    if (edit.cleared.contains(key)) committed.clear();
    committed.insert(committed.end(), images.begin(), images.end());
  }
  for (auto& [name, track] : edit.tracks) {
    // A track the store already has is replaced as a whole, and one it does not have is added at
    // the end.
    bool replaced = false;
    for (auto& t : state_.tracks)
      if (t["track"] == name) t = track, replaced = true;
    if (!replaced) state_.tracks.push_back(track);
  }
  // Closes the edit, so handle() turns away any further request for it.
  edit.state = "committed";
  edit.sent_for_review = !not_sent;
  return json_reply(200, {{"id", edit.id}});
}

}  // namespace store_fakes
