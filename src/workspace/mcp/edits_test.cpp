/*
 * Runs the project tools against real state files: a test writes a project into a temporary folder
 * under a private home, calls a tool, then compares the answer or error text and what the disk
 * holds afterwards. The synchronous edits are mostly called directly, while builds and screenshot
 * runs are tasks and go by tool name through `workspace::mcp::call` under `rt::block_on`. Refusals
 * are checked by comparing the state file's bytes before and after the call. Many cases carry two
 * wrong arguments at once and expect the message of the first, so the order of checks inside a
 * tool is part of what is pinned here.
 */
#include "workspace/mcp/edits.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "base/file_lock.hpp"
#include "desktop_kit/mcp.hpp"
#include "project.hpp"
#include "settings.hpp"
#include "testsupport/testsupport.hpp"
#include "workspace/host_test_support.hpp"
#include "workspace/jobs/build_lock.hpp"
#include "workspace/mcp/call.hpp"
#include "workspace/mcp/project_access.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
namespace edits = workspace::mcp::edits;
using workspace::host::test_support::AppleTools;

namespace {

// A project folder with a state file, in a private home.
struct ProjectFixture {
  // Declared first so that the private home is in place before the constructor saves the state,
  // and is torn down last.
  testsupport::IsolatedHome home;
  testsupport::TempDir dir;
  // Initialised from `dir`, so it has to stay declared after it.
  fs::path folder = dir.path();

  explicit ProjectFixture(project::ProjectState state = base()) { project::save_project_state(folder, state); }

  // The version ends in 9 so that a patch bump shows whether parts are numbers (1.2.10) or digits
  // that carry. Both build numbers start at 7, which the build tests count from. Languages come
  // from the defaults, where tests find en-US alone.
  static project::ProjectState base() {
    auto s = project::ProjectState::with_defaults();
    s.app_name = "Harbor";
    s.project_slug = "harbor";
    s.ios_bundle_id = "com.acme.harbor";
    s.android_bundle_id = "com.acme.harbor";
    s.version = "1.2.9";
    s.ios_build_number = 7;
    s.android_version_code = 7;
    return s;
  }

  // Loads from disk on every call, so a test sees what a tool really saved.
  project::ProjectState saved() const { return project::load_project_state(folder); }
  // The raw bytes, for proving that a refused call left the file's content as it was.
  std::string file() const { return testsupport::read_file(folder / "dravenholt.json"); }
  // Sets `project` last, so it replaces a `project` key already in `more`.
  json args(json more = json::object()) const {
    more["project"] = folder.string();
    return more;
  }
  // The content is no picture on purpose: adding a screen goes by path and extension, and the
  // bytes matter first when a generation run decodes them.
  fs::path image(const std::string& name) const {
    testsupport::write_file(folder / name, "not really an image");
    return folder / name;
  }
};

// One string for both results, so a table can hold either. Dumped JSON cannot begin with "!", so
// an error is never mistaken for an answer.
std::string outcome(const Result<json>& r) { return r ? r->dump() : "!" + r.error(); }

}  // namespace

// A folder counts as a project if it holds the state file, holds the older `morrowfane.json`, or
// is listed in the recent projects; a Cargo.toml alone is not enough. Spaces around the path and a
// slash at its end are accepted. The path with a NUL inside must be refused whole: a system call
// would stop at the NUL and open the valid project folder in front of it.
TEST(McpProject, OpensOnlyAbsoluteFoldersThatAreProjects) {
  ProjectFixture p;
  testsupport::TempDir plain, recent, legacy;
  testsupport::write_file(legacy / "morrowfane.json", "{}");
  testsupport::write_file(plain / "Cargo.toml", "[package]\nname = \"x\"\n");
  auto s = settings::Settings::defaults();
  s.recent_projects = {recent.path()};
  settings::save_settings(s);
  auto path = [](const fs::path& f) { return f.string(); };
  struct Case {
    json project;
    std::string expect;  // "" for accepted
  } cases[] = {
      {"  " + path(p.folder) + "  ", ""},
      {path(legacy.path()), ""},
      {path(recent.path()) + "/", ""},
      {7, "project is required"},
      {nullptr, "project is required"},
      {"   ", "project is required"},
      {"~/app", "project must be an absolute path"},
      {"app", "project must be an absolute path"},
      {path(p.folder / "dravenholt.json"), path(p.folder / "dravenholt.json") + " is not a folder"},
      {path(p.folder) + std::string(1, '\0') + "/elsewhere",
       path(p.folder) + std::string(1, '\0') + "/elsewhere is not a folder"},
      {path(plain.path()), path(plain.path()) +
                               " is not a Dravenholt project: open it once in Dravenholt, or pick one from "
                               "list_projects"},
  };
  // The refused paths are echoed in the error, NUL included, so the comparison needs `std::string`
  // and not C strings.
  for (const auto& c : cases) {
    auto r = workspace::mcp::Project::from(json{{"project", c.project}});
    EXPECT_EQ(r ? "" : r.error(), c.expect) << c.project.dump();
  }
}

