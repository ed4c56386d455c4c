// The look check: every screen of the real window under Xvfb, in the dark and the
// light theme, in a 1020 × 860 and a 720 × 860 window, measured in the page by
// look_check.js. A screen fails when a visible control keeps the platform's native
// look, when text runs out of its box or past the window's right edge, when text is
// below the contrast it needs against its resolved background, or when sibling
// controls overlap (and on a few more rules named there). Every screen visited leaves
// a PNG named by project, screen, theme and width in {DRV_E2E_ARTIFACTS}/look, beside
// {test}.txt, the list of what failed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto.hpp"
#include "net/fake_server.hpp"
#include "project.hpp"
#include "steps_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::steps::tiny_png;
using e2e::steps::with_text;
using net::testing::FakeServer;
using net::testing::Reply;
using testsupport::read_file;
using testsupport::write_file;

constexpr int kWide = 1020, kNarrow = 720, kHeight = 860;
const std::vector<std::string> kThemes = {"dark", "light"};
const std::vector<int> kWidths = {kWide, kNarrow};
const std::vector<std::string> kSteps = {"App",       "Accounts",    "Version",    "Build",
                                         "Languages", "Screenshots", "Store text", "Submit"};

fs::path look_dir() { return fs::path(e2e::env_or("DRV_E2E_ARTIFACTS", fs::temp_directory_path().c_str())) / "look"; }

// The check, sent as one line: the file's text becomes the body of an async function.
const std::string& check_script() {
  static const std::string script = "const check = new (Object.getPrototypeOf(async function () {}).constructor)(" +
                                    nlohmann::json(read_file(DRV_LOOK_CHECK_JS)).dump() + "); return await check();";
  return script;
}

// Where a snapshot looks: the whole page, or what the window shows (for what floats
// over the page: dialogs and banners).
enum class Shot { page, window };

class LookE2E : public e2e::steps::StepsE2E {
 protected:
  void SetUp() override {
    ASSERT_FALSE(read_file(DRV_LOOK_CHECK_JS).empty()) << DRV_LOOK_CHECK_JS;
    fs::create_directories(look_dir());
  }
  // Every screen's findings, and the report beside the snapshots.
  void TearDown() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string text;
    for (const auto& f : findings_) text += f + "\n";
    write_file(look_dir() / (std::string(info->name()) + ".txt"), text);
    EXPECT_TRUE(findings_.empty()) << findings_.size() << " finding(s), snapshots in " << look_dir() << ":\n" << text;
    StepsE2E::TearDown();
  }

  // Measures the screen on show, notes what is wrong with it and keeps a PNG of it.
  void look(const std::string& screen, Shot shot = Shot::page) {
    settle();
    const std::string name = fmt::format("{}-{}-{}-{}", project_, screen, theme_, width_);
    const auto found = nlohmann::json::parse(w().eval(check_script()));
    for (const auto& problem : found) findings_.push_back(name + ": " + problem.get<std::string>());
    const fs::path png = look_dir() / (name + ".png");
    shot == Shot::page ? w().snapshot_page(png) : w().snapshot(png);
    ++screens_;
  }
  // Waits a while for the screen's own checks (spinners) to end; a job that keeps
  // running is measured as it is.
  void settle() {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (w().eval("return !!document.querySelector('.ws-content .spinner:not(.drawer .spinner)');") == "true" &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(100ms);
    w().eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));");
  }

  void set_width(int px) {
    w().resize(px, kHeight);
    width_ = px;
  }
  // Switches the appearance through the settings dialog, as a user does.
  void set_theme(const std::string& theme) {
    open_settings();
    click_text(".kit-set-seg button", theme == "dark" ? "Dark" : "Light");
    w().wait_for(std::string(theme == "dark" ? "!" : "") + "document.body.classList.contains('light')");
    close_settings();
    theme_ = theme;
  }
  void open_settings() {
    click(".kit-header button[title=\"Settings\"]");
    w().wait_for("document.querySelector('.settings-popup')");
  }
  void close_settings() {
    click(".modal-close");
    w().wait_for("!document.querySelector('.settings-popup')");
  }
  // Shows a step from the top with every folded part of it unfolded.
  void show(const std::string& label) {
    step(label);
    settle();
    w().eval("for (const d of document.querySelectorAll('.ws-content details')) d.open = true; scrollTo(0, 0);");
  }
  // Every step in every theme and width, then the settings dialog and the connect window.
  void look_everywhere() {
    for (const auto& theme : kThemes) {
      set_theme(theme);
      for (int width : kWidths) {
        set_width(width);
        for (const auto& s : kSteps) {
          show(s);
          look(s);
        }
        open_settings();
        look("settings", Shot::window);
        close_settings();
        click_text(".kit-header button", "MCP");
        w().wait_for("document.querySelector('.kit-connect-window')");
        look("connect", Shot::window);
        click(".kit-dialog-close");
        w().wait_for("!document.querySelector('.kit-connect-window')");
      }
    }
  }

  std::string project_;
  std::string theme_ = "dark";
  int width_ = kWide;
  std::vector<std::string> findings_;
  int screens_ = 0;
};

