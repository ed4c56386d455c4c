#pragma once
// Test support: stateful fakes of App Store Connect and of the Google Play
// Developer API on 127.0.0.1, for whole runs of the publishing jobs. Each keeps
// what the requests made of it (versions, app infos and localizations, screenshot
// sets with the bytes of every uploaded part, builds, review submissions; edits,
// listings, images, bundles, tracks) and answers as the stores' published
// descriptions say they do.
//
// Every request is first checked against the store's published API description
// (operation, path and query parameters with their enums, the body's members and
// types): one the description does not allow fails the test that sent it and is
// answered as the store answers it (400, 404 or 409 with the store's error body).
// App Store Connect also refuses a token it would not take (not ES256, a life
// over 20 minutes, expired, or used more than `token_requests` times) with 401.
//
//   store_fakes::FakeAsc asc;                       // one app, "com.example.app" = "A1"
//   asc.with([](auto& s) { s.versions.push_back({"V1", "1.0", "READY_FOR_SALE"}); });
//   store_fakes::FakePlay play;                     // one package, "com.example.app"
//   services.asc_base = asc.base();  services.play = play.endpoints();
//   ... run a job ...
//   EXPECT_EQ(play.method_ids().back(), "androidpublisher.edits.commit");
//
// `refuse` makes a request fail before the store sees it; `before` runs an action
// (on the server's thread) when a request arrives. Include only from tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "crypto/crypto.hpp"
#include "google_play.hpp"
#include "net/fake_server.hpp"
#include "store_schema_test_support.hpp"

namespace store_fakes {

using Json = nlohmann::ordered_json;
using net::testing::Recorded;
using net::testing::Reply;

inline Reply json_reply(int status, const Json& body) {
  return {.status = status, .body = body.dump(), .content_type = "application/json"};
}

// The non-empty segments of a path.
inline std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  std::string part;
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

// The query's pairs, decoded ("+" is a blank).
inline std::map<std::string, std::string> query_of(const std::string& query) {
  std::map<std::string, std::string> out;
  for (auto& [name, value] : store_schema::query_pairs(query)) out[name] = value;
  return out;
}

inline Json body_of(const Recorded& r) { return Json::parse(r.body, nullptr, false); }

// What the two fakes share: the description check, refusals, actions, and the
// lock over their state.
class FakeStore {
 public:
  // Answers the next `times` requests of `method` whose path starts with `path` with
  // `reply` (every one when `times` is -1); the store never sees them. `body_holds`
  // narrows it to requests whose body holds that text.
  void refuse(std::string method, std::string path, Reply reply, int times = -1, std::string body_holds = "") {
    refuse_if(std::move(method), std::move(path), std::move(reply), [times, body_holds](const Recorded& r) mutable {
      if (times == 0 || r.body.find(body_holds) == std::string::npos) return false;
      if (times > 0) --times;
      return true;
    });
  }
  // The same for the requests `when` picks (it runs under the store's lock).
  void refuse_if(std::string method, std::string path, Reply reply, std::function<bool(const Recorded&)> when) {
    std::lock_guard g(m_);
    refusals_.push_back({std::move(method), std::move(path), std::move(reply), std::move(when)});
  }
  // Runs `action` when such a request arrives, before it is answered.
  void before(std::string method, std::string path, std::function<void(const Recorded&)> action) {
    std::lock_guard g(m_);
    actions_.push_back({std::move(method), std::move(path), std::move(action)});
  }
  std::vector<Recorded> requests() const { return server_.requests(); }
  const net::testing::FakeServer& server() const { return server_; }

 protected:
  struct Refusal {
    std::string method, path;
    Reply reply;
    std::function<bool(const Recorded&)> when;
  };
  struct Action {
    std::string method, path;
    std::function<void(const Recorded&)> run;
  };

  // Registers `handle` for every request; it runs under the lock.
  template <class F>
  void serve(F handle) {
    for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"})
      server_.on(method, "*", [this, handle](const Recorded& r) {
        std::vector<std::function<void(const Recorded&)>> run;
        {
          std::lock_guard g(m_);
          for (const auto& a : actions_)
            if (a.method == r.method && r.path.starts_with(a.path)) run.push_back(a.run);
        }
        for (auto& action : run) action(r);
        std::lock_guard g(m_);
        seen(r);
        if (auto refused = disallowed(r)) return *refused;
        for (auto& refusal : refusals_)
          if (refusal.method == r.method && r.path.starts_with(refusal.path) && refusal.when(r)) return refusal.reply;
        return handle(r);
      });
  }
  virtual void seen(const Recorded& r) = 0;
  // The store's answer to a request its description does not allow (the test
  // fails too, `store_schema::refused`); none when it allows it.
  virtual std::optional<Reply> disallowed(const Recorded& r) = 0;