// A read can write: an empty app name is filled in and saved by `get_project`. The test asks that
// answer and file agree, and leaves open which source the name came from.
TEST(McpProject, ReadingSeedsAndSavesEmptyIdentity) {
  auto s = ProjectFixture::base();
  s.app_name.clear();
  ProjectFixture p(s);
  testsupport::write_file(p.folder / "Dioxus.toml",
                          "[application]\nname = \"seeded\"\n[bundle]\nidentifier = \"com.x.seeded\"\n");
  auto d = edits::get_project(p.args());
  ASSERT_TRUE(d) << d.error();
  EXPECT_FALSE((*d)["app_name"].get<std::string>().empty());
  EXPECT_EQ(p.saved().app_name, (*d)["app_name"]);
}

// The valid `app_name` next to a bad colour or track shows that nothing is saved piecemeal. With
// two bad values the earlier check answers: primary before secondary colour, track before release
// status. The value is quoted after trimming, so " # 12 " appears as "# 12".
TEST(McpEdits, SetAppValidatesInOrderAndSavesNothingOnRefusal) {
  ProjectFixture p;
  auto before = p.file();
  struct Case {
    json args;
    const char* error;
  } refused[] = {
      {{{"app_name", "New"}, {"primary_color", "#3B82F"}}, "primary_color is a colour like #3B82F6, not #3B82F"},
      {{{"primary_color", "zz"}, {"secondary_color", "nope"}}, "primary_color is a colour like #3B82F6, not zz"},
      {{{"secondary_color", " # 12 "}}, "secondary_color is a colour like #3B82F6, not # 12"},
      {{{"app_name", "New"}, {"play_track", "Internal"}},
       "play_track is internal, alpha, beta or production, not Internal"},
      {{{"play_track", "beta"}, {"play_release_status", "live"}},
       "play_release_status is draft or completed, not live"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(outcome(edits::set_app(p.args(c.args))), std::string("!") + c.error) << c.args.dump();
    EXPECT_EQ(p.file(), before);
  }

  // Values are trimmed before use. A blank name is stored as empty, a number where text belongs is
  // ignored (the slug stays "harbor"), and a colour without "#" is accepted and stored without
  // one.
  auto ok = edits::set_app(p.args({{"app_name", "   "},
                                   {"project_slug", 5},
                                   {"primary_color", " 3b82f6 "},
                                   {"exempt_encryption", true},
                                   {"play_track", " beta "},
                                   {"android_package", " com.acme.new "}}));
  ASSERT_TRUE(ok) << ok.error();
  auto s = p.saved();
  EXPECT_EQ(s.app_name, "");
  EXPECT_EQ(s.project_slug, "harbor");
  EXPECT_EQ(s.primary_color, "3b82f6");
  EXPECT_TRUE(s.exempt_encryption);
  EXPECT_EQ(s.play_track, "beta");
  EXPECT_EQ(s.android_bundle_id, "com.acme.new");
  EXPECT_EQ((*ok)["android_package"], "com.acme.new");
  // The answer to an edit is the shortened description, with counts and limits in place of the
  // store texts.
  EXPECT_FALSE((*ok)["store_text"]["en-US"]["description"].contains("text"));
}

// A bump raises its part and zeroes those after it: 1.2.9 with minor gives 1.3.0. Text that is no
// version counts as 0.0.0, so "beta" with major gives 1.0.0, and a missing third part counts as 0,
// so 1.999999999 with patch gives 1.999999999.1. A part may not pass 999999999. Build number 0
// becomes 1, -5 leaves the version code at 7 or lifts it no higher, 99999999999 is cut to the
// 32-bit maximum 4294967295, and 12.5 is ignored. The version is checked before the bump, and the
// bump word is not trimmed.
TEST(McpEdits, SetVersionBumpsClampsAndIgnoresWrongTypes) {
  struct Case {
    const char* stored;
    json args;
    const char* expect;  // the answer, or "!" + error
  } cases[] = {
      {"1.2.9",
       {{"version", "1.2"}, {"bump", "minor"}},
       R"({"android_version_code":7,"auto_increment_build":true,"ios_build_number":7,"version":"1.3.0"})"},
      {"1.2.9",
       {{"bump", "patch"}},
       R"({"android_version_code":7,"auto_increment_build":true,"ios_build_number":7,"version":"1.2.10"})"},
      {"beta",
       {{"bump", "major"}},
       R"({"android_version_code":7,"auto_increment_build":true,"ios_build_number":7,"version":"1.0.0"})"},
      {"1.2.9",
       {{"ios_build_number", 0}, {"android_version_code", -5}, {"auto_increment_build", false}},
       R"({"android_version_code":7,"auto_increment_build":false,"ios_build_number":1,"version":"1.2.9"})"},
      {"1.2.9",
       {{"ios_build_number", 12.5}, {"android_version_code", 99999999999}},
       R"({"android_version_code":4294967295,"auto_increment_build":true,"ios_build_number":7,"version":"1.2.9"})"},
      {"1.2.9",
       {{"version", " 1.2.3.4 "}, {"bump", "huge"}},
       "!1.2.3.4 is not a version the stores take; use numbers like 1.2.0"},
      {"1.2.9", {{"version", "2.0"}, {"bump", " minor"}}, "!bump is major, minor or patch, not  minor"},
      {"999999999.4.1",
       {{"bump", "major"}},
       "!1000000000.0.0 is not a version the stores take; the major number is at its largest"},
      {"1.999999999",
       {{"bump", "patch"}},
       R"({"android_version_code":7,"auto_increment_build":true,"ios_build_number":7,"version":"1.999999999.1"})"},
  };
  for (const auto& c : cases) {
    auto s = ProjectFixture::base();
    s.version = c.stored;
    ProjectFixture p(s);
    // Taken after the fixture has saved, so it holds this case's own stored version.
    auto before = p.file();
    auto r = edits::set_version(p.args(c.args));
    EXPECT_EQ(outcome(r), c.expect) << c.args.dump();
    // An accepted call must have saved the version it reports; a refused one must leave the file
    // alone.
    if (r)
      EXPECT_EQ(p.saved().version, (*r)["version"]);
    else
      EXPECT_EQ(p.file(), before);
  }
}

// Additions are checked first, then removals, then the rule that English stays. Codes match
// without regard to case or surrounding spaces and are saved in their listed spelling.
TEST(McpEdits, SetLanguagesChecksAddThenRemoveThenEnglish) {
  ProjectFixture p;
  // Keeps the message up to its first semicolon, leaving the rest unpinned; without a semicolon
  // `find` gives `npos` and the whole text is kept.
  auto prefix = [](const std::string& e) { return e.substr(0, e.find(';')); };
  // Both codes are unknown, and the one to add is reported.
  EXPECT_EQ(prefix(edits::set_languages(p.args({{"add", {"fr"}}, {"remove", {"xx"}}})).error()), "no language fr");
  // The number 3 reads as an empty code, hence nothing after "no language ".
  EXPECT_EQ(prefix(edits::set_languages(p.args({{"add", {"fr-FR", 3}}})).error()), "no language ");
  EXPECT_EQ(prefix(edits::set_languages(p.args({{"remove", {"de"}}})).error()), "no language de");
  // The lower-case code is recognised as English; otherwise the answer would be "no language
  // en-us".
  EXPECT_EQ(edits::set_languages(p.args({{"remove", {"en-us"}}})).error(),
            "English (en-US) is always kept: it is the default language in both stores");

  // Adding en-US again is no error and makes no second entry; the new languages follow in the
  // order given.
  ASSERT_TRUE(edits::set_languages(p.args({{"add", {" FR-fr ", "hi", "en-US"}}})));
  EXPECT_EQ(p.saved().locales, (std::vector<std::string>{"en-US", "fr-FR", "hi"}));

  // Removing keeps the language's material; adding it again brings it back, at the end.
  auto shot = p.image("fr.png");
  // Gives French a captioned screen and keywords, the two kinds of material that must survive its
  // removal.
  ASSERT_TRUE(edits::set_screens(p.args({{"locale", "fr-FR"}, {"add", {{{"path", shot}, {"title", "Bonjour"}}}}})));
  ASSERT_TRUE(edits::set_store_text(p.args({{"locale", "fr-FR"}, {"keywords", "mer"}})));
  ASSERT_TRUE(edits::set_languages(p.args({{"remove", {"fr-FR"}}})));
  EXPECT_EQ(p.saved().locales, (std::vector<std::string>{"en-US", "hi"}));
  // Both lists in one call: en-US, hi becomes en-US, hi, fr-FR, and then hi goes.
  auto back = edits::set_languages(p.args({{"add", {"fr-FR"}}, {"remove", {"hi"}}}));
  ASSERT_TRUE(back);
  EXPECT_EQ(p.saved().locales, (std::vector<std::string>{"en-US", "fr-FR"}));
  EXPECT_EQ((*back)["screens"]["fr-FR"][0]["title"], "Bonjour");
  // "mer" is three characters; the count proves the old keywords came back although the answer
  // leaves out their text.
  EXPECT_EQ((*back)["store_text"]["fr-FR"]["keywords"]["chars"], 3);
}

// Screen numbers in a call mean the positions before it. From a, b, c the captions retitle b and
// c, the removals take a and c (the repeated 1 counts once), and the additions bring d. The second
// addition, b, is already there and is skipped, leaving b, d.
TEST(McpEdits, SetScreensAppliesCaptionsThenRemovalsThenAdditions) {
  ProjectFixture p;
  // `d.JPEG` goes through the tool's own check, so it shows that an upper-case extension is
  // accepted.
  auto a = p.image("a.png"), b = p.image("b.jpg"), c = p.image("c.PNG"), d = p.image("d.JPEG");
  auto s = p.saved();
  s.locale_sources["en-US"] = {a, b, c};
  // The fourth caption has no image. It must be dropped before anything is added, or the new
  // screen d would inherit the title "extra".
  s.locale_texts["en-US"] = {{"A", "a"}, {"B", "b"}, {"C", "c"}, {"extra", ""}};
  project::save_project_state(p.folder, s);

  auto r = edits::set_screens(
      p.args({{"locale", "en-us"},
              {"captions", {{{"screen", 2}, {"title", " Two "}}, {{"screen", 3}, {"title", "gone"}}}},
              {"remove", {1, 1, 3}},
              {"add", {{{"path", d.string()}, {"subtitle", " new "}}, {{"path", b.string()}}}}}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), json::array({{{"screen", 1}, {"path", b}, {"exists", true}, {"title", "Two"}, {"subtitle", "b"}},
                                    {{"screen", 2}, {"path", d}, {"exists", true}, {"title", ""}, {"subtitle", "new"}}})
                           .dump());
  // Captions are paired with images by position, so their number has to match the two screens
  // left.
  EXPECT_EQ(p.saved().locale_texts["en-US"].size(), 2u);
}

// Captions are checked before removals and removals before additions, so a bad caption hides the
// missing screen 9. A screen number given as text is refused for a caption, while in `remove` it
// reads as 0, which is no screen. Paths to add are taken as they are: a leading space makes one
// relative, and so refused.
TEST(McpEdits, SetScreensRefusesInStepOrder) {
  ProjectFixture p;
  auto a = p.image("a.png");
  auto gif = p.image("x.gif");
  // A file named `hostname` exists, and the string goes on after a NUL with ".png". Judged by its
  // ending it is a picture, yet the system would open `hostname`, so the path has to be refused.
  auto hostname = p.image("hostname").string() + std::string(1, '\0') + ".png";
  auto s = p.saved();
  // The same file three times is enough here: the cases need three positions, not three pictures.
  s.locale_sources["en-US"] = {a, a, a};
  project::save_project_state(p.folder, s);
  auto before = p.file();
  struct Case {
    json args;
    std::string error;
  } cases[] = {
      {json::object(), "locale is required"},
      {{{"locale", "fr-FR"}}, "fr-FR is not one of the project's languages: add it with set_languages"},
      {{{"locale", "en-US"}, {"captions", {{{"screen", "2"}}}}, {"remove", {9}}},
       "each caption needs its screen number"},
      {{{"locale", "en-US"}, {"captions", {{{"screen", 4}}}}}, "no screen 4: en-US has 3"},
      {{{"locale", "en-US"}, {"remove", {1, 0}}, {"add", {{{"title", "x"}}}}}, "no screen 0: en-US has 3"},
      {{{"locale", "en-US"}, {"remove", {"1"}}}, "no screen 0: en-US has 3"},
      {{{"locale", "en-US"}, {"remove", {4}}}, "no screen 4: en-US has 3"},
      {{{"locale", "en-US"}, {"add", {{{"title", "x"}}}}}, "each screen added needs its path"},
      {{{"locale", "en-US"}, {"add", {{{"path", "a.png"}}}}}, "a.png is not a PNG or JPEG file (an absolute path)"},
      {{{"locale", "en-US"}, {"add", {{{"path", gif.string()}}}}},
       gif.string() + " is not a PNG or JPEG file (an absolute path)"},
      {{{"locale", "en-US"}, {"add", {{{"path", " " + a.string()}}}}},
       " " + a.string() + " is not a PNG or JPEG file (an absolute path)"},
      {{{"locale", "en-US"}, {"add", {{{"path", hostname}}}}},
       hostname + " is not a PNG or JPEG file (an absolute path)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(edits::set_screens(p.args(c.args))), "!" + c.error) << c.args.dump();
    EXPECT_EQ(p.file(), before);
  }
}

// A text that is too long is reported even for a language the project lacks; at exactly 100
// characters the limit passes and the language error appears. Spaces at the ends are removed
// before counting, so " k…k " with 101 letters counts as 101.
TEST(McpEdits, SetStoreTextChecksLimitsBeforeTheLanguage) {
  ProjectFixture p;
  std::string hundred(100, 'k');
  EXPECT_EQ(edits::set_store_text(p.args({{"locale", "fr-FR"}, {"keywords", " " + hundred + "k "}})).error(),
            "keywords is 101 characters; the stores take at most 100. Nothing was saved.");
  EXPECT_EQ(edits::set_store_text(p.args({{"locale", "fr-FR"}, {"keywords", hundred}})).error(),
            "fr-FR is not one of the project's languages: add it with set_languages");
  std::string accents;
  // The letter takes two bytes in UTF-8, so the 81 make 162 bytes. The expected message says 81,
  // which pins counting by character.
  for (int i = 0; i < 81; ++i) accents += "é";
  EXPECT_EQ(edits::set_store_text(p.args({{"locale", "en-US"}, {"short_description", accents}})).error(),
            "short_description is 81 characters; the stores take at most 80. Nothing was saved.");

  // A call without any text is accepted, answers with empty fields, and leaves the language with
  // an entry in the saved state.
  auto empty = edits::set_store_text(p.args({{"locale", "en-US"}}));
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["promo_text"].dump(), R"({"chars":0,"limit":170,"text":""})");
  EXPECT_EQ(p.saved().store_texts.count("en-US"), 1u);

  // Surrounding spaces do not count against the limit, and a number given as the description is
  // ignored without failing the call.
  auto set =
      edits::set_store_text(p.args({{"locale", "en-US"}, {"keywords", " " + hundred + " "}, {"description", 3}}));
  ASSERT_TRUE(set);
  EXPECT_EQ((*set)["keywords"]["chars"], 100);
  EXPECT_EQ(p.saved().store_texts["en-US"].keywords, hundred);
}

// A read reports what is stored and does not judge it: a description of 4001 characters is shown
// with its limit of 4000, and "Bonjour " counts 8 because its trailing space is kept. A language
// code without a known name, here de-DE, gets an empty one.
TEST(McpDescription, DescribesLanguagesScreensTextsAndReadiness) {
  AppleTools mac(true);
  auto s = ProjectFixture::base();
  s.locales = {"en-US", "fr-FR", "de-DE"};
  s.platform_type = project::PlatformType::Desktop;
  s.store_texts["fr-FR"].description = "Bonjour ";
  s.store_texts["en-US"].description = std::string(4001, 'x');
  // Build numbers 0 to 24 mark the positions; the answer keeps the first ten in stored order, so
  // its first entry is build 0.
  for (int i = 0; i < 25; ++i)
    s.releases.push_back({"2026-01-01 00:00", "ios", "1.0", std::uint32_t(i), "Uploaded build"});
  ProjectFixture p(s);
  auto d = edits::get_project(p.args({{"language", "fr-FR"}}));
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ((*d)["languages"][2].dump(), R"({"code":"de-DE","name":""})");
  EXPECT_EQ((*d)["store_text"]["fr-FR"]["description"].dump(), R"({"chars":8,"limit":4000,"text":"Bonjour "})");
  EXPECT_EQ((*d)["store_text"]["en-US"]["description"].dump(), R"({"chars":4001,"limit":4000})");
  // A desktop project has none of the three mobile builds, so there is no readiness to report.
  EXPECT_EQ((*d)["build_readiness"], json::object());
  EXPECT_EQ((*d)["releases"].size(), 10u);
  EXPECT_EQ((*d)["releases"][0]["build"], 0);
  EXPECT_EQ((*d)["platform"], "Desktop");
  // Having no builds must print as an empty object, not as null.
  EXPECT_EQ(desktop_kit::mcp::pretty((*d)["builds_made"]), "{}");
  // Here the language is matched exactly, unlike the locale of an edit: "FR-FR" selects nothing,
  // so the French text is cut to its count.
  EXPECT_FALSE(
      edits::get_project(p.args({{"language", "FR-FR"}}))->at("store_text")["fr-FR"]["description"].contains("text"));

  // The same project as a mobile one. An apk needs no upload key, so it is ready while the other
  // two builds name what they lack.
  s.platform_type = project::PlatformType::IosAndroid;
  project::save_project_state(p.folder, s);
  auto both = edits::get_project(p.args());
  ASSERT_TRUE(both);
  EXPECT_EQ((*both)["build_readiness"]["apk"], "ready");
  EXPECT_EQ((*both)["build_readiness"]["aab"],
            "The Android upload key isn't set up. Choose or create it in the Accounts step, under Android upload key.");
  EXPECT_EQ((*both)["build_readiness"]["ios"],
            "Apple Identity and Provisioning Profile are required for iOS. Set them in the Accounts step.");
  // Built while `mac` is still alive, and the later one decides. Signing is still not set up, so
  // the changed message shows that the platform is checked before it.
  AppleTools linux(false);
  EXPECT_EQ(edits::get_project(p.args())->at("build_readiness")["ios"], "iOS builds need macOS with Xcode");
}

// A recent project whose folder is gone stays in the list, marked as missing, and the order of the
// settings is kept. Comparing dumps works because nlohmann's `json` sorts object keys.
TEST(McpDescription, ListsRecentProjectsAndMissingOnes) {
  ProjectFixture p;
  auto s = settings::Settings::defaults();
  s.recent_projects = {p.folder / "gone", p.folder};
  settings::save_settings(s);
  EXPECT_EQ(workspace::mcp::list_projects().dump(),
            json({{"projects",
                   {{{"missing", true}, {"project", (p.folder / "gone").string()}},
                    {{"app_name", "Harbor"},
                     {"platform", "iOS + Android"},
                     {"project", p.folder.string()},
                     {"version", "1.2.9"}}}}})
                .dump());
}

// The save gives up after 5 seconds, so this test takes about that long.
TEST(McpEdits, AFailedSaveIsTheAnswer) {
  ProjectFixture p;
  const auto before = p.file();
  // Another program holds the project's lock for longer than a save waits.
  auto held = file_lock::take(p.folder, std::chrono::seconds(1));
  // `held` has to live until the call returns; releasing it sooner would let the save through.
  ASSERT_TRUE(held) << held.error();

  // Whatever the failing save prints is caught and dropped, to keep the test log quiet.
  testing::internal::CaptureStderr();
  auto r = edits::set_version(p.args({{"version", "2.0"}}));
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to save project state to \"" + (p.folder / "dravenholt.json").string() +
                           "\": " + p.folder.string() + " is locked by another program (waited 5 s)");
  // The version was valid, so the failure comes from the save itself, and the old content must
  // still be complete.
  EXPECT_EQ(p.file(), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(p.folder), {}), 1);  // no temporary file left beside it
}