// An iOS and Android project with every field, list and file a screen shows: two
// languages with sources and captions, store texts, colours, remembered prompts (one
// longer than a chip shows), generated screens and saved files, releases, store keys
// in .env, an upload keystore, and built packages the verification finds fault with.
std::string filled_state(const fs::path& project) {
  project::ProjectState s;
  s.app_name = "Tide Tables & Harbour Almanac";
  s.project_slug = "tide-tables";
  s.ios_bundle_id = "com.acmeharbour.tidetables";
  s.android_bundle_id = "com.acmeharbour.tidetables";
  s.platform_type = project::PlatformType::IosAndroid;
  s.version = "2.14.3";
  s.ios_build_number = 118;
  s.android_version_code = 2140301;
  s.locales = {"en-US", "fr-FR"};
  s.locale = "en-US";
  for (const std::string& l : s.locales) {
    s.locale_sources[l] = {project / "shots" / (l + "-1.png"), project / "shots" / (l + "-2.png")};
    s.locale_texts[l] = {{"Every tide, every harbour", "Offline tables for 4,000 ports"},
                         {"Plan the crossing", "Currents, moon phases and sunrise"}};
    s.store_texts[l] = {.description = "Tide tables for every harbour on the coast, offline.",
                        .keywords = "tide,harbour,sailing,almanac,moon",
                        .promo_text = "Now with current arrows.",
                        .whats_new = "Faster tables and a darker night mode.",
                        .short_description = "Offline tide tables"};
  }
  s.primary_color = "#3B82F6";
  s.secondary_color = "#FFFFFF";
  s.theme_prompt = "calm sea at dawn, soft mist over a small harbour";
  s.theme_history = {"calm sea at dawn, soft mist over a small harbour",
                     "a very long prompt about a lighthouse on a rocky coast under heavy storm clouds with spray and "
                     "gulls, painted in oils",
                     "night sky"};
  const std::string preview = "/localimg/" + crypto::percent_encode((project / "shots/en-US-1.png").string());
  s.generated_urls = {preview, preview, preview};
  s.output_paths = {{"iOS iPhone 6.9\" Display", project / "fastlane/screenshots/en-US/iphone69_1.png"},
                    {"Android Phone", project / "fastlane/metadata/android/en-US/images/phoneScreenshots/1.png"}};
  s.logo_path = project / "assets/icon.png";
  s.support_url = "https://tides.acmeharbour.example/support";
  s.exempt_encryption = true;
  s.play_track = "beta";
  s.ios_artifact_path = "build/Tide.ipa";
  s.android_artifact_path = "build/app-release.aab";
  s.releases = {{"2025-05-02 09:14", "android", "2.14.2", 2140201, "Released to beta (completed)"},
                {"2025-05-01 17:40", "ios", "2.14.2", 117, "Submitted for review"},
                {"2025-05-01 17:02", "ios", "2.14.2", 0, "Uploaded listing"}};
  return project::project_state_to_json(s).value();
}

