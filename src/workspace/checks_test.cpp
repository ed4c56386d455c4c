/*
 * Runs the readers, the version rules and the time formatting on short literal inputs and compares
 * exact results, so each matching rule is pinned by text that just meets it and text that just
 * misses. Several tests loop over a table of cases with EXPECT_EQ, which prints the failing case
 * and lets the rest run. No result and an empty string are kept apart as different outcomes. The
 * folder test alone touches the disk, building up one temporary directory step by step, so the
 * order of its writes matters.
 */
#include "workspace/checks.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "testsupport/testsupport.hpp"

using namespace workspace::checks;
using Opt = std::optional<std::string>;
constexpr auto none = std::nullopt;

TEST(TomlIn, ReadsTheFirstMatchingLineOfTheExactSection) {
  // Near misses sit beside the real matches. `"a#b"` is cut to `"a` before the quotes go, leaving
  // a. Neither `[ bundle ]` nor `[bundle] # comment` is exactly `[bundle]`, so that section is not
  // found, and `[mobile.ios.extra]` is a section of its own whose 9 must not replace 1.4.
  const char* toml =
      "name = \"top\"\n"
      "[package]\n"
      "version = \"\"\n"
      "version = \"2.0\"\n"
      "edition=   2021   # a note\n"
      "hashed = \"a#b\"\n"
      "bare =\n"
      "name = \"app_one\"\n"
      "name = \"second\"\n"
      "[ bundle ]\n"
      "identifier = \"spaced.header\"\n"
      "[bundle] # comment\n"
      "identifier = \"commented.header\"\n"
      "[mobile.ios]\n"
      "version = \"1.4\"\n"
      "[mobile.ios.extra]\n"
      "version = \"9\"\n";
  struct Case {
    const char* section;
    const char* key;
    Opt out;
  };
  // The first element has to name Case: the loop takes its element type from it, and the plain
  // braces after it are converted to that type.
  for (const auto& c : {
           Case{"package", "name", "app_one"},
           {"package", "version", none},  // an empty first match ends the search
           {"package", "edition", "2021"},
           {"package", "hashed", "a"},
           {"package", "bare", none},
           {"package", "missing", none},
           {"bundle", "identifier", none},
           {"mobile.ios", "version", "1.4"},
           {"other", "name", none},
           {"", "name", none},  // lines before any header belong to no section
       })
    EXPECT_EQ(toml_in(toml, c.section, c.key), c.out) << c.section << "." << c.key;
}

TEST(TomlValue, TakesTheFirstLineAnywhereWithoutCommentRules) {
  const char* toml = "[android]\nversion_code = 7 # note\nversion_name = \"\"\nflag\n";
  EXPECT_EQ(toml_value(toml, "version_code"), "7 # note");
  // Unlike toml_in, an empty value is a result here; nothing is returned only when no line has the
  // key before a "=", as with `flag` and the header.
  EXPECT_EQ(toml_value(toml, "version_name"), "");
  EXPECT_EQ(toml_value(toml, "flag"), none);
  EXPECT_EQ(toml_value(toml, "android"), none);
}

TEST(PlistValue, FindsTheNextStringOrDate) {
  // TeamIdentifier shows that the search passes over the opening array tag to the string inside
  // it, and Broken that a string without its closing tag gives nothing.
  const char* plist =
      "<dict>\n"
      "\t<key>ExpirationDate</key>\n\t<date>2026-01-02T03:04:05Z</date>\n"
      "\t<key>Empty</key>\n\t<string></string>\n"
      "\t<key>TeamIdentifier</key>\n\t<array>\n\t\t<string> ABCDE12345 </string>\n\t</array>\n"
      "\t<key>Count</key>\n\t<integer>3</integer>\n"
      "\t<key>get-task-allow</key>\n\t<true/>\n"
      "\t<key>ProvisionsAllDevices</key>\n\t<false/>\n"
      "\t<key>Name</key><string>Last</string>\n"
      "\t<key>Broken</key><string>no end\n"
      "</dict>";
  struct Case {
    const char* key;
    Opt out;
  };
  for (const auto& c : {
           Case{"ExpirationDate", "2026-01-02T03:04:05Z"},
           {"Empty", ""},
           {"TeamIdentifier", "ABCDE12345"},
           {"Count", "Last"},  // not a string: the next string anywhere after the key
           {"Absent", none},
           {"Broken", none},
       })
    EXPECT_EQ(plist_value(plist, c.key), c.out) << c.key;
  EXPECT_TRUE(plist_true(plist, "get-task-allow"));
  EXPECT_FALSE(plist_true(plist, "ProvisionsAllDevices"));
  // A key that exists but is followed by another element counts as false, the same as a missing
  // key.
  EXPECT_FALSE(plist_true(plist, "Name"));
  EXPECT_FALSE(plist_true(plist, "Absent"));
}