// Were an unreadable state taken for an empty one, the next edit would write defaults over the
// user's project. The tools therefore share one answer, which comes before their own arguments
// matter: `set_screens` and `set_store_text` name en-US, yet no language can be looked up.
TEST(McpEdits, AStateFileThatCannotBeReadIsTheAnswerNeverANewProjectsDefaults) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    std::string reason;
  };
  for (const auto& c : {
           Case{"a trailing comma",
                [](const fs::path& f) { testsupport::write_file(f, "{\n  \"app_name\": \"Harbor\",\n}"); },
                "parse error at line 3, column 1: expected a key in double quotes"},
           Case{"a folder in its place",
                [](const fs::path& f) {
                  // The file has to go first, since a directory cannot be created under a name
                  // that is in use.
                  fs::remove(f);
                  fs::create_directory(f);
                },
                "Is a directory"},
       }) {
    ProjectFixture p;
    const auto file = p.folder / "dravenholt.json";
    c.spoil(file);
    auto s = settings::Settings::defaults();
    s.recent_projects = {p.folder};
    settings::save_settings(s);
    // A folder has no bytes to compare, so it is marked by an empty string and skipped in the
    // later check.
    const auto spoiled = fs::is_regular_file(file) ? p.file() : "";
    const std::string answer = "!" + file.string() + " could not be read: " + c.reason +
                               ". Nothing was changed; mend the file, or make any change in the Dravenholt window "
                               "that has this project open, which then saves its copy over it.";
    // Going through `call` lets the same loop cover the plain edits and the two tools that are
    // tasks.
    rt::Runtime runtime;
    for (const auto& [tool, args] : std::vector<std::pair<std::string, json>>{
             {"get_project", p.args()},
             {"set_app", p.args({{"app_name", "Lost"}})},
             {"set_version", p.args({{"bump", "minor"}})},
             {"set_languages", p.args({{"add", {"fr-FR"}}})},
             {"set_screens", p.args({{"locale", "en-US"}})},
             {"set_store_text", p.args({{"locale", "en-US"}, {"keywords", "lost"}})},
             {"generate_screenshots", p.args()},
             {"build", p.args({{"target", "apk"}})},
         })
      EXPECT_EQ(outcome(rt::block_on(runtime, workspace::mcp::call(tool, args))), answer) << c.name << ": " << tool;
    // The broken text must stay exactly as it was, so the user can still mend it.
    if (!spoiled.empty()) {
      EXPECT_EQ(p.file(), spoiled) << c.name;
    }
    // Nor may the file be set aside under another name.
    EXPECT_FALSE(fs::exists(p.folder / "dravenholt.json.unreadable")) << c.name;
    // The list shows the reason without the advice. If ". Nothing" starts at index n, `substr(1, n
    // - 1)` drops the "!" and ends just before n.
    EXPECT_EQ(
        workspace::mcp::list_projects().dump(),
        json({{"projects",
               {{{"project", p.folder.string()}, {"unreadable", answer.substr(1, answer.find(". Nothing") - 1)}}}}})
            .dump())
        << c.name;
  }
}

