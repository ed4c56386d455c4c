// End-to-end runs of the Languages, Store text and Submit step screens in the real
// window under Xvfb: each test opens a fixture project from the picker's recent list,
// works the screens through the real page script and reads the state file back from
// disk. Native file dialogs are answered through the control socket; the Submit step's
// stores are fakes of App Store Connect and Google Play on 127.0.0.1, which refuse (and
// fail the test for) every request the stores' API descriptions do not allow. A failed
// test leaves a PNG of the window in DRV_E2E_ARTIFACTS.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "steps_fixture.hpp"
#include "store_keys_test_support.hpp"
#include "workspace/jobs/store_fakes_test_support.hpp"
#include "workspace/verify_packages_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::js;
using e2e::steps::field;
using e2e::steps::StepsE2E;
using e2e::steps::tiny_png;
using e2e::steps::with_text;
using net::testing::Reply;
using testsupport::read_file;
using testsupport::write_file;
using namespace std::chrono_literals;

constexpr const char* kTide =
    R"({"app_name": "Tide", "project_slug": "tide", "ios_bundle_id": "com.acme.tide",)"
    R"( "android_bundle_id": "com.acme.tide", "version": "1.0.0", "platform_type": "ios_android",)"
    R"( "locales": ["en-US"]})";

// The caption title input of source screenshot `i` (from 0).
std::string caption_title(int i) {
  return fmt::format("document.querySelectorAll('.source-item .manual-inputs input')[{}]", i * 2);
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST_F(StepsE2E, LanguagesThenStoreTextShareTheLanguage) {
  const fs::path project = home_ / "work/tide";
  const fs::path state = project / "dravenholt.json";
  open(project, kTide);
  step("Languages");

  // French from the picker.
  click(".lang-tab-add");
  click_text(".lang-picker-item .lang-picker-name", "French");
  w().wait_for(with_text(".lang-tab-active .lang-tab-name", "French"));

  // Two screenshots through the native dialog, loaded through the window's local images.
  write_file(home_ / "Pictures/one.png", tiny_png());
  write_file(home_ / "Pictures/two.png", tiny_png());
  click_text(".lang-tab-images-row button", "Add Images\u2026");
  EXPECT_EQ(w().answer_dialog({home_ / "Pictures/one.png", home_ / "Pictures/two.png"}), "Choose Screenshots");
  w().wait_for(
      "Array.from(document.querySelectorAll('.source-thumb')).filter(i => i.complete && i.naturalWidth === 2 && "
      "i.getAttribute('src').startsWith('/localimg/')).length === 2");
  w().wait_for(with_text(".lang-tab-active .tab-badge", "2"));

  // Captions reach the file; removing image 1 moves caption 2 up.
  type(caption_title(0), "Bonjour");
  type(caption_title(1), "Deux");
  wait_file(state, R"("Deux")");
  EXPECT_NE(read_file(state).find(R"("Bonjour")"), std::string::npos);
  click(".source-item .btn-remove");
  w().wait_for("document.querySelectorAll('.source-item').length === 1 && " + caption_title(0) + ".value === 'Deux'");

  // Removing French selects English; adding it again brings its image back.
  click(".lang-tab-active .lang-tab-remove");
  w().wait_for(with_text(".lang-tab-active .lang-tab-name", "English"));
  EXPECT_EQ(w().eval("return document.querySelectorAll('.lang-tab').length;"), "1");
  click(".lang-tab-add");
  click_text(".lang-picker-item .lang-picker-name", "French");
  w().wait_for(with_text(".lang-tab-active .lang-tab-name", "French"));
  w().wait_for("document.querySelectorAll('.source-item').length === 1 && " + caption_title(0) + ".value === 'Deux'");

  // Store text: French is still the language.
  step("Store text");
  w().wait_for(with_text(".lang-tab-active .lang-tab-name", "French"));
  const std::string description = "document.querySelector('.meta-body textarea')";
  const std::string counter = "document.querySelector('.meta-body .char-count')";
  type(description, "Calm tides");
  w().wait_for(counter + ".textContent === '10/4000'");
  wait_file(state, R"("description": "Calm tides")");

  // 4,001 characters: stored in full, the counter drawn in the stylesheet's red.
  const std::string long_text(4001, 'x');
  type(description, long_text);
  w().wait_for(counter + ".className === 'char-count char-over'");
  EXPECT_EQ(w().eval("const probe = document.createElement('span'); probe.style.color = 'var(--red)';"
                     "document.body.appendChild(probe); const red = getComputedStyle(probe).color; probe.remove();"
                     "return getComputedStyle(" +
                     counter + ").color === red && red !== getComputedStyle(document.body).color;"),
            "true");
  wait_file(state, long_text);

  // English gets a text; French copies it.
  click_text(".lang-tab .lang-tab-name", "English");
  w().wait_for(with_text(".lang-tab-active .lang-tab-name", "English"));
  type(description, "Tides for everyone");
  click_text(".lang-tab .lang-tab-name", "French");
  click_text(".lang-tab-bar-right button", "Copy from English");
  w().wait_for(description + ".value === 'Tides for everyone'");
  EXPECT_EQ(occurrences(read_file(state), R"("description": "Tides for everyone")"), 2u);

  // A 31-character app name turns the Play title line red.
  step("App");
  type(field("App Name"), std::string(31, 'T'));
  wait_file(state, std::string(31, 'T'));
  step("Store text");
  w().wait_for(with_text(
      ".hint-error", "The Play title is the App Name from the App step (\"" + std::string(31, 'T') + "\", 31/30)."));
}

// The state of an "ios_android" project with an invalid version, store text and 25 records.
std::string submit_state() {
  std::string releases;
  for (int day = 25; day >= 1; --day)
    releases += fmt::format(R"({}{{"at": "2026-01-{:02} 09:00", "platform": "{}", "version": "1.0.{}", "build": {},)"
                            R"( "action": "Uploaded build"}})",
                            releases.empty() ? "" : ", ", day, day % 2 ? "ios" : "android", day, day);
  return R"({"app_name": "Tide", "project_slug": "tide", "ios_bundle_id": "com.example.app",)"
         R"( "android_bundle_id": "com.example.app", "version": "1.x", "platform_type": "ios_android",)"
         R"( "locales": ["en-US"], "store_texts": {"en-US": {"description": "Calm tides", "keywords": "",)"
         R"( "promo_text": "", "whats_new": "", "short_description": "Tide tables"}}, "releases": [)" +
         releases + "]}";
}

// The text of the page element `expr` as JSON.
std::string text_of(e2e::Window& w, const std::string& expr) { return w.eval("return " + expr + ".textContent;"); }

TEST_F(StepsE2E, SubmitRunsItsStagesAgainstTheStores) {
  store_fakes::FakeAsc asc;
  store_fakes::FakePlay play;
  const fs::path project = home_ / "work/tide";
  const fs::path state = project / "dravenholt.json";
  start(project, submit_state(), {{"no_proxy", "127.0.0.1"}, {"NO_PROXY", "127.0.0.1"}});
  const auto endpoints = play.endpoints();
  EXPECT_EQ(
      w().command(fmt::format(
          R"(services {{"asc_base": "{}", "play_api_base": "{}", "play_upload_base": "{}", "play_token_url": "{}"}})",
          asc.base(), endpoints.api_base, endpoints.upload_base, endpoints.token_url)),
      "");
  pick();
  step("Submit");

  const std::string app_store = "document.querySelectorAll('.platform-card')[0]";
  const std::string google_play = "document.querySelectorAll('.platform-card')[1]";
  w().wait_for(app_store);
  EXPECT_EQ(w().eval("return Array.from(" + app_store +
                     ".querySelectorAll('.check-label')).map(e => e.textContent).join('|');"),
            R"("Account|Version|Store text|Screenshots|IPA")");
  EXPECT_EQ(w().eval("return Array.from(" + google_play +
                     ".querySelectorAll('.check-label')).map(e => e.textContent).join('|');"),
            R"("Account|Store text|Screenshots|AAB")");
  EXPECT_EQ(w().eval("return " + with_text(".release-stage button", "Upload IPA") + ".disabled;"), "true");

  // The invalid version is refused at once, in the stage, with the drawer on the job.
  w().eval(app_store + ".querySelector('.release-stage button').click();");
  w().wait_for(app_store + ".querySelector('.release-stage .publish-error')");
  EXPECT_EQ(text_of(w(), app_store + ".querySelector('.release-stage .publish-error')"),
            R"("Set a valid version (e.g. 1.2.0) in the Version step.")");
  w().wait_for(with_text(".drawer-chip-active strong", "App Store listing"));

  // "Open test" is stored at once.
  w().eval(
      "const s = document.querySelector('.release-options select'); s.value = 'beta';"
      "s.dispatchEvent(new Event('change', {bubbles: true}));");
  wait_file(state, R"("play_track": "beta")");

  // The history shows the newest 20 of 25.
  EXPECT_EQ(w().eval("return document.querySelectorAll('table.history tbody tr').length;"), "20");
  EXPECT_EQ(text_of(w(), "document.querySelector('table.history tbody tr')"),
            R"("2026-01-25 09:00App Store1.0.25 (25)Uploaded build")");

  // Without keys both stores fail, App Store first.
  click_text(".conn-test button", "Refresh from the stores");
  w().wait_for("document.querySelector('.conn-test .publish-error')");
  const std::string failed = text_of(w(), "document.querySelector('.conn-test .publish-error')");
  EXPECT_TRUE(failed.starts_with(R"("App Store: )")) << failed;
  EXPECT_NE(failed.find(R"(\nGoogle Play: )"), std::string::npos) << failed;

  // With a Play key, the Play listing goes to the fake store and lands in the history.
  const fs::path keys = home_ / "keys";
  fs::create_directories(keys);
  const auto sa = store_keys::make_key(keys, store_keys::Kind::Rsa, "play");
  const store_fakes::Json key = {{"type", "service_account"},
                                 {"project_id", "tide"},
                                 {"client_email", "publisher@tide.iam.gserviceaccount.com"},
                                 {"private_key", sa.private_pem}};
  write_file(keys / "play.json", key.dump());
  write_file(project / "fastlane/.env", "GOOGLE_PLAY_JSON_KEY=" + (keys / "play.json").string() + "\n");
  w().eval(google_play + ".querySelector('.release-stage button').click();");
  w().wait_for(google_play + ".querySelector('.release-stage .publish-success')");
  w().wait_for(with_text("table.history tbody tr td", "Listing uploaded"));
  EXPECT_EQ(w().eval("return Array.from(document.querySelector('table.history tbody tr').cells).slice(1).map(c => "
                     "c.textContent).join('|');"),
            R"("Google Play|1.x|Listing uploaded")");
  EXPECT_EQ(w().eval("return document.querySelectorAll('table.history tbody tr').length;"), "20");
  wait_file(state, R"("action": "Listing uploaded")");

  // The status now holds Google Play's tracks; App Store Connect still has no key.
  click_text(".conn-test button", "Refresh from the stores");
  w().wait_for(with_text(".card .check-label", "Google Play"));
  EXPECT_EQ(w().eval("return Array.from(document.querySelectorAll('.conn-test')).map(c => "
                     "c.closest('.card').querySelectorAll('.check-row').length)[0];"),
            "1");
  w().wait_for(
      "document.querySelector('.conn-test .publish-error') && !document.querySelector('.conn-test "
      ".publish-error').textContent.includes('Google Play')");
  EXPECT_TRUE(asc.requests().empty()) << "App Store Connect was never asked without a key";
}

// A project of both stores with everything each Submit-step job needs: both keys, a
// built IPA and AAB, the default iOS export (6.9" and 6.7" files) and Play images.
struct ReadyProject {
  fs::path folder, keys, tools;

  ReadyProject(const fs::path& home, const std::string& png)
      : folder(home / "work/tide"), keys(home / "keys"), tools(home / "tools") {
    fs::create_directories(keys);
    store_keys::make_key(keys, store_keys::Kind::Ec, "AuthKey_ABC123DEF4");
    fs::rename(keys / "AuthKey_ABC123DEF4.pem", keys / "AuthKey_ABC123DEF4.p8");
    const auto sa = store_keys::make_key(keys, store_keys::Kind::Rsa, "play");
    write_file(keys / "play.json", store_fakes::Json{{"type", "service_account"},
                                                     {"client_email", "publisher@tide.iam.gserviceaccount.com"},
                                                     {"private_key", sa.private_pem}}
                                       .dump());
    write_file(folder / "fastlane/.env",
               "APP_STORE_CONNECT_API_KEY_KEY_ID=ABC123DEF4\nAPP_STORE_CONNECT_API_KEY_ISSUER_ID=issuer-1\n"
               "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH=" +
                   (keys / "AuthKey_ABC123DEF4.p8").string() +
                   "\nGOOGLE_PLAY_JSON_KEY=" + (keys / "play.json").string() + "\n");
    // Apple's tools stand in: plutil reads the fixture's JSON Info.plist, altool uploads nothing.
    testsupport::write_script(tools, "plutil", "cat");
    testsupport::write_script(tools, "xcrun", "echo \"No errors uploading '$6'\"");
    testsupport::TempDir ipa;
    write_file(ipa / "Payload/Tide.app/Info.plist", R"({"CFBundleShortVersionString":"1.2.0","CFBundleVersion":"7"})");
    EXPECT_EQ(
        std::system(
            ("cd '" + ipa.path().string() + "' && zip -q -r '" + (folder / "tide.ipa").string() + "' Payload").c_str()),
        0);
    bundle_testing::write_aab(
        folder / "tide_release.aab",
        bundle_testing::manifest_proto({.package = "com.example.app", .version_code = "43", .version_name = "1.2.0"}));
    for (const char* file :
         {"ios/en-US/69.png", "ios/en-US/67.png", "android/en-US/phone.png", "android/en-US/feature.png"})
      write_file(folder / "export" / file, png);
  }

  std::string state() const {
    const auto out = [&](const char* file) { return (folder / "export" / file).string(); };
    return fmt::format(
        R"({{"app_name": "Tide", "project_slug": "tide", "ios_bundle_id": "com.example.app",)"
        R"( "android_bundle_id": "com.example.app", "version": "1.2.0", "platform_type": "ios_android",)"
        R"( "locales": ["en-US"], "support_url": "https://example.com/help", "exempt_encryption": true,)"
        R"( "store_texts": {{"en-US": {{"description": "Calm tides", "keywords": "tide", "promo_text": "",)"
        R"( "whats_new": "Faster", "short_description": "Tide tables"}}}},)"
        R"( "output_paths": [["iOS iPhone 6.9\" Display [en-US] #1", "{}"], ["iOS iPhone 6.7\" Display [en-US] #1", "{}"],)"
        R"( ["Android Phone [en-US] #1", "{}"], ["Android Feature [en-US] #1", "{}"]]}})",
        out("ios/en-US/69.png"), out("ios/en-US/67.png"), out("android/en-US/phone.png"),
        out("android/en-US/feature.png"));
  }
};

