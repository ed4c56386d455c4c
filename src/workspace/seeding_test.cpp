/*
 * Checks seeding against small projects written into temporary folders, with real files rather
 * than fakes for the readers. Most tests write a few files, run both seeding steps through one
 * helper in the order a caller would, and compare the resulting state. Others call a single step,
 * to look at its return value or to start from a state that is already partly filled. Tables of
 * cases get a new folder per case, so files of one case can't influence the next.
 */
#include "workspace/seeding.hpp"

#include <gtest/gtest.h>

#include "testsupport/testsupport.hpp"
#include "workspace/dx_workspace_test_support.hpp"

using project::PlatformType;
using project::ProjectState;
using testsupport::write_file;
using workspace::checks::seed_identity;
using workspace::checks::seed_release_fields;

namespace {

// An unsigned plist with a wildcard application identifier: after the team prefix `T1.` comes
// `com.example.*`, which covers `com.example.app` but not an empty bundle id.
const char* kProfile =
    "<plist><dict><key>TeamIdentifier</key><array><string>T1</string></array>"
    "<key>application-identifier</key><string>T1.com.example.*</string></dict></plist>";

struct Seeded {
  ProjectState state;
  bool identity = false;
  bool release = false;
};

// Identity goes first because the release step reads the iOS bundle id that identity may have
// filled. The state is taken by value, so a test can seed the same starting state again and
// compare.
Seeded seed(const std::filesystem::path& dir, ProjectState state = {}, settings::Settings s = {}) {
  Seeded out{std::move(state)};
  out.identity = seed_identity(out.state, dir);
  out.release = seed_release_fields(out.state, dir, s);
  return out;
}

}  // namespace

// The package name is the one identity value here, and it alone makes identity report a change. No
// file points to a platform, so the default stays, and with no declared version or numbers the
// release step falls back to the settings' version and to 1.
TEST(SeedIdentity, ACargoPackageAloneGivesTheSlugAndDefaults) {
  testsupport::TempDir dir;
  write_file(dir / "Cargo.toml", "[package]\nname = \"app_one\"\n");
  auto r = seed(dir.path());
  EXPECT_TRUE(r.identity);
  EXPECT_TRUE(r.release);
  EXPECT_EQ(r.state.project_slug, "app_one");
  EXPECT_EQ(r.state.app_name, "");
  EXPECT_EQ(r.state.ios_bundle_id, "");
  EXPECT_EQ(r.state.android_bundle_id, "");
  EXPECT_EQ(r.state.platform_type, PlatformType::IosAndroid);
  EXPECT_EQ(r.state.version, "1.0");
  EXPECT_EQ(r.state.ios_build_number, 1u);
  EXPECT_EQ(r.state.android_version_code, 1u);

  // A second run finds nothing new to fill, so the caller does not save.
  auto again = r.state;
  EXPECT_FALSE(seed_identity(again, dir.path()));
  EXPECT_FALSE(seed_release_fields(again, dir.path(), {}));
  EXPECT_EQ(again, r.state);

  settings::Settings own;
  own.ios_short_version = "2.5";
  // The settings' version is used as it stands when valid. `two` is not, so the fixed `1.0.0`
  // takes over.
  EXPECT_EQ(seed(dir.path(), {}, own).state.version, "2.5");
  own.ios_short_version = "two";
  EXPECT_EQ(seed(dir.path(), {}, own).state.version, "1.0.0");
}

// A lone foreign build overrides the package name, since dx is then known to write elsewhere. With
// several foreign builds, or with the package among them, the package name holds.
TEST(SeedIdentity, SlugFollowsTheDxOutputFolder) {
  struct Case {
    const char* name;
    std::vector<const char*> built;  // folders under target/dx with a release folder
    const char* slug;
  };
  for (const auto& c : {Case{"one other output", {"other_name"}, "other_name"},
                        {"two other outputs", {"first", "second"}, "app_one"},
                        {"package among outputs", {"other_name", "app_one"}, "app_one"}}) {
    testsupport::TempDir dir;
    write_file(dir / "Cargo.toml", "[package]\nname = \"app_one\"\n");
    for (auto b : c.built) std::filesystem::create_directories(dir / "target/dx" / b / "release");
    // Has no `release` folder, so it must not count. If it did, the first case would see two
    // builds and fall back to `app_one`.
    std::filesystem::create_directories(dir / "target/dx/no_release/debug");
    EXPECT_EQ(seed(dir.path()).state.project_slug, c.slug) << c.name;
  }
  // Without a Cargo.toml there is no package name, and a single build is enough to give the slug.
  testsupport::TempDir without_package;
  std::filesystem::create_directories(without_package / "target/dx/lonely/release");
  EXPECT_EQ(seed(without_package.path()).state.project_slug, "lonely");
}