  mutable std::mutex m_;
  net::testing::FakeServer server_;
  std::vector<Refusal> refusals_;
  std::vector<Action> actions_;
};

// ---- App Store Connect --------------------------------------------------------------

class FakeAsc : public FakeStore {
 public:
  struct Version {
    std::string id, version_string, state;
    std::string created = "2024-01-01T00:00:00Z";
    std::string build{};  // the attached build's id
  };
  struct Localization {
    std::string id, version, locale;
    Json attributes = Json::object();  // description, keywords … as last written
  };
  // An app's app info: the live one, and the one being prepared with the next version.
  struct AppInfo {
    std::string id, app, state;
  };
  struct InfoLocalization {
    std::string id, app_info, locale, name;
  };
  struct ScreenshotSet {
    std::string id, localization, type;
  };
  struct Screenshot {
    std::string id, set, file_name;
    std::uint64_t size = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> operations{};  // (offset, length) handed out
    std::map<std::uint64_t, std::string> parts{};                       // offset → bytes received
    bool uploaded = false;
    bool deleted = false;
    std::string checksum{};               // the commit's sourceFileChecksum
    std::vector<std::string> delivery{};  // delivery states still to report, the last repeats
    // The parts joined in offset order.
    std::string bytes() const {
      std::string out;
      for (const auto& [offset, part] : parts) out += part;
      return out;
    }
  };
  struct Build {
    std::string id, number, version;
    // What each check finds: "" not listed yet, else the processing state; the last repeats.
    std::vector<std::string> states{"VALID"};
    std::optional<bool> non_exempt{};
    int checks = 0;
  };
  struct Submission {
    std::string id;
    std::string state = "READY_FOR_REVIEW";
    std::vector<std::string> versions{};
    bool submitted = false;
  };
  struct State {
    std::map<std::string, std::string> apps{{"com.example.app", "A1"}};  // bundle id → app id
    std::vector<Version> versions{};                                     // of every app, in listing order
    std::vector<Localization> localizations{};
    std::vector<AppInfo> app_infos{{"AI1", "A1", "READY_FOR_DISTRIBUTION"}, {"AI2", "A1", "PREPARE_FOR_SUBMISSION"}};
    std::vector<InfoLocalization> info_localizations{};
    std::vector<ScreenshotSet> sets{};
    std::vector<Screenshot> screenshots{};
    std::vector<Build> builds{};
    std::vector<Submission> submissions{};
    int parts_per_upload = 2;  // upload operations per reservation
    // What a committed screenshot reports on each look, the last repeating: Apple
    // processes the image after the commit. A wrong checksum makes it "FAILED".
    std::vector<std::string> delivery{"UPLOAD_COMPLETE", "COMPLETE"};
    int token_requests = -1;            // requests one token is good for (-1: until it expires)
    std::vector<std::string> tokens{};  // the bearer token of every API request, in order
    int next_id = 101;                  // the store's own ids ("V101", "R102" …) never meet a test's
  };

  FakeAsc() {
    serve([this](const Recorded& r) { return handle(r); });
  }
  std::string base() const { return server_.url("/v1"); }

  template <class F>
  auto with(F f) {
    std::lock_guard g(m_);
    return f(state_);
  }
  State state() const {
    std::lock_guard g(m_);
    return state_;
  }

