#include "build_scripts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_fakes_test_support.hpp"
#include "proc/proc.hpp"
#include "testsupport/testsupport.hpp"
#include "text/text.hpp"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

namespace {

// The order matters: the list is compared whole with the names the generator returns, so it
// follows the order the scripts are written in.
const std::vector<std::string> all_scripts{"build_ios_distribution.sh", "build_android_release.sh", "build_android.sh",
                                           "build_apk.sh"};

// A name that breaks every naive quoting: quotes of both kinds, $, backticks,
// backslashes, sed and XML specials, a token-like text and a line break.
const std::string hostile_name = "Tom's \"Best\" $HOME `id` $(id) \\n & <b> a/b|c @SLUG@ ~x\nline two";

// The iOS and Android ids differ, as do the build number 7 and the version code 12, so a value
// landing in the wrong script shows up. The version carries spaces on both sides; the tests expect
// it back as 1.2.0.
std::vector<std::string> ensure(const fs::path& dir, const std::string& name = "My App",
                                const std::string& profile = "/profiles/p.mobileprovision") {
  return scaffold::ensure_build_scripts(dir, name, "myapp", "com.acme.ios", "com.acme.app", "Apple Distribution: A (T)",
                                        profile, " 1.2.0 ", 7, 12);
}

using build_fakes::run;

// The value a generated script assigns to a variable, as bash reads it.
std::string assigned(const fs::path& script, const std::string& var) {
  std::string text = read_file(script);
  // The leading line break ties the match to the start of a line, so a longer variable name that
  // ends in the same letters is not taken for this one. The first such assignment wins.
  auto at = text.find("\n" + var + "=");
  if (at == std::string::npos) return "<no assignment of " + var + ">";
  // start skips the line break and i lands on the first character after the equals sign. For
  // V_CODE that is start + 7: six letters and the sign.
  std::size_t start = at + 1, i = start + var.size() + 1;
  if (text[i] == '\'') {
    // A single-quoted word, quotes inside written as '\''.
    for (;;) {
      // A value may hold line breaks, so only a closing quote ends it. For 'it'\''s' the opening
      // quote is at 0 and the next at 3; the three characters after it are the escaped quote, so i
      // moves to 6, the quote that reopens the word. The next quote, at 8, has no escape after it
      // and ends the value, leaving i at 9.
      std::size_t close = text.find('\'', i + 1);
      if (close == std::string::npos) return "<unterminated>";
      if (text.compare(close + 1, 3, "\\''") == 0) {
        i = close + 3;
        continue;
      }
      i = close + 1;
      break;
    }
  } else {
    // An unquoted value ends with its line.
    i = text.find('\n', i);
  }
  // The assignment travels as an argument, so the outer command line never interprets it; only
  // eval does, just as the script itself would. The word bash before it fills $0, which makes the
  // assignment $1. printf %s adds no line break, so the result compares exactly.
  auto out = run("bash", {"-c", "eval \"$1\"; printf %s \"$" + var + "\"", "bash", text.substr(start, i - start)});
  return out.out;
}

TEST(EnsureBuildScripts, WritesNothingOutsideADioxusProject) {
  testsupport::TempDir dir;
  // A Cargo.toml alone is not enough to count as a Dioxus project; this one does not mention
  // dioxus.
  write_file(dir / "Cargo.toml", "[package]\nname = \"plain\"\n");
  EXPECT_TRUE(ensure(dir.path()).empty());
  for (const auto& s : all_scripts) EXPECT_FALSE(fs::exists(dir / s)) << s;
}

TEST(EnsureBuildScripts, WritesAllFourValidScriptsWithTheMarker) {
  testsupport::TempDir dir;
  write_file(dir / "Dioxus.toml", "[application]\n");
  EXPECT_EQ(ensure(dir.path()), all_scripts);
  for (const auto& s : all_scripts) {
    const std::string script = read_file(dir / s);
    auto lines = text::lines(script);
    ASSERT_GE(lines.size(), 3u) << s;
    EXPECT_EQ(lines[0], "#!/bin/bash");
    EXPECT_EQ(lines[1], scaffold::build_script_marker);
    EXPECT_EQ(testsupport::file_mode(dir / s), 0755u) << s;
    // bash -n parses the script without executing it, so this catches broken quoting with no build
    // tools at hand.
    auto syntax = run("bash", {"-n", (dir / s).string()});
    EXPECT_EQ(syntax.exit_code, 0) << s << ": " << syntax.err;
  }
  // The bundler's package and the default alias come from the slug.
  EXPECT_EQ(assigned(dir / "build_android_release.sh", "OLD_PACKAGE"), "com.example.Myapp");
  EXPECT_EQ(assigned(dir / "build_android_release.sh", "V_NAME"), "1.2.0");
  EXPECT_EQ(assigned(dir / "build_android_release.sh", "V_CODE"), "12");
  EXPECT_EQ(assigned(dir / "build_ios_distribution.sh", "BUILD_NUMBER"), "7");
  EXPECT_NE(read_file(dir / "build_android_release.sh").find("KEY_ALIAS='myapp'"), std::string::npos);

  // An unchanged project gets byte-identical files; a change reaches the scripts.
  std::string before = read_file(dir / "build_ios_distribution.sh");
  // The scripts now exist and carry the marker, so this goes through the replacing path and not
  // the first write.
  ensure(dir.path());
  EXPECT_EQ(read_file(dir / "build_ios_distribution.sh"), before);
  ensure(dir.path(), "Other Name");
  EXPECT_EQ(assigned(dir / "build_ios_distribution.sh", "APP_NAME"), "Other Name");
}

TEST(EnsureBuildScripts, HostileValuesStayLiteralAndScriptsStayValid) {
  testsupport::TempDir dir;
  write_file(dir / "Dioxus.toml", "[application]\n");
  EXPECT_EQ(ensure(dir.path(), hostile_name, "/p/it's \"$x\".mobileprovision").size(), 4u);
  for (const auto& s : all_scripts) {
    auto syntax = run("bash", {"-n", (dir / s).string()});
    EXPECT_EQ(syntax.exit_code, 0) << s << ": " << syntax.err;
  }
  // Comparing with the original string proves the full round trip: bash must give back the quotes,
  // the unexpanded $HOME and `id`, the token-like @SLUG@ and the line break.
  EXPECT_EQ(assigned(dir / "build_ios_distribution.sh", "APP_NAME"), hostile_name);
  EXPECT_EQ(assigned(dir / "build_ios_distribution.sh", "GLOBAL_PROFILE"), "/p/it's \"$x\".mobileprovision");
  EXPECT_EQ(assigned(dir / "build_apk.sh", "APP_NAME"), hostile_name);
  EXPECT_EQ(assigned(dir / "build_android_release.sh", "APP_NAME"), hostile_name);
}

TEST(EnsureBuildScripts, LeavesTheUsersOwnScriptsAlone) {
  testsupport::TempDir dir;
  // Here the dioxus dependency in Cargo.toml marks the project; there is no Dioxus.toml.
  write_file(dir / "Cargo.toml", "[dependencies]\ndioxus = \"0.6\"\n");
  write_file(dir / "build_ios_distribution.sh", "#!/bin/bash\necho mine\n");
  write_file(dir / "build_apk.sh", "#!/bin/bash\n# Morrowfane wrote this once\n");
  write_file(dir / "build_android.sh", "#!/bin/bash\n# Dravenholt \xff\xfe not text\n");
  // Two files stay out of the list: the iOS script names no program, and build_android.sh has the
  // name but also bytes that are not valid UTF-8, so it is treated as the user's. The APK script
  // with the earlier name is replaced, and the missing release script is created.
  EXPECT_EQ(ensure(dir.path()), (std::vector<std::string>{"build_android_release.sh", "build_apk.sh"}));
  EXPECT_EQ(read_file(dir / "build_ios_distribution.sh"), "#!/bin/bash\necho mine\n");
  EXPECT_EQ(read_file(dir / "build_android.sh"), "#!/bin/bash\n# Dravenholt \xff\xfe not text\n");
  EXPECT_NE(read_file(dir / "build_apk.sh").find(scaffold::build_script_marker), std::string::npos);
}

TEST(BuildScript, FindsShellThenCmdThenPowerShell) {
  testsupport::TempDir dir;
  EXPECT_EQ(scaffold::build_script(dir.path(), "build_apk.sh"), std::nullopt);
  // With no script at all the answer is still true, since there is no user's script that a build
  // could have come from.
  EXPECT_TRUE(scaffold::script_is_ours(dir.path(), "build_apk.sh"));

  write_file(dir / "build_apk.ps1", "Write-Host hi");
  // The .sh in the requested name is only a way to state the stem; the search goes on to the other
  // endings.
  EXPECT_EQ(scaffold::build_script(dir.path(), "build_apk.sh"), dir / "build_apk.ps1");
  write_file(dir / "build_apk.cmd", "echo hi");
  EXPECT_EQ(scaffold::build_script(dir.path(), "build_apk.sh"), dir / "build_apk.cmd");
  EXPECT_EQ(scaffold::build_script(dir.path(), "build_apk"), dir / "build_apk.cmd");
  EXPECT_FALSE(scaffold::script_is_ours(dir.path(), "build_apk.sh"));  // even with our name inside
  write_file(dir / "build_apk.cmd", "rem Dravenholt");
  EXPECT_FALSE(scaffold::script_is_ours(dir.path(), "build_apk.sh"));

  write_file(dir / "build_apk.sh", "#!/bin/bash\necho mine\n");
  // The .cmd and .ps1 files are still there, so this shows the shell script taking precedence over
  // both.
  EXPECT_EQ(scaffold::build_script(dir.path(), "build_apk.sh"), dir / "build_apk.sh");
  EXPECT_FALSE(scaffold::script_is_ours(dir.path(), "build_apk.sh"));
  write_file(dir / "build_apk.sh", "# Morrowfane\n");
  EXPECT_TRUE(scaffold::script_is_ours(dir.path(), "build_apk.sh"));
  // One byte that is not UTF-8 is enough to make the script count as the user's, even with the
  // program's name in it. This matches the rule by which the generator leaves such a file in
  // place.
  write_file(dir / "build_apk.sh", "# Dravenholt \xff\n");
  EXPECT_FALSE(scaffold::script_is_ours(dir.path(), "build_apk.sh"));
  fs::create_directories(dir / "sh.sh");  // a folder is not a script
  EXPECT_EQ(scaffold::build_script(dir.path(), "sh"), std::nullopt);
}

// --- The Android scripts, run for real on Linux against fake dx and Gradle ------

using build_fakes::AndroidProject;

TEST(AndroidReleaseScript, PatchesSignsAndVerifiesTheBundle) {
  AndroidProject p;
  ASSERT_EQ(ensure(p.project, hostile_name).size(), 4u);
  auto out = p.script("build_android_release.sh", {{"ANDROID_KEYSTORE_PATH", p.keystore.string()},
                                                   {"ANDROID_KEY_ALIAS", "upload"},
                                                   {"ANDROID_KEYSTORE_PASSWORD", "upload-pass"}});
  ASSERT_EQ(out.exit_code, 0) << out.out << out.err;
  EXPECT_NE(out.out.find("✅ Signature Verified!"), std::string::npos) << out.out;
  EXPECT_TRUE(fs::exists(p.project / "myapp_release.aab"));
  // The password reaches the script through the environment and must not be echoed into the build
  // output; the check on the Gradle file below covers the other place it could leak to.
  EXPECT_EQ(out.out.find("upload-pass"), std::string::npos);

  EXPECT_EQ(read_file(p.project / "Dioxus.toml"), "[bundle]\nversion_code = 12\nversion_name = \"1.2.0\"\n");
  const fs::path app = p.project / "target/dx/myapp/release/android/app/app";
  std::string gradle = read_file(app / "build.gradle.kts");
  EXPECT_NE(gradle.find("applicationId = \"com.acme.app\""), std::string::npos) << gradle;
  EXPECT_NE(gradle.find("versionCode = 12\n"), std::string::npos) << gradle;
  EXPECT_NE(gradle.find("versionName = \"1.2.0\"\n"), std::string::npos) << gradle;
  EXPECT_NE(gradle.find("    signingConfigs {\n        create(\"release\") {\n"), std::string::npos) << gradle;
  EXPECT_NE(gradle.find("            signingConfig = signingConfigs.getByName(\"release\")\n"), std::string::npos);
  EXPECT_EQ(gradle.find("upload-pass"), std::string::npos);
  // Only the package statement changes. The source file stays in the folder of the bundler's
  // com.example.Myapp package, which Kotlin permits.
  EXPECT_EQ(read_file(app / "src/main/kotlin/com/example/Myapp/MainActivity.kt"), "package com.acme.app\n");
  // The expected label escapes the ampersand, the double quotes and the opening angle bracket. The
  // apostrophe and the closing bracket may stand as they are in a double-quoted XML attribute, and
  // @SLUG@ must survive as plain text.
  std::string label = "Tom's &quot;Best&quot; $HOME `id` $(id) \\n &amp; &lt;b> a/b|c @SLUG@ ~x\nline two";
  EXPECT_EQ(read_file(app / "src/main/AndroidManifest.xml"),
            "<manifest><application android:label=\"" + label + "\"/></manifest>\n");
  // The user's PNG has to be the only launcher icon left. A WebP of the same name in that folder
  // would be a duplicate resource, and an adaptive icon under mipmap-anydpi-v26 would be preferred
  // on Android 8 and later.
  EXPECT_EQ(read_file(app / "src/main/res/mipmap-hdpi/ic_launcher.png"), "mine");
  EXPECT_FALSE(fs::exists(app / "src/main/res/mipmap-hdpi/ic_launcher.webp"));
  EXPECT_FALSE(fs::exists(app / "src/main/res/mipmap-anydpi-v26/ic_launcher.xml"));
}

TEST(AndroidReleaseScript, StopsEarlyOnVersionMismatchOrMissingSigning) {
  AndroidProject p;
  ensure(p.project);
  auto unsigned_run = p.script("build_android_release.sh");
  EXPECT_EQ(unsigned_run.exit_code, 1);
  EXPECT_NE(unsigned_run.out.find("❌ Android signing is not set up."), std::string::npos) << unsigned_run.out;

  // The tilde arrives unexpanded because no shell reads this value on its way into the
  // environment, so the script must turn it into the home folder itself. No alias is given, so the
  // suggested key command falls back to the slug, myapp.
  auto missing = p.script("build_android_release.sh",
                          {{"ANDROID_KEYSTORE_PATH", "~/nowhere.jks"}, {"ANDROID_KEYSTORE_PASSWORD", "x"}});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.out.find("❌ Keystore not found: " + p.home.home().string() + "/nowhere.jks"), std::string::npos)
      << missing.out;
  EXPECT_NE(missing.out.find("-alias myapp -keyalg"), std::string::npos);

