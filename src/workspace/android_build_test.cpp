/*
 * Exercises the Android build helpers, from pure text rewriters up to real signing tools and child
 * processes. The text tests compare whole output strings, so spacing and untouched neighbours are
 * pinned along with the changed value. The file tests build a small tree in a TempDir, run a
 * helper on it and read the result back. Where a helper depends on the environment, guards such as
 * IsolatedHome and ScopedEnv are set up first and must stay alive during the call. The signing
 * tests share FakeSdk, whose build tools are links into /usr/bin, so zipalign, apksigner and zip
 * must be installed there.
 */
#include "workspace/android_build.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "build_fakes_test_support.hpp"
#include "proc/proc.hpp"
#include "testsupport/testsupport.hpp"

namespace ab = workspace::android_build;
namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

namespace {

// A key matches only when no word character touches it: an underscore or the letter é in front
// blocks the match, while a dot does not. Only blanks may stand between key and equals sign, so
// the row with a tab stays as it was.
TEST(ReplaceAssignments, RewritesOnlyWholeAssignmentsOfTheKey) {
  struct Case {
    const char *key, *value;
    // Selects the kind of value to replace: false expects a run of digits, true a double-quoted
    // string, whose replacement is also escaped.
    bool quoted;
    const char *before, *after;
  };
  for (auto c : {
           // Spacing around the sign is normalised and the text after the old value survives: in
           // the next row "versionCode=12 // x" loses "=12", gains " = 7" and keeps " // x". A
           // quoted value runs to its closing quote even across a line break; without a closing
           // quote nothing changes.
           Case{"versionCode", "7", false, "versionCode = 1", "versionCode = 7"},
           {"versionCode", "7", false, "versionCode=12 // x", "versionCode = 7 // x"},
           {"versionCode", "7", false, "minVersionCode = 1", "minVersionCode = 1"},
           {"versionCode", "7", false, "versionCodeOverride = 1", "versionCodeOverride = 1"},
           {"versionCode", "7", false, "_versionCode = 1", "_versionCode = 1"},
           {"versionCode", "7", false, "éversionCode = 1", "éversionCode = 1"},
           {"versionCode", "7", false, ".versionCode = 1", ".versionCode = 7"},
           {"versionCode", "7", false, "a = 1\n    versionCode    =    42\nb", "a = 1\n    versionCode = 7\nb"},
           {"versionCode", "7", false, "versionCode = 1\nversionCode = 2", "versionCode = 7\nversionCode = 7"},
           // A value that is not a plain number is left alone rather than half-rewritten.
           {"version_code", "7", false, "version_code = \"3\"", "version_code = \"3\""},
           {"versionCode", "7", false, "versionCode\t= 1", "versionCode\t= 1"},
           {"versionCode", "7", false, "no such key", "no such key"},
           {"versionName", "1.2.0", true, "versionName = \"1.0\"", "versionName = \"1.2.0\""},
           {"versionName", "1.2.0", true, "versionName = libs.name", "versionName = libs.name"},
           {"versionName", "1.2.0", true, "versionName=\"a\nb\" tail", "versionName = \"1.2.0\" tail"},
           {"versionName", "1.2.0", true, "versionName = \"open", "versionName = \"open"},
           {"versionName", "a\"b\\c", true, "versionName = \"1\"", "versionName = \"a\\\"b\\\\c\""},
       }) {
    // All rows share this one assertion, so the input is streamed to tell which row failed.
    EXPECT_EQ(ab::replace_assignments(c.before, c.key, c.value, c.quoted), c.after) << c.before;
  }
}

// The integer goes in bare and the name in quotes, matching TOML's number and string forms.
TEST(SetDioxusVersions, SetsPresentKeysAndAddsNone) {
  EXPECT_EQ(ab::set_dioxus_versions("[bundle]\nversion_code = 3\nversion_name = \"1.0.0\"\n", 12, "1.1.0"),
            "[bundle]\nversion_code = 12\nversion_name = \"1.1.0\"\n");
  // The key's text occurs inside a longer key here, and the underscore before it prevents a match.
  EXPECT_EQ(ab::set_dioxus_versions("android_version_code = 3\n", 12, "1.1.0"), "android_version_code = 3\n");
  // With neither key present the text comes back unchanged; no line is appended to the table.
  EXPECT_EQ(ab::set_dioxus_versions("[application]\nname = \"x\"\n", 12, "1.1.0"), "[application]\nname = \"x\"\n");
}

// One call has to change four lines, while minSdk, which also holds a plain number, must keep its
// 24.
TEST(PatchGradle, SetsPackageAndVersionsAndEscapesForKotlin) {
  const std::string gradle =
      "android {\n"
      "    namespace = \"com.example.Myapp\"\n"
      "    defaultConfig {\n"
      "        applicationId = \"com.example.Myapp\"\n"
      "        minSdk = 24\n"
      "        versionCode = 1\n"
      "        versionName = \"0.1.0\"\n"
      "    }\n"
      "}\n";
  // The second argument is the package text to look for and the third its replacement, which lands
  // in both namespace and applicationId.
  EXPECT_EQ(ab::patch_gradle(gradle, "com.example.Myapp", "com.acme.app", 12, "1.2.0"),
            "android {\n"
            "    namespace = \"com.acme.app\"\n"
            "    defaultConfig {\n"
            "        applicationId = \"com.acme.app\"\n"
            "        minSdk = 24\n"
            "        versionCode = 12\n"
            "        versionName = \"1.2.0\"\n"
            "    }\n"
            "}\n");
  // Kotlin expands a dollar sign inside a double-quoted literal, so the version name must arrive
  // with it escaped or the build script would evaluate the expression. The package "p" does not
  // occur in the input, which leaves the version as the only change.
  EXPECT_EQ(ab::patch_gradle("versionName = \"x\"", "p", "q", 1, "${evil}"), "versionName = \"\\${evil}\"");
}

TEST(KotlinString, EscapesEverythingKotlinWouldInterpret) {
  struct Case {
    const char *in, *out;
  };
  // The result includes the surrounding quotes, so an empty input gives a pair of quotes and not
  // an empty text. A raw line break cannot stand in an ordinary Kotlin literal and therefore
  // becomes a backslash followed by n.
  for (auto c : {Case{"plain", "\"plain\""},
                 {"", "\"\""},
                 {"a\\b", "\"a\\\\b\""},
                 {"say \"hi\"", "\"say \\\"hi\\\"\""},
                 {"$HOME/${x}", "\"\\$HOME/\\${x}\""},
                 {"two\nlines", "\"two\\nlines\""}}) {
    EXPECT_EQ(ab::kotlin_string(c.in), c.out) << c.in;
  }
}

TEST(InjectSigning, AddsReleaseConfigBeforeBuildTypesAndUsesItForRelease) {
  const std::string gradle =
      "android {\n"
      "    buildTypes {\n"
      "        getByName(\"release\") {\n"
      "            isMinifyEnabled = false\n"
      "        }\n"
      "    }\n"
      "}\n";
  // The new block takes the indentation of the buildTypes line and stands before it, so the
  // configuration exists by the time the release type looks it up by name. Passwords are written
  // as System.getenv calls, which Gradle evaluates when it runs; the key password falls back to
  // the keystore password when its own variable is unset.
  EXPECT_EQ(ab::inject_signing(gradle, "/keys/upload.jks", "upload"),
            "android {\n"
            "    signingConfigs {\n"
            "        create(\"release\") {\n"
            "            storeFile = file(\"/keys/upload.jks\")\n"
            "            storePassword = System.getenv(\"ANDROID_KEYSTORE_PASSWORD\")\n"
            "            keyAlias = \"upload\"\n"
            "            keyPassword = System.getenv(\"ANDROID_KEY_PASSWORD\") ?: "
            "System.getenv(\"ANDROID_KEYSTORE_PASSWORD\")\n"
            "        }\n"
            "    }\n"
            "    buildTypes {\n"
            "        getByName(\"release\") {\n"
            "            signingConfig = signingConfigs.getByName(\"release\")\n"
            "            isMinifyEnabled = false\n"
            "        }\n"
            "    }\n"
            "}\n");
}

TEST(InjectSigning, EdgeCases) {
  // Already signed by hand: untouched, line ends and all.
  std::string signed_text = "signingConfigs {}\r\nbuildTypes {\r\n";
  // An existing signingConfigs stops the function before it normalises line ends, so the carriage
  // returns are still there.
  EXPECT_EQ(ab::inject_signing(signed_text, "/k.jks", "a"), signed_text);
  // Nothing to patch: only the line ends change; a missing final line end stays missing.
  EXPECT_EQ(ab::inject_signing("a\r\nb\r\n", "/k.jks", "a"), "a\nb\n");
  // Splitting into lines and joining them again must not add a line break after "b".
  EXPECT_EQ(ab::inject_signing("a\nb", "/k.jks", "a"), "a\nb");
  // Hostile keystore path and alias still give valid Kotlin literals; the password never appears.
  std::string out = ab::inject_signing("\tbuildTypes {\n", "C:\\keys\\a\"b$c.jks", "up\\lo\"ad$x");
  // Backslashes in the path become forward slashes, then the quote and the dollar sign are
  // escaped. The leading tab comes from the buildTypes line, with the block's own blanks following
  // it.
  EXPECT_NE(out.find("\t        storeFile = file(\"C:/keys/a\\\"b\\$c.jks\")\n"), std::string::npos) << out;
  // Unlike the path, the alias keeps its backslash, which is doubled for the Kotlin literal.
  EXPECT_NE(out.find("\t        keyAlias = \"up\\\\lo\\\"ad\\$x\"\n"), std::string::npos) << out;
  EXPECT_TRUE(out.starts_with("\tsigningConfigs {\n\t    create(\"release\") {\n")) << out;
  // Two buildTypes blocks receive two configurations.
  std::string twice = ab::inject_signing("buildTypes {\n}\nbuildTypes {\n}\n", "/k", "a");
  // The second search starts one character after the first hit, so it finds something only when
  // another block follows.
  EXPECT_EQ(twice.find("signingConfigs {", twice.find("signingConfigs {") + 1) != std::string::npos, true);
}

TEST(FixSources, ReplacesPackageAndEscapesTheLabel) {
  testsupport::TempDir dir;
  const fs::path src = dir / "app/src";
  write_file(src / "main/kotlin/Main.kt", "package com.example.Myapp\nclass Main\n");
  write_file(src / "main/AndroidManifest.xml",
             "<manifest package=\"com.example.Myapp\">\n"
             "<application android:label=\"@string/app_name\"/></manifest>\n");
  // Holds the old package in a file of another kind, to show that files are chosen by name and not
  // by content.
  write_file(src / "main/res/values/strings.xml", "com.example.Myapp");
  write_file(src / "debug/AndroidManifest.xml", "<manifest/>");

  // The label contains an ampersand, quotes and a less-than sign, each of which would break or end
  // an XML attribute value if copied as it is.
  ASSERT_TRUE(ab::fix_sources(src, "com.example.Myapp", "com.acme.app", "Tom & \"Jerry\" <3"));
  EXPECT_EQ(read_file(src / "main/kotlin/Main.kt"), "package com.acme.app\nclass Main\n");
  EXPECT_EQ(read_file(src / "main/AndroidManifest.xml"),
            "<manifest package=\"com.acme.app\">\n"
            "<application android:label=\"Tom &amp; &quot;Jerry&quot; &lt;3\"/></manifest>\n");
  EXPECT_EQ(read_file(src / "main/res/values/strings.xml"), "com.example.Myapp");  // neither .kt nor a manifest
  // A manifest with neither the package nor the label reference passes through without an error.
  EXPECT_EQ(read_file(src / "debug/AndroidManifest.xml"), "<manifest/>");

  // An empty app name keeps the string-resource reference.
  write_file(src / "main/AndroidManifest.xml", "android:label=\"@string/app_name\"");
  // The sources already carry the new package from the first call, so this also shows that finding
  // nothing to replace still counts as success.
  ASSERT_TRUE(ab::fix_sources(src, "com.example.Myapp", "com.acme.app", ""));
  EXPECT_EQ(read_file(src / "main/AndroidManifest.xml"), "android:label=\"@string/app_name\"");
}

TEST(FixSources, StopsAtTheFirstUnreadableFile) {
  testsupport::TempDir dir;
  fs::create_directories(dir / "src");
  // The link's target does not exist: listing the folder still yields a name ending in .kt, but
  // opening it fails. That gives a read error without relying on file permissions, which would not
  // stop a test run as root.
  fs::create_symlink(dir / "nowhere.kt", dir / "src/Broken.kt");
  auto r = ab::fix_sources(dir / "src", "com.example.X", "com.y", "");
  ASSERT_FALSE(r);
  // The operating system's own reason must survive in the returned error.
  EXPECT_NE(r.error().find("No such file"), std::string::npos) << r.error();
}

TEST(UseProjectIcons, ReplacesGeneratedIconsWithTheProjectsOwn) {
  testsupport::TempDir dir;
  const fs::path res = dir / "gen/res";
  write_file(res / "mipmap-hdpi/ic_launcher.webp", "gen");
  write_file(res / "mipmap-hdpi/ic_launcher_round.webp", "gen");
  write_file(res / "mipmap-hdpi/keep.png", "keep");
  // Android prefers these adaptive icons over density-specific bitmaps from version 8 on, so
  // leaving them in place would hide the project's own PNG files.
  write_file(res / "mipmap-anydpi-v26/ic_launcher.xml", "adaptive");
  write_file(res / "mipmap-anydpi-v26/ic_launcher_round.xml", "adaptive");
  write_file(res / "mipmap-xhdpi/ic_launcher.png", "old");

  // No icon folder: nothing changes, no message.
  auto none = ab::use_project_icons(dir.path(), res);
  ASSERT_TRUE(none);
  // The result has two layers: the outer one says whether the call worked, the inner one whether
  // there is a message to show.
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(fs::exists(res / "mipmap-hdpi/ic_launcher.webp"));

  const fs::path icons = dir / "manual_assets/android_icons";
  write_file(icons / "mipmap-hdpi/ic_launcher.png", "mine-h");
  write_file(icons / "mipmap-xhdpi/ic_launcher.png", "mine-x");
  write_file(icons / "drawable/other.png", "ignored");
  // The name has the mipmap prefix but belongs to a plain file, so a check of the prefix alone
  // would wrongly accept it.
  write_file(icons / "mipmap-file.png", "not a folder");

  auto r = ab::use_project_icons(dir.path(), res);
  ASSERT_TRUE(r) << r.error();
  // An absent message turns into an empty string here, which fails the comparison instead of
  // reading an empty optional.
  EXPECT_EQ(r->value_or(""), "Icons replaced with manual_assets/android_icons");
  EXPECT_FALSE(fs::exists(res / "mipmap-hdpi/ic_launcher.webp"));
  EXPECT_FALSE(fs::exists(res / "mipmap-hdpi/ic_launcher_round.webp"));
  // The project supplies no anydpi folder, yet the generated adaptive icons are removed too;
  // deletion is not limited to the folders being copied.
  EXPECT_FALSE(fs::exists(res / "mipmap-anydpi-v26/ic_launcher.xml"));
  EXPECT_FALSE(fs::exists(res / "mipmap-anydpi-v26/ic_launcher_round.xml"));
  // Only launcher icons are cleared from a folder, so other resources beside them remain.
  EXPECT_EQ(read_file(res / "mipmap-hdpi/keep.png"), "keep");
  EXPECT_EQ(read_file(res / "mipmap-hdpi/ic_launcher.png"), "mine-h");
  EXPECT_EQ(read_file(res / "mipmap-xhdpi/ic_launcher.png"), "mine-x");
  EXPECT_FALSE(fs::exists(res / "drawable"));
  EXPECT_FALSE(fs::exists(res / "mipmap-file.png"));
}

TEST(FolderWalks, FollowLinksButNeverLoop) {
  testsupport::TempDir dir;
  const fs::path src = dir / "src";
  write_file(src / "a.kt", "a");
  write_file(src / "sub/b.kt", "b");
  write_file(dir / "outside/c.kt", "c");
  // A relative link target is resolved from the folder holding the link, so ".." in src/sub means
  // src.
  fs::create_directory_symlink("..", src / "sub/up");          // a cycle back to src
  fs::create_directory_symlink(dir / "outside", src / "ext");  // a plain linked folder

  std::vector<fs::path> found;
  ab::files_named(
      src, [](const fs::path& p) { return p.extension() == ".kt"; }, found);
  std::vector<std::string> names;
  for (auto& p : found) names.push_back(p.filename().string());
  // Folder iteration has no specified order, so the names are sorted before comparing. Each must
  // appear once: a second "a.kt" would mean the walk had gone round the cycle.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.kt", "b.kt", "c.kt"}));

  ASSERT_TRUE(ab::copy_dir(src, dir / "copy"));
  EXPECT_EQ(read_file(dir / "copy/sub/b.kt"), "b");
  // The linked folder arrives with its contents, so this path is readable in the copy.
  EXPECT_EQ(read_file(dir / "copy/ext/c.kt"), "c");
  // The link that leads back to an ancestor is left out of the copy.
  EXPECT_FALSE(fs::exists(dir / "copy/sub/up"));

  // A target inside the source is not copied into itself.
  ASSERT_TRUE(ab::copy_dir(src, src / "nested"));
  EXPECT_EQ(read_file(src / "nested/a.kt"), "a");
  // The target lies in the tree being walked; without an exclusion the walk would meet its own
  // output and descend into it again.
  EXPECT_FALSE(fs::exists(src / "nested/nested"));

  // Merges into an existing folder, replacing files of the same name.
  write_file(dir / "merge/a.kt", "old");
  write_file(dir / "merge/z.kt", "z");
  ASSERT_TRUE(ab::copy_dir(src, dir / "merge"));
  EXPECT_EQ(read_file(dir / "merge/a.kt"), "a");
  // A file that exists only in the target survives, so the copy merges and does not mirror.
  EXPECT_EQ(read_file(dir / "merge/z.kt"), "z");

  // A missing source is an error for the copy, whereas the search below treats it as having no
  // matches.
  EXPECT_FALSE(ab::copy_dir(dir / "missing", dir / "to"));
  // The search fills a vector owned by the caller, so it is emptied first to keep earlier hits
  // from being mistaken for new ones.
  found.clear();
  ab::files_named(
      dir / "missing", [](const fs::path&) { return true; }, found);
  EXPECT_TRUE(found.empty());
}

TEST(VersionKey, ReadsNumbersAndCountsTheRestAsZero) {
  using Key = std::vector<std::uint64_t>;
  struct Case {
    const char* name;
    Key key;
  };
  // Dots, hyphens and underscores all separate parts, and a part that is not a number becomes 0:
  // "36.0.0-rc1" gives 36, 0, 0 and then 0 for "rc1". An empty part counts as 0 as well, so "1..2"
  // has three entries. The twenty-digit part exceeds the 64-bit maximum of 18446744073709551615
  // and also yields 0 instead of wrapping.
  for (const auto& c : {Case{"26.1.3", {26, 1, 3}},
                        {"36.0.0-rc1", {36, 0, 0, 0}},
                        {"34_0-1", {34, 0, 1}},
                        {"+5.x", {5, 0}},
                        {"1..2", {1, 0, 2}},
                        {"99999999999999999999.1", {0, 1}},
                        {"", {0}}}) {
    EXPECT_EQ(ab::version_key(c.name), c.key) << c.name;
  }
}

TEST(NewestVersionDir, PicksTheGreatestVersionFolder) {
  struct Case {
    std::vector<const char*> dirs;
    std::vector<const char*> files;
    const char* want;  // nullptr: none
  };
  // Keys compare number by number, so 10.0 beats 9.0 although it sorts lower as text. When one key
  // is a prefix of the other the longer wins, which puts 26.1.0 above 26.1. The row expecting none
  // has a folder without a version number and a plain file with one; neither qualifies.
  for (const auto& c : {Case{{"25.2.1", "26.1.3", "27.0.1"}, {}, "27.0.1"},
                        {{"9.0", "10.0"}, {}, "10.0"},
                        {{"26.1", "26.1.0"}, {}, "26.1.0"},
                        {{"android-ndk-r21"}, {"30.0"}, nullptr},
                        {{}, {}, nullptr}}) {
    // A new folder for each row keeps the versions of earlier rows out of the choice.
    testsupport::TempDir dir;
    for (auto d : c.dirs) fs::create_directories(dir / d);
    for (auto f : c.files) write_file(dir / f, "");
    auto got = ab::newest_version_dir(dir.path());
    if (c.want)
      EXPECT_EQ(got, dir / c.want);
    else
      EXPECT_EQ(got, std::nullopt);
  }
  // Equal keys: the one listed last wins.
  testsupport::TempDir dir;
  fs::create_directories(dir / "26.01");
  fs::create_directories(dir / "26.1");
  std::string last;
  // Both names give the key 26, 1. Listing order depends on the file system, so the test reads it
  // here and does not assume which name comes last.
  for (auto& e : fs::directory_iterator(dir.path())) last = e.path().filename().string();
  EXPECT_EQ(ab::newest_version_dir(dir.path()), dir / last);
  EXPECT_EQ(ab::newest_version_dir(dir / "missing"), std::nullopt);
}

TEST(SdkHome, PrefersNonEmptyVariablesThenTheHomeFolder) {
  testsupport::IsolatedHome home;
  {
    testsupport::ScopedEnv a("ANDROID_HOME", "/sdk/a"), b("ANDROID_SDK_ROOT", "/sdk/b");
    EXPECT_EQ(ab::sdk_home(), fs::path("/sdk/a"));
  }
  {
    // An empty variable is treated like an unset one, so the second variable decides.
    testsupport::ScopedEnv a("ANDROID_HOME", ""), b("ANDROID_SDK_ROOT", "/sdk/b");
    EXPECT_EQ(ab::sdk_home(), fs::path("/sdk/b"));
  }
  // Covers an absent and an empty variable together; both guards last to the end of the test so
  // that only the home folder is left.
  testsupport::ScopedEnv a("ANDROID_HOME", std::nullopt), b("ANDROID_SDK_ROOT", "");
  // Where Android Studio installs it on this platform.
#ifdef __APPLE__
  EXPECT_EQ(ab::sdk_home(), home.home() / "Library/Android/sdk");
#else
  EXPECT_EQ(ab::sdk_home(), home.home() / "Android/Sdk");
#endif
}

TEST(DxCommand, LooksOnlyInTheCargoFolderThatApplies) {
  testsupport::IsolatedHome home;
  testsupport::TempDir cargo;
  testsupport::write_script(home.home() / ".cargo/bin", "dx", "exit 0");
  {
    testsupport::ScopedEnv none("CARGO_HOME", std::nullopt);
    EXPECT_EQ(ab::dx_command(), (home.home() / ".cargo/bin/dx").string());
  }
  testsupport::ScopedEnv set("CARGO_HOME", cargo.path().string());
  // CARGO_HOME now points to a folder without the tool, so the bare name is returned and left to
  // the PATH search.
  EXPECT_EQ(ab::dx_command(), "dx");  // the home folder's dx is not considered
  testsupport::write_script(cargo / "bin", "dx", "exit 0");
  // The same call now gives the full path, so the lookup is made afresh each time.
  EXPECT_EQ(ab::dx_command(), (cargo / "bin/dx").string());
}

TEST(DxDefaultPackage, UpperCasesTheFirstCharacter) {
  struct Case {
    const char *name, *package;
  };
  // Upper-casing follows Unicode and may lengthen the text: "ß" becomes "SS". The remaining
  // letters keep their case, a digit has no upper case, and an empty name leaves just the prefix
  // with its dot.
  for (auto c : {Case{"myapp", "com.example.Myapp"},
                 {"MyApp", "com.example.MyApp"},
                 {"", "com.example."},
                 {"éclair", "com.example.Éclair"},
                 {"ßx", "com.example.SSx"},
                 {"1app", "com.example.1app"}}) {
    EXPECT_EQ(ab::dx_default_package(c.name), c.package) << c.name;
  }
}

TEST(Command, SdkVariablesAlwaysWin) {
  ab::Job job;
  // Contains a conflict with an SDK variable and a duplicate PATH, to show how both are settled.
  job.env = {{"CI", "0"}, {"ANDROID_HOME", "/elsewhere"}, {"PATH", "/a"}, {"PATH", "/b"}};
  auto cmd = ab::command("gradlew", "/proj", job, "/sdk", "/sdk/ndk/27.0.1");
  EXPECT_EQ(cmd.program, "gradlew");
  EXPECT_EQ(cmd.cwd, fs::path("/proj"));
  EXPECT_TRUE(cmd.args.empty());
  using Env = std::vector<std::pair<std::string, std::string>>;
  // The order is compared too: an overridden name keeps its first position and takes the last
  // value, so PATH stays third with "/b". SDK variables the job did not set are appended.
  EXPECT_EQ(cmd.env, (Env{{"CI", "0"},
                          {"ANDROID_HOME", "/sdk"},
                          {"PATH", "/b"},
                          {"ANDROID_SDK_ROOT", "/sdk"},
                          {"ANDROID_NDK_HOME", "/sdk/ndk/27.0.1"}}));
  // A job without a CI entry gets CI=1 at the front; the job above set it to 0 and kept that.
  EXPECT_EQ(ab::command("dx", "/p", ab::Job{}, "/s", "/n").env.front(),
            (std::pair<std::string, std::string>{"CI", "1"}));

  // The tool really sees those values.
  testsupport::TempDir dir;
  job.env = {{"ANDROID_HOME", "/elsewhere"}};
  auto probe = ab::command("/bin/sh", dir.path(), job, "/sdk", "/ndk");
  probe.args = {"-c", "echo \"$CI $ANDROID_HOME $ANDROID_SDK_ROOT $ANDROID_NDK_HOME $(pwd)\""};
  auto out = proc::run(probe);
  ASSERT_TRUE(out) << out.error();
  // The shell reports the resolved working folder, while a temporary path may pass through a link,
  // so the expected value is made canonical first.
  EXPECT_EQ(out->out, "1 /sdk /sdk /ndk " + fs::canonical(dir.path()).string() + "\n");
}

// A throwaway home, an SDK folder and an unsigned APK for the signing tests. Members are
// initialised in declaration order, so work must precede the paths built from it and lines must
// precede the sink that writes to it.
struct FakeSdk {
  testsupport::IsolatedHome home;
  testsupport::TempDir work;
  fs::path sdk = work / "sdk";
  fs::path apk = work / "out/app-debug.apk";
  workspace::jobs::Log::Shared lines;
  workspace::jobs::Log sink{lines};