// Every job of the Submit step, from its button, against stores that refuse what
// theirs would: the listing with the default export (6.9" files) meets a busy store,
// an expiring token and an old screenshot Apple keeps; the Play listing and release
// belong to an app whose changes go for review from the Play Console.
TEST_F(StepsE2E, EveryStoreJobRunsAgainstTheStores) {
  store_fakes::FakeAsc asc;
  store_fakes::FakePlay play;
  ReadyProject ready(home_.path(), tiny_png());
  asc.with([](store_fakes::FakeAsc::State& s) {
    s.versions = {{"V1", "1.2.0", "PREPARE_FOR_SUBMISSION"}};
    s.localizations = {{"L1", "V1", "en-US"}};
    s.info_localizations = {{"N1", "AI2", "en-US", "Old"}};
    s.sets = {{"S1", "L1", "APP_IPHONE_67"}};
    s.screenshots = {{"P1", "S1", "old.png", 3}};
    s.builds = {{"B1", "7", "1.2.0"}};
    s.token_requests = 12;
  });
  asc.refuse("DELETE", "/v1/appScreenshots/P1",
             store_fakes::json_reply(409, {{"errors", {{{"title", "Conflict"}, {"detail", "In review"}}}}}));
  asc.refuse("POST", "/v1/appScreenshots",
             Reply{.status = 429,
                   .body = R"({"errors":[{"title":"Rate limit exceeded"}]})",
                   .content_type = "application/json",
                   .headers = {{"Retry-After", "1"}}},
             1);
  play.with([](store_fakes::FakePlay::State& s) {
    s.review_from_console = true;
    s.version_code = 43;
    s.tracks = store_fakes::Json::parse(R"([{"track":"internal","releases":[{"versionCodes":["42"]}]}])");
  });
  start(ready.folder, ready.state(),
        {{"no_proxy", "127.0.0.1"},
         {"NO_PROXY", "127.0.0.1"},
         {"PATH", ready.tools.string() + ":" + std::string(std::getenv("PATH"))}});
  const auto endpoints = play.endpoints();
  EXPECT_EQ(
      w().command(fmt::format(
          R"(services {{"asc_base": "{}", "play_api_base": "{}", "play_upload_base": "{}", "play_token_url": "{}",)"
          R"( "review_wait_ms": 5, "asset_wait_ms": 5}})",
          asc.base(), endpoints.api_base, endpoints.upload_base, endpoints.token_url)),
      "");
  pick();
  step("Submit");

  // Presses a stage's button and gives the status line it ends with.
  auto run_stage = [&](int card, int stage) {
    const std::string at = fmt::format(
        "document.querySelectorAll('.platform-card')[{}].querySelectorAll('.release-stage')[{}]", card, stage);
    w().wait_for(at + " && !" + at + ".querySelector('button').disabled");
    w().eval(at + ".querySelector('button').click();");
    w().wait_for(at + ".querySelector('.publish-success, .publish-error')", 120s);
    return text_of(w(), at + ".querySelector('.publish-success, .publish-error')");
  };
  EXPECT_EQ(run_stage(0, 0),
            R"("Uploaded, but old screenshots could not be removed from: [en-US] iPhone 6.9\" Display")");
  EXPECT_EQ(run_stage(0, 1), R"x("Uploaded 1.2.0 (7)")x");
  EXPECT_EQ(run_stage(0, 2), R"("1.2.0 (7) submitted for review")");
  EXPECT_EQ(run_stage(1, 0), R"("Uploaded, but the changes wait in Play Console: send them for review there")");
  EXPECT_EQ(run_stage(1, 1), R"("1.2.0 (43) on internal — it waits in Play Console: send it for review there")");

  // What the stores hold now.
  const auto store = asc.state();
  std::vector<std::string> in_67;
  for (const auto& shot : store.screenshots)
    if (shot.set == "S1" && !shot.deleted) in_67.push_back(shot.file_name);
  EXPECT_EQ(in_67, (std::vector<std::string>{"old.png", "69.png"})) << "the larger iPhone size, beside the kept one";
  EXPECT_EQ(store.info_localizations.at(0).name, "Tide");
  EXPECT_EQ(store.versions.at(0).build, "B1");
  EXPECT_TRUE(store.submissions.at(0).submitted);
  const auto google = play.state();
  EXPECT_FALSE(google.images.at({"en-US", "phoneScreenshots"}).empty());
  EXPECT_FALSE(google.images.at({"en-US", "featureGraphic"}).empty());
  EXPECT_EQ(google.edits.back().state, "committed");

  // The status card reads both stores; the history holds every job's record.
  click_text(".conn-test button", "Refresh from the stores");
  w().wait_for("document.querySelector('.conn-test .publish-success')", 60s);
  EXPECT_EQ(w().eval("return Array.from(document.querySelectorAll('.check-row .check-detail')).map(e => "
                     "e.textContent).filter(t => t.startsWith('1.2.0 —') || t.startsWith('internal:')).join('|');"),
            R"("1.2.0 — prepare for submission|internal: 1.2.0 (43) · draft · versionCode 43")");
  EXPECT_EQ(w().eval("return Array.from(document.querySelectorAll('table.history tbody tr')).map(r => "
                     "r.cells[3].textContent).join('|');"),
            R"("Released to internal (draft)|Listing uploaded|Submitted for review|Uploaded build|Listing uploaded")");
}

}  // namespace
