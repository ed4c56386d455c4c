// The in-app Android build end to end: fake dx and Gradle (build_fakes), the real
// jarsigner, zipalign and apksigner.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <list>
#include <thread>

#include "build_fakes_test_support.hpp"
#include "proc/proc.hpp"
#include "rt/rt.hpp"
#include "testsupport/testsupport.hpp"
#include "workspace/android_build.hpp"

namespace ab = workspace::android_build;
namespace fs = std::filesystem;
using build_fakes::Keystores;
using testsupport::read_file;
using testsupport::write_file;

namespace {

// Each test, and each row of the failure table, builds its own InApp, so project files, log lines
// and environment changes do not carry over from one build to the next.
struct InApp : build_fakes::AndroidProject {
  rt::Runtime runtime;
  // Handed to `run` as its log and read back through `lines()` afterwards, so a test can compare
  // the whole log in order.
  workspace::jobs::Log::Shared lines;
  // A list constructs each element in place and never moves it, so adding a variable leaves the
  // earlier ones untouched. Declared last, it is destroyed first, while the runtime and the
  // project still exist.
  std::list<testsupport::ScopedEnv> env;

  // The values differ on purpose from what the project holds beforehand (Dioxus.toml has 3 and
  // 1.0.0, the generated Gradle file has 1), so an edit that did not happen shows. The name
  // carries `&` and quotes to exercise the XML escaping of the label.
  ab::Job job(bool debug) const {
    ab::Job j;
    j.name = "Tom & \"Jerry\"";
    j.slug = "myapp";
    j.package = "com.acme.app";
    j.version = "1.2.0";
    j.version_code = 12;
    j.debug = debug;
    j.keystore = keystore;
    j.key_alias = Keystores::upload_alias;
    j.env = {{"ANDROID_KEYSTORE_PATH", keystore.string()},
             {"ANDROID_KEY_ALIAS", Keystores::upload_alias},
             {"ANDROID_KEYSTORE_PASSWORD", Keystores::upload_password}};
    return j;
  }

  // Call it before `run`; the setting is held until the fixture is destroyed.
  void set(const std::string& name, const std::string& value) { env.emplace_back(name, value); }

  // Blocks until the build task has finished, so the log and the copied result are complete on
  // return. Only the file manager started by `reveal` may still be running.
  Result<fs::path> run(ab::Job j) { return rt::block_on(runtime, ab::run(project, std::move(j), lines)); }

  // The folder is "release" for debug builds too, because dx is run with `--release` in both modes
  // and only the Gradle task differs.
  fs::path android() const { return project / "target/dx/myapp/release/android"; }

