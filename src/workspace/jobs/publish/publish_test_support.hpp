#pragma once
// Test support for whole runs of the publishing jobs: the real project view mounted
// headless on a temporary project whose .env names a real App Store Connect key
// (P-256) and a real Google service-account key (RSA), with the workspace's
// services pointed at the fake stores.
//
//   PublishProject p;                                   // state: publish_state()
//   auto ws = p.ws();                                   // the view's Ws, aimed at p.asc / p.play
//   workspace::jobs::publish::release_aab(ws);
//   p.wait([&] { return ws.release_job.peek().kind != workspace::JobState::Running; });
//   EXPECT_EQ(p.saved().releases.at(0).action, "Released to internal (draft)");
//
// Include only from tests.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "imaging/codec.hpp"
#include "json/json.hpp"
#include "proc/proc.hpp"
#include "store_keys_test_support.hpp"
#include "testsupport/testsupport.hpp"
#include "workspace/jobs/generate.hpp"
#include "workspace/jobs/store_fakes_test_support.hpp"
#include "workspace/ws_test_support.hpp"

namespace workspace {
// gtest shows a job state as its kind and text.
inline void PrintTo(const JobState& s, std::ostream* os) {
  static const char* kinds[] = {"Idle", "Running", "Done", "Failed"};
  *os << kinds[s.kind] << " \"" << s.text << "\"";
}
inline void PrintTo(const PublishPhase& s, std::ostream* os) {
  static const char* kinds[] = {"Idle", "Uploading", "Uploaded", "Failed"};
  *os << kinds[s.kind] << " \"" << s.message << "\"";
}
}  // namespace workspace

namespace publish_testing {

namespace fs = std::filesystem;

inline constexpr const char* kKeyId = "ABC123DEF4";
inline constexpr const char* kIssuer = "69a6de7e-aaaa-47e3-e053-5b8c7c11a4d1";

// A phone project of both stores: "Demo", com.example.app, version 1.2.0, en-US.
inline project::ProjectState publish_state() {
  auto state = project::ProjectState::with_defaults();
  state.app_name = "Demo";
  state.project_slug = "demo";
  state.ios_bundle_id = "com.example.app";
  state.android_bundle_id = "com.example.app";
  state.version = "1.2.0";
  state.locales = {"en-US"};
  return state;
}

// Every store variable a test could inherit, unset.
struct NoStoreVariables {
  testsupport::ScopedEnv vars[5] = {{"APP_STORE_CONNECT_API_KEY_KEY_ID", std::nullopt},
                                    {"APP_STORE_CONNECT_API_KEY_ISSUER_ID", std::nullopt},
                                    {"APP_STORE_CONNECT_API_KEY_KEY_FILEPATH", std::nullopt},
                                    {"GOOGLE_PLAY_JSON_KEY", std::nullopt},
                                    {"ANDROID_PACKAGE_NAME", std::nullopt}};
  testsupport::ScopedEnv no_proxy{"no_proxy", "127.0.0.1"}, no_proxy_upper{"NO_PROXY", "127.0.0.1"};
};

// `plutil -convert json -o - -`: the fixture's Info.plist is JSON already.
inline constexpr const char* kFakePlutil = R"(
[ "$*" = "-convert json -o - -" ] || exit 2
cat
)";

// An IPA whose listing names an embedded framework's Info.plist before the app's own.
inline void write_ipa(const fs::path& ipa, const std::string& version, const std::string& build) {
  testsupport::TempDir work;
  testsupport::write_file(work / "Payload/Demo.app/Frameworks/Kit.framework/Info.plist",
                          R"({"CFBundleShortVersionString":"9.9","CFBundleVersion":"99"})");
  testsupport::write_file(work / "Payload/Demo.app/Info.plist", R"({"CFBundleShortVersionString":")" + version +
                                                                    R"(","CFBundleVersion":")" + build + R"("})");
  proc::Command zip{.program = "zip",
                    .args = {"-q", ipa.string(), "Payload/Demo.app/Frameworks/Kit.framework/Info.plist",
                             "Payload/Demo.app/Info.plist"},
                    .cwd = work.path()};
  auto zipped = proc::run(zip);
  ASSERT_TRUE(zipped && zipped->exit_code == 0);
}