  write_file(p.project / "Cargo.lock", "[[package]]\nname = \"dioxus\"\nversion = \"0.6.2\"\n");
  // Signing is not set up in this run either, so the mismatch message can appear only if versions
  // are compared before the signing check ends the script.
  auto mismatch = p.script("build_android_release.sh");
  EXPECT_EQ(mismatch.exit_code, 1);
  EXPECT_NE(mismatch.out.find("❌ dx is 0.6.3 but this project uses dioxus 0.6.2 — they must match."), std::string::npos)
      << mismatch.out;
  // None of the three runs may get as far as building, so no output folder exists.
  EXPECT_FALSE(fs::exists(p.project / "target"));
}

TEST(AndroidScripts, KeepTheUsersSdkElseTakeThePlatformDefault) {
  AndroidProject p;
  ensure(p.project);
  const fs::path own = p.dir / "own-sdk";
  // The NDK version tells the SDKs apart: 27.0.12077973 here, 26.1.10909125 in the default folder.
  // The line the script prints therefore reveals which one it chose.
  build_fakes::make_sdk(own, "27.0.12077973");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    const char* ndk;
  };
  // The last case sets ANDROID_HOME to an empty string, which must count as unset so that
  // ANDROID_SDK_ROOT is used.
  const Case cases[] = {
      {"default folder", {}, "NDK: 26.1.10909125\n"},
      {"ANDROID_HOME", {{"ANDROID_HOME", own.string()}}, "NDK: 27.0.12077973\n"},
      {"ANDROID_SDK_ROOT", {{"ANDROID_SDK_ROOT", own.string()}}, "NDK: 27.0.12077973\n"},
      {"empty ANDROID_HOME", {{"ANDROID_HOME", ""}, {"ANDROID_SDK_ROOT", own.string()}}, "NDK: 27.0.12077973\n"},
  };
  // Four cases with two scripts make eight builds in the same project, so each script must also
  // cope with what earlier builds left behind.
  for (const auto& c : cases) {
    for (const char* script : {"build_apk.sh", "build_android.sh"}) {
      auto out = p.script(script, c.env);
      EXPECT_EQ(out.exit_code, 0) << c.name << " " << script << "\n" << out.out << out.err;
      EXPECT_NE(out.out.find(c.ndk), std::string::npos) << c.name << " " << script << "\n" << out.out;
    }
  }
}