void write_filled_files(const fs::path& project, const fs::path& home) {
  for (const std::string l : {"en-US", "fr-FR"})
    for (const std::string n : {"1", "2"}) write_file(project / "shots" / (l + "-" + n + ".png"), tiny_png());
  write_file(project / "assets/icon.png", tiny_png());
  write_file(project / "fastlane/screenshots/en-US/iphone69_1.png", tiny_png());
  write_file(project / "fastlane/metadata/android/en-US/images/phoneScreenshots/1.png", tiny_png());
  write_file(project / "build/Tide.ipa", "not a real archive");
  write_file(project / "build/app-release.aab", "not a real bundle");
  write_file(home / "keys/AuthKey_2X9R4HXF34.p8", "-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n");
  // Not a key: the Play listing fails at once, naming the file's (long) path.
  write_file(home / "keys/tidetables_play_service_account_4f2a9c1b7e3d.json", "{ not json");
  write_file(home / "keys/upload.jks", "keystore");
  write_file(project / ".env",
             "APP_STORE_CONNECT_API_KEY_KEY_ID=2X9R4HXF34\n"
             "APP_STORE_CONNECT_API_KEY_ISSUER_ID=69a6de7e-1b2c-47e3-e053-5b8c7c11a4d1\n"
             "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH=" +
                 (home / "keys/AuthKey_2X9R4HXF34.p8").string() +
                 "\n"
                 "GOOGLE_PLAY_JSON_KEY=" +
                 (home / "keys/tidetables_play_service_account_4f2a9c1b7e3d.json").string() +
                 "\n"
                 "ANDROID_KEYSTORE_PATH=" +
                 (home / "keys/upload.jks").string() +
                 "\n"
                 "ANDROID_KEYSTORE_PASSWORD=upload-pass\n");
  write_file(project / ".gitignore", ".env\nbuild/\n");
  // The project's own APK script: it fails with a long store-like error, so the drawer
  // opens on a failed job with a log.
  write_file(project / "build_apk.sh",
             "echo 'Building the test APK'\n"
             "echo 'warning: the keystore password is read from .env'\n"
             "echo 'error: {\"error\":{\"code\":403,\"message\":\"The caller does not have permission to access "
             "the application com.acmeharbour.tidetables\",\"status\":\"PERMISSION_DENIED\"}}'\n"
             "exit 1\n");
}