// Files compete for the same fields, so each expectation pins a place in the ranking. The blank
// bundle identifier in Dioxus.toml makes `com.toml.mobile` its shared id, yet the iOS variable
// ranks above that, and the Appfile's package ranks above `com.toml.android`.
TEST(SeedIdentity, TakesTheFirstUsableCandidateOfEachField) {
  testsupport::TempDir dir;
  write_file(dir / "Cargo.toml", "[package]\nname = \"shop\"\n");
  write_file(dir / "Dioxus.toml",
             "[application]\nname = \"shop\"\n[bundle]\nidentifier = \"\"\nname = \"Bundle Name\"\n"
             "[mobile]\nbundle_identifier = \"com.toml.mobile\"\n[android]\npackage = \"com.toml.android\"\n");
  write_file(dir / "build_ios_distribution.sh", "DISPLAY_NAME=\"$NAME\"\nAPP_NAME=\"Script Name\"\nVERSION=2.3.1\n");
  write_file(dir / "fastlane/Appfile", "package_name(\"com.appfile.android\")\n");
  write_file(dir / ".env", "APP_IDENTIFIER=com.env.ios\nANDROID_PACKAGE_NAME=com.env.android\n");
  // The later file's empty value hides the one from `.env`. Were the two merged the other way
  // round, the Android id would be `com.env.android`.
  write_file(dir / "fastlane/.env", "ANDROID_PACKAGE_NAME=\n");  // empty: passed over
  // A version alone doesn't make a project named, so this one is still fresh and `0.1` gives way
  // to the script's `2.3.1`.
  auto r = seed(dir.path(), [] {
    ProjectState s;
    s.version = "0.1";
    return s;
  }());
  EXPECT_EQ(r.state.app_name, "Bundle Name");  // DISPLAY_NAME refers to a variable; mobile title absent
  EXPECT_EQ(r.state.ios_bundle_id, "com.env.ios");
  EXPECT_EQ(r.state.android_bundle_id, "com.appfile.android");
  EXPECT_EQ(r.state.platform_type, PlatformType::Ios);  // only the iOS script is evidence
  EXPECT_EQ(r.state.version, "2.3.1");                  // a fresh project takes the declared version

  // The generated Android project of an earlier build wins for the package.
  write_file(dir / "target/dx/shop/release/android/app/app/build.gradle.kts",
             "android {\n  defaultConfig {\n    applicationId = \"com.dx.built\"\n  }\n}\n");
  // Found through the slug: package `shop` leads to `target/dx/shop`, whose Gradle file ranks
  // above the variable and the Appfile.
  EXPECT_EQ(seed(dir.path()).state.android_bundle_id, "com.dx.built");
}