// The target is trimmed but case matters: " ios " is understood, "IOS" is not. What the target
// needs is checked next, before a script is looked for.
TEST(McpTools, BuildChecksItsTargetAndInputsFirst) {
  AppleTools mac(true);
  ProjectFixture p;
  rt::Runtime runtime;
  auto call = [&](json args) { return outcome(rt::block_on(runtime, workspace::mcp::call("build", p.args(args)))); };
  EXPECT_EQ(call(json::object()), "!target is required");
  EXPECT_EQ(call({{"target", "IOS"}}), "!target is ios, aab or apk, not IOS");
  EXPECT_EQ(call({{"target", " ios "}}),
            "!Apple Identity and Provisioning Profile are required for iOS. Set them in the Accounts step.");
  // Ready: a real build, of the user's own script in this folder.
  testsupport::write_file(p.folder / "build_apk.sh", "echo \"apk for $APP_NAME\"\n");
  auto built = rt::block_on(runtime, workspace::mcp::call("build", p.args({{"target", "apk"}})));
  ASSERT_TRUE(built) << built.error();
  EXPECT_TRUE((*built)["built"].is_null());  // the script made no .apk
  // The script has no "# Dravenholt" line and the target is an apk, so both numbers stay at 7.
  EXPECT_EQ((*built)["numbers"], (json{{"next_android_version_code", 7}, {"next_ios_build_number", 7}}));
  // The script prints a variable it was given, so this also proves that the project's name reaches
  // its environment.
  EXPECT_EQ((*built)["log"].back(), "apk for Harbor");

  // While the window builds the project, a build here is refused before anything runs.
  {
    // The lock lasts as long as `window`, so the inner block decides when the other build ends. It
    // is taken in this process, which is why the refusal names our own process id.
    auto window = workspace::jobs::build_lock::acquire(p.folder, workspace::jobs::build_lock::kWindow, "build_apk.sh");
    ASSERT_TRUE(window) << window.error();
    // Replaced with a script that leaves a trace, so a build that ran in spite of the lock would
    // show.
    testsupport::write_file(p.folder / "build_apk.sh", "touch ran\n");
    EXPECT_EQ(call({{"target", "apk"}}),
              "!A build of this project is already running (build_apk.sh, started by the Dravenholt window, process " +
                  std::to_string(::getpid()) + ").");
    EXPECT_FALSE(fs::exists(p.folder / "ran"));
  }
  // The very same call now succeeds, and the trace file shows that the script was run.
  EXPECT_TRUE(rt::block_on(runtime, workspace::mcp::call("build", p.args({{"target", "apk"}}))));
  EXPECT_TRUE(fs::exists(p.folder / "ran")) << "the lock went with the window's build";
}