  // "METHOD /path" of every API request, in order (the part uploads left out).
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : requests())
      if (r.path.starts_with("/v1/")) out.push_back(r.method + " " + r.path);
    return out;
  }

  // App Store Connect's answer to an expired or refused token.
  static Reply not_authorized() {
    return json_reply(401, {{"errors",
                             {{{"status", "401"},
                               {"code", "NOT_AUTHORIZED"},
                               {"title", "Authentication credentials are missing or invalid."},
                               {"detail",
                                "Provide a properly configured and signed bearer token, and make sure that it has "
                                "not expired."}}}}});
  }

 private:
  void seen(const Recorded& r) override {
    if (!r.path.starts_with("/v1/")) return;
    auto auth = r.header("Authorization").value_or("");
    state_.tokens.push_back(auth.starts_with("Bearer ") ? auth.substr(7) : auth);
  }

  std::optional<Reply> disallowed(const Recorded& r) override {
    if (!r.path.starts_with("/v1/")) return std::nullopt;
    return store_schema::refused<store_schema::AscApi>("App Store Connect", r);
  }

  // A token App Store Connect takes: an ES256 JWT with a key id, for its audience,
  // living at most 20 minutes and not expired, used no more than `token_requests` times.
  std::optional<Reply> unauthorized() {
    const std::string token = state_.tokens.empty() ? "" : state_.tokens.back();
    const auto dot1 = token.find('.'), dot2 = token.find('.', dot1 + 1);
    if (dot1 == std::string::npos || dot2 == std::string::npos) return not_authorized();
    auto header = crypto::base64url_decode(token.substr(0, dot1));
    auto claims = crypto::base64url_decode(token.substr(dot1 + 1, dot2 - dot1 - 1));
    if (!header || !claims) return not_authorized();
    const Json h = Json::parse(*header, nullptr, false), c = Json::parse(*claims, nullptr, false);
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const bool good = h.is_object() && h.value("alg", "") == "ES256" && !h.value("kid", "").empty() && c.is_object() &&
                      c.value("aud", "") == "appstoreconnect-v1" && c.contains("exp") && c.contains("iat") &&
                      c["exp"].is_number_integer() && c["iat"].is_number_integer() &&
                      c["exp"].get<std::int64_t>() - c["iat"].get<std::int64_t>() <= 1200 &&
                      c["exp"].get<std::int64_t>() > now;
    const int uses = ++uses_[token];
    if (!good || (state_.token_requests >= 0 && uses > state_.token_requests)) return not_authorized();
    return std::nullopt;
  }

  std::string id(const char* prefix) { return prefix + std::to_string(state_.next_id++); }

  static Reply not_found(const std::string& what) {
    return json_reply(
        404, {{"errors", {{{"status", "404"}, {"code", "NOT_FOUND"}, {"title", "Not found"}, {"detail", what}}}}});
  }
  static Reply conflict(const std::string& code, const std::string& detail) {
    return json_reply(409,
                      {{"errors", {{{"status", "409"}, {"code", code}, {"title", "Conflict"}, {"detail", detail}}}}});
  }
  static Json resource(const std::string& type, const std::string& id, Json attributes = Json::object()) {
    return {{"type", type}, {"id", id}, {"attributes", std::move(attributes)}};
  }
  static std::size_t limit(const std::map<std::string, std::string>& q, std::size_t otherwise) {
    auto it = q.find("limit");
    return it == q.end() ? otherwise : std::stoul(it->second);
  }
  template <class T, class P>
  static T* find(std::vector<T>& items, P pred) {
    for (auto& item : items)
      if (pred(item)) return &item;
    return nullptr;
  }

  // One page of a list: `limit` resources from the "cursor" on, with a link to the
  // next page when more follow.
  Reply page(const Recorded& r, const std::map<std::string, std::string>& q, const Json& all) {
    const std::size_t size = limit(q, 50);
    const std::size_t from = q.contains("cursor") ? std::stoul(q.at("cursor")) : 0;
    Json data = Json::array();
    for (std::size_t i = from; i < all.size() && i < from + size; ++i) data.push_back(all[i]);
    Json links = {{"self", server_.url(r.path)}};
    if (from + size < all.size())
      links["next"] = server_.url(r.path) + "?limit=" + std::to_string(size) + "&cursor=" + std::to_string(from + size);
    return json_reply(200, {{"data", data}, {"links", links}, {"meta", {{"paging", {{"total", all.size()}}}}}});
  }

  Reply handle(const Recorded& r) {
    const auto s = segments(r.path);
    const auto q = query_of(r.query);
    const Json body = r.body.empty() ? Json() : body_of(r);
    if (!s.empty() && s[0] == "upload") return upload_part(r, s);
    if (s.size() < 2 || s[0] != "v1") return not_found(r.path);
    if (auto denied = unauthorized()) return *denied;
    const std::string& m = r.method;
    const std::string& kind = s[1];
    if (m == "GET" && kind == "apps" && s.size() == 2) return apps(q);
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

  Reply apps(const std::map<std::string, std::string>& q) {
    Json data = Json::array();
    for (const auto& [bundle, app] : state_.apps)
      if (!q.contains("filter[bundleId]") || q.at("filter[bundleId]") == bundle)
        data.push_back(resource("apps", app, {{"bundleId", bundle}}));
    while (data.size() > limit(q, 50)) data.erase(data.end() - 1);
    return json_reply(200, {{"data", data}});
  }

  bool known_app(const std::string& app) const {
    return std::ranges::any_of(state_.apps, [&](const auto& entry) { return entry.second == app; });
  }

  // The versions in the store's own order, which is not their age.
  Reply versions(const Recorded& r, const std::string& app, const std::map<std::string, std::string>& q) {
    if (!known_app(app)) return not_found("app " + app);
    Json all = Json::array();
    for (const auto& v : state_.versions)
      all.push_back(
          resource("appStoreVersions", v.id,
                   {{"versionString", v.version_string}, {"appStoreState", v.state}, {"createdDate", v.created}}));
    return page(r, q, all);
  }

  Reply app_infos(const std::string& app) {
    if (!known_app(app)) return not_found("app " + app);
    Json data = Json::array();
    for (const auto& info : state_.app_infos)
      if (info.app == app) data.push_back(resource("appInfos", info.id, {{"state", info.state}}));
    return json_reply(200, {{"data", data}});
  }

  Reply create_version(const Json& body) {
    const std::string wanted = body["data"]["attributes"]["versionString"];
    if (find(state_.versions, [&](const Version& v) { return v.version_string == wanted; }))
      return conflict("ENTITY_ERROR.ATTRIBUTE.INVALID.DUPLICATE", "version " + wanted + " exists");
    Version v{id("V"), wanted, "PREPARE_FOR_SUBMISSION",
              "2030-01-01T00:00:" + std::to_string(10 + state_.next_id) + "Z"};
    state_.versions.push_back(v);
    return json_reply(201, {{"data", resource("appStoreVersions", v.id, {{"versionString", wanted}})}});
  }

  Reply localizations(const std::string& version, const std::map<std::string, std::string>& q) {
    Json data = Json::array();
    for (const auto& l : state_.localizations)
      if (l.version == version && data.size() < limit(q, 50))
        data.push_back(resource("appStoreVersionLocalizations", l.id, {{"locale", l.locale}}));
    return json_reply(200, {{"data", data}});
  }

  Reply update_localization(const std::string& id, const Json& body) {
    auto* l = find(state_.localizations, [&](const Localization& l) { return l.id == id; });
    if (!l) return not_found("localization " + id);
    for (const auto& [key, value] : body["data"]["attributes"].items()) l->attributes[key] = value;
    return json_reply(200, {{"data", resource("appStoreVersionLocalizations", id, l->attributes)}});
  }

  Reply create_localization(const Json& body) {
    Localization l{id("L"), body["data"]["relationships"]["appStoreVersion"]["data"]["id"],
                   body["data"]["attributes"]["locale"], body["data"]["attributes"]};
    l.attributes.erase("locale");
    state_.localizations.push_back(l);
    return json_reply(201, {{"data", resource("appStoreVersionLocalizations", l.id, {{"locale", l.locale}})}});
  }

  Reply info_localizations(const std::string& app_info, const std::map<std::string, std::string>& q) {
    if (!find(state_.app_infos, [&](const AppInfo& i) { return i.id == app_info; }))
      return not_found("app info " + app_info);
    Json data = Json::array();
    for (const auto& l : state_.info_localizations)
      if (l.app_info == app_info && data.size() < limit(q, 50))
        data.push_back(resource("appInfoLocalizations", l.id, {{"locale", l.locale}, {"name", l.name}}));
    return json_reply(200, {{"data", data}});
  }

  // The name is part of the app info being prepared; the live one cannot change.
  Reply rename(const std::string& id, const Json& body) {
    auto* l = find(state_.info_localizations, [&](const InfoLocalization& l) { return l.id == id; });
    if (!l) return not_found("app info localization " + id);
    auto* info = find(state_.app_infos, [&](const AppInfo& i) { return i.id == l->app_info; });
    if (info->state == "READY_FOR_DISTRIBUTION")
      return conflict("ENTITY_ERROR.ATTRIBUTE.INVALID", "The app name cannot be edited while the app is live.");
    if (body["data"]["attributes"].contains("name")) l->name = body["data"]["attributes"]["name"];
    return json_reply(200,
                      {{"data", resource("appInfoLocalizations", id, {{"locale", l->locale}, {"name", l->name}})}});
  }

  Reply create_info_localization(const Json& body) {
    const std::string app_info = body["data"]["relationships"]["appInfo"]["data"]["id"];
    const std::string locale = body["data"]["attributes"]["locale"];
    auto* info = find(state_.app_infos, [&](const AppInfo& i) { return i.id == app_info; });
    if (!info) return not_found("app info " + app_info);
    if (find(state_.info_localizations,
             [&](const InfoLocalization& l) { return l.app_info == app_info && l.locale == locale; }))
      return conflict("ENTITY_ERROR.ATTRIBUTE.INVALID.DUPLICATE", "locale " + locale + " exists");
    InfoLocalization l{id("N"), app_info, locale, body["data"]["attributes"]["name"]};
    state_.info_localizations.push_back(l);
    return json_reply(201, {{"data", resource("appInfoLocalizations", l.id, {{"locale", locale}, {"name", l.name}})}});
  }

  Reply sets(const std::string& localization, const std::map<std::string, std::string>& q) {
    Json data = Json::array();
    for (const auto& set : state_.sets)
      if (set.localization == localization && data.size() < limit(q, 50))
        data.push_back(resource("appScreenshotSets", set.id, {{"screenshotDisplayType", set.type}}));
    return json_reply(200, {{"data", data}});
  }

  Reply create_set(const Json& body) {
    ScreenshotSet set{id("S"), body["data"]["relationships"]["appStoreVersionLocalization"]["data"]["id"],
                      body["data"]["attributes"]["screenshotDisplayType"]};
    state_.sets.push_back(set);
    return json_reply(201, {{"data", resource("appScreenshotSets", set.id, {{"screenshotDisplayType", set.type}})}});
  }

  Reply screenshots(const std::string& set, const std::map<std::string, std::string>& q) {
    Json data = Json::array();
    for (const auto& shot : state_.screenshots)
      if (shot.set == set && !shot.deleted && data.size() < limit(q, 50))
        data.push_back(resource("appScreenshots", shot.id, {{"fileName", shot.file_name}}));
    return json_reply(200, {{"data", data}});
  }

  Reply delete_screenshot(const std::string& shot_id) {
    auto* shot = find(state_.screenshots, [&](const Screenshot& s) { return s.id == shot_id; });
    if (!shot || shot->deleted) return not_found("screenshot " + shot_id);
    shot->deleted = true;
    return {.status = 204};
  }

  // A reservation hands out `parts_per_upload` parts with offsets, lengths and
  // headers of their own, each to an address of its own on this server.
  Reply reserve(const Json& body) {
    Screenshot shot{id("P"), body["data"]["relationships"]["appScreenshotSet"]["data"]["id"],
                    body["data"]["attributes"]["fileName"], body["data"]["attributes"]["fileSize"]};
    const std::uint64_t n = std::max(1, state_.parts_per_upload);
    Json operations = Json::array();
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t offset = shot.size * i / n, end = shot.size * (i + 1) / n;
      shot.operations.emplace_back(offset, end - offset);
      operations.push_back({{"method", "PUT"},
                            {"url", server_.url("/upload/" + shot.id + "/" + std::to_string(i))},
                            {"length", end - offset},
                            {"offset", offset},
                            {"requestHeaders",
                             {{{"name", "Content-Type"}, {"value", "image/png"}},
                              {{"name", "X-Part"}, {"value", shot.id + "-" + std::to_string(i)}}}}});
    }
    state_.screenshots.push_back(shot);
    return json_reply(201, {{"data", resource("appScreenshots", shot.id,
                                              {{"fileName", shot.file_name},
                                               {"fileSize", shot.size},
                                               {"uploadOperations", operations},
                                               {"assetDeliveryState", {{"state", "AWAITING_UPLOAD"}}}})}});
  }

  Reply upload_part(const Recorded& r, const std::vector<std::string>& s) {
    auto* shot = s.size() == 3 ? find(state_.screenshots, [&](const Screenshot& x) { return x.id == s[1]; }) : nullptr;
    if (!shot || r.method != "PUT") return {.status = 404};
    const auto i = std::stoul(s[2]);
    if (i >= shot->operations.size()) return {.status = 404};
    // Only the headers the reservation named, and never the API token.
    if (r.header("X-Part") != shot->id + "-" + s[2] || r.header("Content-Type") != "image/png" ||
        r.header("Authorization"))
      return {.status = 400, .body = "wrong headers"};
    const auto [offset, length] = shot->operations[i];
    if (r.body.size() != length) return {.status = 400, .body = "wrong length"};
    shot->parts[offset] = r.body;
    return {.status = 200};
  }

  Reply commit(const std::string& shot_id, const Json& body) {
    auto* shot = find(state_.screenshots, [&](const Screenshot& s) { return s.id == shot_id; });
    if (!shot || shot->deleted) return not_found("screenshot " + shot_id);
    const Json& attributes = body["data"].value("attributes", Json::object());
    if (attributes.value("uploaded", Json()) != true) return conflict("ENTITY_ERROR", "not uploaded");
    if (shot->bytes().size() != shot->size) return conflict("ENTITY_ERROR.INCOMPLETE", "parts missing");
    shot->uploaded = true;
    shot->checksum = attributes.value("sourceFileChecksum", Json("")).is_string()
                         ? attributes.value("sourceFileChecksum", std::string())
                         : std::string();
    shot->delivery = state_.delivery;
    if (!shot->checksum.empty() && shot->checksum != crypto::md5_hex(shot->bytes())) shot->delivery = {"FAILED"};
    return json_reply(200, {{"data", delivery_resource(*shot)}});
  }

  // The screenshot with its delivery state; each look moves the state on.
  Reply screenshot(const std::string& shot_id) {
    auto* shot = find(state_.screenshots, [&](const Screenshot& s) { return s.id == shot_id; });
    if (!shot || shot->deleted) return not_found("screenshot " + shot_id);
    Json data = delivery_resource(*shot);
    if (shot->delivery.size() > 1) shot->delivery.erase(shot->delivery.begin());
    return json_reply(200, {{"data", data}});
  }

  static Json delivery_resource(const Screenshot& shot) {
    const std::string state =
        !shot.uploaded ? "AWAITING_UPLOAD" : (shot.delivery.empty() ? "COMPLETE" : shot.delivery.front());
    Json delivery = {{"state", state}};
    if (state == "FAILED")
      delivery["errors"] = {
          {{"code", "IMAGE_INCORRECT_DIMENSIONS"}, {"description", "The image could not be processed."}}};
    return resource("appScreenshots", shot.id,
                    {{"fileName", shot.file_name}, {"fileSize", shot.size}, {"assetDeliveryState", delivery}});
  }

  Reply builds(const std::map<std::string, std::string>& q) {
    Json data = Json::array();
    auto* build = find(state_.builds, [&](const Build& b) {
      return q.count("filter[version]") && q.at("filter[version]") == b.number &&
             q.count("filter[preReleaseVersion.version]") && q.at("filter[preReleaseVersion.version]") == b.version;
    });
    if (build) {
      const auto at = std::min<std::size_t>(build->checks++, build->states.size() - 1);
      if (!build->states[at].empty()) {
        Json attributes = {{"version", build->number}, {"processingState", build->states[at]}};
        if (build->non_exempt) attributes["usesNonExemptEncryption"] = *build->non_exempt;
        data.push_back(resource("builds", build->id, attributes));
      }
    }
    return json_reply(200, {{"data", data}});
  }

  Reply set_encryption(const std::string& build_id, const Json& body) {
    auto* build = find(state_.builds, [&](const Build& b) { return b.id == build_id; });
    if (!build) return not_found("build " + build_id);
    build->non_exempt = body["data"]["attributes"]["usesNonExemptEncryption"].get<bool>();
    return json_reply(200, {{"data", resource("builds", build_id)}});
  }

  Reply attach(const std::string& version_id, const Json& body) {
    auto* v = find(state_.versions, [&](const Version& v) { return v.id == version_id; });
    if (!v) return not_found("version " + version_id);
    if (v->state == "READY_FOR_SALE") return conflict("ENTITY_ERROR.RELATIONSHIP.INVALID", "version is on sale");
    v->build = body["data"]["id"];
    return {.status = 204};
  }

  Reply submissions(const std::map<std::string, std::string>& q) {
    Json data = Json::array();
    for (const auto& sub : state_.submissions)
      if (!sub.submitted && (!q.count("filter[state]") || q.at("filter[state]") == sub.state))
        data.push_back(resource("reviewSubmissions", sub.id, {{"state", sub.state}, {"platform", "IOS"}}));
    return json_reply(200, {{"data", data}});
  }

  Reply create_submission() {
    Submission sub{id("R")};
    state_.submissions.push_back(sub);
    return json_reply(201, {{"data", resource("reviewSubmissions", sub.id, {{"state", sub.state}})}});
  }

  // A submission's items, each naming its version.
  Reply items(const std::string& sub_id) {
    auto* sub = find(state_.submissions, [&](const Submission& s) { return s.id == sub_id; });
    if (!sub) return not_found("submission " + sub_id);
    Json data = Json::array();
    for (const auto& version : sub->versions) {
      Json item = resource("reviewSubmissionItems", sub_id + "-" + version, {{"state", "READY_FOR_REVIEW"}});
      item["relationships"] = {{"appStoreVersion", {{"data", {{"type", "appStoreVersions"}, {"id", version}}}}}};
      data.push_back(item);
    }
    return json_reply(200, {{"data", data}});
  }

  Reply add_item(const Json& body) {
    const std::string sub_id = body["data"]["relationships"]["reviewSubmission"]["data"]["id"];
    const std::string version = body["data"]["relationships"]["appStoreVersion"]["data"]["id"];
    auto* sub = find(state_.submissions, [&](const Submission& s) { return s.id == sub_id; });
    if (!sub) return not_found("submission " + sub_id);
    if (std::ranges::find(sub->versions, version) != sub->versions.end())
      return conflict("ENTITY_ERROR.RELATIONSHIP.INVALID", "The version is already in this submission.");
    sub->versions.push_back(version);
    return json_reply(201, {{"data", resource("reviewSubmissionItems", id("I"))}});
  }

  Reply submit(const std::string& sub_id) {
    auto* sub = find(state_.submissions, [&](const Submission& s) { return s.id == sub_id; });
    if (!sub) return not_found("submission " + sub_id);
    if (sub->versions.empty()) return conflict("ENTITY_ERROR", "nothing to submit");
    sub->submitted = true;
    sub->state = "WAITING_FOR_REVIEW";
    return json_reply(200, {{"data", resource("reviewSubmissions", sub_id, {{"state", sub->state}})}});
  }

  State state_;
  std::map<std::string, int> uses_;  // requests per token
};

