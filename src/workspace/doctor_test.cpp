#include "workspace/doctor.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "testsupport/testsupport.hpp"
#include "workspace/dx_workspace_test_support.hpp"
#include "workspace/host_test_support.hpp"
#include "workspace/java.hpp"

namespace workspace::doctor {
namespace {

namespace ts = testsupport;
using project::PlatformType;

// Keeps the order of the rows, so comparing the result checks both which rows exist and how they
// are sorted.
std::vector<std::string_view> names(const std::vector<DoctorItem>& items) {
  std::vector<std::string_view> out;
  for (const auto& i : items) out.push_back(i.name);
  return out;
}

// The result refers into items, so a row taken from a temporary run(...) must be used within the
// same statement or copied.
const DoctorItem& item(const std::vector<DoctorItem>& items, std::string_view name) {
  for (const auto& i : items)
    if (i.name == name) return i;
  // Static, so the reference returned for a missing row stays valid and the test goes on to report
  // its other failures.
  static const DoctorItem none{};
  ADD_FAILURE() << "no item " << name;
  return none;
}

TEST(DoctorPieces, DxFrom) {
  struct Case {
    std::optional<std::string> text;
    DxFound want;
  };
  // The first word decides: "dioxus" followed by a version is the CLI, while another first word,
  // or "dioxus" alone, is reported as some other program. No output and blank output both count as
  // missing.
  const Case cases[] = {
      {std::nullopt, {DxFound::Missing{}}},
      {"  \n", {DxFound::Missing{}}},
      {"dioxus 0.7.1 (was built without git repository)\n", {DxFound::Dioxus{"0.7.1"}}},
      {"dioxus\n", {DxFound::Other{"dioxus"}}},
      {"dx 2.0 - a DEX tool", {DxFound::Other{"dx"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(dx_from(c.text), c.want) << c.text.value_or("(none)");
}

TEST(DoctorPieces, DirEntriesSkipDotNames) {
  ts::TempDir dir;
  // A folder that cannot be listed gives an empty list instead of an error, so callers need no
  // check of their own.
  EXPECT_TRUE(dir_entries(dir / "missing").empty());
  fs::create_directories(dir / ".hidden");
  fs::create_directories(dir / "26.1.10909125");
  ts::write_file(dir / "file", "");
  auto entries = dir_entries(dir.path());
  // The system lists a folder in no fixed order, so the names are sorted before comparing.
  std::ranges::sort(entries);
  EXPECT_EQ(entries, (std::vector<std::string>{"26.1.10909125", "file"}));
}

TEST(DoctorPieces, TargetSdk) {
  struct Case {
    const char* toml;
    std::uint32_t want;
  };
  // Only a bare number inside [android] counts, and 36 is the default. A quoted "35" is passed
  // over, so the +33 on the next line is used; a value under [bundle] or above the [android]
  // heading is ignored. A comment after the number also leads to the default.
  for (auto c : {Case{"", 36},
                 {"[android]\ntarget_sdk = 34\n", 34},
                 {"[android]\ntarget_sdk = \"35\"\ntarget_sdk = +33\n", 33},
                 {"[android]\ntarget_sdk = \"35\"\n", 36},
                 {"target_sdk = 30\n[android]\n", 36},
                 {"[android]\n[bundle]\ntarget_sdk = 30\n", 36},
                 {" [android] \n  target_sdk=31 # comment\n", 36},
                 {" [android] \n  target_sdk=31\n", 31}})
    EXPECT_EQ(internal::dioxus_target_sdk(c.toml), c.want) << c.toml;

  ts::TempDir dir;
  EXPECT_EQ(gradle_target_sdk(dir.path()), 36u);
  ts::write_file(dir / "build.gradle", "targetSdk 30\n");
  // The Groovy form without an equals sign is read too.
  EXPECT_EQ(gradle_target_sdk(dir.path()), 30u);
  ts::write_file(dir / "app/build.gradle", "android {\n    targetSdk = 34\n}\n");
  // The app module's file is read before the one at the root, so 34 replaces 30.
  EXPECT_EQ(gradle_target_sdk(dir.path()), 34u);
  // A variable in place of a number gives the default; later files are not read.
  ts::write_file(dir / "app/build.gradle.kts", "    targetSdk = libs.versions.target\n");
  EXPECT_EQ(gradle_target_sdk(dir.path()), 36u);
  ts::write_file(dir / "app/build.gradle.kts", "compileSdk = 35\n");
  // A file that exists but never mentions targetSdk ends the search as well: the 34 in
  // app/build.gradle is not reached.
  EXPECT_EQ(gradle_target_sdk(dir.path()), 36u);
}

TEST(DoctorPieces, XcodeItem) {
  ts::TempDir dir;
  const auto app = dir / "Xcode.app";
  const auto clt = std::optional<std::string>("/Library/Developer/CommandLineTools\n");
  // A reported SDK version is enough for the row to be ok, even though the command line tools are
  // selected and the app folder doesn't exist yet. The version is trimmed before it is shown.
  EXPECT_EQ(internal::xcode_item(" 18.2\n", clt, app), (DoctorItem{"iOS", "Xcode", true, "iOS SDK 18.2", {}}));
  EXPECT_EQ(internal::xcode_item(std::nullopt, clt, app).detail, "Xcode not found — install it from the App Store");
  fs::create_directories(app);
  // The same input as above gives other advice once the app folder exists: the command line tools
  // are selected, so Xcode only has to be switched to.
  EXPECT_EQ(internal::xcode_item(std::nullopt, clt, app).detail,
            "Xcode is installed but not selected — run: sudo xcode-select -s "
            "/Applications/Xcode.app/Contents/Developer");
  // Without a known selection the command line tools cannot be blamed, so the advice turns to the
  // missing iOS platform.
  EXPECT_EQ(internal::xcode_item(std::nullopt, std::nullopt, app).detail,
            "Xcode has no iOS platform — open Xcode → Settings → Components and install iOS");
}

// A Mac with stand-in tools, an Android SDK and a project folder.
struct Machine {
  // Makes the code under test behave as on a Mac, whichever system the tests run on.
  host::test_support::AppleTools mac{true};
  ts::IsolatedHome home;
  ts::TempDir dir;
  fs::path bin = dir / "bin";
  fs::path sdk = dir / "sdk";
  fs::path project = dir / "project";
  ts::ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};
  ts::ScopedEnv android_home{"ANDROID_HOME", sdk.string()};
  ts::ScopedEnv cargo_home{"CARGO_HOME", (dir / "cargo").string()};
  // Unset, so a Java configured on the developer's machine cannot decide a result.
  ts::ScopedEnv java_home{"JAVA_HOME", std::nullopt};

  Machine() {
    // The preference outlives a test, so one left by an earlier test would change the Java row
    // here.
    java::set_preferred("");
    // Leaves a marker file when started, which lets a test prove that rustup was not run. It lists
    // one iOS and one Android target, so the other three Android targets are missing.
    ts::write_script(bin, "rustup",
                     "touch \"$(dirname \"$0\")/rustup-ran\"\nprintf 'aarch64-apple-ios\\naarch64-linux-android\\n'");
    // Placed under CARGO_HOME and not in bin, so dx is found although its folder is not on PATH.
    ts::write_script(dir / "cargo/bin", "dx", "echo 'dioxus 0.7.1 (was built without git repository)'");
    // No iOS SDK, and below it the command line tools selected: together they lead to the "Xcode
    // not found" advice.
    ts::write_script(bin, "xcrun", "echo 'xcrun: error: SDK \"iphoneos\" cannot be located' >&2; exit 1");
    ts::write_script(bin, "xcode-select", "echo /Library/Developer/CommandLineTools");
    ts::write_script(
        bin, "security",
        "echo '  1) ABCDEF \"Apple Distribution: Acme Ltd (TEAM123)\"'\necho '     1 valid identities found'");
    fs::create_directories(sdk / "ndk/27.0.12077973");
    // A minor release such as 36.1 counts as API 36. The android-360 folder beside it must not,
    // which a plain prefix test would get wrong.
    fs::create_directories(sdk / "platforms/android-36.1");
    fs::create_directories(sdk / "platforms/android-360");
    fs::create_directories(sdk / "build-tools/35.0.0");
    ts::write_script(dir / "jdk/bin", "java", "echo 'openjdk version \"21.0.2\" 2024-01-16' >&2");
    ts::write_script(dir / "jdk/bin", "keytool", "exit 0");
    // The JDK is reachable only through the project's .env, so a Java row showing 21.0.2 proves
    // that this file was read.
    ts::write_file(project / ".env", "JAVA_HOME=" + (dir / "jdk").string() + "\n");
  }
  // The lock file holds the version the project really uses; run compares it with the 0.7.1 that
  // the fixture's dx reports.
  void dioxus(const std::string& toml, const std::string& lock_version) {
    ts::write_file(project / "Dioxus.toml", toml);
    ts::write_file(project / "Cargo.lock", "[[package]]\nname = \"dioxus\"\nversion = \"" + lock_version + "\"\n");
  }
};

TEST(DoctorRun, DioxusDesktopProjectHasOnlyTheToolsItem) {
  Machine m;
  m.dioxus("[application]\nname = \"a\"\n", "0.7.1");
  auto items = run(m.project, PlatformType::Desktop, "");
  // A desktop build needs neither store's tools, so comparing the full list also proves that no
  // Android or iOS row slipped in.
  EXPECT_EQ(
      items,
      (std::vector<DoctorItem>{{"Tools", "dx matches the project", true, "dx 0.7.1 · dioxus 0.7.1", std::nullopt}}));
}

TEST(DoctorRun, DioxusProjectForBothStores) {
  Machine m;
  m.dioxus("[android]\ntarget_sdk = 36\n", "0.7.0");
  // The spaces around the identity are ignored when it is looked up in the keychain, but the row
  // shows the text as it was given.
  auto items = run(m.project, PlatformType::IosAndroid, "  Apple Distribution: Acme Ltd (TEAM123) ");
  EXPECT_EQ(names(items),
            (std::vector<std::string_view>{"dx matches the project", "Dioxus.toml", "Android SDK", "NDK",
                                           "Target platform", "Build tools", "Java", "Rust Android targets", "Xcode",
                                           "Rust iOS target", "Signing identity"}));
  // The fix moves the project to the version of dx, 0.7.1, and not dx to the project's 0.7.0.
  EXPECT_EQ(items[0],
            (DoctorItem{"Tools", "dx matches the project", false,
                        "dx is 0.7.1, the project uses dioxus 0.7.0 — dx refuses to bundle a different version",
                        Fix{Fix::UseDioxus{"0.7.1"}}}));
  EXPECT_TRUE(item(items, "Dioxus.toml").ok) << item(items, "Dioxus.toml").detail;
  EXPECT_EQ(item(items, "Android SDK").detail, m.sdk.string());
  EXPECT_EQ(item(items, "NDK").detail, "27.0.12077973");
  EXPECT_EQ(item(items, "Target platform"),
            (DoctorItem{"Android", "Target platform", true, "Android API 36 installed", {}}));
  EXPECT_EQ(item(items, "Build tools").detail, "35.0.0");
  EXPECT_EQ(item(items, "Java"),
            (DoctorItem{"Android", "Java", true, "Java 21.0.2 · JAVA_HOME · works with Gradle 8.10", std::nullopt}));
  // The targets in the fix are the same three, in the same order, as in the text, so the button
  // installs exactly what the row names.
  EXPECT_EQ(item(items, "Rust Android targets"),
            (DoctorItem{"Android", "Rust Android targets", false,
                        "Missing: armv7-linux-androideabi, x86_64-linux-android, i686-linux-android",
                        Fix{Fix::Install{{"armv7-linux-androideabi", "x86_64-linux-android", "i686-linux-android"}}}}));
  EXPECT_EQ(item(items, "Xcode").detail, "Xcode not found — install it from the App Store");
  EXPECT_TRUE(item(items, "Rust iOS target").ok);
  EXPECT_EQ(item(items, "Signing identity"),
            (DoctorItem{"iOS", "Signing identity", true, "  Apple Distribution: Acme Ltd (TEAM123) ", std::nullopt}));
}

TEST(DoctorRun, MissingSdkPartsAndTheirFixes) {
  Machine m;
  // The quoted number is not read, so the wanted API is the default 36 and not 35.
  m.dioxus("[android]\ntarget_sdk = \"35\"\n", "0.7.1");
  // android-360 stays behind, so the row below also shows that it is not taken for API 36.
  fs::remove_all(m.sdk / "platforms/android-36.1");
  fs::remove_all(m.sdk / "ndk/27.0.12077973");
  // A folder holding only a dot name counts as empty, so .DS_Store is not reported as an NDK
  // version.
  fs::create_directories(m.sdk / "ndk/.DS_Store");
  auto items = run(m.project, PlatformType::Android, "");
  const Fix studio{Fix::OpenAndroidStudio{}};
  EXPECT_EQ(item(items, "NDK"),
            (DoctorItem{"Android", "NDK", false, "Missing — SDK Manager → SDK Tools → NDK (Side by side)", studio}));
  EXPECT_EQ(item(items, "Target platform"),
            (DoctorItem{"Android", "Target platform", false, "API 36 missing — SDK Manager → SDK Platforms", studio}));

  // Overrides the fixture's ANDROID_HOME until the test ends, so the later rows look into a folder
  // that doesn't exist.
  ts::ScopedEnv gone("ANDROID_HOME", (m.dir / "no-sdk").string());
  items = run(m.project, PlatformType::Android, "");
  EXPECT_EQ(item(items, "Android SDK").detail,
            "Not found at " + (m.dir / "no-sdk").string() + " — install Android Studio");
  EXPECT_EQ(item(items, "Android SDK").fix, studio);
  EXPECT_EQ(item(items, "Build tools").detail, "Missing — SDK Manager → SDK Tools");
}

TEST(DoctorRun, NotADioxusProjectStartsNoRustTools) {
  Machine m;
  // Without Dioxus files the wanted API comes from the Gradle script, 34 here instead of the
  // default 36.
  ts::write_file(m.project / "app/build.gradle.kts", "targetSdk = 34\n");
  fs::create_directories(m.sdk / "platforms/android-34");
  auto items = run(m.project, PlatformType::IosAndroid, "");
  EXPECT_EQ(names(items), (std::vector<std::string_view>{"Android SDK", "NDK", "Target platform", "Build tools", "Java",
                                                         "Xcode", "Signing identity"}));
  EXPECT_EQ(item(items, "Target platform").detail, "Android API 34 installed");
  // The marker is missing, so rustup was never started: a project without Dioxus has no Rust rows
  // to fill.
  EXPECT_FALSE(fs::exists(m.bin / "rustup-ran"));
  // An empty identity means none was chosen, so the fix leads to the step where one is picked
  // instead of running a command.
  EXPECT_EQ(item(items, "Signing identity"),
            (DoctorItem{"iOS", "Signing identity", false, "None selected", Fix{Fix::GoTo{Step::Accounts}}}));
  EXPECT_EQ(item(items, "Signing identity").fix->label(), "Accounts →");
}

TEST(DoctorRun, ToolsItemVariants) {
  Machine m;
  ts::write_file(m.project / "Cargo.toml", "[dependencies]\ndioxus = \"0.7\"\n");  // Dioxus without Dioxus.toml
  auto items = run(m.project, PlatformType::Android, "Nobody");
  // There is no Cargo.lock to compare with, so the row is ok and names only the version of dx.
  EXPECT_EQ(items[0], (DoctorItem{"Tools", "dx matches the project", true, "dx 0.7.1", std::nullopt}));
  EXPECT_TRUE(item(items, "Dioxus.toml").ok);

  // Prints its name but no version, so it is taken for another program, and the row changes its
  // name and advice.
  ts::write_script(m.dir / "cargo/bin", "dx", "echo dioxus");
  items = run(m.project, PlatformType::Ios, "Nobody");
  EXPECT_EQ(items[0].name, "Dioxus CLI (dx)");
  EXPECT_EQ(items[0].detail,
            "the dx found is dioxus's, not the Dioxus CLI — install it with: cargo install dioxus-cli --locked");
  EXPECT_EQ(item(items, "Signing identity").detail, "\"Nobody\" isn't a valid identity in the keychain");

  // The text looks right, but the exit code is not zero, so the output is not trusted and dx
  // counts as missing.
  ts::write_script(m.dir / "cargo/bin", "dx", "echo 'dioxus 0.7.1'; exit 2");
  items = run(m.project, PlatformType::Desktop, "");
  EXPECT_EQ(items[0].detail, "dx not found — install it with: cargo install dioxus-cli --locked");
}

TEST(DoctorRun, ProjectJavaHomeMayStartWithTheHomeFolder) {
  Machine m;
  m.dioxus("", "0.7.1");
  // Written into the fixture's isolated home; version 21.0.5 differs from the fixture's 21.0.2, so
  // the row shows which of the two was found.
  ts::write_script(m.home.home() / "jdks/21/bin", "java", "echo 'openjdk version \"21.0.5\" 2024-10-15' >&2");
  ts::write_script(m.home.home() / "jdks/21/bin", "keytool", "exit 0");
  // No shell reads this file, so the doctor itself has to expand the tilde.
  ts::write_file(m.project / ".env", "JAVA_HOME=~/jdks/21\n");
  EXPECT_EQ(item(run(m.project, PlatformType::Android, ""), "Java"),
            (DoctorItem{"Android", "Java", true, "Java 21.0.5 · JAVA_HOME · works with Gradle 8.10", std::nullopt}));
}

TEST(DoctorRun, AJavaHomeThatNamesNoJavaIsMentioned) {
  Machine m;
  m.dioxus("", "0.7.1");
  ts::write_file(m.dir / "empty/readme", "");
  struct Case {
    const char* name;
    std::string env_file;  // the project's .env
    std::optional<std::string> process;
    std::string note;
  };
  // The note says where the bad value came from, the project's .env or the process, and whether
  // the folder is missing or just holds no bin/java.
  const Case cases[] = {
      {"missing, in .env", "JAVA_HOME=/no/such/jdk\n", std::nullopt,
       "JAVA_HOME in .env is /no/such/jdk, which doesn't exist"},
      {"no java there, in .env", "JAVA_HOME=" + (m.dir / "empty").string() + "\n", std::nullopt,
       "JAVA_HOME in .env is " + (m.dir / "empty").string() + ", which holds no bin/java"},
      {"missing, the program's own", "", "/no/such/jdk", "JAVA_HOME is /no/such/jdk, which doesn't exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the fixture's .env, whose valid JDK would otherwise hide the bad value; the last
    // case leaves it empty so that the process's variable counts.
    ts::write_file(m.project / ".env", c.env_file);
    ts::ScopedEnv home("JAVA_HOME", c.process);
    // Whatever else this machine has installed decides the rest of the row.
    const auto java_item = item(run(m.project, PlatformType::Android, ""), "Java");
    EXPECT_NE(java_item.detail.find(c.note), std::string::npos) << java_item.detail;
    // With another usable Java on the machine the row is ok and names the one used; without one
    // only the note can be checked.
    if (java_item.ok) {
      EXPECT_NE(java_item.detail.find(c.note + "; building with Java "), std::string::npos);
    }
  }
  // A JAVA_HOME that is a Java adds nothing.
  ts::write_file(m.project / ".env", "JAVA_HOME=" + (m.dir / "jdk").string() + "\n");
  EXPECT_EQ(item(run(m.project, PlatformType::Android, ""), "Java").detail,
            "Java 21.0.2 · JAVA_HOME · works with Gradle 8.10");
}

TEST(DoctorRun, JavaProblemsAndTheUseJavaFix) {
  Machine m;
  m.dioxus("", "0.7.1");
  // A second JDK beside the fixture's: Gradle 8.10 runs on Java 23 at most, so 24 is too new while
  // 21 fits.
  ts::write_script(m.dir / "jdk24/bin", "java", "echo 'openjdk version \"24.0.1\" 2025-04-15' >&2");
  ts::write_script(m.dir / "jdk24/bin", "keytool", "exit 0");

  // A preferred Java too new for Gradle 8.10, with a fitting JAVA_HOME: ok, with a fix.
  java::set_preferred((m.dir / "jdk24").string());
  auto java_item = item(run(m.project, PlatformType::Android, ""), "Java");
  // The row is ok because the build can go ahead with JAVA_HOME's 21.0.2; the fix only offers to
  // make that choice the setting.
  EXPECT_TRUE(java_item.ok);
  EXPECT_EQ(java_item.detail,
            "The Java picked in Dravenholt: Java 24 is too new for Gradle 8.10 (up to Java 23); building with Java "
            "21.0.2 (JAVA_HOME) instead");
  EXPECT_EQ(java_item.fix, (Fix{Fix::UseJava{"", 21}}));
  EXPECT_EQ(java_item.fix->label(), "Use Java 21");
  // Cleared so that the second half depends on JAVA_HOME alone.
  java::set_preferred("");

  // Only a too-new Java and Gradle 7.2 in the project: a problem, suggesting 17.
  ts::write_file(m.project / ".env", "JAVA_HOME=" + (m.dir / "jdk24").string() + "\n");
  // The wrapper file left by an earlier build tells which Gradle the project uses; 7.2 takes the
  // place of 8.10 and lowers the newest Java allowed.
  ts::write_file(m.project / "target/dx/a/release/android/app/gradle/wrapper/gradle-wrapper.properties",
                 "distributionUrl=https\\://x/gradle-7.2-bin.zip\n");
  java_item = item(run(m.project, PlatformType::Android, ""), "Java");
  EXPECT_FALSE(java_item.ok);
  EXPECT_TRUE(java_item.detail.find("install Java 17 in the Java card below") != std::string::npos) << java_item.detail;
  // There is no button because no fitting Java was found to switch to; the text asks for an
  // install instead.
  EXPECT_EQ(java_item.fix, std::nullopt);
}

TEST(DoctorRun, OffMacosTheIosSectionIsOneRowThatIsNotToFix) {
  Machine m;
  // Declared after the fixture, so it takes over from the fixture's Mac setting for this test.
  host::test_support::AppleTools linux(false);
  m.dioxus("", "0.7.1");
  for (auto tool : {"xcrun", "xcode-select", "security"})
    ts::write_script(m.bin, tool, std::string("touch \"$(dirname \"$0\")/") + tool + "-ran\"");
  // The last field, false, is fixable_here: the row is a problem, but one that nothing on this
  // computer can solve.
  const DoctorItem needs_mac{"iOS", "Xcode", false, "iOS builds need macOS with Xcode", std::nullopt, false};
  for (auto platform : {PlatformType::Ios, PlatformType::IosAndroid}) {
    auto items = run(m.project, platform, "Apple Distribution: Acme Ltd (TEAM123)");
    std::vector<DoctorItem> ios;
    std::ranges::copy_if(items, std::back_inserter(ios), [](const DoctorItem& i) { return i.section == "iOS"; });
    EXPECT_EQ(ios, std::vector<DoctorItem>{needs_mac});
    // Exactly one such row, so the Android rows of a combined build keep counting as fixable.
    EXPECT_EQ(std::ranges::count_if(items, [](const DoctorItem& i) { return !i.fixable_here; }), 1);
  }
  for (auto tool : {"xcrun", "xcode-select", "security"})
    EXPECT_FALSE(fs::exists(m.bin / (std::string(tool) + "-ran"))) << tool << " started";
  // Android alone says nothing of iOS.
  auto android = run(m.project, PlatformType::Android, "");
  EXPECT_TRUE(std::ranges::none_of(android, [](const DoctorItem& i) { return i.section == "iOS"; }));
}

TEST(DoctorRun, ReadsTheLockFileAtTheWorkspaceRoot) {
  Machine m;
  // The dx workspace template locks dioxus 0.6.3 at its root; dx is 0.7.1.
  test_support::DxWorkspace ws(m.dir / "tide");
  // The new project needs its own .env, since the fixture's lies in another folder.
  ts::write_file(ws.app / ".env", "JAVA_HOME=" + (m.dir / "jdk").string() + "\n");
  auto items = run(ws.app, PlatformType::Android, "");
  // The app folder has no lock file, so 0.6.3 can only come from the workspace root above it.
  EXPECT_EQ(items[0],
            (DoctorItem{"Tools", "dx matches the project", false,
                        "dx is 0.7.1, the project uses dioxus 0.6.3 — dx refuses to bundle a different version",
                        Fix{Fix::UseDioxus{"0.7.1"}}}));
  // A stale lock in the member crate is not the one cargo reads.
  ts::write_file(ws.app / "Cargo.lock", "[[package]]\nname = \"dioxus\"\nversion = \"0.7.1\"\n");
  // Reading the member's own lock would give 0.7.1, equal to dx, and turn the row ok.
  EXPECT_FALSE(run(ws.app, PlatformType::Android, "")[0].ok);
  // And the Gradle of an earlier build is found at the root as well.
  ts::write_file(ws.root / "target/dx/mobile/release/android/app/gradle/wrapper/gradle-wrapper.properties",
                 "distributionUrl=https\\://x/gradle-7.2-bin.zip\n");
  // Only the root holds a wrapper file, so Gradle 7.2 in the text proves that target/dx was looked
  // for there, not just in the opened folder.
  EXPECT_NE(item(run(ws.app, PlatformType::Android, ""), "Java").detail.find("Gradle 7.2"), std::string::npos);
}

}  // namespace
}  // namespace workspace::doctor