TEST_F(LookE2E, EmptyProjectAndTheStartScreenWithBanners) {
  // An update on offer and a notice from the maker, whose link names the app.
  FakeServer server;
  const std::string next = e2e::newer_version();
  server.on("GET", "/latest.json",
            Reply{.body = R"({"version": ")" + next + R"(", "tag": "v)" + next +
                          R"(", "platforms": {)"
                          R"("linux": {"appimage": {"url": "https://quellory.com/d/Dravenholt.AppImage"}}}})",
                  .content_type = "application/json"});
  server.on("GET", "/downloads/dravenholt/notice.json", Reply{.status = 404, .body = "none"});
  server.on("GET", "/downloads/notice.json",
            Reply{.body = R"({"id": "n1", "text": "{app} can now publish to both stores from one screen",)"
                          R"( "url": "https://quellory.com/news", "link_text": "Read {app}"})",
                  .content_type = "application/json"});
  const fs::path project = home_ / "work/blank";
  start(project, "{}",
        {{"DISABLE_UPDATE_CHECK", e2e::kUnset},
         {"QUELLORY_UPDATE_URL", server.url("/latest.json")},
         {"QUELLORY_DOWNLOAD_ORIGIN", server.url()},
         {"no_proxy", "127.0.0.1"},
         {"NO_PROXY", "127.0.0.1"}});
  project_ = "empty";
  w().wait_for("document.querySelectorAll('.kit-banner').length === 2");
  EXPECT_EQ(w().eval("return document.querySelector('.kit-notice .kit-banner-link').textContent;"),
            R"("Read Dravenholt")");
  for (const auto& theme : kThemes) {
    set_theme(theme);
    for (int width : kWidths) {
      set_width(width);
      look("start", Shot::window);
    }
  }
  // Read, the banners are put away: they float over the top of every screen.
  click(".kit-notice .kit-banner-close");
  click(".kit-banner .kit-banner-close");
  w().wait_for("!document.querySelector('.kit-banner')");

  pick();
  // With no colours stored, the swatches show the colours their text fields offer.
  show("Screenshots");
  EXPECT_EQ(w().eval("return Array.from(document.querySelectorAll('.color-field input[type=color]')).map(i => "
                     "i.value);"),
            R"(["#3b82f6","#ffffff"])");
  // The kit's appearance row speaks like the dialog's own fields.
  open_settings();
  EXPECT_EQ(w().eval("const font = (e) => { const s = getComputedStyle(e); return [s.fontFamily, s.fontSize, "
                     "s.fontWeight, s.color].join(' | '); };"
                     "return font(document.querySelector('.settings-popup .kit-set-label')) === "
                     "font(document.querySelector('.settings-popup .settings-field label'));"),
            "true");
  close_settings();
  // The version cleared: every screen is seen with the errors that asks for.
  show("Version");
  type("document.querySelector('.number-row input[placeholder=\"1.0.0\"]')", "");
  w().wait_for("document.querySelector('.settings-hint.hint-error')");

  look_everywhere();
  EXPECT_EQ(screens_, 4 + 4 * (kSteps.size() + 2));
}

// The text-to-image service's answer to a request it cannot take: a long list of what
// is wrong, as one line of JSON.
std::string refusal() {
  nlohmann::json detail = nlohmann::json::array();
  for (const std::string field : {"image_size", "num_inference_steps", "guidance_scale", "num_images", "seed",
                                  "enable_safety_checker", "output_format", "sync_mode", "strength", "image_url"})
    detail.push_back({{"loc", {"body", field}},
                      {"msg",
                       "value is not a valid enumeration member; permitted: 'square_hd', 'square', "
                       "'portrait_4_3', 'portrait_16_9', 'landscape_4_3', 'landscape_16_9'"},
                      {"type", "type_error.enum"}});
  return nlohmann::json{{"detail", detail}}.dump();
}