  // `reveal` does not wait for the file manager: give the fake a moment.
  std::string wait_revealed() const {
    // Polls at most 300 times 10 ms, about 3 seconds, and stops at the first output. On a timeout
    // the result is empty, so the caller's comparison fails instead of the test hanging.
    for (int i = 0; i < 300 && revealed().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return revealed();
  }
};

std::string sdk_line(const InApp& f) { return "   SDK " + f.sdk.string() + " · NDK 26.1.10909125"; }

TEST(InAppBuild, ReleasePatchesBuildsSignsAndVerifiesTheBundle) {
  InApp f;
  // A leftover planted in dx's output folder; its absence after the build proves that the folder
  // was cleaned before dx generated the project again.
  write_file(f.android() / "left-from-last-build", "old");
  auto built = f.run(f.job(false));
  ASSERT_TRUE(built) << built.error();
  const fs::path aab = f.project / "myapp_release.aab";
  EXPECT_EQ(*built, aab);

  // dx bundle's failure is logged and the build goes on; every line in its place.
  EXPECT_EQ(f.lines.lines(), (std::vector<std::string>{
                                 "🚀 Android release (AAB) build",
                                 sdk_line(f),
                                 "🧹 Cleaning the previous Android build…",
                                 "📦 dx bundle --platform android --release",
                                 "dx bundle --platform android --release: generating the Android project",
                                 "Duplicate resources",
                                 "   (dx bundle exited with code 1 — continuing, the Gradle project is fixed and "
                                 "rebuilt below)",
                                 "🎨 Icons replaced with manual_assets/android_icons",
                                 "🔧 com.acme.app · version 1.2.0 (12)",
                                 "🏗️  Gradle bundleRelease",
                                 "> Task :app:bundleRelease",
                                 "BUILD SUCCESSFUL",
                                 "✅ Signed AAB: " + aab.string(),
                             }));
  EXPECT_FALSE(fs::exists(f.android() / "left-from-last-build"));

  // The text is checked rather than the exit code, since jarsigner can exit with 0 for an unsigned
  // archive as well.
  auto verify = build_fakes::run("jarsigner", {"-verify", "-certs", aab.string()});
  EXPECT_NE(verify.out.find("jar verified"), std::string::npos) << verify.out;
  EXPECT_EQ(read_file(f.project / "Dioxus.toml"), "[bundle]\nversion_code = 12\nversion_name = \"1.2.0\"\n");
  const fs::path app = f.android() / "app/app";
  const std::string gradle = read_file(app / "build.gradle.kts");
  EXPECT_NE(gradle.find("applicationId = \"com.acme.app\""), std::string::npos) << gradle;
  // The newline is part of the match, so a longer number such as 120 would not pass for 12.
  EXPECT_NE(gradle.find("versionCode = 12\n"), std::string::npos) << gradle;
  EXPECT_NE(gradle.find("storeFile = file(\"" + f.keystore.string() + "\")"), std::string::npos) << gradle;
  // The signing block names the keystore and alias, but the password must reach Gradle through the
  // environment and never be written into the project.
  EXPECT_EQ(gradle.find(Keystores::upload_password), std::string::npos);
  EXPECT_EQ(read_file(app / "src/main/AndroidManifest.xml"),
            "<manifest><application android:label=\"Tom &amp; &quot;Jerry&quot;\"/></manifest>\n");
  // Only the package text changes: "com.example.Myapp", derived from the slug "myapp", becomes
  // "com.acme.app", while the file stays in its old folder.
  EXPECT_EQ(read_file(app / "src/main/kotlin/com/example/Myapp/MainActivity.kt"), "package com.acme.app\n");
  // What gets opened is the folder holding the result, not the bundle itself.
  EXPECT_EQ(f.wait_revealed(), f.project.string() + "\n");
}

TEST(InAppBuild, DebugTakesTheNewestApkAndSignsItWithTheDebugKey) {
  InApp f;
  f.set("FAKE_GRADLE", "nested");
  auto built = f.run(f.job(true));
  ASSERT_TRUE(built) << built.error();
  const fs::path apk = f.project / "myapp-debug.apk";
  EXPECT_EQ(*built, apk);
  EXPECT_EQ(f.lines.lines(), (std::vector<std::string>{
                                 "🚀 Android debug (APK) build",
                                 sdk_line(f),
                                 "🧹 Cleaning the previous Android build…",
                                 "📦 dx build --platform android --release",
                                 "dx build --platform android --release: generating the Android project",
                                 "🎨 Icons replaced with manual_assets/android_icons",
                                 "🔧 com.acme.app",
                                 "🏗️  Gradle assembleDebug",
                                 "> Task :app:assembleDebug",
                                 "BUILD SUCCESSFUL",
                                 "✍️  Aligned and signed with the debug key",
                                 "✅ APK: " + apk.string(),
                             }));
  // A non-zero exit means that the signature does not verify; the printed certificate then tells
  // which key signed the APK.
  auto verify = build_fakes::run("apksigner", {"verify", "--print-certs", apk.string()});
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  EXPECT_NE(verify.out.find("CN=Test"), std::string::npos) << verify.out;
  // `unzip -p` writes the entry to standard output, so this identifies which of Gradle's APKs was
  // copied.
  EXPECT_EQ(build_fakes::run("unzip", {"-p", apk.string(), "newest.txt"}).out, "newest\n");
  // Versions and signing stay as dx wrote them in a debug build.
  const std::string gradle = read_file(f.android() / "app/app/build.gradle.kts");
  EXPECT_NE(gradle.find("versionCode = 1\n"), std::string::npos) << gradle;
  EXPECT_EQ(gradle.find("signingConfigs"), std::string::npos) << gradle;
  EXPECT_EQ(read_file(f.project / "Dioxus.toml"), "[bundle]\nversion_code = 3\nversion_name = \"1.0.0\"\n");
  EXPECT_EQ(f.wait_revealed(), f.project.string() + "\n");
}

TEST(InAppBuild, DebugWithoutTheDebugKeystoreCopiesTheApkAsItIs) {
  InApp f;
  // Without this file `sign_debug_apk` gives false, and the build falls back to a plain copy
  // instead of failing.
  fs::remove(f.home.home() / ".android/debug.keystore");
  auto built = f.run(f.job(true));
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(read_file(*built), read_file(f.android() / "app/app/build/outputs/apk/debug/app-debug.apk"));
  EXPECT_EQ(f.lines.lines().back(), "✅ APK: " + built->string());
  // Gradle's last line directly before the result line shows that the skipped signing left no
  // message in the log.
  EXPECT_EQ(f.lines.lines().end()[-2], "BUILD SUCCESSFUL");
}

TEST(InAppBuild, FailuresEndTheBuildWithOneMessage) {
  struct Case {
    const char* name;
    bool debug;
    // Runs after the fixture and the job are made but before the build, so a case can break either
    // one.
    std::function<void(InApp&, ab::Job&)> setup;
    // A function rather than a string, because some messages contain paths that are known only
    // once the case's fixture exists.
    std::function<std::string(const InApp&)> error;
    std::function<void(const InApp&)> after = [](const InApp&) {};
  };
  // Lies inside the folder that the build cleans, so its survival shows that the build stopped
  // before the cleaning step.
  const fs::path marker = "target/dx/myapp/release/android/marker";
  auto not_signed = [](const InApp&) {
    return std::string(
        "Android signing is not set up — Accounts → Android upload key (the password stays in your system's "
        "password store).");
  };
  auto text = [](std::string s) { return [s](const InApp&) { return s; }; };
  const Case cases[] = {
      {"no NDK", false, [](InApp& f, ab::Job&) { fs::remove_all(f.sdk / "ndk/26.1.10909125"); },
       [](const InApp& f) {
         return "Android NDK not found in " + (f.sdk / "ndk").string() +
                " — install it in Android Studio: SDK Manager → SDK Tools → NDK (Side by side).";
       }},
      {"no dx", false, [](InApp& f, ab::Job&) { fs::remove(f.bin / "dx"); },
       text("dx not found — install it with: cargo install dioxus-cli --locked")},
      {"another dx", true, [](InApp& f, ab::Job&) { f.set("FAKE_DX_SAY", "DX Data Exchange 4.1"); },
       text("the dx found is DX's, not the Dioxus CLI — install it with: cargo install dioxus-cli --locked")},
      {"dx older than the lock", false,
       [](InApp& f, ab::Job&) {
         f.set("FAKE_DX_VERSION", "0.7.1");
         write_file(f.project / "Cargo.lock", "[[package]]\nname = \"dioxus\"\nversion = \"0.7.2\"\n");
       },
       text("dx is 0.7.1 but this project uses dioxus 0.7.2 — the Doctor above can switch the project to 0.7.1.")},
      {"dx against a release candidate", true,
       [](InApp& f, ab::Job&) {
         // A release candidate sorts before its release, so here dx is the newer of the two. The
         // build is refused all the same: the check is not merely for a dx that is too old.
         f.set("FAKE_DX_VERSION", "0.7.1");
         write_file(f.project / "Cargo.lock", "[[package]]\nname = \"dioxus\"\nversion = \"0.7.1-rc.1\"\n");
       },
       text("dx is 0.7.1 but this project uses dioxus 0.7.1-rc.1 — the Doctor above can switch the project to "
            "0.7.1.")},
      {"empty password", false,
       [&](InApp& f, ab::Job& j) {
         // The block now holds this name twice, first with the real password and then empty. The
         // expected error requires the later entry to count and an empty password to be treated as
         // no password.
         j.env.emplace_back("ANDROID_KEYSTORE_PASSWORD", "");
         write_file(f.project / marker, "kept");
       },
       not_signed, [&](const InApp& f) { EXPECT_EQ(read_file(f.project / marker), "kept"); }},
      {"no keystore", false, [](InApp&, ab::Job& j) { j.keystore.reset(); }, not_signed},
      {"keystore file missing", false, [](InApp& f, ab::Job& j) { j.keystore = f.dir / "gone.jks"; },
       [](const InApp& f) { return "Keystore not found: " + (f.dir / "gone.jks").string(); }},
      {"debug dx build fails", true, [](InApp& f, ab::Job&) { f.set("FAKE_DX_FAIL", "1"); },
       text("dx build exited with code 1"),
       [](const InApp& f) {
         // A failing dx ends a debug build before Gradle starts, whereas a release build logs the
         // failing `dx bundle` and goes on.
         for (const auto& line : f.lines.lines()) EXPECT_EQ(line.find("Gradle"), std::string::npos) << line;
       }},
      {"dx writes another folder", false, [](InApp& f, ab::Job&) { f.set("FAKE_DX_FOLDER", "MyApp"); },
       text("dx stopped before generating the Android project — see its error above.")},
      {"Gradle fails", false, [](InApp& f, ab::Job&) { f.set("FAKE_GRADLE", "fail"); },
       text("Gradle exited with code 1")},
      {"no bundle", false, [](InApp& f, ab::Job&) { f.set("FAKE_GRADLE", "nothing"); },
       text("Gradle finished but app-release.aab is missing")},
      {"unsigned bundle", false, [](InApp& f, ab::Job&) { f.set("FAKE_GRADLE", "unsigned"); },
       [](const InApp& f) {
         // Verification comes after the copy, so the bundle stays in the project although the
         // build reports a failure.
         return (f.project / "myapp_release.aab").string() + " was built but its signature doesn't verify";
       },
       [](const InApp& f) { EXPECT_TRUE(fs::is_regular_file(f.project / "myapp_release.aab")); }},
      {"no APK", true, [](InApp& f, ab::Job&) { f.set("FAKE_GRADLE", "nothing"); },
       text("Gradle finished but no APK was produced")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InApp f;
    auto job = f.job(c.debug);
    c.setup(f, job);
    auto built = f.run(std::move(job));
    // An ASSERT leaves the whole test function, so a case that unexpectedly succeeds also keeps
    // the later rows from running.
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), c.error(f));
    c.after(f);
    EXPECT_EQ(f.revealed(), "");
    // Holds for every failure: whatever step stopped the build, the upload password must not have
    // reached the log.
    for (const auto& line : f.lines.lines()) EXPECT_EQ(line.find(Keystores::upload_password), std::string::npos);
  }
}

// The bundle copied onto a full disk: a 1 MiB tmpfs holds the project (its "target"
// folder, where Gradle works, is a link to the ordinary disk), and the 2 MB bundle does
// not fit. The test runs itself again in a mount namespace of its own to mount it, and
// is skipped where the system allows no such namespace.
TEST(InAppBuild, AFullDiskNamesTheFileAndTheReason) {
  // The variable is set only for the inner run started below, and it holds the mount point of the
  // small file system.
  if (const char* small = std::getenv("DRV_SMALL_DISK")) {
    InApp f;
    const fs::path project = fs::path(small) / "proj";
    fs::copy(f.project, project, fs::copy_options::recursive);
    fs::create_directories(f.dir / "target");
    // Must follow the copy, and needs a project without a "target" of its own, because creating
    // the link throws when the name is taken.
    fs::create_directory_symlink(f.dir / "target", project / "target");
    f.set("FAKE_GRADLE_MB", "2");
    // Called directly, since the fixture's `run` would build `f.project` on the ordinary disk.
    auto built = rt::block_on(f.runtime, ab::run(project, f.job(false), f.lines));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(),
              "Could not write " + (project / "myapp_release.aab").string() + ": No space left on device");
    // Matches any name containing the bundle's, so a partial file with an added prefix or suffix
    // counts as left behind too.
    for (const auto& entry : fs::directory_iterator(project))
      EXPECT_EQ(entry.path().filename().string().find("myapp_release.aab"), std::string::npos)
          << "left behind: " << entry.path();
    return;
  }
  testsupport::TempDir mount;
  // Mapping to root inside the new user namespace is what permits the mount. In the script, "sh"
  // is `$0` and the mount point `$1`; after `shift`, `exec` replaces the shell with this test
  // binary, so its exit code comes through. Code 77 is kept for a failed mount. The binary's path
  // is resolved here, because /proc/self/exe would name another program in the child.
  proc::Command inner{.program = "unshare",
                      .args = {"--user", "--map-root-user", "--mount", "sh", "-c",
                               "mount -t tmpfs -o size=1m tmpfs \"$1\" || exit 77; shift; exec \"$@\"", "sh",
                               mount.path().string(), fs::read_symlink("/proc/self/exe").string(),
                               "--gtest_filter=InAppBuild.AFullDiskNamesTheFileAndTheReason"},
                      .env = {{"DRV_SMALL_DISK", mount.path().string()}}};
  inner.timeout = std::chrono::seconds(300);
  auto ran = proc::run(inner);
  ASSERT_TRUE(ran) << ran.error();
  // Two refusals lead to a skip: the mount failing inside the namespace (77), or unshare reporting
  // that it could not create one.
  if (ran->exit_code == 77 || ran->err.find("unshare failed") != std::string::npos || ran->err.find("unshare: ") == 0)
    GTEST_SKIP() << "no mount namespace for a small file system here: " << ran->err;
  EXPECT_EQ(ran->exit_code, 0) << ran->out << ran->err;
  // A filter that matches no test also exits with 0, so the summary must show that one test really
  // ran and passed.
  EXPECT_NE(ran->out.find("[  PASSED  ] 1 test"), std::string::npos) << ran->out;
}

}  // namespace