// What an iOS build asks for: a profile in the project's state, an identity in the
// settings of the fixture's private home.
void sign_for_ios(const ProjectFixture& p) {
  // Loads and saves again, so the fields a test gave its fixture are kept.
  auto state = project::load_project_state(p.folder);
  // No such file exists; for the builds in these tests it is enough that a profile is named.
  state.provisioning_profile = "/profiles/harbor.mobileprovision";
  project::save_project_state(p.folder, state);
  // Starts from the defaults, so settings a test saved earlier are replaced.
  auto settings = settings::Settings::defaults();
  settings.apple_identity = "Apple Distribution: Acme (T1)";
  settings::save_settings(settings);
}

// The project is fully signed and has its script, which leaves the platform as the one reason to
// refuse. An untouched state file also shows that no build number was raised.
TEST(McpTools, OffMacosAnIosBuildIsRefusedAtOnce) {
  AppleTools linux(false);
  ProjectFixture p;
  sign_for_ios(p);
  testsupport::write_file(p.folder / "build_ios_distribution.sh", "# Dravenholt\ntouch ran\n");
  const auto before = p.file();
  rt::Runtime runtime;
  auto r = rt::block_on(runtime, workspace::mcp::call("build", p.args({{"target", "ios"}})));
  EXPECT_EQ(outcome(r), "!iOS builds need macOS with Xcode");
  EXPECT_FALSE(fs::exists(p.folder / "ran")) << "no script runs";
  EXPECT_EQ(p.file(), before);
}