class PublishProject {
 public:
  explicit PublishProject(const project::ProjectState& state = publish_state()) : view_(state) {
    fs::create_directories(keys());
    asc_key_ = store_keys::make_key(keys(), store_keys::Kind::Ec, "AuthKey_ABC123DEF4");
    fs::rename(keys() / "AuthKey_ABC123DEF4.pem", asc_key_path());
    auto sa = store_keys::make_key(keys(), store_keys::Kind::Rsa, "play");
    json::Value key = {{"type", "service_account"},
                       {"project_id", "demo-project"},
                       {"client_email", "publisher@demo-project.iam.gserviceaccount.com"},
                       {"private_key", sa.private_pem}};
    testsupport::write_file(keys() / "play.json", key.dump());
    env(std::string("APP_STORE_CONNECT_API_KEY_KEY_ID=") + kKeyId + "\nAPP_STORE_CONNECT_API_KEY_ISSUER_ID=" + kIssuer +
        "\nAPP_STORE_CONNECT_API_KEY_KEY_FILEPATH=~/keys/AuthKey_ABC123DEF4.p8\nGOOGLE_PLAY_JSON_KEY=~/keys/"
        "play.json\n");
  }

  // Replaces the project's fastlane/.env.
  void env(const std::string& text) const { testsupport::write_file(folder() / "fastlane/.env", text); }

  // The view's workspace, its services aimed at the fakes (the App Review job and the
  // screenshot deliveries wait 1 ms between looks).
  workspace::ws::Ws ws() const {
    auto ws = view_.ws();
    ws.services.asc_base = asc.base();
    ws.services.play = play.endpoints();
    ws.services.review_wait = std::chrono::milliseconds(1);
    ws.services.asset_wait = std::chrono::milliseconds(1);
    return ws;
  }

  // Runs the window's runtime until `done` holds.
  void wait(const std::function<bool()>& done) { view_.h().wait_until(done, std::chrono::seconds(30)); }

  // Rescans the project's built files, as the end of a build does.
  void rescan() const { view_.ws().tick.set(view_.ws().tick.peek() + 1); }

  // Exports store screenshots with the real manual generator: `screens` small
  // source screenshots per language of `locales`, in the sizes the state's switches
  // enable; the written files become the state's `output_paths`.
  void generate_screenshots(const std::vector<std::string>& locales, int screens) {
    auto state = view_.ws().state.peek();
    state.locales = locales;
    for (const auto& locale : locales)
      for (int n = 1; n <= screens; ++n) {
        imaging::Raster shot(60, 130, 4);
        shot.fill({static_cast<std::uint8_t>(40 * n), 90, 160, 255});
        const fs::path file = folder() / "sources" / (locale + "-" + std::to_string(n) + ".png");
        testsupport::write_file(file, *imaging::codec::encode_png(shot));
        state.locale_sources[locale].push_back(file);
        state.locale_texts[locale].push_back({"Screen " + std::to_string(n), ""});
      }
    rt::Runtime runtime(2);
    workspace::jobs::Log::Shared lines;
    auto written = rt::block_on(
        runtime, workspace::jobs::generate::generate_manual_images(folder(), state, lines, [](std::string) {}));
    ASSERT_TRUE(written) << written.error();
    view_.ws().update([&](project::ProjectState& s) {
      s.locales = state.locales;
      s.locale_sources = state.locale_sources;
      s.locale_texts = state.locale_texts;
      s.output_paths = *written;
    });
  }

  // The project state as saved in its file.
  project::ProjectState saved() const { return project::load_project_state(folder()); }

  const fs::path& folder() const { return view_.folder(); }
  const fs::path& home() const { return view_.home(); }
  fs::path keys() const { return home() / "keys"; }
  fs::path asc_key_path() const { return keys() / "AuthKey_ABC123DEF4.p8"; }
  const store_keys::KeyPair& asc_key() const { return asc_key_; }
  workspace::testing::MountedView& view() { return view_; }

  store_fakes::FakeAsc asc;
  store_fakes::FakePlay play;

 private:
  NoStoreVariables no_vars_;
  workspace::testing::MountedView view_;
  store_keys::KeyPair asc_key_;
};

}  // namespace publish_testing
