// End-to-end runs of the Languages, Store text and Submit step screens in the real
// window under Xvfb: each test opens a fixture project from the picker's recent list,
// works the screens through the real page script and reads the state file back from
// disk. Native file dialogs are answered through the control socket; the Submit step's
// stores are fakes of App Store Connect and Google Play on 127.0.0.1, which check every
// request against the stores' API descriptions. A failed test leaves a PNG of the
// window in DRV_E2E_ARTIFACTS.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "steps_fixture.hpp"
#include "store_keys_test_support.hpp"
#include "workspace/jobs/store_fakes_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::js;
using e2e::steps::field;
using e2e::steps::StepsE2E;
using e2e::steps::tiny_png;
using e2e::steps::with_text;
using testsupport::read_file;
using testsupport::write_file;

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

}  // namespace
