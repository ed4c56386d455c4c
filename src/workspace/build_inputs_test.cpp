#include "workspace/build_inputs.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "testsupport/testsupport.hpp"
#include "workspace/host_test_support.hpp"
#include "workspace/ws_test_support.hpp"

TEST(BuildInputs, ProblemsComeInOrder) {
  workspace::host::test_support::AppleTools mac(true);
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

TEST(BuildInputs, OffMacosAnIosBuildNeedsAMacBeforeAnythingElse) {
  workspace::host::test_support::AppleTools linux(false);
  testsupport::TempDir dir;
  auto settings = settings::Settings::defaults();
  auto ready = project::ProjectState::with_defaults();
  ready.app_name = "Harbor";
  ready.project_slug = "harbor";
  ready.ios_bundle_id = "com.acme.harbor";
  ready.version = "1.2.0";
  ready.provisioning_profile = "/p.mobileprovision";
  settings.apple_identity = "Apple Distribution: Acme";
  // Whatever else is missing, the platform is what stands in the way.
  for (const auto& state : {ready, project::ProjectState::with_defaults()}) {
    const auto inputs = workspace::jobs::BuildInputs::of(dir.path(), state, settings);
    EXPECT_EQ(inputs.problem("build_ios_distribution.sh"), "iOS builds need macOS with Xcode");
    EXPECT_EQ(inputs.problem("build_ios_distribution.sh", workspace::AndroidSigning{}),
              "iOS builds need macOS with Xcode");
  }
  EXPECT_EQ(workspace::jobs::BuildInputs::of(dir.path(), ready, settings).problem("build_apk.sh"), std::nullopt);
}

TEST(MissingSources, NamesTheLanguagesWithoutScreenshotsInOrder) {
  auto state = project::ProjectState::with_defaults();
  struct Case {
    std::vector<std::string> locales;
    std::map<std::string, std::vector<std::filesystem::path>> sources;
    std::optional<std::string> message;
  };
  for (const auto& c : {
           Case{{"en-US"}, {{"en-US", {"/a.png"}}}, std::nullopt},
           {{"en-US", "fr-FR"},
            {{"en-US", {"/a.png"}}},
            "No images for locale(s): fr-FR. Add images in each language tab."},
           {{"de-DE", "en-US", "fr-FR"},
            {{"en-US", {"/a.png"}}, {"fr-FR", {}}},
            "No images for locale(s): de-DE, fr-FR. Add images in each language tab."},
           {{}, {}, std::nullopt},
       }) {
    state.locales = c.locales;
    state.locale_sources = c.sources;
    EXPECT_EQ(workspace::jobs::missing_sources(state), c.message);
  }
}

TEST(PickSources, AddsNewScreenshotsToTheChosenLanguage) {
  auto start = project::ProjectState::with_defaults();
  start.locales = {"en-US", "fr-FR"};
  start.locale_sources["fr-FR"] = {"/shots/1.png"};
  start.locale_texts["fr-FR"] = {{"Titre", "Sous-titre"}};
  workspace::testing::MountedView view(start);
  const auto& ws = view.ws();
  ws.language.set("fr-FR");
  view.host().open_answers.push_back({"/shots/2.png", "/shots/1.png", "/shots/3.jpg", "/shots/2.png"});
  workspace::jobs::pick_sources(ws);
  view.h().settle();
  ASSERT_EQ(view.host().dialogs.size(), 1u);
  const auto& dialog = view.host().dialogs[0];
  EXPECT_EQ(dialog.kind, "open");
  EXPECT_TRUE(dialog.multiple);
  EXPECT_EQ(dialog.filter.name, "Images");
  EXPECT_EQ(dialog.filter.patterns, (std::vector<std::string>{"*.png", "*.jpg", "*.jpeg"}));

  const auto saved = project::load_project_state(view.folder());
  EXPECT_EQ(saved.sources_for("fr-FR"),
            (std::vector<std::filesystem::path>{"/shots/1.png", "/shots/2.png", "/shots/3.jpg"}));
  EXPECT_EQ(saved.texts_for("fr-FR"), (std::vector<project::Caption>{{"Titre", "Sous-titre"}, {"", ""}, {"", ""}}));
  EXPECT_TRUE(saved.sources_for("en-US").empty());
  EXPECT_EQ(ws.state.peek(), saved);

  workspace::jobs::pick_sources(ws);  // cancelled
  view.h().settle();
  EXPECT_EQ(project::load_project_state(view.folder()), saved);
}

TEST(PickLogo, CopiesIntoAssetsUnlessItIsThereAndNeverOverAnotherFile) {
  workspace::testing::MountedView view;
  const auto& ws = view.ws();
  testsupport::TempDir elsewhere;
  const auto assets = view.folder() / "assets";
  testsupport::write_file(elsewhere / "logo.png", "outside");
  testsupport::write_file(elsewhere / "same/icon.png", "the app's own");
  testsupport::write_file(elsewhere / "new.png", "new");
  testsupport::write_file(assets / "logo.png", "the app's own icon, not committed");
  testsupport::write_file(assets / "icon.png", "the app's own");
  testsupport::write_file(assets / "mark.png", "inside");
  struct Case {
    std::filesystem::path chosen;
    std::filesystem::path logo;
  };
  for (const auto& c : {Case{elsewhere / "logo.png", assets / "logo (2).png"},
                        {elsewhere / "logo.png", assets / "logo (2).png"},  // chosen again: no third copy
                        {elsewhere / "same/icon.png", assets / "icon.png"},
                        {elsewhere / "new.png", assets / "new.png"},
                        {assets / "mark.png", assets / "mark.png"},
                        {elsewhere / "missing.png", elsewhere / "missing.png"}}) {
    ws.update([](project::ProjectState& s) { s.logo_path.reset(); });  // so each pick's end can be seen
    view.host().open_answers.push_back({c.chosen});
    workspace::jobs::pick_logo(ws);
    // The copy runs on the blocking pool, which a loaded machine may not finish within a settle.
    view.h().wait_until([&] { return project::load_project_state(view.folder()).logo_path == c.logo; });
    EXPECT_EQ(project::load_project_state(view.folder()).logo_path, c.logo) << c.chosen;
  }
  EXPECT_EQ(testsupport::read_file(assets / "logo.png"), "the app's own icon, not committed");
  EXPECT_EQ(testsupport::read_file(assets / "logo (2).png"), "outside");
  EXPECT_FALSE(std::filesystem::exists(assets / "logo (3).png"));
  EXPECT_EQ(testsupport::read_file(assets / "new.png"), "new");
  EXPECT_EQ(testsupport::read_file(assets / "mark.png"), "inside");
  EXPECT_EQ(view.host().dialogs.back().title, "Choose App Logo");
  EXPECT_FALSE(view.host().dialogs.back().multiple);
}
