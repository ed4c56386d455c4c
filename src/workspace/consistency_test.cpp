/*
 * Pins how package names, the locked Dioxus version and the `[android]` table are read and
 * rewritten. The text functions get literals and are compared with the exact text or list they
 * must give. One group also passes the rewritten table to Python's own TOML reader, so the result
 * is judged by a parser that shares no code with the rewrite. The last tests build a small project
 * in a temporary folder, scan it, hand the found places to the rewrite and read the files back, so
 * scan and rewrite must agree on what a package name is.
 */
#include "workspace/consistency.hpp"

#include <gtest/gtest.h>

#include "proc/proc.hpp"
#include "testsupport/testsupport.hpp"
#include "text/text.hpp"

using namespace workspace::consistency;
using workspace::doctor::locked_dioxus;

// The lookup works on two neighbouring lines, so the cases vary what stands around and between
// them.
TEST(LockedDioxus, TakesOnlyTheVersionLineRightAfterTheName) {
  EXPECT_EQ(locked_dioxus("[[package]]\nname = \"dioxus\"\nversion = \"0.7.1\"\n"), "0.7.1");
  // Indentation and a carriage return at the line's end must not reach the result: it is "0.6.3",
  // not "0.6.3\r".
  EXPECT_EQ(locked_dioxus("  name = \"dioxus\"\r\n  version = \"0.6.3\"\r\n"), "0.6.3");
  // A line between name and version ends the search, even with a later match.
  EXPECT_EQ(locked_dioxus("name = \"dioxus\"\nsource = \"x\"\nname = \"dioxus\"\nversion = \"0.7.1\"\n"), std::nullopt);
  // The name must match up to its closing quote; otherwise the version of a sibling crate would
  // pass for that of dioxus.
  EXPECT_EQ(locked_dioxus("name = \"dioxus-core\"\nversion = \"0.7.1\"\n"), std::nullopt);
  EXPECT_EQ(locked_dioxus("name = \"dioxus\""), std::nullopt);
  EXPECT_EQ(locked_dioxus(""), std::nullopt);
}

// Each input goes through both functions, because they don't always move together: the rewrite may
// change a text for which no issue is reported. With target_sdk = 36 and compile_sdk = 35 the
// issue list is empty, yet compile_sdk comes out as 36.
TEST(DioxusToml, IssuesAndTheirRewrite) {
  struct Case {
    const char* name;
    const char* in;
    // Order counts. In the first case target_sdk = 34 stands above min_sdk_version, but its issue
    // is expected last.
    std::vector<std::string> issues;
    const char* fixed;
  };
  const std::string min = "min_sdk_version is ignored by dx 0.7 — it's min_sdk";
  const std::string tsv = "target_sdk_version is ignored by dx 0.7 — it's target_sdk";
  const std::string perm = "permissions = [...] is rejected by dx 0.7.10 (INTERNET is added anyway)";
  // The rewrite keeps each line's own indentation, a tab included, and adds no final line feed
  // where the input had none. One target_sdk_version line becomes two lines, unless target_sdk is
  // already there: then the old line just goes and the existing one is raised from 35 to 36.
  for (const auto& c : {
           Case{"old target and min_sdk_version",
                "[application]\nname = \"a\"\n\n[android]\n  target_sdk = 34\n\tmin_sdk_version = 24\n",
                {min, "target_sdk = 34 — Google Play requires 36 for updates"},
                "[application]\nname = \"a\"\n\n[android]\n  target_sdk = 36\n\tmin_sdk = 24\n"},
           {"current target, other tables not looked at",
            "[bundle]\ntarget_sdk = 35\n[android]\ntarget_sdk = 36\ncompile_sdk = 35",
            {},
            "[bundle]\ntarget_sdk = 35\n[android]\ntarget_sdk = 36\ncompile_sdk = 36"},
           {"only target_sdk_version",
            "[android]\n target_sdk_version = 33\n",
            {tsv},
            "[android]\n target_sdk = 36\n compile_sdk = 36\n"},
           {"target_sdk_version beside target_sdk",
            "[android]\ntarget_sdk_version = 33\ntarget_sdk = 35\n",
            {tsv, "target_sdk = 35 — Google Play requires 36 for updates"},
            "[android]\ntarget_sdk = 36\n"},
           {"comments and CRLF",
            "[android]\r\n# target_sdk = 30\r\npermissions = [\"CAMERA\"]\r\n",
            {perm},
            "[android]\n# target_sdk = 30\n"},
           {"target_sdk that is not a number",
            "[android]\ntarget_sdk = \"34\"\n",
            {},
            "[android]\ntarget_sdk = \"34\"\n"},
           {"a later target_sdk decides",
            "[android]\ntarget_sdk = 30\ntarget_sdk = x\n",
            {},
            "[android]\ntarget_sdk = 36\ntarget_sdk = x\n"},
       }) {
    // The case name is printed on failure, since all cases share these two lines.
    EXPECT_EQ(dioxus_toml_issues(c.in), c.issues) << c.name;
    EXPECT_EQ(fix_dioxus_toml(c.in), c.fixed) << c.name;
  }
}