TEST(PbxValue, OnlyTheFirstMatchingLineCounts) {
  // The plain identifier on the second line must not be used once the first one held "$(". `1.2;;`
  // loses both semicolons, `=7` fails for want of spaces around the "=", and the display name is
  // trimmed again inside its quotes.
  const char* pbx =
      "\t\tPRODUCT_BUNDLE_IDENTIFIER = \"$(BASE).app\";\n"
      "\t\tPRODUCT_BUNDLE_IDENTIFIER = com.example.app;\n"
      "\t\tMARKETING_VERSION = 1.2;;\n"
      "\t\tCURRENT_PROJECT_VERSION=7;\n"
      "\t\tINFOPLIST_KEY_CFBundleDisplayName = \" My App \";\n"
      "\t\tEMPTY = \"\";\n";
  struct Case {
    const char* key;
    Opt out;
  };
  for (const auto& c : {
           Case{"PRODUCT_BUNDLE_IDENTIFIER", none},
           {"MARKETING_VERSION", "1.2"},
           {"CURRENT_PROJECT_VERSION", none},
           {"INFOPLIST_KEY_CFBundleDisplayName", "My App"},
           {"EMPTY", none},
       })
    EXPECT_EQ(pbx_value(pbx, c.key), c.out) << c.key;
}

TEST(ShellVar, SkipsUnusableLines) {
  // Here the search goes on past unusable lines, unlike in pbx_value. For VERSION, the first four
  // lines fail on the `export` prefix, the space before "=", the "$" and the empty value, so the
  // fifth decides with 2.1 and the later 3 is not reached.
  const char* sh =
      "export VERSION=0.9\n"
      "VERSION =0.8\n"
      "VERSION=\"${BASE}\"\n"
      "VERSION=\n"
      "  VERSION='2.1' # the release\n"
      "VERSION=3\n"
      "NAME=\"My App\"#tight\n"
      "ID=$OTHER\n";
  EXPECT_EQ(shell_var(sh, "VERSION"), "2.1");
  // A "#" without a space before it starts no comment, so the value ends in `t` and only its
  // leading quote is removed.
  EXPECT_EQ(shell_var(sh, "NAME"), "My App\"#tight");
  EXPECT_EQ(shell_var(sh, "ID"), none);
  EXPECT_EQ(shell_var(sh, "MISSING"), none);
}

TEST(AppfileValue, ReadsBothCallFormsAndStopsAtAnEmptyId) {
  EXPECT_EQ(appfile_value("app_identifier(\"com.a.b\") # x\n", "app_identifier"), "com.a.b");
  EXPECT_EQ(appfile_value("  package_name 'com.a.c'\n", "package_name"), "com.a.c");
  EXPECT_EQ(appfile_value("app_identifier \"unterminated\n", "app_identifier"), "unterminated");
  // A call without a quote is skipped, while the empty id in the next check ends the search.
  EXPECT_EQ(appfile_value("app_identifier(ENV)\napp_identifier(\"com.late\")\n", "app_identifier"), "com.late");
  EXPECT_EQ(appfile_value("app_identifier(\"\")\napp_identifier(\"com.late\")\n", "app_identifier"), none);
  EXPECT_EQ(appfile_value("app_identifiers(\"x\")\n", "app_identifier"), none);
}

TEST(GradleSetting, PrefersTheKotlinFormThenGroovy) {
  EXPECT_EQ(gradle_setting("versionCode 12\n", "versionCode"), "12");
  EXPECT_EQ(gradle_setting("versionCode = 12\n", "versionCode"), "12");
  EXPECT_EQ(gradle_setting("versionName \"1.2\"\n", "versionName"), "1.2");
  EXPECT_EQ(gradle_setting("applicationId 'com.x'\n", "applicationId"), "'com.x'");
  EXPECT_EQ(gradle_setting("versionName =\nversionName \"late\"\n", "versionName"), "");  // Kotlin form, empty
  // A longer name that starts with the key is no match, and a tab separates as well as a space.
  EXPECT_EQ(gradle_setting("versionCodeX 3\nversionCode\t4\n", "versionCode"), "4");
  // The escape takes exactly four hex digits, so this is a no-break space followed by the digit 5.
  EXPECT_EQ(gradle_setting("versionCode\u00A05\n", "versionCode"), "5");
  EXPECT_EQ(gradle_setting("versionCode \n", "versionCode"), none);
  EXPECT_EQ(gradle_setting("", "versionCode"), none);
}