// ---- Google Play ----------------------------------------------------------------------

class FakePlay : public FakeStore {
 public:
  using ImageKey = std::pair<std::string, std::string>;  // (language, image type)
  struct Edit {
    std::string id, package;
    std::string state = "open";  // "open", "committed", "deleted"
    std::map<std::string, Json> listings{};
    std::map<ImageKey, std::vector<std::string>> images{};  // uploaded in this edit
    std::set<ImageKey> cleared{};
    std::vector<std::string> bundles{};  // the bytes of each bundle uploaded
    std::map<std::string, Json> tracks{};
    bool sent_for_review = false;  // committed with its changes sent for review
  };
  struct State {
    std::set<std::string> packages{"com.example.app"};
    std::string access_token = "ya29.fake-token";
    Json tracks = Json::array();             // what the track list answers: [{"track": …, "releases": […]}]
    std::map<std::string, Json> listings{};  // committed, by language
    std::map<ImageKey, std::vector<std::string>> images{};  // committed
    std::vector<Edit> edits{};
    std::uint32_t version_code = 42;  // what the next bundle upload is given
    bool keep_bundles = true;         // false: count a bundle's bytes but keep none
    std::vector<std::uint64_t> bundle_sizes{};
    // The app's changes go for review only from the Play Console: a commit must say
    // changesNotSentForReview=true (and may say it only then).
    bool review_from_console = false;
    int next_id = 1;
  };