// TOML forbids a key twice in one table, so a rename or replacement must first know which keys the
// table holds, also those further down.
TEST(DioxusToml, RewriteNeverLeavesAKeyTwiceOrAHalfList) {
  // A permissions list over several lines goes whole; the next table stays.
  EXPECT_EQ(fix_dioxus_toml("[android]\npermissions = [\n  \"CAMERA\",\n  \"NFC\",\n]\nmin_sdk = 24\n[web]\nx = 1\n"),
            "[android]\nmin_sdk = 24\n[web]\nx = 1\n");
  // The existing min_sdk = 26 wins and the old line is dropped; its 24 is not carried over.
  EXPECT_EQ(fix_dioxus_toml("[android]\nmin_sdk = 26\nmin_sdk_version = 24\n"), "[android]\nmin_sdk = 26\n");
  // compile_sdk is there already, so the first old line yields target_sdk alone, and the second
  // yields nothing because target_sdk has been written by then.
  EXPECT_EQ(fix_dioxus_toml("[android]\ncompile_sdk = 36\ntarget_sdk_version = 30\ntarget_sdk_version = 31\n"),
            "[android]\ncompile_sdk = 36\ntarget_sdk = 36\n");
}

namespace {

// What Python's TOML reader makes of a text: its tables as JSON, or its complaint.
std::string toml_as_json(const std::string& toml) {
  // The script catches the parse error and still ends with status 0, so broken TOML shows up as a
  // text starting with "invalid:" in the comparison, while a failed run means Python itself is at
  // fault. Sorted keys keep the JSON comparable. tomllib needs Python 3.11 or later.
  auto out = proc::run({.program = "/usr/bin/python3",
                        .args = {"-c",
                                 "import json, sys, tomllib\n"
                                 "try: print(json.dumps(tomllib.loads(sys.stdin.read()), sort_keys=True))\n"
                                 "except tomllib.TOMLDecodeError as e: print('invalid:', e)"},
                        .stdin_data = toml});
  // A fatal ASSERT can't be used in a function that returns a value; the empty text returned when
  // nothing ran makes the caller's comparison fail as well.
  EXPECT_TRUE(out && out->exit_code == 0) << (out ? out->err : out.error());
  return out ? std::string(text::trim(out->out)) : "";
}

}  // namespace

// The end of a dropped list has to be found by reading strings and comments, not by taking the
// first "]". The lists put brackets into comments, both kinds of quotes, behind an escaped quote,
// into a nested array and into a multi-line string.
TEST(DioxusToml, DroppedListsLeaveValidToml) {
  const std::string after = "min_sdk = 24\n\n[web]\nx = [1] # [kept]\n";
  const std::string want = R"({"android": {"min_sdk": 24}, "web": {"x": [1]}})";
  for (const std::string list : {
           "permissions = [ # needed for [camera]\n  \"CAMERA\",\n]\n",
           "permissions = [\n  # ] an old entry went here\n  \"CAMERA\",\n  \"NFC\", # [nfc]\n]\n",
           "permissions = [\"a]b\", 'c]d',\n  \"e\\\"]\",\n  [\"nested]\"],\n]  # closes ]\n",
           "permissions = [\"CAMERA\"] # see [docs]\n",
           "permissions = [\n  \"\"\"multi\n]line\"\"\",\n]\n",
       }) {
    const std::string toml = "[android]\n" + list + after;
    // The first eight characters of {"android": … prove that the input parsed. Without this check
    // a typo in a case could look like a failure of the rewrite.
    ASSERT_EQ(toml_as_json(toml).substr(0, 8), "{\"androi") << "the case itself must be TOML:\n" << toml;
    const auto fixed = fix_dioxus_toml(toml);
    EXPECT_EQ(toml_as_json(fixed), want) << toml << "\n---\n" << fixed;
    // JSON carries no comments or blank lines, so only this comparison shows that the text after
    // the list, "# [kept]" included, came through untouched.
    EXPECT_TRUE(fixed.ends_with(after)) << fixed;
  }
}

TEST(PackageRefs, FindsTheFourFormsInOrder) {
  using Refs = std::vector<std::pair<std::size_t, std::string>>;
  EXPECT_EQ(package_refs_in("let a = 1;\n"
                            "open(\"/data/data/com.old.app/files\"); url(\"https://play/details?id=com.old.app&x\");\n"
                            "pub const PACKAGE_NAME: &str = \"com.const.app\";\n"
                            "static MY_PACKAGE_NAME: &str = \"has blank.x\";\n"
                            "let x = \"details?id=placeholder /data/user/0/org.u.v\";\n"),
            (Refs{{2, "com.old.app"}, {2, "com.old.app"}, {3, "com.const.app"}, {5, "org.u.v"}}));
  // With no closing quote the name runs to the end of the text.
  EXPECT_EQ(package_refs_in("const PACKAGE_NAME: &str = \"com.open.end"), (Refs{{1, "com.open.end"}}));
}