TEST_F(LookE2E, FilledProjectWithFailedJobsInTheDrawer) {
  FakeServer fal;
  fal.on("POST", "/fal-ai/flux/dev", Reply{.status = 422, .body = refusal(), .content_type = "application/json"});
  const fs::path project = home_ / "work/tide";
  write_filled_files(project, home_.path());
  start(project, filled_state(project), {{"no_proxy", "127.0.0.1"}, {"NO_PROXY", "127.0.0.1"}});
  w().command(R"(services {"fal_base": ")" + fal.url() + R"(", "fal_timeout_ms": 60000})");
  project_ = "filled";
  pick();

  // The built packages fail their checks: the Build step must not be marked done.
  show("Build");
  w().wait_for(
      "Array.from(document.querySelectorAll('.build-checks summary')).some(s => "
      "s.textContent.endsWith('problem(s) in this build'))");
  EXPECT_EQ(w().eval("return " + with_text(".ws-step-label", "Build") +
                     ".parentElement.querySelector('.ws-step-mark').className;"),
            R"("ws-step-mark mark-attn")");
  // Each Java to install has its button right under its words (measured on the
  // glyphs: a box may stand taller than its text).
  w().wait_for("document.querySelectorAll('.install-option').length > 0");
  EXPECT_EQ(w().eval("return Array.from(document.querySelectorAll('.install-option')).filter(o => {"
                     "  const action = o.lastElementChild; let bottom = 0;"
                     "  const texts = document.createTreeWalker(o, NodeFilter.SHOW_TEXT);"
                     "  for (let t = texts.nextNode(); t && !action.contains(t); t = texts.nextNode()) {"
                     "    const glyphs = document.createRange(); glyphs.selectNodeContents(t);"
                     "    for (const r of glyphs.getClientRects()) bottom = Math.max(bottom, r.bottom); }"
                     "  return action.getBoundingClientRect().top - bottom > 16; }).map(o => o.textContent);"),
            "[]");
  // An error label in a readiness row is drawn in the theme's red.
  EXPECT_EQ(w().eval("const row = document.createElement('li'); row.className = 'check-row';"
                     "row.innerHTML = '<div class=\"check-text\"><div class=\"check-head\"><span "
                     "class=\"check-label hint-error\">x</span></div></div>';"
                     "const red = document.createElement('span'); red.style.color = 'var(--red)';"
                     "document.querySelector('.check-list').append(row, red);"
                     "const same = getComputedStyle(row.querySelector('.check-label')).color === "
                     "getComputedStyle(red).color; row.remove(); red.remove(); return same;"),
            "true");

  // A failed build opens the drawer on its log.
  click(".btn-build-android-secondary");
  w().wait_for("document.querySelector('.drawer-open .dot-err')");

  // A Play listing that fails on the key file: its status line names the file's path.
  show("Submit");
  const std::string play =
      "Array.from(document.querySelectorAll('.platform-card')).find(c => "
      "c.querySelector('h2').textContent.trim() === 'Google Play')";
  w().eval(play + ".querySelector('.stage-btn').click();");
  w().wait_for(play + ".querySelector('.publish-error')");

  // AI artwork the service refuses at length; the drawer is left showing that error, so
  // every screen is seen with a drawer whose error is longer than the window is high.
  open_settings();
  type("document.querySelector('.settings-popup input[type=password]')", "fal-test-key");
  close_settings();
  show("Screenshots");
  click(".btn-primary.btn-generate");
  w().wait_for("document.querySelector('.error-card')");
  const std::string chosen = with_text(".drawer-open .drawer-chip-active strong", "Screenshots");
  for (int i = 0; i < 3 && w().eval("return !!" + chosen + ";") != "true"; ++i) {
    click_text(".drawer-chip strong", "Screenshots");
    std::this_thread::sleep_for(300ms);
  }
  w().wait_for(chosen + " && document.querySelector('.drawer-open .drawer-error')");
  look_everywhere();
}

// A build that printed a long log (lines longer than the drawer is wide among them, one
// drawn cut short), in a project whose folder then went away: every screen with both
// banners above it and the drawer drawing only the part of the log that shows.
TEST_F(LookE2E, LongLogAndAFolderThatIsGone) {
  const fs::path project = home_ / "work/long";
  write_file(project / "build_apk.sh",
             "for ((i = 0; i < 3000; i++)); do\n"
             "  echo \"   Compiling crate-$i v0.1.$((i % 13)) (/home/user/project/src/module_$i.rs)\"\n"
             "done\n"
             "echo \"note: the generated bindings: $(printf 'y%.0s' {1..5000})\"\n"
             "echo \"warning: unused variable in module_2999: $(printf 'x%.0s' {1..300})\" >&2\n"
             "echo 'error: could not compile `long` (lib) due to 1 previous error'\n"
             "exit 1\n");
  start(project, R"({"app_name": "Long", "project_slug": "long", "android_bundle_id": "com.acme.long",)"
                 R"( "platform_type": "android", "version": "1.0.0"})");
  project_ = "gone";
  pick();
  show("Build");
  click(".btn-build-android-secondary");
  w().wait_for("document.querySelector('.drawer-open .dot-err') && document.querySelector('.drawer-log-long')", 60s);
  w().wait_for("document.querySelector('.drawer-log-long .log-more')");

  fs::rename(project, home_ / "work/moved");
  w().wait_for("document.querySelectorAll('.ws-banner').length === 1", 10s);
  show("App");
  type(e2e::steps::field("App Name"), "Long Log");
  w().wait_for("document.querySelectorAll('.ws-banner').length === 2", 10s);
  look_everywhere();
}
}  // namespace