TEST(FolderReaders, FindTheFirstReadableFile) {
  testsupport::TempDir dir;
  EXPECT_EQ(xcode_project(dir.path()), "");
  EXPECT_EQ(project_gradle_file(dir.path()), "");
  EXPECT_EQ(xcode_project(dir / "missing"), "");
  // Three folders that must give nothing: one without a project file, one whose byte 0xFF is not
  // valid UTF-8, and one nested a level too deep. With only these beside it, App.xcodeproj is
  // found whatever the listing order.
  std::filesystem::create_directory(dir / "Empty.xcodeproj");
  testsupport::write_file(dir / "Bad.xcodeproj/project.pbxproj", "\xFF");
  testsupport::write_file(dir / "ios/Nested.xcodeproj/project.pbxproj", "nested");
  EXPECT_EQ(xcode_project(dir.path()), "");
  testsupport::write_file(dir / "App.xcodeproj/project.pbxproj", "pbx");
  EXPECT_EQ(xcode_project(dir.path()), "pbx");

  // Files are added from the lowest precedence to the highest, so each readable one has to win
  // over those already there.
  testsupport::write_file(dir / "build.gradle", "root groovy");
  EXPECT_EQ(project_gradle_file(dir.path()), "root groovy");
  testsupport::write_file(dir / "app/build.gradle", "app groovy");
  EXPECT_EQ(project_gradle_file(dir.path()), "app groovy");
  testsupport::write_file(dir / "app/build.gradle.kts", "\xFF");  // unreadable as text: passed over
  EXPECT_EQ(project_gradle_file(dir.path()), "app groovy");
  std::filesystem::remove(dir / "app/build.gradle.kts");
  // The earlier file is removed first because mkfifo fails on an existing path. A plain blocking
  // open of a FIFO for reading waits for a writer and would hang the test.
  ASSERT_EQ(::mkfifo((dir / "app/build.gradle.kts").c_str(), 0600), 0);  // passed over at once, not waited on
  EXPECT_EQ(project_gradle_file(dir.path()), "app groovy");
}

TEST(ValidVersion, TakesOneToThreeShortDigitParts) {
  for (auto v : {"1", "1.2", "1.2.3", "123456789.0.1", "01.002"}) EXPECT_TRUE(valid_version(v)) << v;
  // Covers both limits, four parts and ten digits; the superscript two is a digit character but
  // not an ASCII one.
  for (auto v : {"", "1.", ".1", "1..2", "1.2.3.4", " 1.2", "1.2 ", "1.2-beta", "1234567890", "v1", "+1", "1.²"})
    EXPECT_FALSE(valid_version(v)) << v;
}

TEST(BumpVersion, RaisesOnePartAndResetsTheRest) {
  struct Case {
    const char* in;
    int part;
    const char* out;
  };
  // 18446744073709551615 is the largest 64-bit value and must stay rather than wrap to 0. The
  // twenty nines do not fit in 64 bits, so that part counts as 0, as do `x`, `+1` and `-2`. A
  // fourth part is dropped.
  for (auto c : {Case{"1.2", 1, "1.3.0"},
                 {"1.2.3.4", 2, "1.2.4"},
                 {"1.9.9", 0, "2.0.0"},
                 {"", 2, "0.0.1"},
                 {"01.2.3", 2, "1.2.4"},
                 {"1.x.3", 1, "1.1.0"},
                 {"+1.-2.3", 2, "1.0.4"},
                 {"18446744073709551615.1.1", 0, "18446744073709551615.0.0"},
                 {"1.99999999999999999999.3", 2, "1.0.4"}})
    EXPECT_EQ(bump_version(c.in, c.part), c.out) << c.in << " part " << c.part;
}

TEST(UtcText, FormatsTheProlepticGregorianDate) {
  struct Case {
    std::int64_t seconds;
    const char* out;
  };
  // Seconds are cut off, not rounded. The two 2100 cases are one second apart and step from 28
  // February to 1 March, since 2100 is no leap year, while 2000 is.
  for (auto c : {Case{0, "1970-01-01 00:00"},
                 {59, "1970-01-01 00:00"},
                 {-5, "1970-01-01 00:00"},
                 {1709247900, "2024-02-29 23:05"},
                 {951782400, "2000-02-29 00:00"},
                 {4107542399, "2100-02-28 23:59"},
                 {4107542400, "2100-03-01 00:00"},
                 {253402300799, "9999-12-31 23:59"}})
    EXPECT_EQ(utc_text(c.seconds), c.out) << c.seconds;
  // The current time has no fixed value to compare with, so only its shape is checked.
  EXPECT_TRUE(std::regex_match(utc_now(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d)")));
}