TEST(AndroidApkScript, BuildsAlignsAndSignsWithTheDebugKey) {
  AndroidProject p;
  ensure(p.project, hostile_name);
  auto out = p.script("build_apk.sh");
  ASSERT_EQ(out.exit_code, 0) << out.out << out.err;
  EXPECT_NE(out.out.find("✅ Signed APK created:"), std::string::npos) << out.out;
  EXPECT_NE(out.out.find("📦 APK copied to: ./myapp-debug.apk"), std::string::npos) << out.out;
  auto verify = run("apksigner", {"verify", "--print-certs", (p.project / "myapp-debug.apk").string()});
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  EXPECT_NE(verify.out.find("CN=Test"), std::string::npos);
  const fs::path app = p.project / "target/dx/myapp/release/android/app/app";
  EXPECT_NE(read_file(app / "build.gradle.kts").find("applicationId = \"com.acme.app\""), std::string::npos);
  EXPECT_NE(read_file(app / "src/main/AndroidManifest.xml").find("&quot;Best&quot;"), std::string::npos);
  // The debug password is handed over in the environment, never as an argument.
  std::string script = read_file(p.project / "build_apk.sh");
  EXPECT_NE(script.find("--ks-pass env:DRAVENHOLT_KSP"), std::string::npos);
  // apksigner also accepts a password written inline after pass: on the command line, where other
  // processes could see it. The env: form above does not contain that text, so its absence rules
  // out the inline form.
  EXPECT_EQ(script.find("pass:"), std::string::npos);
}

}  // namespace