// With no scripts, Appfile, variables or Dioxus.toml, the lowest ranked sources decide. Gradle has
// no `applicationId`, so `namespace` gives the Android id, and Xcode has no `MARKETING_VERSION`,
// so Gradle's `versionName` gives the version.
TEST(SeedIdentity, LaterSourcesFillWhatEarlierOnesLack) {
  testsupport::TempDir dir;
  write_file(dir / "App.xcodeproj/project.pbxproj",
             "PRODUCT_BUNDLE_IDENTIFIER = com.xcode.app;\nINFOPLIST_KEY_CFBundleDisplayName = \"Xcode Name\";\n");
  write_file(dir / "app/build.gradle", "android {\n    namespace 'com.groovy.ns'\n    versionName \"4.0\"\n}\n");
  write_file(dir / "app/src/main/res/values/strings.xml", "<string name=\"app_name\"> Res Name </string>");
  auto r = seed(dir.path());
  EXPECT_EQ(r.state.app_name, "Xcode Name");
  EXPECT_EQ(r.state.ios_bundle_id, "com.xcode.app");
  EXPECT_EQ(r.state.android_bundle_id, "'com.groovy.ns'");     // Groovy single quotes are kept
  EXPECT_EQ(r.state.platform_type, PlatformType::IosAndroid);  // both platforms: left as it was
  EXPECT_EQ(r.state.version, "4.0");

  std::filesystem::remove_all(dir / "App.xcodeproj");
  // The strings resource is the last candidate for the name, so it shows once the Xcode project is
  // gone. The spaces around it are trimmed.
  EXPECT_EQ(seed(dir.path()).state.app_name, "Res Name");
}

// One platform's evidence sets the platform; evidence for both, or for none, must leave it alone.
// File contents hardly matter, but they can't be empty, because a Gradle or Xcode file counts by
// its text.
TEST(SeedIdentity, PlatformFromTheOnlyEvidence) {
  struct Case {
    const char* name;
    std::vector<const char*> files;
    PlatformType want;
  };
  for (const auto& c :
       {Case{"gradle only", {"build.gradle.kts"}, PlatformType::Android},
        {"gradle and xcode", {"build.gradle.kts", "A.xcodeproj/project.pbxproj"}, PlatformType::Desktop},
        {"an ipa", {"App.ipa"}, PlatformType::Ios},
        {"a workspace", {"App.xcworkspace"}, PlatformType::Ios},
        {"entitlements", {"Entitlements.plist"}, PlatformType::Ios},
        {"an apk named by its ending", {".apk"}, PlatformType::Android},
        {"capital ending does not count", {"APP.AAB"}, PlatformType::Desktop},
        {"dx ios output", {"target/dx/p/release/ios/x"}, PlatformType::Ios}}) {
    testsupport::TempDir dir;
    write_file(dir / "Cargo.toml", "[package]\nname = \"p\"\n");  // fills the slug, so the project counts as seeded
    for (auto f : c.files) write_file(dir / f, "x\n");
    ProjectState state;
    // Desktop is a value that detection never assigns, so finding it afterwards proves the field
    // was left untouched.
    state.platform_type = PlatformType::Desktop;
    EXPECT_EQ(seed(dir.path(), state).state.platform_type, c.want) << c.name;
  }
}

// The name `Mine` makes the project not fresh. Its missing Android id is still filled from Gradle,
// but the Android evidence and version 3.1 are not applied.
TEST(SeedIdentity, OnlyAFreshProjectChangesPlatformAndVersion) {
  testsupport::TempDir dir;
  write_file(dir / "build.gradle.kts", "applicationId = \"com.g\"\nversionName = \"3.1\"\n");
  ProjectState named;
  named.app_name = "Mine";
  named.version = "1.0";
  auto r = seed(dir.path(), named);
  EXPECT_TRUE(r.identity);
  EXPECT_EQ(r.state.app_name, "Mine");
  EXPECT_EQ(r.state.android_bundle_id, "com.g");
  EXPECT_EQ(r.state.ios_bundle_id, "");
  EXPECT_EQ(r.state.platform_type, PlatformType::IosAndroid);
  EXPECT_EQ(r.state.version, "1.0");

  // Nothing to fill: a fresh project keeps its platform and version too.
  testsupport::TempDir bare;
  write_file(bare / "build.gradle.kts", "versionName = \"3.1\"\n");
  ProjectState fresh;
  fresh.version = "1.0";
  ProjectState copy = fresh;
  // Gradle declares a version and hints at Android, but no name or id. Without a filled identity
  // field the call must report no change and leave the state equal to the copy.
  EXPECT_FALSE(seed_identity(copy, bare.path()));
  EXPECT_EQ(copy, fresh);
}

