#include "workspace/build_inputs.hpp"

#include <gtest/gtest.h>

#include "testsupport/testsupport.hpp"

TEST(BuildInputs, ProblemsComeInOrder) {
  testsupport::IsolatedHome home;
  testsupport::TempDir dir;
  testsupport::ScopedEnv no_path("ANDROID_KEYSTORE_PATH", std::nullopt),
      no_pw("ANDROID_KEYSTORE_PASSWORD", std::nullopt);
  auto state = project::ProjectState::with_defaults();
  state.app_name = "Harbor";
  state.project_slug = "Harbor";
  state.android_bundle_id = "com.acme.harbor";
  state.version = " 1.2.0 ";
  auto settings = settings::Settings::defaults();
  auto problem = [&](const char* script) {
    return workspace::jobs::BuildInputs::of(dir.path(), state, settings).problem(script).value_or("ready");
  };
  const std::string identity =
      "App Name, Project Slug, and at least one Bundle ID are required. Fill them in the App step.";
  const std::string version = "Set a valid version (e.g. 1.2.0) in the Version step.";
  const std::string apple =
      "Apple Identity and Provisioning Profile are required for iOS. Set them in the Accounts step.";
  const std::string key =
      "The Android upload key isn't set up. Choose or create it in the Accounts step, under Android upload key.";

  EXPECT_EQ(workspace::jobs::BuildInputs::of(dir.path(), state, settings).key_alias, "harbor");
  EXPECT_EQ(problem("build_apk.sh"), "ready");
  EXPECT_EQ(problem("build_ios_distribution.sh"), apple);
  EXPECT_EQ(problem("build_android_release.sh"), key);
  settings.apple_identity = "Apple Distribution: Acme";
  state.provisioning_profile = "/p.mobileprovision";
  EXPECT_EQ(problem("build_ios_distribution.sh"), "ready");
  state.version = "1.2.x";
  EXPECT_EQ(problem("build_apk.sh"), version);
  state.android_bundle_id = " ";
  EXPECT_EQ(problem("build_apk.sh"), identity);

  state = project::ProjectState::with_defaults();
  state.app_name = "Harbor";
  state.project_slug = "harbor";
  state.ios_bundle_id = "com.acme.harbor";
  state.version = "2";
  auto store = home.home() / "upload.jks";
  testsupport::write_file(store, "jks");
  testsupport::write_file(dir / ".env", "ANDROID_KEYSTORE_PASSWORD=secret\n");
  settings.android_keystore_path = store.string();
  EXPECT_EQ(problem("build_android_release.sh"), "ready");
}