namespace {

// The iOS script, run on Linux with stand-ins for the macOS tools: the archive it
// zips is real, the names in it come out literal.
TEST(IosScript, PackagesTheAppWithTheProfileFromDownloads) {
  testsupport::IsolatedHome home;
  testsupport::TempDir dir;
  const fs::path project = dir / "proj", bin = dir / "bin", calls = dir / "calls.txt";
  auto path = testsupport::prepend_path(bin);
  // Unlike the name used for the Android tests, this one has no slash, because it also becomes the
  // name of the profile and of the .ipa file.
  const std::string name = "Tom's \"Best\" $HOME `id` & <b> @SLUG@";
  // Each argument is logged in its own brackets and each call on its own line, so an argument
  // split at a space or merged with its neighbour is visible in the log.
  const std::string record =
      "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> '" + calls.string() + "'; echo >> '" + calls.string() + "'\n";

  // The blank lines in this plist are deliberate: the packaged copy is expected without them.
  testsupport::write_script(
      bin, "dx",
      "mkdir -p target/dx/myapp/release/ios/App.app\n"
      "printf '<plist>\\n\\n<dict/>\\n\\n</plist>\\n' > target/dx/myapp/release/ios/App.app/Info.plist\n");
  // plutil only records its arguments and changes nothing, so the edited keys are checked in the
  // log and not in the packaged plist.
  testsupport::write_script(bin, "plutil", record);
  testsupport::write_script(bin, "codesign", record);
  // The narrower build-version pattern has to come first, since the star after it matches every
  // other query.
  testsupport::write_script(bin, "xcrun", "case \"$*\" in *build-version*) echo 22C146;; *) echo 18.2;; esac\n");
  testsupport::write_script(bin, "xcodebuild", "printf 'Xcode 16.2\\nBuild version 16C5032a\\n'\n");
  testsupport::write_script(bin, "xdg-open", "exit 0");

  write_file(project / "Dioxus.toml", "[application]\n");
  write_file(project / "Entitlements.plist", "<plist/>");
  write_file(dir / "chosen.mobileprovision", "chosen profile");
  // The two profiles differ in content, so the copy inside the archive shows which was used. A
  // file in Downloads named after the app wins over the profile passed to the generator.
  write_file(home.home() / "Downloads" / (name + ".mobileprovision"), "profile from downloads");
  ASSERT_EQ(ensure(project, name, (dir / "chosen.mobileprovision").string()).size(), 4u);

  auto out = run("bash", {(project / "build_ios_distribution.sh").string()}, project);
  ASSERT_EQ(out.exit_code, 0) << out.out << out.err;
  EXPECT_NE(out.out.find("📄 Using project profile from Downloads: "), std::string::npos) << out.out;
  EXPECT_NE(out.out.find("   Version 1.2.0 (7)\n"), std::string::npos) << out.out;
  // Xcode 16.2 becomes 1620: major 16, minor 2 and a patch digit of 0, as no patch is given.
  EXPECT_NE(out.out.find("-> DTXcode: 1620\n"), std::string::npos) << out.out;

  const fs::path ipa = project / (name + ".ipa");
  ASSERT_TRUE(fs::exists(ipa)) << out.out;
  EXPECT_TRUE(fs::exists(project / "target/ios/ipa" / (name + ".ipa")));
  EXPECT_FALSE(fs::exists(project / "target/ios/ipa/Payload"));
  // unzip -p writes just the file's content to standard output, so it can be compared exactly.
  EXPECT_EQ(run("unzip", {"-p", ipa.string(), "Payload/App.app/embedded.mobileprovision"}).out,
            "profile from downloads");
  EXPECT_EQ(run("unzip", {"-p", ipa.string(), "Payload/App.app/Info.plist"}).out, "<plist>\n<dict/>\n</plist>\n");

  const std::string log = read_file(calls);
  // The name goes to plutil as a plain argument, so it is expected unescaped here, unlike the
  // label in the Android manifest.
  EXPECT_NE(log.find("[-replace][CFBundleDisplayName][-string][" + name + "]"), std::string::npos) << log;
  EXPECT_NE(log.find("[-replace][CFBundleIdentifier][-string][com.acme.ios]"), std::string::npos) << log;
  EXPECT_NE(log.find("[-replace][ITSAppUsesNonExemptEncryption][-bool][NO]"), std::string::npos) << log;
  EXPECT_NE(log.find("[--force][--deep][--sign][Apple Distribution: A (T)][--entitlements][Entitlements.plist]"),
            std::string::npos)
      << log;
}

}  // namespace