// The two steps treat an invalid version differently. Identity stops at `1.2-beta` and ignores the
// valid 1.3 and 1.4, leaving the version blank; the release step then searches by its own ranking
// and finds 1.4.
TEST(SeedIdentity, AnInvalidFirstVersionIsNotReplacedByALaterOne) {
  testsupport::TempDir dir;
  write_file(dir / "build_ios_distribution.sh", "BUNDLE_ID=com.s\nVERSION=1.2-beta\n");
  write_file(dir / "A.xcodeproj/project.pbxproj", "MARKETING_VERSION = 1.3;\n");
  write_file(dir / "Dioxus.toml", "[android]\nversion_name = \"1.4\"\nversion_code = \"x\"\n");
  write_file(dir / "build.gradle", "versionCode 5\n");
  ProjectState state;
  EXPECT_TRUE(seed_identity(state, dir.path()));
  EXPECT_EQ(state.version, "");
  EXPECT_TRUE(seed_release_fields(state, dir.path(), {}));
  EXPECT_EQ(state.version, "1.4");            // from Dioxus.toml's version_name
  EXPECT_EQ(state.android_version_code, 1u);  // not a number, and Gradle is not asked
}

// The state holds the number to use next, while the files hold the last one used. The first table
// covers the iOS ranking: `41` gives 42 despite Xcode's 7, `abc` falls back to 7 and gives 8, a
// build variable gives 1, and the largest 32-bit value stays instead of wrapping to 0.
TEST(SeedReleaseFields, NextBuildNumbers) {
  struct Case {
    const char* name;
    const char* build_number_txt;  // nullptr: no file
    const char* pbx;               // nullptr: no Xcode project
    std::uint32_t ios;
  };
  for (auto c : {Case{"file", "41\n", "CURRENT_PROJECT_VERSION = 7;\n", 42},
                 {"file not a number", "abc", "CURRENT_PROJECT_VERSION = 7;\n", 8},
                 {"xcode not a number", nullptr, "CURRENT_PROJECT_VERSION = \"$(X)\";\n", 1},
                 {"neither", nullptr, nullptr, 1},
                 {"largest stays", "4294967295", nullptr, 4294967295u}}) {
    testsupport::TempDir dir;
    if (c.build_number_txt) write_file(dir / "build_number.txt", c.build_number_txt);
    if (c.pbx) write_file(dir / "A.xcodeproj/project.pbxproj", c.pbx);
    ProjectState state;
    EXPECT_TRUE(seed_release_fields(state, dir.path(), {}));
    EXPECT_EQ(state.ios_build_number, c.ios) << c.name;
  }

  testsupport::TempDir dir;
  write_file(dir / "app/build.gradle.kts", "versionCode = 12\n");
  ProjectState state;
  state.version = "3.0";
  state.ios_build_number = 9;
  EXPECT_TRUE(seed_release_fields(state, dir.path(), {}));
  EXPECT_EQ(state.version, "3.0");
  EXPECT_EQ(state.ios_build_number, 9u);
  // Gradle's 12 becomes 13, while the version and build number set above stay as they were.
  EXPECT_EQ(state.android_version_code, 13u);
  write_file(dir / "Dioxus.toml", "[android]\nversion_code = 20\n");
  // Reset to 0 to make the field empty again. Dioxus.toml now declares 20, which ranks above
  // Gradle's 12 and gives 21.
  state.android_version_code = 0;
  EXPECT_TRUE(seed_release_fields(state, dir.path(), {}));
  EXPECT_EQ(state.android_version_code, 21u);
}