  // Google's answer to a commit of an app whose changes cannot go for review by themselves.
  static constexpr const char* kNotSentForReview =
      "Changes cannot be sent for review automatically. Please set the query parameter changesNotSentForReview to "
      "true. Once committed, the changes in this edit can be sent for review from the Google Play Console UI.";

  FakePlay() {
    serve([this](const Recorded& r) { return handle(r); });
  }
  google_play::Endpoints endpoints() const {
    return {.api_base = server_.url("/androidpublisher/v3/applications"),
            .upload_base = server_.url("/upload/androidpublisher/v3/applications"),
            .token_url = server_.url("/token")};
  }

  template <class F>
  auto with(F f) {
    std::lock_guard g(m_);
    return f(state_);
  }
  State state() const {
    std::lock_guard g(m_);
    return state_;
  }

  // The method id of every API request, in order ("androidpublisher.edits.insert" …).
  std::vector<std::string> method_ids() const {
    std::vector<std::string> out;
    for (const auto& r : requests())
      if (r.path != "/token") out.push_back(store_schema::PlayApi::get().method_id(r));
    return out;
  }
  // The edits left open.
  std::size_t open_edits() const {
    std::lock_guard g(m_);
    return std::ranges::count(state_.edits, std::string("open"), &Edit::state);
  }

