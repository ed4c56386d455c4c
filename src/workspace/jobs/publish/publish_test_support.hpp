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
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "store_keys_test_support.hpp"
#include "testsupport/testsupport.hpp"
#include "workspace/jobs/store_fakes_test_support.hpp"
#include "workspace/workflow_test_support.hpp"
#include "workspace/ws_test_support.hpp"

namespace publish_testing {

namespace fs = std::filesystem;

inline constexpr const char* kKeyId = "ABC123DEF4";
inline constexpr const char* kIssuer = "69a6de7e-aaaa-47e3-e053-5b8c7c11a4d1";

// A phone project of both stores: "Demo", com.example.app, version 1.2.0, en-US.
project::ProjectState publish_state();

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
void write_ipa(const fs::path& ipa, const std::string& version, const std::string& build);

class PublishProject {
 public:
  explicit PublishProject(const project::ProjectState& state = publish_state());

  // Replaces the project's fastlane/.env.
  void env(const std::string& text) const;

  // The view's workspace, its services aimed at the fakes (the App Review job and the
  // screenshot deliveries wait 1 ms between looks).
  workspace::ws::Ws ws() const;

  // Runs the window's runtime until `done` holds.
  void wait(const std::function<bool()>& done);

  // Rescans the project's built files, as the end of a build does.
  void rescan() const;

  // Exports store screenshots with the real manual generator: `screens` small
  // source screenshots per language of `locales`, in the sizes the state's switches
  // enable; the written files become the state's `output_paths`.
  void generate_screenshots(const std::vector<std::string>& locales, int screens);

  // The project state as saved in its file.
  project::ProjectState saved() const;

  const fs::path& folder() const { return view_.folder(); }
  const fs::path& home() const { return view_.home(); }
  fs::path keys() const;
  fs::path asc_key_path() const;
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