// The upload key the Android release needs, in the project's .env.
void add_upload_key(const ProjectFixture& p) {
  // The key store is a plain text file: the scripts in these tests never sign, so it needs only to
  // exist.
  testsupport::write_file(p.folder / "upload.jks", "a keystore");
  testsupport::write_file(p.folder / ".env", "ANDROID_KEYSTORE_PATH=" + (p.folder / "upload.jks").string() +
                                                 "\nANDROID_KEYSTORE_PASSWORD=upload-pass\n");
}

// A build number goes up by one after a build when three things hold: the script carries the "#
// Dravenholt" line, automatic numbering is on, and the target is aab or ios. An aab raises the
// Android number from 7 to 8 and leaves iOS at 7; ios does the reverse; an apk raises neither.
TEST(McpTools, BuildRaisesTheNumberOfItsOwnScriptsOnly) {
  AppleTools mac(true);
  struct Case {
    const char* target;
    const char* script;
    bool ours;
    bool automatic;
    int ios, android;
  };
  for (const auto& c : {
           Case{"aab", "build_android_release.sh", true, true, 7, 8},
           Case{"aab", "build_android_release.sh", false, true, 7, 7},
           Case{"aab", "build_android_release.sh", true, false, 7, 7},
           Case{"ios", "build_ios_distribution.sh", true, true, 8, 7},
           Case{"apk", "build_apk.sh", true, true, 7, 7},
       }) {
    SCOPED_TRACE(std::string(c.target) + (c.ours ? " ours" : " the user's") + (c.automatic ? " automatic" : ""));
    auto state = ProjectFixture::base();
    state.auto_increment_build = c.automatic;
    ProjectFixture p(state);
    // Signing and the upload key are set up for every case, so the rows differ just in target,
    // script and numbering.
    sign_for_ios(p);
    add_upload_key(p);
    // For the apk row the script writes `harbor.aab`, which is not what that target makes, so
    // `built` has to be null there.
    const std::string out = (p.folder / (c.target == std::string("ios") ? "Harbor.ipa" : "harbor.aab")).string();
    testsupport::write_file(p.folder / c.script, std::string("#!/bin/bash\n") + (c.ours ? "# Dravenholt\n" : "") +
                                                     "echo packaged > '" + out + "'\n");
    rt::Runtime runtime;
    auto r = rt::block_on(runtime, workspace::mcp::call("build", p.args({{"target", c.target}})));
    ASSERT_TRUE(r) << r.error();
    // The answer gives the numbers for the next build, already raised, and they must equal those
    // in the saved state.
    EXPECT_EQ((*r)["numbers"], (json{{"next_android_version_code", c.android}, {"next_ios_build_number", c.ios}}));
    EXPECT_EQ(p.saved().android_version_code, static_cast<std::uint32_t>(c.android));
    EXPECT_EQ(p.saved().ios_build_number, static_cast<std::uint32_t>(c.ios));
    EXPECT_EQ((*r)["built"], c.target == std::string("apk") ? json(nullptr) : json(out));
  }
}