  static Reply google_error(int status, const std::string& message, const std::string& kind = "FAILED_PRECONDITION") {
    return json_reply(status, {{"error", {{"code", status}, {"message", message}, {"status", kind}}}});
  }

 private:
  void seen(const Recorded&) override {}

  std::optional<Reply> disallowed(const Recorded& r) override {
    if (r.path == "/token") return std::nullopt;
    return store_schema::refused<store_schema::PlayApi>("Google Play", r);
  }

  Edit* edit_of(const std::string& package, const std::string& id) {
    for (auto& e : state_.edits)
      if (e.id == id && e.package == package) return &e;
    return nullptr;
  }

  Reply handle(const Recorded& r) {
    if (r.path == "/token") return token(r);
    if (r.header("Authorization") != "Bearer " + state_.access_token)
      return google_error(401, "Request had invalid authentication credentials.", "UNAUTHENTICATED");
    auto s = segments(r.path);
    const bool upload = !s.empty() && s[0] == "upload";
    if (upload) s.erase(s.begin());
    // androidpublisher v3 applications {package} edits [{edit} [listings|tracks|bundles …]]
    if (s.size() < 5 || s[0] != "androidpublisher" || s[4] != "edits") return google_error(404, "Not Found");
    const std::string package = s[3];
    if (s.size() == 5 && r.method == "POST" && !upload) return insert(package);
    std::string edit_id = s[5];
    const bool commit = edit_id.ends_with(":commit");
    if (commit) edit_id.resize(edit_id.size() - 7);
    Edit* edit = edit_of(package, edit_id);
    if (!edit) return google_error(404, "Edit not found: " + edit_id);
    if (edit->state != "open") return google_error(400, "This Edit has been " + edit->state + ".");
    const Json body = r.body.empty() || upload ? Json() : body_of(r);
    if (commit && s.size() == 6 && r.method == "POST") return commit_edit(*edit, query_of(r.query));
    if (s.size() == 6 && r.method == "DELETE") {
      edit->state = "deleted";
      return {.status = 204};
    }
    if (s.size() == 8 && s[6] == "listings" && r.method == "PUT") {
      edit->listings[s[7]] = body;
      return json_reply(200, body);
    }
    if (s.size() == 9 && s[6] == "listings" && r.method == "DELETE" && !upload) {
      edit->cleared.insert({s[7], s[8]});
      edit->images[{s[7], s[8]}].clear();
      return json_reply(200, {{"deleted", Json::array()}});
    }
    if (s.size() == 9 && s[6] == "listings" && r.method == "POST" && upload) {
      if (!r.header("Content-Type").value_or("").starts_with("image/"))
        return google_error(400, "Media type not supported", "INVALID_ARGUMENT");
      edit->images[{s[7], s[8]}].push_back(r.body);
      return json_reply(200, {{"image", {{"id", "img" + std::to_string(state_.next_id++)}}}});
    }
    if (s.size() == 7 && s[6] == "tracks" && r.method == "GET")
      return json_reply(200, {{"kind", "androidpublisher#tracksListResponse"}, {"tracks", state_.tracks}});
    if (s.size() == 7 && s[6] == "bundles" && r.method == "POST" && upload) return take_bundle(*edit, r);
    if (s.size() == 8 && s[6] == "tracks" && r.method == "PUT") {
      edit->tracks[s[7]] = body;
      return json_reply(200, body);
    }
    return google_error(404, "Not Found");
  }