// The order is Dioxus.toml, then Cargo.toml, then the settings' default of 1.0. A refused version
// moves on to the next source, and a `version` in a dependency's table must not be mistaken for
// the package's own.
TEST(SeedReleaseFields, AnEmptyVersionComesFromTheProjectBeforeTheDefault) {
  struct Case {
    const char* name;
    const char* cargo;   // the app's Cargo.toml
    const char* dioxus;  // Dioxus.toml, nullptr for none
    const char* version;
  };
  for (auto c :
       {Case{"the package's version", "[package]\nname = \"a\"\nversion = \"3.0.0\"\n", nullptr, "3.0.0"},
        {"a new crate's", "[package]\nname = \"a\"\nversion = \"0.1.0\" # first\n", nullptr, "0.1.0"},
        {"one the stores refuse", "[package]\nversion = \"0.1.0-alpha.1\"\n", nullptr, "1.0"},
        {"none", "[package]\nname = \"a\"\n", nullptr, "1.0"},
        {"another table's", "[package]\nname = \"a\"\n[dependencies.x]\nversion = \"2.0\"\n", nullptr, "1.0"},
        {"Dioxus.toml's first", "[package]\nversion = \"3.0.0\"\n", "[android]\nversion_name = \"3.1\"\n", "3.1"},
        {"Cargo when Dioxus.toml's is refused", "[package]\nversion = \"3.0.0\"\n",
         "[android]\nversion_name = \"3.1-rc\"\n", "3.0.0"}}) {
    testsupport::TempDir dir;
    write_file(dir / "Cargo.toml", c.cargo);
    if (c.dioxus) write_file(dir / "Dioxus.toml", c.dioxus);
    ProjectState state;
    EXPECT_TRUE(seed_release_fields(state, dir.path(), {}));
    EXPECT_EQ(state.version, c.version) << c.name;
  }
  // A version the user has set is never replaced.
  testsupport::TempDir dir;
  write_file(dir / "Cargo.toml", "[package]\nversion = \"3.0.0\"\n");
  ProjectState set;
  set.version = "2.0";
  // The build numbers are still empty and get filled, so the call does real work while leaving the
  // version alone.
  seed_release_fields(set, dir.path(), {});
  EXPECT_EQ(set.version, "2.0");
}

// The app is a member crate, so two things lie outside its own folder: the version it may inherit
// and the dx output. Both spellings of inheritance must lead to the workspace's 3.0.0, while a
// version of its own wins over it.
TEST(Seed, TheAppCrateOfADxWorkspace) {
  using workspace::test_support::DxWorkspace;
  struct Case {
    const char* name;
    const char* app_version_line;
    const char* version;
  };
  for (auto c : {Case{"inherited", "version.workspace = true", "3.0.0"},
                 {"inherited, inline table", "version = { workspace = true }", "3.0.0"},
                 {"its own", "version = \"0.1.0\"", "0.1.0"}}) {
    testsupport::TempDir dir;
    DxWorkspace ws(dir.path(), {.app_version_line = c.app_version_line});
    ws.built_android("com.example.tide");
    auto r = seed(ws.app);
    EXPECT_EQ(r.state.version, c.version) << c.name;
    EXPECT_EQ(r.state.project_slug, "mobile") << c.name;
    // The earlier dx build at the workspace root names the package and shows the platform.
    EXPECT_EQ(r.state.android_bundle_id, "com.example.tide") << c.name;
    EXPECT_EQ(r.state.platform_type, PlatformType::Android) << c.name;
  }
}

// Version and both numbers are set beforehand, so the return value speaks for the profile alone.
TEST(SeedReleaseFields, AdoptsTheDefaultProfileWhenItMatches) {
  testsupport::TempDir dir;
  write_file(dir / "default.mobileprovision", kProfile);
  settings::Settings s;
  s.provisioning_profile = (dir / "default.mobileprovision").string();
  ProjectState state;
  state.version = "1.0";
  state.ios_build_number = state.android_version_code = 1;

  state.ios_bundle_id = "";
  // The wildcard doesn't match an empty bundle id, so a project without an identity doesn't pick
  // up the default profile.
  EXPECT_FALSE(seed_release_fields(state, dir.path(), s));
  EXPECT_EQ(state.provisioning_profile, "");

  state.ios_bundle_id = "com.example.app";
  EXPECT_TRUE(seed_release_fields(state, dir.path(), s));
  EXPECT_EQ(state.provisioning_profile, s.provisioning_profile);

  state.provisioning_profile = " ";  // only an empty text is replaced
  EXPECT_FALSE(seed_release_fields(state, dir.path(), s));
  // An unreadable default is no error: the field stays empty and no change is reported.
  s.provisioning_profile = (dir / "missing.mobileprovision").string();
  state.provisioning_profile = "";
  EXPECT_FALSE(seed_release_fields(state, dir.path(), s));
}