// Of 100 lines the last sixty are 41 to 100. They follow the exit code and a heading, with no line
// break after the last one.
TEST(McpTools, AFailedBuildAnswersWithItsLastSixtyLines) {
  AppleTools mac(true);
  ProjectFixture p;
  testsupport::write_file(p.folder / "build_apk.sh", "for i in $(seq 1 100); do echo \"line $i\"; done\nexit 4\n");
  const auto before = p.file();
  rt::Runtime runtime;
  auto r = rt::block_on(runtime, workspace::mcp::call("build", p.args({{"target", "apk"}})));
  ASSERT_FALSE(r);
  std::string expected = "build_apk.sh exited with code 4\n\nLast lines of the build:\n";
  for (int i = 41; i <= 100; ++i) expected += "line " + std::to_string(i) + (i < 100 ? "\n" : "");
  EXPECT_EQ(r.error(), expected);
  EXPECT_EQ(p.file(), before);

  // With an empty log the text ends right after the heading: an iOS build gets no Java line.
  ProjectFixture bare;
  // Signed, so the build gets past its input checks and fails on the missing script, before a line
  // of log exists.
  sign_for_ios(bare);
  auto missing = rt::block_on(runtime, workspace::mcp::call("build", bare.args({{"target", "ios"}})));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("build_ios_distribution.sh is not in the project folder."))
      << missing.error();
  EXPECT_TRUE(missing.error().ends_with(" into the project folder.\n\nLast lines of the build:\n")) << missing.error();
}

