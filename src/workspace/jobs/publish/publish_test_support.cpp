/*
 * Sets up what the publishing tests run on: a default project state, a small IPA, and a mounted
 * project with its store keys and .env in place. The constructor lays the key files down, then
 * ws() hands out a workspace whose services point at the two fakes. A test starts a job with that
 * workspace, drives it with wait(), and reads the outcome from signals, the fakes or saved().
 * Screenshots are generated on a separate runtime, and the result is then written back into the
 * view's state.
 */
#include "workspace/jobs/publish/publish_test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "imaging/codec.hpp"
#include "json/json.hpp"
#include "proc/proc.hpp"
#include "rt/rt.hpp"
#include "workspace/jobs/generate.hpp"

namespace publish_testing {

project::ProjectState publish_state() {
  auto state = project::ProjectState::with_defaults();
  state.app_name = "Demo";
  state.project_slug = "demo";
  state.ios_bundle_id = "com.example.app";
  state.android_bundle_id = "com.example.app";
  state.version = "1.2.0";
  state.locales = {"en-US"};
  return state;
}

void write_ipa(const fs::path& ipa, const std::string& version, const std::string& build) {
  testsupport::TempDir work;
  // These numbers must differ from the version and build a test passes in, or reading the wrong
  // plist would go unnoticed.
  testsupport::write_file(work / "Payload/Demo.app/Frameworks/Kit.framework/Info.plist",
                          R"({"CFBundleShortVersionString":"9.9","CFBundleVersion":"99"})");
  testsupport::write_file(work / "Payload/Demo.app/Info.plist", R"({"CFBundleShortVersionString":")" + version +
                                                                    R"(","CFBundleVersion":")" + build + R"("})");
  // zip adds entries in argument order, which puts the framework's plist first. Running in the
  // temporary folder makes the entry names start at Payload/; a relative `ipa` would resolve there
  // too, so pass an absolute one.
  proc::Command zip{.program = "zip",
                    .args = {"-q", ipa.string(), "Payload/Demo.app/Frameworks/Kit.framework/Info.plist",
                             "Payload/Demo.app/Info.plist"},
                    .cwd = work.path()};
  auto zipped = proc::run(zip);
  ASSERT_TRUE(zipped && zipped->exit_code == 0);
}

PublishProject::PublishProject(const project::ProjectState& state) : view_(state) {
  fs::create_directories(keys());
  asc_key_ = store_keys::make_key(keys(), store_keys::Kind::Ec, "AuthKey_ABC123DEF4");
  // make_key leaves a .pem file; the .env written below names the key by its .p8 path.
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

void PublishProject::env(const std::string& text) const { testsupport::write_file(folder() / "fastlane/.env", text); }

workspace::ws::Ws PublishProject::ws() const {
  auto ws = view_.ws();
  // The overrides go into this copy, so a job reaches the fakes when started with the returned Ws,
  // not with the view's own.
  ws.services.asc_base = asc.base();
  ws.services.play = play.endpoints();
  ws.services.review_wait = std::chrono::milliseconds(1);
  ws.services.asset_wait = std::chrono::milliseconds(1);
  return ws;
}

void PublishProject::wait(const std::function<bool()>& done) { view_.h().wait_until(done, std::chrono::seconds(30)); }

void PublishProject::rescan() const { view_.ws().tick.set(view_.ws().tick.peek() + 1); }

void PublishProject::generate_screenshots(const std::vector<std::string>& locales, int screens) {
  auto state = view_.ws().state.peek();
  state.locales = locales;
  for (const auto& locale : locales)
    for (int n = 1; n <= screens; ++n) {
      imaging::Raster shot(60, 130, 4);
      // Red tells the screens apart: 40 for screen 1, 80 for screen 2. After screen 6 (240) the
      // cast wraps, so screen 7 gets 24.
      shot.fill({static_cast<std::uint8_t>(40 * n), 90, 160, 255});
      const fs::path file = folder() / "sources" / (locale + "-" + std::to_string(n) + ".png");
      testsupport::write_file(file, *imaging::codec::encode_png(shot));
      // Appends to what the state already lists: a second call for the same locale rewrites the
      // file but lists it twice.
      state.locale_sources[locale].push_back(file);
      state.locale_texts[locale].push_back({"Screen " + std::to_string(n), ""});
    }
  rt::Runtime runtime(2);
  workspace::jobs::Log::Shared lines;
  auto written = rt::block_on(
      runtime, workspace::jobs::generate::generate_manual_images(folder(), state, lines, [](std::string) {}));
  ASSERT_TRUE(written) << written.error();
  // Reached only when generation succeeded; a failed ASSERT returns above and leaves the view's
  // state as it was.
  view_.ws().update([&](project::ProjectState& s) {
    s.locales = state.locales;
    s.locale_sources = state.locale_sources;
    s.locale_texts = state.locale_texts;
    s.output_paths = *written;
  });
}

project::ProjectState PublishProject::saved() const { return project::load_project_state(folder()); }

fs::path PublishProject::keys() const { return home() / "keys"; }

fs::path PublishProject::asc_key_path() const { return keys() / "AuthKey_ABC123DEF4.p8"; }

}  // namespace publish_testing