TEST(PackageMismatches, ScansSourcesAndDotEnvAndFixesThem) {
  testsupport::TempDir dir;
  const auto root = dir.path();
  // The third line already names the wanted package, so it must be missing from the result and
  // unchanged after the rewrite.
  testsupport::write_file(root / "src/main.rs",
                          "const LINK: &str = \"https://x/details?id=com.old.app\";\n"
                          "const DATA: &str = \"/data/data/com.old.app.extra/x\";\n"
                          "const GOOD: &str = \"/data/data/com.new.app\";\n");
  testsupport::write_file(root / "src/deep/mod.rs", "pub const PACKAGE_NAME: &str = \"com.other.app\";\n");
  testsupport::write_file(root / "src/notes.txt", "details?id=com.txt.app\n");
  // Only the second line counts: neither the `export` form nor a blank before "=" is taken, and
  // both stay as they are.
  testsupport::write_file(root / ".env",
                          "# x\nANDROID_PACKAGE_NAME=\"com.env.app\"\nexport ANDROID_PACKAGE_NAME=a.b\n"
                          "ANDROID_PACKAGE_NAME =c.d\n");
  testsupport::write_file(root / "fastlane/.env", "ANDROID_PACKAGE_NAME=com.fast.app\n");
  // A mode unlike the usual default, so that a rewrite which creates the file anew without copying
  // its mode is noticed below.
  std::filesystem::permissions(root / ".env", std::filesystem::perms(0600));
  // A link back up the tree must not loop.
  std::filesystem::create_directory_symlink(root / "src", root / "src/deep/loop");

  auto refs = package_mismatches(root, "com.new.app");
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& r : refs)
    got.emplace_back(std::filesystem::relative(r.file, root).string() + ":" + std::to_string(r.line), r.found);
  // Folder listing order is unspecified, so the places are sorted before they are compared.
  std::sort(got.begin(), got.end());
  using Got = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(got, (Got{{".env:2", "com.env.app"},
                      {"src/deep/mod.rs:1", "com.other.app"},
                      {"src/main.rs:1", "com.old.app"},
                      {"src/main.rs:2", "com.old.app.extra"}}));

  auto fixed = fix_package_mismatches("com.new.app", refs);
  ASSERT_TRUE(fixed) << fixed.error();
  // Four places but three files: src/main.rs holds two of them and is counted once.
  EXPECT_EQ(*fixed, 3u);
  EXPECT_EQ(testsupport::read_file(root / ".env"),
            "# x\nANDROID_PACKAGE_NAME=\"com.new.app\"\nexport ANDROID_PACKAGE_NAME=a.b\nANDROID_PACKAGE_NAME =c.d\n");
  EXPECT_EQ(testsupport::file_mode(root / ".env"), 0600u);
  EXPECT_EQ(testsupport::read_file(root / "fastlane/.env"), "ANDROID_PACKAGE_NAME=com.fast.app\n");
  // Scanning again must find nothing, which ties the rewrite to the scan's own rules.
  EXPECT_TRUE(package_mismatches(root, "com.new.app").empty());
  // The longer name is replaced whole. Had com.old.app been replaced inside it, the path would
  // read com.new.app.extra.
  EXPECT_EQ(testsupport::read_file(root / "src/main.rs"),
            "const LINK: &str = \"https://x/details?id=com.new.app\";\n"
            "const DATA: &str = \"/data/data/com.new.app/x\";\n"
            "const GOOD: &str = \"/data/data/com.new.app\";\n");
}

TEST(PackageMismatches, LongerNamesStayAndMissingFilesFail) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "a.rs", "\"details?id=com.a\" \"details?id=com.a.pro\" \"com.a\"\n");
  // The same place twice must neither rewrite the file a second time nor raise the count to 2.
  std::vector<PackageRef> refs{{dir / "a.rs", "com.a", 1}, {dir / "a.rs", "com.a", 1}};
  ASSERT_EQ(fix_package_mismatches("com.b", refs), 1u);
  // The quoted name with no link or path before it is replaced too, while com.a.pro stays.
  EXPECT_EQ(testsupport::read_file(dir / "a.rs"), "\"details?id=com.b\" \"details?id=com.a.pro\" \"com.b\"\n");
  // A file that is gone is an error for the rewrite, but a folder that is missing is just an empty
  // scan.
  EXPECT_FALSE(fix_package_mismatches("com.b", {{dir / "gone.rs", "com.a", 1}}));
  EXPECT_TRUE(package_mismatches(dir / "nothing-here", "com.b").empty());
}