// The script itself succeeds. What fails is the step after it, reading the state again to raise
// the number, and that failure replaces the answer of the build.
TEST(McpTools, AFailedSaveOfTheRaisedNumberIsTheAnswer) {
  ProjectFixture p;
  add_upload_key(p);
  // The script leaves a folder where the state file was: the raise after the build cannot
  // read the state, and the answer says so.
  testsupport::write_file(p.folder / "build_android_release.sh",
                          "# Dravenholt\nrm dravenholt.json && mkdir dravenholt.json\n");
  rt::Runtime runtime;
  auto r = rt::block_on(runtime, workspace::mcp::call("build", p.args({{"target", "aab"}})));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with((p.folder / "dravenholt.json").string() + " could not be read: Is a directory."))
      << r.error();
}

// The languages without images are named together in one error, and the check comes before any
// output folder is made.
TEST(McpTools, GenerateScreenshotsRefusesLanguagesWithoutSources) {
  auto s = ProjectFixture::base();
  s.locales = {"en-US", "fr-FR"};
  ProjectFixture p(s);
  rt::Runtime runtime;
  auto r = rt::block_on(runtime, workspace::mcp::call("generate_screenshots", p.args()));
  EXPECT_EQ(outcome(r), "!No images for locale(s): en-US, fr-FR. Add images in each language tab.");
  EXPECT_FALSE(fs::exists(p.folder / "fastlane"));
}

// A run deletes old screenshots before it draws new ones, so a failure midway can leave the state
// naming files that are gone. The picture here cannot be decoded: the run stops after clearing the
// Android folder and before touching the iOS one.
TEST(McpTools, AFailedGenerationForgetsTheScreenshotsItDeleted) {
  auto s = ProjectFixture::base();
  s.locales = {"en-US"};
  ProjectFixture p(s);
  const fs::path android = p.folder / "fastlane/metadata/android/en-US/images/phoneScreenshots/01.png";
  const fs::path ios = p.folder / "fastlane/screenshots/ios/en-US/iPhone 6.7\" Display-01.png";
  testsupport::write_file(android, "old android screenshot");
  testsupport::write_file(ios, "old ios screenshot");
  auto state = p.saved();
  state.locale_sources["en-US"] = {p.image("broken.png")};
  // Three kinds of entry: a file the run deletes, a file it does not reach, and one that was
  // missing beforehand.
  state.output_paths = {{"Android Phone [en-US] #1", android},
                        {"iOS iPhone 6.7\" Display [en-US] #1", ios},
                        {"iOS gone before [en-US] #2", p.folder / "never-there.png"}};
  project::save_project_state(p.folder, state);

  rt::Runtime runtime;
  auto r = rt::block_on(runtime, workspace::mcp::call("generate_screenshots", p.args()));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to decode image 1: ")) << r.error();
  EXPECT_FALSE(fs::exists(android));  // the run cleared the language's Play folder first
  // Just the entry whose file this run deleted is forgotten. The one missing from the start stays,
  // so the clean-up does not go by whether a file exists.
  const decltype(state.output_paths) kept = {{"iOS iPhone 6.7\" Display [en-US] #1", ios},
                                             {"iOS gone before [en-US] #2", p.folder / "never-there.png"}};
  EXPECT_EQ(p.saved().output_paths, kept);
}