  Reply token(const Recorded& r) {
    const auto form = query_of(r.body);
    if (form.count("grant_type") == 0 || form.at("grant_type") != "urn:ietf:params:oauth:grant-type:jwt-bearer" ||
        form.count("assertion") == 0)
      return json_reply(400, {{"error", "invalid_grant"}});
    return json_reply(200, {{"access_token", state_.access_token}, {"expires_in", 3599}, {"token_type", "Bearer"}});
  }

  Reply insert(const std::string& package) {
    if (!state_.packages.contains(package)) return google_error(404, "Package not found: " + package + ".");
    Edit edit{"E" + std::to_string(state_.next_id++), package};
    state_.edits.push_back(edit);
    return json_reply(200, {{"id", edit.id}, {"expiryTimeSeconds", "1900000000"}});
  }

  Reply take_bundle(Edit& edit, const Recorded& r) {
    if (r.header("Content-Type") != "application/octet-stream")
      return google_error(400, "Media type not supported", "INVALID_ARGUMENT");
    state_.bundle_sizes.push_back(r.body.size());
    edit.bundles.push_back(state_.keep_bundles ? r.body : std::string());
    return json_reply(200, {{"versionCode", state_.version_code}, {"sha1", "x"}, {"sha256", "y"}});
  }

  Reply commit_edit(Edit& edit, const std::map<std::string, std::string>& q) {
    const bool not_sent = q.contains("changesNotSentForReview") && q.at("changesNotSentForReview") == "true";
    if (state_.review_from_console && !not_sent) return google_error(400, kNotSentForReview);
    if (!state_.review_from_console && not_sent)
      return google_error(400,
                          "Changes are sent for review automatically. The query parameter changesNotSentForReview "
                          "must not be set.");
    for (auto& [language, listing] : edit.listings) state_.listings[language] = listing;
    for (auto& [key, images] : edit.images) {
      auto& committed = state_.images[key];
      if (edit.cleared.contains(key)) committed.clear();
      committed.insert(committed.end(), images.begin(), images.end());
    }
    for (auto& [name, track] : edit.tracks) {
      bool replaced = false;
      for (auto& t : state_.tracks)
        if (t["track"] == name) t = track, replaced = true;
      if (!replaced) state_.tracks.push_back(track);
    }
    edit.state = "committed";
    edit.sent_for_review = !not_sent;
    return json_reply(200, {{"id", edit.id}});
  }

  State state_;
};

}  // namespace store_fakes