  FakeSdk() {
    fs::create_directories(sdk / "build-tools/34.0.0");
    fs::create_directories(sdk / "build-tools/9.0.0");  // older, must not be chosen
    // Only 34.0.0 receives the tools. If versions were compared as text, 9.0.0 would win and
    // signing would find nothing to run.
    fs::create_symlink("/usr/bin/zipalign", sdk / "build-tools/34.0.0/zipalign");
    fs::create_symlink("/usr/bin/apksigner", sdk / "build-tools/34.0.0/apksigner");
    // The manifest has to be in Android's binary form, because apksigner reads the minimum SDK
    // version from it.
    write_file(work / "apk/AndroidManifest.xml", build_fakes::minimal_binary_manifest());
    write_file(work / "apk/classes.dex", "not really dex");
    fs::create_directories(apk.parent_path());
    // Zipping "." from inside the folder puts the entries at the archive's root, where an APK must
    // have its manifest.
    build_fakes::run("/usr/bin/zip", {"-q", "-r", apk.string(), "."}, work / "apk");
  }

  // Nothing exists at this path until a test calls this, which lets a test also cover the missing
  // keystore. The password is a parameter so that a keystore can be made which the signing step is
  // unable to open.
  void make_debug_keystore(const std::string& password) {
    build_fakes::make_keystore(home.home() / ".android/debug.keystore", "androiddebugkey", password);
  }
};

TEST(SignDebugApk, AlignsAndSignsWithTheDebugKey) {
  FakeSdk f;
  f.make_debug_keystore(std::string(ab::debug_keystore_password));
  const fs::path dest = f.work / "proj/app-debug.apk";
  fs::create_directories(dest.parent_path());

  ASSERT_TRUE(ab::sign_debug_apk(f.apk, f.sdk, dest, f.sink));
  EXPECT_EQ(f.lines.lines(), std::vector<std::string>{"✍️  Aligned and signed with the debug key"});
  // The aligned copy is an intermediate placed beside the input, and it must be gone after success
  // too.
  EXPECT_FALSE(fs::exists(f.apk.parent_path() / "app-aligned.apk"));
  auto verify = build_fakes::run("apksigner", {"verify", "--print-certs", dest.string()});
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  // The subject printed from the signed file shows which certificate was used, not merely that
  // some signature verifies.
  EXPECT_NE(verify.out.find("CN=Test"), std::string::npos) << verify.out;
  // With -c the tool only checks. Alignment has to hold in the final file, since aligning after
  // signing would invalidate a v2 signature.
  auto aligned = build_fakes::run("zipalign", {"-c", "-p", "4", dest.string()});
  EXPECT_EQ(aligned.exit_code, 0) << aligned.out;
}

TEST(SignDebugApk, GivesUpQuietlyWhenSomethingIsMissing) {
  FakeSdk f;
  const fs::path dest = f.work / "signed.apk";
  // No debug keystore: no tool runs, nothing logged.
  EXPECT_FALSE(ab::sign_debug_apk(f.apk, f.sdk, dest, f.sink));
  EXPECT_EQ(f.lines.size(), 0u);
  EXPECT_FALSE(fs::exists(dest));

  // A keystore with another password: apksigner fails and the aligned file is gone.
  f.make_debug_keystore("not-the-debug-one");
  EXPECT_FALSE(ab::sign_debug_apk(f.apk, f.sdk, dest, f.sink));
  // The log line belongs to success alone, so a failure halfway leaves the log empty.
  EXPECT_EQ(f.lines.size(), 0u);
  EXPECT_FALSE(fs::exists(f.apk.parent_path() / "app-aligned.apk"));

  // No build-tools at all.
  EXPECT_FALSE(ab::sign_debug_apk(f.apk, f.work / "no-sdk", dest, f.sink));
  // Not an APK: zipalign fails.
  write_file(f.work / "junk.apk", "junk");
  EXPECT_FALSE(ab::sign_debug_apk(f.work / "junk.apk", f.sdk, dest, f.sink));
  EXPECT_EQ(f.lines.size(), 0u);
}

TEST(Reveal, StartsTheFileManagerWithoutWaiting) {
  testsupport::IsolatedHome home;
  testsupport::TempDir dir;
  const fs::path seen = dir / "seen";
  auto tool = testsupport::write_script(dir / "bin", "xdg-open", "echo \"$@\" > '" + seen.string() + "'");
  testsupport::write_script(dir / "bin", "open", "echo \"$@\" > '" + seen.string() + "'");
  auto path = testsupport::prepend_path(dir / "bin");
  ab::reveal(dir / "out/app.aab");
  // The call returns before the script has finished, so the test polls up to 200 times at 10 ms,
  // about two seconds. It waits for content and not just for the file, because the shell creates
  // it empty before echo writes.
  for (int i = 0; i < 200 && read_file(seen).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
#ifdef __APPLE__
  // On macOS the -R option selects the file itself in its folder.
  EXPECT_EQ(read_file(seen), "-R " + (dir / "out/app.aab").string() + "\n");
#else
  // Elsewhere xdg-open has no way to select a file, so it is given the parent folder.
  EXPECT_EQ(read_file(seen), (dir / "out").string() + "\n");
#endif
  testsupport::ScopedEnv no_path("PATH", "/nonexistent");
  ab::reveal(dir / "x");  // a missing tool is not an error
}

}  // namespace
