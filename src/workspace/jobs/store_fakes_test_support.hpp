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
// `refuse` makes a request fail before the store sees it (with a store's answer,
// `error_page`, `silence` …); `before` runs an action (on the server's thread) when
// a request arrives. App Store Connect refuses a language it does not know with
// its 409; Google Play's upload address can cut a bundle off or stop taking it
// (`FakePlay::break_uploads`). Include only from tests.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "google_play.hpp"
#include "net/fake_server.hpp"

namespace store_fakes {

using Json = nlohmann::ordered_json;
using net::testing::Recorded;
using net::testing::Reply;

Reply json_reply(int status, const Json& body);

// What a store's front end answers when the service behind it is down: an HTML
// page titled "Error {status} (Server Error)!!1", as Google's is.
Reply error_page(int status);

// An answer that sends its headers and then nothing, until the fake stops.
Reply silence();

// The non-empty segments of a path.
std::vector<std::string> segments(const std::string& path);

// The query's pairs, decoded ("+" is a blank).
std::map<std::string, std::string> query_of(const std::string& query);

Json body_of(const Recorded& r);

// What the two fakes share: the description check, refusals, actions, and the
// lock over their state.
class FakeStore {
 public:
  // Answers the next `times` requests of `method` whose path starts with `path` with
  // `reply` (every one when `times` is -1); the store never sees them. `body_holds`
  // narrows it to requests whose body holds that text.
  void refuse(std::string method, std::string path, Reply reply, int times = -1, std::string body_holds = "");
  // The same for the requests `when` picks (it runs under the store's lock).
  void refuse_if(std::string method, std::string path, Reply reply, std::function<bool(const Recorded&)> when);
  // Runs `action` when such a request arrives, before it is answered.
  void before(std::string method, std::string path, std::function<void(const Recorded&)> action);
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
    // The languages App Store Connect takes for a localization; others are refused (409).
    std::set<std::string> locales{"ar-SA", "ca",    "cs", "da",    "de-DE", "el", "en-AU", "en-CA",   "en-GB",  "en-US",
                                  "es-ES", "es-MX", "fi", "fr-CA", "fr-FR", "he", "hi",    "hr",      "hu",     "id",
                                  "it",    "ja",    "ko", "ms",    "nl-NL", "no", "pl",    "pt-BR",   "pt-PT",  "ro",
                                  "ru",    "sk",    "sv", "th",    "tr",    "uk", "vi",    "zh-Hans", "zh-Hant"};
    int token_requests = -1;            // requests one token is good for (-1: until it expires)
    std::vector<std::string> tokens{};  // the bearer token of every API request, in order
    int next_id = 101;                  // the store's own ids ("V101", "R102" …) never meet a test's
  };

  FakeAsc();
  std::string base() const;

  template <class F>
  auto with(F f) {
    std::lock_guard g(m_);
    return f(state_);
  }
  State state() const;

  // "METHOD /path" of every API request, in order (the part uploads left out).
  std::vector<std::string> calls() const;

  // App Store Connect's answer to an expired or refused token.
  static Reply not_authorized();

  // App Store Connect's refusal of one attribute of a request body: a 409 whose error
  // points at "/data/attributes/{attribute}".
  static Reply attribute_refused(const std::string& attribute, const std::string& detail);

 private:
  void seen(const Recorded& r) override;

  std::optional<Reply> disallowed(const Recorded& r) override;

  // A token App Store Connect takes: an ES256 JWT with a key id, for its audience,
  // living at most 20 minutes and not expired, used no more than `token_requests` times.
  std::optional<Reply> unauthorized();

  std::string id(const char* prefix);

  static Reply not_found(const std::string& what);
  static Reply conflict(const std::string& code, const std::string& detail);
  // The 409 of a localization in a language App Store Connect does not know.
  std::optional<Reply> unknown_locale(const std::string& locale) const;
  static Json resource(const std::string& type, const std::string& id, Json attributes = Json::object());
  static std::size_t limit(const std::map<std::string, std::string>& q, std::size_t otherwise);
  template <class T, class P>
  static T* find(std::vector<T>& items, P pred) {
    for (auto& item : items)
      if (pred(item)) return &item;
    return nullptr;
  }

