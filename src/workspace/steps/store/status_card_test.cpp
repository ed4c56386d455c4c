/*
 * Runs the status card against fakes of both stores, from the click to the rows on the page.
 * StoreProject sets up the keys, the environment file and the fakes' data, and then opens the
 * Submit step. A Gate holds a request back, so a test can look at the card, or remove it, while a
 * query is certain to be running. The services must be in place before the workspace is opened,
 * which the member order of StoreProject ensures.
 */
#include "workspace/steps/store/status_card.hpp"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <string>
#include <vector>

#include "project.hpp"
#include "store_keys_test_support.hpp"
#include "testsupport/testsupport.hpp"
#include "workspace/jobs/publish/publish_test_support.hpp"
#include "workspace/services.hpp"
#include "workspace/steps/steps_test_support.hpp"
#include "workspace/ws_test_support.hpp"

namespace workspace::steps::store {
namespace {

namespace fs = std::filesystem;
using project::PlatformType;
using project::ProjectState;
using steps::testing::Alone;
using steps::testing::named;
using steps::testing::show;
using store_fakes::FakeAsc;
using store_fakes::FakePlay;
using store_fakes::Json;
using testsupport::write_file;
using workspace::testing::MountedView;
using Strings = std::vector<std::string>;

// The Submit step has other cards, so this one is found by its heading. That works only while the
// heading is a direct child of the card.
ui::testing::Node card(ui::testing::Harness& h) { return *h.find("h2:text(In the stores now)").parent(); }

// The card's rows as "{store}: {text}".
Strings status_rows(ui::testing::Harness& h) {
  // Stays empty when the card shows no list, which is how the tests recognise a card without
  // results.
  Strings out;
  for (const auto& r : card(h).find_all(".check-row"))
    out.push_back(r.find(".check-label").text() + ": " + r.find(".check-detail").text());
  return out;
}

ui::testing::Node refresh(ui::testing::Harness& h) { return card(h).find(".conn-test button"); }

// The services of the workspaces opened while it lives.
class ServicesForNewWorkspaces {
 public:
  // The setting is global and applies to workspaces opened afterwards, so construct this before
  // the view.
  explicit ServicesForNewWorkspaces(Services services) { use_services_for_new_workspaces(std::move(services)); }
  // Puts back default services, not those that were set before, so two of these objects must not
  // overlap.
  ~ServicesForNewWorkspaces() { use_services_for_new_workspaces(Services{}); }
  // A copy would reset the services when it is destroyed, while the first object is still in use.
  ServicesForNewWorkspaces(const ServicesForNewWorkspaces&) = delete;
  ServicesForNewWorkspaces& operator=(const ServicesForNewWorkspaces&) = delete;
};

Services fake_services(const FakeAsc& asc, const FakePlay& play) {
  Services s;
  s.asc_base = asc.base();
  s.play = play.endpoints();
  return s;
}

// Holds the requests that pass it until opened (at the latest when it goes).
class Gate {
 public:
  // Lets waiting requests go even when a test stops early; otherwise they would wait forever.
  ~Gate() { open(); }
  void open() {
    // A promise accepts its value only once and throws on a second attempt, and the destructor
    // calls open() again after a test has already done so.
    if (!opened_) promise_.set_value();
    opened_ = true;
  }
  std::function<void(const net::testing::Recorded&)> wait() {
    // The handler owns a copy of the shared future, so it can outlive the gate. Once the gate is
    // open, later requests pass without waiting.
    return [f = future_](const net::testing::Recorded&) { f.wait(); };
  }

 private:
  // Must be declared before `future_`, which is taken from it: members are initialised in the
  // order of declaration.
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
  bool opened_ = false;
};

// A project of both stores whose keys are real and whose workspace talks to the fakes.
struct StoreProject {
  // The view is built first because the keys and the environment file go into its home and project
  // folders. The Submit step is shown last, when all of them are in place.
  explicit StoreProject(const ProjectState& state = publish_testing::publish_state()) : view(state) {
    const fs::path keys = view.home() / "keys";
    fs::create_directories(keys);
    store_keys::make_key(keys, store_keys::Kind::Ec, "AuthKey_ABC123DEF4");
    // The key is created as a .pem file, while the environment file below names a .p8 file.
    fs::rename(keys / "AuthKey_ABC123DEF4.pem", keys / "AuthKey_ABC123DEF4.p8");
    const auto sa = store_keys::make_key(keys, store_keys::Kind::Rsa, "play");
    // The Play key is a JSON document with the RSA private key inside it, unlike the App Store
    // key, which is a file of its own.
    const Json key = {{"type", "service_account"},
                      {"project_id", "demo-project"},
                      {"client_email", "publisher@demo-project.iam.gserviceaccount.com"},
                      {"private_key", sa.private_pem}};
    write_file(keys / "play.json", key.dump());
    // The key paths start with "~/" and so depend on the keys lying under the view's home folder.
    write_file(view.folder() / "fastlane/.env",
               std::string("APP_STORE_CONNECT_API_KEY_KEY_ID=") + publish_testing::kKeyId +
                   "\nAPP_STORE_CONNECT_API_KEY_ISSUER_ID=" + publish_testing::kIssuer +
                   "\nAPP_STORE_CONNECT_API_KEY_KEY_FILEPATH=~/keys/AuthKey_ABC123DEF4.p8\nGOOGLE_PLAY_JSON_KEY=~/"
                   "keys/play.json\n");
    // One version here and one release below give each store exactly one row to check.
    asc.with([](FakeAsc::State& s) { s.versions = {{"V1", "1.2.0", "PREPARE_FOR_SUBMISSION"}}; });
    play.with([](FakePlay::State& s) {
      s.tracks = Json::parse(R"([{"track":"internal","releases":[{"name":"1.2.0","status":"completed",
                                  "versionCodes":["44"]}]}])");
    });
    show(view, Step::Submit);
  }

  // The order matters. The fakes come first because the services take their addresses from them,
  // and the services come before the view so that its workspace opens with them. Destruction runs
  // in reverse, so the view goes before the fakes it talks to.
  FakeAsc asc;
  FakePlay play;
  publish_testing::NoStoreVariables no_vars;
  ServicesForNewWorkspaces services{fake_services(asc, play)};
  MountedView view;
};

// Needs neither keys nor fakes, since nothing is fetched before a click. The links are compared in
// order, Play before App Store, and the desktop case expects none.
TEST(StoreStatusCard, AFreshCardAndItsConsoleLinks) {
  struct Case {
    PlatformType platform;
    std::string hint;
    Strings links;
  };
  const std::string opening = "Not available through the APIs \u2014 check in the consoles: ";
  const std::string play = "Play Console (upload key reset, policy inbox, developer verification)";
  const std::string apple = "App Store Connect (review messages)";
  for (const auto& c : {
           Case{PlatformType::Desktop, opening, {}},
           Case{PlatformType::Ios, opening + apple, {"https://appstoreconnect.apple.com"}},
           Case{PlatformType::Android, opening + play, {"https://play.google.com/console"}},
           Case{PlatformType::IosAndroid,
                opening + play + " \u00B7 " + apple,
                {"https://play.google.com/console", "https://appstoreconnect.apple.com"}},
       }) {
    Alone<StoreStatusCard> alone(named(c.platform));
    auto& h = alone.h();
    EXPECT_FALSE(h.exists(".check-list"));
    EXPECT_EQ(h.find(".publish-idle").text(), "Version states from App Store Connect, tracks from Google Play");
    EXPECT_FALSE(refresh(h).has_attr("disabled"));
    EXPECT_EQ(refresh(h).text(), "Refresh from the stores");
    // Only a hint directly inside the card is meant, hence the child selector.
    const auto hint = h.find(".card > .settings-hint");
    EXPECT_EQ(hint.text(), c.hint);
    Strings links;
    for (const auto& a : hint.find_all("a")) {
      links.push_back(*a.attr("href"));
      EXPECT_EQ(a.attr("target"), "_blank");
    }
    EXPECT_EQ(links, c.links);
  }
}

TEST(StoreStatusCard, RefreshAsksBothStoresOnce) {
  StoreProject p;
  auto& h = p.view.h();
  Gate gate;
  // Holds the App Store request, so the running state is sure to be there when it is checked; an
  // ungated query could finish first.
  p.asc.before("GET", "/v1/apps", gate.wait());
  h.click(refresh(h));
  EXPECT_TRUE(refresh(h).has_attr("disabled")) << "no second query while one runs";
  EXPECT_EQ(card(h).find(".publish-running").text(), "Asking the stores\u2026");
  gate.open();
  h.wait_for(".publish-success");

  EXPECT_EQ(status_rows(h), (Strings{"App Store: 1.2.0 \u2014 prepare for submission",
                                     "Google Play: internal: 1.2.0 \u00B7 completed \u00B7 versionCode 44"}));
  // The time comes from the clock, so only its form is checked, for example "Updated 09:41".
  EXPECT_TRUE(std::regex_match(card(h).find(".publish-success").text(), std::regex("Updated [0-2][0-9]:[0-5][0-9]")))
      << card(h).find(".publish-success").text();
  EXPECT_FALSE(refresh(h).has_attr("disabled"));
  EXPECT_FALSE(p.view.ws().drawer_open.peek()) << "no drawer for the status";

  // One store failing: the other's rows stay, and the failure shows.
  p.play.refuse("GET", "/androidpublisher/", store_fakes::json_reply(503, {{"error", {{"message", "busy"}}}}), 1);
  h.click(refresh(h));
  h.wait_for(".card .publish-error");
  EXPECT_EQ(status_rows(h), (Strings{"App Store: 1.2.0 \u2014 prepare for submission"}));
  EXPECT_EQ(card(h).find(".publish-error").text(), "Google Play: HTTP 503 Service Unavailable \u00B7 busy");
}

// Removes the card while its query is held back, lets the query finish, and then opens a new card,
// which must show nothing of it.
TEST(StoreStatusCard, AQueryOutlivingItsCardIsDropped) {
  StoreProject p;
  auto& h = p.view.h();
  Gate gate;
  p.asc.before("GET", "/v1/apps", gate.wait());
  h.click(refresh(h));
  show(p.view, Step::Version);  // the card and its two signals go
  gate.open();
  // The page no longer tells when the query ends, so the test watches the fake Play until the
  // latest call it received is the deletion of the edit.
  h.wait_until([&] {
    const auto ids = p.play.method_ids();
    return !ids.empty() && ids.back() == "androidpublisher.edits.delete";
  });
  // Leaves time for late results to arrive, so that a stray write would happen before the new card
  // is checked.
  h.advance(std::chrono::milliseconds(100));

  show(p.view, Step::Submit);
  EXPECT_TRUE(status_rows(h).empty());
  EXPECT_TRUE(card(h).query(".publish-idle").has_value()) << "a new card starts idle";
}

}  // namespace
}  // namespace workspace::steps::store