  // One page of a list: `limit` resources from the "cursor" on, with a link to the
  // next page when more follow.
  Reply page(const Recorded& r, const std::map<std::string, std::string>& q, const Json& all);

  Reply handle(const Recorded& r);

  Reply apps(const std::map<std::string, std::string>& q);

  bool known_app(const std::string& app) const;

  // The versions in the store's own order, which is not their age.
  Reply versions(const Recorded& r, const std::string& app, const std::map<std::string, std::string>& q);

  Reply app_infos(const std::string& app);

  Reply create_version(const Json& body);

  Reply localizations(const std::string& version, const std::map<std::string, std::string>& q);

  Reply update_localization(const std::string& id, const Json& body);

  Reply create_localization(const Json& body);

  Reply info_localizations(const std::string& app_info, const std::map<std::string, std::string>& q);

  // The name is part of the app info being prepared; the live one cannot change.
  Reply rename(const std::string& id, const Json& body);

  Reply create_info_localization(const Json& body);

  Reply sets(const std::string& localization, const std::map<std::string, std::string>& q);

  Reply create_set(const Json& body);

  Reply screenshots(const std::string& set, const std::map<std::string, std::string>& q);

  Reply delete_screenshot(const std::string& shot_id);

  // A reservation hands out `parts_per_upload` parts with offsets, lengths and
  // headers of their own, each to an address of its own on this server.
  Reply reserve(const Json& body);

  Reply upload_part(const Recorded& r, const std::vector<std::string>& s);

  Reply commit(const std::string& shot_id, const Json& body);

  // The screenshot with its delivery state; each look moves the state on.
  Reply screenshot(const std::string& shot_id);

  static Json delivery_resource(const Screenshot& shot);

  Reply builds(const std::map<std::string, std::string>& q);

  Reply set_encryption(const std::string& build_id, const Json& body);

  Reply attach(const std::string& version_id, const Json& body);

  Reply submissions(const std::map<std::string, std::string>& q);

  Reply create_submission();

  // A submission's items, each naming its version.
  Reply items(const std::string& sub_id);

  Reply add_item(const Json& body);

  Reply submit(const std::string& sub_id);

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

  FakePlay();
  ~FakePlay();
  // Where the jobs send their requests: this fake, and its broken upload address when
  // `break_uploads` made one.
  google_play::Endpoints endpoints() const;

  // How the upload address fails a bundle instead of taking it: it reads the request
  // (refused as Google would when its description does not allow it) and `after`
  // bytes of the bundle, then drops the connection (`cut`) or reads no more and
  // keeps it open (`hold`).
  enum class Break { cut, hold };
  void break_uploads(Break how, std::size_t after);
  // The requests the broken upload address received, with the bundle bytes it read.
  std::vector<Recorded> broken_uploads() const;

  template <class F>
  auto with(F f) {
    std::lock_guard g(m_);
    return f(state_);
  }
  State state() const;

  // The method id of every API request, in order ("androidpublisher.edits.insert" …).
  std::vector<std::string> method_ids() const;
  // The edits left open.
  std::size_t open_edits() const;

  static Reply google_error(int status, const std::string& message, const std::string& kind = "FAILED_PRECONDITION");

 private:
  void seen(const Recorded&) override;

  std::optional<Reply> disallowed(const Recorded& r) override;

  Edit* edit_of(const std::string& package, const std::string& id);

  Reply handle(const Recorded& r);

  Reply token(const Recorded& r);

  Reply insert(const std::string& package);

  Reply take_bundle(Edit& edit, const Recorded& r);

  Reply commit_edit(Edit& edit, const std::map<std::string, std::string>& q);

  State state_;
  std::unique_ptr<net::testing::SocketServer> broken_;
  std::vector<Recorded> broken_uploads_;
};

}  // namespace store_fakes
