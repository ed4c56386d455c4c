/*
 * Exercises the project record from its JSON text to its life on disk: reading and writing,
 * normalising and migrating, saving, noticing other writers, and merging. Tests on disk work in a
 * TempDir and mostly compare whole records or exact file texts, so a stray change in another field
 * shows too. `full_state()` is the shared sample and has to stay in step with the saved.json
 * fixture; `loaded_new()` is the expected result wherever no record can be read. The table of seen
 * modification times belongs to the process, so another writer is played by a forked child or by
 * writing the file directly.
 */
#include "project.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <climits>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "base/files.hpp"
#include "json/json.hpp"
#include "testsupport/testsupport.hpp"
#include "unreadable.hpp"

namespace project {
// Failures show the record as its file text rather than as bytes.
void PrintTo(const ProjectState& s, std::ostream* os) { *os << project_state_to_json(s).value_or("<not writable>"); }
}  // namespace project

namespace {

using project::Caption;
using project::PlatformType;
using project::ProjectState;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;
namespace fs = std::filesystem;

// Points into the source tree itself, so a test must never write to this path; `install` makes a
// copy that can be changed.
fs::path fixture(const std::string& name) { return fs::path(DRV_SOURCE_DIR) / "src/testdata/project_state" / name; }

// A folder holding `name` from the fixtures as its state file.
void install(const TempDir& dir, const std::string& name, const std::string& as = "dravenholt.json") {
  // Without copy options this throws when the target exists, so a folder can take one fixture per
  // name.
  fs::copy_file(fixture(name), dir / as);
}

// What a load gives for a folder without a readable state file.
ProjectState loaded_new() {
  // Differs from plain `with_defaults()`: migration adds an empty "en-US" entry to both
  // per-language maps, and comparing a load with the unmigrated record would fail on those keys.
  auto s = ProjectState::with_defaults();
  s.normalize_targets();
  s.migrate_legacy();
  return s;
}

// Counts hidden files too, so a temporary file left behind by a save raises the number. A
// subfolder counts as one entry, whatever it holds.
std::size_t entries_in(const fs::path& dir) { return std::distance(fs::directory_iterator(dir), {}); }

// A record with every field away from its default, so a lost or misplaced field shows.
ProjectState full_state() {
  // `source_paths` and `bundle_id` stay empty on purpose of the comparison: a load empties the
  // first and the writer never writes the second, so neither would survive a round trip.
  ProjectState s = ProjectState::with_defaults();
  s.locale_sources = {{"en-US", {"/shots/en1.png", "/shots/en2.png"}}, {"de-DE", {"/shots/de1.png"}}};
  s.manual_texts = {{"Old", "Caption"}};
  // Each language has as many captions as sources (two for en-US, one for de-DE), so migration
  // pads nothing and this record already has the form a load gives.
  s.locale_texts = {{"en-US", {{"Fast", "Really fast"}, {"Calm", ""}}}, {"de-DE", {{"Schnell", "Sehr"}}}};
  s.primary_color = "#112233";
  s.secondary_color = "#445566";
  s.theme_prompt = "Soft pastel harbour";
  s.theme_history = {"Soft pastel harbour", "Neon night"};
  // Equal to the first entry of `locales`, as migration would make it anyway.
  s.locale = "en-US";
  s.locales = {"en-US", "de-DE"};
  s.generated_urls = {"/localimg/%2Ftmp%2Fa.png"};
  // The label holds a double quote, so the writer has to escape it and the reader has to undo
  // that.
  s.output_paths = {{"iPhone 6.9\"", "/out/ios/1.png"}};
  s.logo_path = fs::path("/art/logo.png");
  s.logo_dest = "assets/icon.png";
  // The check mark is not ASCII, which takes text of several bytes per character through every
  // round trip.
  s.app_name = "Harbor ✓";
  s.project_slug = "harbor";
  s.ios_bundle_id = "com.example.harbor";
  s.android_bundle_id = "com.example.harbor.android";
  s.platform_type = PlatformType::Ios;
  s.export_ios = true;
  s.export_android = false;
  s.ios_targets = {true, false, true, false};
  s.android_targets = {false, true};
  s.desktop_targets = {true, true, false};
  s.version = "1.2.0";
  // The largest value 32 bits hold. One more, 4294967296, is among the texts the reader must
  // refuse.
  s.ios_build_number = 4294967295u;
  s.android_version_code = 17;
  s.auto_increment_build = false;
  s.provisioning_profile = "/profiles/harbor.mobileprovision";
  s.ios_artifact_path = "dist/ios";
  s.android_artifact_path = "dist/android/app.aab";
  s.store_texts = {{"en-US", {"A calm harbour.", "boats,sea", "New!", "Fixes", "Calm"}}};
  s.support_url = "https://example.com/support";
  s.exempt_encryption = true;
  s.play_track = "beta";
  s.play_release_status = "completed";
  // Newest first. The listing upload has build 0, which must still be written: the reader leaves
  // out an entry whose "build" key is absent.
  s.releases = {{"2026-03-01 09:30", "android", "1.2.0", 17, "Released to beta (completed)"},
                {"2026-02-28 18:05", "ios", "1.2.0", 0, "Listing uploaded"}};
  s.android_key_alias = "upload";
  return s;
}

// ---- The record and its JSON form --------------------------------------------

TEST(ProjectStateJson, EmptyObjectTakesTheAbsentKeyDefaults) {
  // White space before and after the object is allowed, while any other trailing text is refused
  // in the rejection test below.
  auto s = project::project_state_from_json(" {} \n").value();
  EXPECT_EQ(s.locale, "en-US");
  EXPECT_EQ(s.locales, std::vector<std::string>{"en-US"});
  EXPECT_EQ(s.logo_dest, "assets/icon.png");
  EXPECT_EQ(s.platform_type, PlatformType::IosAndroid);
  EXPECT_TRUE(s.export_ios && s.export_android && s.auto_increment_build);
  EXPECT_FALSE(s.exempt_encryption);
  EXPECT_EQ(s.play_track, "internal");
  EXPECT_EQ(s.play_release_status, "draft");
  EXPECT_EQ(s.primary_color, "");
  EXPECT_EQ(s.secondary_color, "");
  EXPECT_EQ(s.ios_build_number, 0u);
  EXPECT_EQ(s.ios_targets, std::vector<bool>(4, true));
  EXPECT_EQ(s.android_targets, std::vector<bool>(2, true));
  EXPECT_EQ(s.desktop_targets, std::vector<bool>(3, true));
  EXPECT_FALSE(s.logo_path);

  // A new record differs from it only in the two colours and logo_dest.
  auto fresh = ProjectState::with_defaults();
  EXPECT_EQ(fresh.primary_color, "#3B82F6");
  EXPECT_EQ(fresh.secondary_color, "#FFFFFF");
  EXPECT_EQ(fresh.logo_dest, "");
  // Undoing just these three differences must make the records equal, so a default changed in one
  // place and not in the other fails the comparison.
  fresh.primary_color = fresh.secondary_color = "";
  fresh.logo_dest = "assets/icon.png";
  EXPECT_EQ(fresh, s);

  s.normalize_targets();
  s.migrate_legacy();
  // The key has to be present with an empty list; a map without the key would compare unequal.
  EXPECT_EQ(s.locale_sources, (std::map<std::string, std::vector<fs::path>>{{"en-US", {}}}));
  EXPECT_EQ(s.locale_texts, (std::map<std::string, std::vector<Caption>>{{"en-US", {}}}));
}

// Compares the text byte for byte with the fixture, which pins key order, indentation and the
// missing final newline. A new or renamed field therefore needs saved.json changed along with
// `full_state()`. Reading the text back then shows that the reader agrees with the writer on every
// key.
TEST(ProjectStateJson, WritesAllKeysInOrderPrettyAndReadsThemBack) {
  auto text = project::project_state_to_json(full_state()).value();
  EXPECT_EQ(text, read_file(fixture("saved.json")));
  EXPECT_EQ(project::project_state_from_json(text).value(), full_state());
}

// Each text must fail as a whole instead of falling back to a default. Releases show the line
// between the two treatments: an entry of the wrong type, or with a value of the wrong type, fails
// the text, while one that merely lacks a key is left out, as the next test shows.
TEST(ProjectStateJson, RejectsTextsThatAreNotARecord) {
  struct Case {
    const char* name;
    std::string text;
  };
  // 4294967296 is 2^32, which cut to 32 bits would silently become 0. The byte 0xff occurs nowhere
  // in valid UTF-8.
  const Case cases[] = {
      {"release that is not an object", R"({"releases": [3]})"},
      {"release with a build as text",
       R"({"releases": [{"at": "x", "platform": "ios", "version": "1", "build": "1", "action": "a"}]})"},
      {"platform type not one of the four", R"({"platform_type": "web"})"},
      {"negative build number", R"({"ios_build_number": -1})"},
      {"fractional build number", R"({"ios_build_number": 1.5})"},
      {"build number as text", R"({"ios_build_number": "3"})"},
      {"build number past 32 bits", R"({"android_version_code": 4294967296})"},
      {"repeated key", R"({"version": "1", "version": "2"})"},
      {"repeated key inside a store text", R"({"store_texts": {"en-US": {"keywords": "a", "keywords": "b"}}})"},
      {"null for a text", R"({"app_name": null})"},
      {"number for a path", R"({"locale_sources": {"en-US": [3]}})"},
      {"number for the logo", R"({"logo_path": 7})"},
      {"caption with three texts", R"({"locale_texts": {"en-US": [["a", "b", "c"]]}})"},
      {"caption with one text", R"({"manual_texts": [["a"]]})"},
      {"switch as a number", R"({"ios_targets": [1, 0]})"},
      {"release build negative",
       R"({"releases": [{"at": "x", "platform": "ios", "version": "1", "build": -2, "action": "a"}]})"},
      {"trailing text", R"({} x)"},
      {"two objects", R"({} {})"},
      {"an array", R"([])"},
      {"empty text", ""},
      {"not UTF-8", "{\"app_name\": \"\xff\"}"},
  };
  for (const auto& c : cases) EXPECT_FALSE(project::project_state_from_json(c.text)) << c.name;
}

// Takes away one key at a time, so that each of the five is shown to be required.
TEST(ProjectStateJson, AReleaseWithoutOneOfItsKeysIsLeftOutAndTheRestReads) {
  const std::string full = R"({"at": "2026-03-01 09:30", "platform": "ios", "version": "1.2.0", "build": 7, )"
                           R"("action": "Uploaded build"})";
  const project::ReleaseRecord kept{"2026-03-01 09:30", "ios", "1.2.0", 7, "Uploaded build"};
  for (const char* missing : {"at", "platform", "version", "build", "action"}) {
    // Goes through the JSON parser to remove the key, which keeps the rest of the entry well
    // formed: a missing key is then the only thing wrong with it.
    auto entry = json::parse_object(full).value();
    entry.erase(missing);
    // The incomplete entry stands first, with a complete one and another top-level key after it,
    // so the reader must carry on both within the list and past its end.
    auto text = R"({"app_name": "Harbor", "releases": [)" + entry.dump() + ", " + full + R"(], "version": "2.0"})";
    auto read = project::read_project_state(text);
    // Has to stop the test here on failure, since the lines below reach through `read`.
    ASSERT_TRUE(read) << missing << ": " << read.error();
    EXPECT_EQ(read->skipped_releases, 1u) << missing;
    EXPECT_FALSE(read->complete()) << missing;
    EXPECT_EQ(read->state.releases, std::vector{kept}) << missing;
    EXPECT_EQ(read->state.app_name, "Harbor") << missing;
    EXPECT_EQ(read->state.version, "2.0") << missing;
    // Both readers must give the same record; they differ only in whether the number of left-out
    // entries is told.
    EXPECT_EQ(project::project_state_from_json(text).value(), read->state) << missing;
  }
  // An empty list leaves nothing out and so counts as complete.
  EXPECT_TRUE(project::read_project_state(R"({"releases": []})").value().complete());
}

// Keys the record has no field for do not make reading fail, but they have nowhere to be kept, so
// the next write loses them, at the top level and inside nested objects alike.
TEST(ProjectStateJson, UnknownKeysAreIgnoredAndDroppedOnWriting) {
  auto s = project::project_state_from_json(read_file(fixture("unknown_keys.json"))).value();
  EXPECT_EQ(s.app_name, "Harbor");
  EXPECT_EQ(s.store_texts.at("en-US").description, "A calm harbour.");
  ASSERT_EQ(s.releases.size(), 1u);
  EXPECT_EQ(s.releases[0],
            (project::ReleaseRecord{"2026-03-01 09:30", "android", "1.2.0", 42, "Released to internal (draft)"}));
  auto text = project::project_state_to_json(s).value();
  // The quotes around bundle_id matter: without them the search would also hit "ios_bundle_id" and
  // "android_bundle_id", which are written.
  for (const char* gone : {"fastlane_lane", "window", "subtitle", "note", "\"bundle_id\""})
    EXPECT_EQ(text.find(gone), std::string::npos) << gone;
}

TEST(ProjectStateJson, PathThatIsNotUtf8CannotBeWritten) {
  auto s = ProjectState::with_defaults();
  // A POSIX path is plain bytes, so `fs::path` accepts this name without complaint. JSON text must
  // be valid UTF-8, so the failure only comes when the record is written.
  s.logo_path = fs::path("/art/\xff.png");
  EXPECT_FALSE(project::project_state_to_json(s));
}

// ---- Normalising and migration ------------------------------------------------

TEST(ProjectStateMigration, TargetListsGetExactLengths) {
  // Short lists grow at the end with true and long ones lose their tail, so switches already
  // stored keep their positions: {false} becomes {false, true, true, true}, and the five Android
  // entries shrink to {true, false}. An empty list comes out all on.
  ProjectState s;
  s.ios_targets = {false};
  s.android_targets = {true, false, false, false, false};
  s.desktop_targets = {};
  s.normalize_targets();
  EXPECT_EQ(s.ios_targets, (std::vector<bool>{false, true, true, true}));
  EXPECT_EQ(s.android_targets, (std::vector<bool>{true, false}));
  EXPECT_EQ(s.desktop_targets, (std::vector<bool>{true, true, true}));
}

// "en-US" is put in front only when it is absent; when present it stays where it is. So {"de-DE",
// "fr-FR"} becomes {"en-US", "de-DE", "fr-FR"} with locale "en-US", while {"fr-FR", "en-US"} is
// unchanged and makes the locale "fr-FR".
TEST(ProjectStateMigration, LanguagesGainEnglishAndLocaleFollowsTheFirst) {
  struct Case {
    std::vector<std::string> in, out;
  };
  for (const auto& c :
       {Case{{}, {"en-US"}}, Case{{"fr-FR"}, {"en-US", "fr-FR"}}, Case{{"fr-FR", "en-US"}, {"fr-FR", "en-US"}},
        Case{{"de-DE", "fr-FR"}, {"en-US", "de-DE", "fr-FR"}}}) {
    ProjectState s;
    s.locales = c.in;
    // A value found in none of the lists, so a migration that left `locale` alone would fail in
    // every case.
    s.locale = "xx";
    s.migrate_legacy();
    EXPECT_EQ(s.locales, c.out);
    EXPECT_EQ(s.locale, c.out.front());
    // Every listed language must have an entry in both maps, even an empty one.
    for (const auto& lang : c.out) {
      EXPECT_TRUE(s.locale_sources.contains(lang)) << lang;
      EXPECT_TRUE(s.locale_texts.contains(lang)) << lang;
    }
  }
}

TEST(ProjectStateMigration, EarlierSourcesAndCaptionsMoveIntoEnglish) {
  ProjectState s;
  s.source_paths = {"/a.png", "/b.png"};
  s.migrate_legacy();
  EXPECT_TRUE(s.source_paths.empty());
  EXPECT_EQ(s.sources_for("en-US"), (std::vector<fs::path>{"/a.png", "/b.png"}));
  // The two moved sources bring two empty captions, because caption i belongs to source i.
  EXPECT_EQ(s.texts_for("en-US"), (std::vector<Caption>{{"", ""}, {"", ""}}));

  ProjectState t;
  // Only paths coming from `source_paths` are checked against the list: "/a.png" is already there
  // and is skipped, "/b.png" is appended. The two spellings of one file that the language already
  // had both stay, in their order.
  t.locale_sources["en-US"] = {"/x/../a.png", "/a.png"};
  t.source_paths = {"/a.png", "/b.png"};
  t.migrate_legacy();
  EXPECT_EQ(t.sources_for("en-US"), (std::vector<fs::path>{"/x/../a.png", "/a.png", "/b.png"}));

  struct Case {
    const char* name;
    std::optional<std::vector<Caption>> en;
    std::vector<Caption> expected;
  };
  // Earlier captions are copied to English only when English has none, and a missing entry counts
  // the same as an empty list. One existing caption is enough to keep the earlier ones out.
  // `manual_texts` itself keeps its contents in all three cases.
  const std::vector<Caption> manual = {{"Old", "One"}};
  for (const auto& c : {Case{"missing", std::nullopt, manual}, Case{"empty", std::vector<Caption>{}, manual},
                        Case{"present", std::vector<Caption>{{"New", ""}}, {{"New", ""}}}}) {
    ProjectState u;
    u.manual_texts = manual;
    if (c.en) u.locale_texts["en-US"] = *c.en;
    u.migrate_legacy();
    EXPECT_EQ(u.texts_for("en-US"), c.expected) << c.name;
    EXPECT_EQ(u.manual_texts, manual) << c.name;
  }
}

// Padding follows the number of sources. French has three sources and one caption and gains two
// empty pairs; German has one source and three captions and keeps all three, so texts already
// written are not lost when sources are fewer.
TEST(ProjectStateMigration, CaptionsArePaddedNeverCut) {
  ProjectState s;
  s.locales = {"en-US", "fr-FR", "de-DE"};
  s.locale_sources = {{"fr-FR", {"/1", "/2", "/3"}}, {"de-DE", {"/1"}}};
  s.locale_texts = {{"fr-FR", {{"Un", ""}}}, {"de-DE", {{"a", ""}, {"b", ""}, {"c", ""}}}, {"it-IT", {}}};
  s.migrate_legacy();
  EXPECT_EQ(s.texts_for("fr-FR"), (std::vector<Caption>{{"Un", ""}, {"", ""}, {"", ""}}));
  EXPECT_EQ(s.texts_for("de-DE").size(), 3u);
  EXPECT_TRUE(s.texts_for("it-IT").empty());
  EXPECT_FALSE(s.locale_sources.contains("it-IT"));  // languages outside `locales` are left alone

  // Asking for zero captions still creates the language's entry.
  s.ensure_texts_len("pt-BR", 0);
  EXPECT_TRUE(s.locale_texts.contains("pt-BR"));
  // Asking for fewer than there are changes nothing.
  s.ensure_texts_len("de-DE", 1);
  EXPECT_EQ(s.texts_for("de-DE").size(), 3u);
  EXPECT_TRUE(s.sources_for("xx").empty());
}

// An identifier already set wins over the shared one, so iOS keeps its own and only Android is
// filled.
TEST(ProjectStateMigration, SingleBundleIdFillsOnlyEmptyIdentifiers) {
  ProjectState s;
  s.bundle_id = "com.example.one";
  s.ios_bundle_id = "com.example.ios";
  s.migrate_legacy();
  EXPECT_EQ(s.ios_bundle_id, "com.example.ios");
  EXPECT_EQ(s.android_bundle_id, "com.example.one");
  // Searched with its quotes, since the names of the two separate identifiers contain the same
  // letters.
  EXPECT_EQ(project::project_state_to_json(s).value().find("\"bundle_id\""), std::string::npos);
}

// Checks each name in both directions, because files store the name: a changed spelling would make
// existing files unreadable.
TEST(ProjectStatePlatform, TargetsAndNames) {
  struct Case {
    PlatformType p;
    const char* name;
    bool ios, android;
  };
  for (auto c : {Case{PlatformType::Desktop, "desktop", false, false}, Case{PlatformType::Ios, "ios", true, false},
                 Case{PlatformType::Android, "android", false, true},
                 Case{PlatformType::IosAndroid, "ios_android", true, true}}) {
    EXPECT_EQ(project::platform_type_name(c.p), c.name);
    EXPECT_EQ(project::parse_platform_type(c.name), c.p);
    EXPECT_EQ(project::targets_ios(c.p), c.ios) << c.name;
    EXPECT_EQ(project::targets_android(c.p), c.android) << c.name;
  }
  // Matching is exact, upper and lower case included.
  EXPECT_EQ(project::parse_platform_type("iOS"), std::nullopt);
}

// The iOS and Android lists follow only their export switches, so a desktop project with
// `export_ios` on still gets its iOS sizes. The desktop list alone depends on the platform. The
// three folders are filled in whichever lists are empty.
TEST(ExportTargets, FollowTheSwitchesAndThePlatform) {
  ProjectState s;
  s.ios_targets = {true, false, true, true};
  s.desktop_targets = {false, true, true};
  s.platform_type = PlatformType::Desktop;
  s.export_ios = true;
  s.export_android = false;
  auto t = project::ExportTargets::for_project("/p", s);
  EXPECT_EQ(t.ios_dir, fs::path("/p/fastlane/screenshots/ios"));
  EXPECT_EQ(t.android_dir, fs::path("/p/fastlane/metadata/android"));
  EXPECT_EQ(t.desktop_dir, fs::path("/p/fastlane/screenshots/desktop"));
  EXPECT_EQ(t.ios, s.ios_targets);
  EXPECT_TRUE(t.android.empty());
  EXPECT_EQ(t.desktop, s.desktop_targets);

  // Leaving the desktop platform empties the desktop list although `desktop_targets` itself is
  // unchanged, and turning the Android switch on fills that list for an iOS project too.
  s.platform_type = PlatformType::Ios;
  s.export_android = true;
  t = project::ExportTargets::for_project("/p", s);
  EXPECT_TRUE(t.desktop.empty());
  EXPECT_EQ(t.android, s.android_targets);
}

// ---- The state file -------------------------------------------------------------

TEST(ProjectStateFile, ChoosesBetweenTheCurrentAndTheEarlierName) {
  {
    TempDir dir;  // neither: nothing written by a load, the first save makes dravenholt.json
    EXPECT_EQ(project::load_project_state(dir.path()), loaded_new());
    EXPECT_EQ(entries_in(dir.path()), 0u);
    project::save_project_state(dir.path(), ProjectState::with_defaults());
    EXPECT_TRUE(fs::is_regular_file(dir / "dravenholt.json"));
    // Exactly one entry: neither a temporary file nor a lock file may stay in the project folder
    // after a save.
    EXPECT_EQ(entries_in(dir.path()), 1u);
  }
  {
    TempDir dir;  // only the earlier name: read and written under it
    write_file(dir / "morrowfane.json", R"({"app_name": "Earlier"})");
    auto s = project::load_project_state(dir.path());
    EXPECT_EQ(s.app_name, "Earlier");
    s.app_name = "Still earlier";
    project::save_project_state(dir.path(), s);
    // A save that created the current name here would hide the earlier file from then on, because
    // the current name wins when both exist.
    EXPECT_FALSE(fs::exists(dir / "dravenholt.json"));
    EXPECT_EQ(project::load_project_state(dir.path()).app_name, "Still earlier");
  }
  {
    TempDir dir;  // both: only the current one counts
    write_file(dir / "morrowfane.json", R"({"app_name": "Earlier"})");
    write_file(dir / "dravenholt.json", R"({"app_name": "Current"})");
    EXPECT_EQ(project::load_project_state(dir.path()).app_name, "Current");
    project::save_project_state(dir.path(), ProjectState::with_defaults());
    // Byte for byte as written: a save touches only the file the choice fell on.
    EXPECT_EQ(read_file(dir / "morrowfane.json"), R"({"app_name": "Earlier"})");
  }
  {
    TempDir dir;  // a folder under the current name still counts as present
    // The choice rests on the name being there, not on what it is. The load then gives the
    // new-project record instead of falling back to the readable earlier file.
    fs::create_directory(dir / "dravenholt.json");
    write_file(dir / "morrowfane.json", R"({"app_name": "Earlier"})");
    EXPECT_EQ(project::project_state_path(dir.path()), dir / "dravenholt.json");
    EXPECT_EQ(project::load_project_state(dir.path()), loaded_new());
  }
}

// Covers the one case in which a load writes: top-level sources were moved into English. It also
// takes all migration steps together, from the language list and caption padding to the switches
// and the shared identifier.
TEST(ProjectStateFile, LegacyFileIsMigratedAndRewrittenWhenSourcesMoved) {
  TempDir dir;
  install(dir, "legacy.json");
  auto s = project::load_project_state(dir.path());
  EXPECT_EQ(s.locales, (std::vector<std::string>{"en-US", "fr-FR"}));
  EXPECT_EQ(s.locale, "en-US");
  EXPECT_TRUE(s.source_paths.empty());
  EXPECT_EQ(s.sources_for("en-US"), (std::vector<fs::path>{"/shots/a.png", "/shots/b.png"}));
  EXPECT_EQ(s.texts_for("en-US"), (std::vector<Caption>{{"Fast", "Really fast"}, {"", ""}}));
  EXPECT_EQ(s.texts_for("fr-FR"), (std::vector<Caption>{{"Vite", ""}, {"", ""}, {"", ""}}));
  EXPECT_EQ(s.manual_texts, (std::vector<Caption>{{"Fast", "Really fast"}}));
  EXPECT_EQ(s.ios_targets, (std::vector<bool>{false, true, true, true}));
  EXPECT_EQ(s.android_targets, (std::vector<bool>{true, false}));
  // The iOS identifier was set in the file and is kept; the Android one comes from the shared
  // identifier.
  EXPECT_EQ(s.ios_bundle_id, "com.example.harbor.ios");
  EXPECT_EQ(s.android_bundle_id, "com.example.harbor");

  // Moving the sources is saved at once, in the current layout.
  auto saved = project::project_state_from_json(read_file(dir / "dravenholt.json")).value();
  // `project_state_from_json` does not migrate, so the empty list shows what is really stored and
  // not what a second migration would make of it.
  EXPECT_TRUE(saved.source_paths.empty());
  EXPECT_EQ(saved.sources_for("en-US"), s.sources_for("en-US"));
  EXPECT_TRUE(saved.bundle_id.empty());
  auto reloaded = project::load_project_state(dir.path());
  s.bundle_id.clear();  // read once, never written
  EXPECT_EQ(reloaded, s);
}

// Migration here changes only the record in memory, so the bytes on disk must stay as they were.
// Opening a project to look at it then does not rewrite its file.
TEST(ProjectStateFile, OtherEarlierKeysWaitForTheNextSave) {
  TempDir dir;
  install(dir, "bundle_id_only.json");
  auto before = read_file(dir / "dravenholt.json");
  auto s = project::load_project_state(dir.path());
  EXPECT_EQ(s.ios_bundle_id, "com.example.old");
  EXPECT_EQ(s.locales, (std::vector<std::string>{"en-US", "de-DE"}));
  EXPECT_EQ(read_file(dir / "dravenholt.json"), before);
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(ProjectStateFile, SavesWholeFilesWithDefaultModeAndNoTrailingNewline) {
  TempDir dir;
  // The umask belongs to the whole process, so it is put back right after the save, before an
  // assertion could fail. With 027 a new file's usual 0666 becomes 0640; a file that kept an
  // owner-only mode of 0600 from a temporary file would fail the check.
  mode_t old = ::umask(027);
  project::save_project_state(dir.path(), full_state());
  ::umask(old);
  EXPECT_EQ(testsupport::file_mode(dir / "dravenholt.json"), 0640u);
  EXPECT_EQ(read_file(dir / "dravenholt.json"), read_file(fixture("saved.json")));
  EXPECT_EQ(entries_in(dir.path()), 1u);
  auto s = project::load_project_state(dir.path());
  auto expected = full_state();
  expected.migrate_legacy();
  EXPECT_EQ(s, expected);
}

TEST(ProjectStateFile, SaveKeepsTheModeAndTheLinkAndClearsWhatKilledSavesLeft) {
  TempDir dir;
  auto state = dir / "dravenholt.json";
  project::save_project_state(dir.path(), full_state());
  // Set by hand to a mode a fresh file would normally not get, so the next save has to take it
  // over from the file it replaces.
  fs::permissions(state, fs::perms(0600));
  project::save_project_state(dir.path(), ProjectState::with_defaults());
  EXPECT_EQ(testsupport::file_mode(state), 0600u);

  // A state file linked from elsewhere stays linked and gets the change.
  TempDir shared;
  // A rename works only within one file system, so both temporary folders have to be on the same
  // one.
  fs::rename(state, shared / "harbor.json");
  fs::create_symlink(shared / "harbor.json", state);
  // Renaming a new file onto the link's own name would replace the link and leave the shared file
  // out of date. The save must put the new text in place of the link's target.
  project::save_project_state(dir.path(), full_state());
  EXPECT_TRUE(fs::is_symlink(state));
  EXPECT_EQ(project::load_project_state(dir.path()).app_name, full_state().app_name);
  EXPECT_EQ(testsupport::file_mode(shared / "harbor.json"), 0600u);

  // Saves killed halfway left their temporary files beside the state file.
  fs::remove(state);
  // Leftovers are recognised by the name of the state file being saved. The two for
  // dravenholt.json go, while the one for morrowfane.json stays, as this save did not write that
  // file.
  for (auto name : {".dravenholt.json.tmp-Xq3kP0", ".dravenholt.json.tmp-000000", ".morrowfane.json.tmp-Xq3kP0"})
    write_file(dir / name, "{\"app_na");
  project::save_project_state(dir.path(), full_state());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted before comparing; the dot sorts ahead
  // of the letters.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{".morrowfane.json.tmp-Xq3kP0", "dravenholt.json"}));
}

TEST(ProjectStateFile, SaveFailuresWarnAndLeaveNoTemporaryFile) {
  TempDir dir;
  // Never created: a save must fail on a missing project folder and not make it.
  auto gone = dir / "gone";
  // gtest allows one stderr capture at a time, so each of these needs its `GetCapturedStderr`
  // before the next one starts.
  testing::internal::CaptureStderr();
  project::save_project_state(gone, ProjectState::with_defaults());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Dravenholt] ⚠️  Failed to save project state to \"" +
                                                        (gone / "dravenholt.json").string() +
                                                        "\": No such file or directory\n");
  EXPECT_EQ(entries_in(dir.path()), 0u);

  auto s = ProjectState::with_defaults();
  // 0xc3 opens a two-byte UTF-8 character whose second byte is missing, so the record cannot be
  // turned into text.
  s.app_name = "bad \xc3";
  write_file(dir / "dravenholt.json", "{}");
  testing::internal::CaptureStderr();
  project::save_project_state(dir.path(), s);
  auto err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("[Dravenholt] ⚠️  Failed to serialize project state: ")) << err;
  // The text is made before the file is touched, so a record that cannot be written leaves the old
  // content standing.
  EXPECT_EQ(read_file(dir / "dravenholt.json"), "{}");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

// Follows one unreadable file through a load, which reports and changes nothing, then a first
// save, which puts it aside before writing, and a second save, which finds a good file and keeps
// no copy.
TEST(ProjectStateFile, UnreadableFileLoadsAsNewButIsKeptBeforeTheFirstSave) {
  for (const char* name : {"repeated_key.json"}) {
    TempDir dir;
    install(dir, name);
    auto original = read_file(dir / "dravenholt.json");
    // The plain name is already taken, so the copy must go to ".unreadable.2" and leave this
    // earlier one untouched.
    write_file(dir / "dravenholt.json.unreadable", "an older copy");

    testing::internal::CaptureStderr();
    EXPECT_EQ(project::load_project_state(dir.path()), loaded_new()) << name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << name;  // loading is silent and writes nothing
    EXPECT_EQ(read_file(dir / "dravenholt.json"), original) << name;

    testing::internal::CaptureStderr();
    project::save_project_state(dir.path(), ProjectState::with_defaults());
    auto err = testing::internal::GetCapturedStderr();
    // The message names both files, so the user can find the old content.
    EXPECT_EQ(err, "[Dravenholt] ⚠️  \"" + (dir / "dravenholt.json").string() +
                       "\" could not be read; kept it as \"" + (dir / "dravenholt.json.unreadable.2").string() +
                       "\" before saving over it\n")
        << name;
    EXPECT_EQ(read_file(dir / "dravenholt.json.unreadable"), "an older copy") << name;
    EXPECT_EQ(read_file(dir / "dravenholt.json.unreadable.2"), original) << name;
    EXPECT_TRUE(project::project_state_from_json(read_file(dir / "dravenholt.json"))) << name;

    // Once replaced by a readable file, later saves keep nothing more.
    testing::internal::CaptureStderr();
    project::save_project_state(dir.path(), full_state());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << name;
    EXPECT_EQ(read_file(dir / "dravenholt.json.unreadable.2"), original) << name;
  }
}

// A state file that is no file is named with the reason and loads as new at once:
// never waited on (a FIFO) nor read whole (an endless device, a huge sparse file).
TEST(ProjectStateFile, OneThatIsNoFileLoadsAsNewAtOnceNamingIt) {
  // The makers are plain function pointers, which works because the lambdas capture nothing.
  struct Case {
    const char* what;
    void (*make)(const fs::path&);
    const char* why;
  } cases[] = {
      {"a FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, "is a FIFO"},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "is a device"},
      {"a sparse file of 1 GB",
       [](const fs::path& p) {
         // Starts like a valid record and is then stretched to 1 << 30 bytes without writing them,
         // so the file takes hardly any disk space. That is 128 times the 8 MB limit, and size is
         // what the expected reason names.
         write_file(p, "{}");
         (void)!::truncate(p.c_str(), off_t{1} << 30);
       },
       "is larger than 8 MB"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto file = dir / "dravenholt.json";
    c.make(file);
    auto run = testsupport::run_bounded(
        std::size_t{64} << 20,
        [&] {
          // The capture sits inside the callable, around the load it observes. The load result is
          // stored first, so the message has been written by the time the captured text is
          // compared.
          testing::internal::CaptureStderr();
          const bool loaded = project::load_project_state(dir.path()) == loaded_new();
          return loaded && testing::internal::GetCapturedStderr() ==
                               "[Dravenholt] ⚠️  \"" + file.string() + "\" could not be read: " + c.why + "\n";
        },
        30);
    EXPECT_TRUE(run.passed) << c.what << ": " << run.ended;
  }
}

// Each round spoils the good file the save before it left. The copies must line up in that order
// as ".unreadable", ".unreadable.2" and ".unreadable.3", none written over another.
TEST(ProjectStateFile, EveryUnreadableFileIsKeptUnderANameOfItsOwn) {
  TempDir dir;
  const std::vector<std::string> spoiled = {"{\"app_name\": \"first", "{\"app_name\": \"second", "not JSON at all"};
  for (const auto& text : spoiled) {
    write_file(dir / "dravenholt.json", text);
    testing::internal::CaptureStderr();
    project::save_project_state(dir.path(), full_state());
    // The text is not needed, but the call is: it ends the capture so that the next round can
    // start one.
    testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(read_file(dir / "dravenholt.json.unreadable"), spoiled[0]);
  EXPECT_EQ(read_file(dir / "dravenholt.json.unreadable.2"), spoiled[1]);
  EXPECT_EQ(read_file(dir / "dravenholt.json.unreadable.3"), spoiled[2]);
  EXPECT_TRUE(project::project_state_from_json(read_file(dir / "dravenholt.json")));
}

// A file read only in part counts as one that needs keeping. The load gives the rest of the
// record, and a save of that record would otherwise drop the incomplete release for good.
TEST(ProjectStateFile, AReleaseLeftOutOnLoadingIsKeptInTheCopyBeforeTheFirstSave) {
  TempDir dir;
  install(dir, "release_without_action.json");
  auto original = read_file(dir / "dravenholt.json");

  testing::internal::CaptureStderr();
  auto s = project::load_project_state(dir.path());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_file(dir / "dravenholt.json"), original);  // loading writes nothing
  EXPECT_EQ(s.app_name, "Harbor");
  ASSERT_EQ(s.releases.size(), 1u);
  EXPECT_EQ(s.releases[0].version, "1.2.0");

  s.version = "1.3.0";
  testing::internal::CaptureStderr();
  project::save_project_state(dir.path(), s);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("kept it as"), std::string::npos);
  EXPECT_EQ(read_file(dir / "dravenholt.json.unreadable"), original);
  auto saved = project::read_project_state(read_file(dir / "dravenholt.json")).value();
  EXPECT_TRUE(saved.complete());
  // The record comes back with the one complete release; the incomplete entry now exists only in
  // the kept copy.
  EXPECT_EQ(saved.state.releases, s.releases);
  EXPECT_EQ(saved.state.version, "1.3.0");

  // The saved file is whole again: later saves keep no further copy.
  write_file(dir / "dravenholt.json.unreadable", "moved away by the user");
  // The marker text written above shows whether this name is reused, and the empty output shows
  // that no copy went to another name either.
  testing::internal::CaptureStderr();
  project::save_project_state(dir.path(), s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_file(dir / "dravenholt.json.unreadable"), "moved away by the user");
}

TEST(ProjectStateFile, FileSpoiledAfterALoadIsKeptToo) {
  TempDir dir;
  project::save_project_state(dir.path(), full_state());
  // The file reads well at this point, so a save that relied on this earlier reading would write
  // over the half-typed text. It has to judge the file as it is when the save runs.
  project::load_project_state(dir.path());
  files::write_atomic(dir / "dravenholt.json", "{\"app_name\": \"half typed");  // e.g. an editor
  testing::internal::CaptureStderr();
  project::save_project_state(dir.path(), full_state());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("could not be read"), std::string::npos);
  EXPECT_EQ(read_file(dir / "dravenholt.json.unreadable"), "{\"app_name\": \"half typed");
}

TEST(ProjectStateFile, FileWithoutReadPermissionIsKeptToo) {
  // Root can read the file whatever its mode, so the situation could not be set up.
  if (testsupport::superuser_ignores_permissions()) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir dir;
  write_file(dir / "dravenholt.json", R"({"app_name": "Locked"})");
  // With no permissions at all the content cannot be read and copied, so the save has to keep the
  // file by some means that does not open it.
  fs::permissions(dir / "dravenholt.json", fs::perms::none);
  EXPECT_EQ(project::load_project_state(dir.path()), loaded_new());
  testing::internal::CaptureStderr();
  project::save_project_state(dir.path(), full_state());
  testing::internal::GetCapturedStderr();
  // Read permission is given back only so that the test can look inside the kept file.
  fs::permissions(dir / "dravenholt.json.unreadable", fs::perms::owner_read);
  EXPECT_EQ(read_file(dir / "dravenholt.json.unreadable"), R"({"app_name": "Locked"})");
  // The new state file must be loadable, so it cannot have taken over the locked file's empty
  // mode.
  EXPECT_EQ(project::load_project_state(dir.path()).app_name, full_state().app_name);
}

TEST(ProjectStateFile, AFileThatCannotBeKeptIsNotReplaced) {
  TempDir dir;
  // A project folder whose path leaves room for the state file's name and no
  // more, so that neither a link nor a copy can be put beside it.
  const std::size_t length = PATH_MAX - 1 - std::string_view("/dravenholt.json").size();
  // Names of 199 characters stay under the usual limit of 255 for one name; each round adds 200
  // with its slash. The loop stops early enough to leave room for a slash and at least one more
  // character.
  fs::path folder = dir.path();
  while (folder.string().size() + 201 < length) folder /= std::string(199, 'p');
  // Fills the rest exactly. With PATH_MAX 4096 the folder must be 4079 long: from a 20-character
  // start, 20 rounds give 4020, then a slash and 58 letters make 4079. The state file's 16
  // characters bring the path to 4095.
  folder /= std::string(length - folder.string().size() - 1, 'q');
  write_file(folder / "dravenholt.json", "not json");
  // PATH_MAX counts the closing null, so this is the longest path a call accepts, and adding
  // ".unreadable" goes past it. If the sum were off, the rest of the test would prove nothing, so
  // it stops here.
  ASSERT_EQ((folder / "dravenholt.json").string().size(), PATH_MAX - 1u);
  testing::internal::CaptureStderr();
  project::save_project_state(folder, full_state());
  auto err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("[Dravenholt] ⚠️  Failed to save project state to \"")) << err;
  EXPECT_NE(err.find("could not keep the unreadable file"), std::string::npos) << err;
  // When the old content cannot be put aside, the save fails and the old content wins.
  EXPECT_EQ(read_file(folder / "dravenholt.json"), "not json");
}

// ---- Changes made elsewhere --------------------------------------------------

// Sets the file's time explicitly, as an editor saving in place would change it.
void touch(const fs::path& file, std::chrono::seconds later) {
  // Counts from the file's own time, so the change shows without waiting for the clock to move on.
  fs::last_write_time(file, fs::last_write_time(file) + later);
}

TEST(ProjectStateChanges, UnknownFolderAnswersFalseAndStartsBeingWatched) {
  TempDir dir;
  write_file(dir / "dravenholt.json", "{}");
  // The first question records the file's time, which is why the second is false as well. After
  // the touch the answer is true once, and that answer records the new time in turn.
  EXPECT_FALSE(project::project_state_changed_elsewhere(dir.path()));
  EXPECT_FALSE(project::project_state_changed_elsewhere(dir.path()));
  touch(dir / "dravenholt.json", std::chrono::seconds(5));
  EXPECT_TRUE(project::project_state_changed_elsewhere(dir.path()));
  EXPECT_FALSE(project::project_state_changed_elsewhere(dir.path()));
}

TEST(ProjectStateChanges, OwnSavesAreQuietOtherWritersAnswerOnce) {
  TempDir dir;
  auto file = dir / "dravenholt.json";
  project::load_project_state(dir.path());  // no file yet: recorded as none
  EXPECT_FALSE(project::project_state_changed_elsewhere(dir.path()));
  // A save records the time of the file it wrote, so the process does not take its own write for
  // someone else's.
  project::save_project_state(dir.path(), ProjectState::with_defaults());
  EXPECT_FALSE(project::project_state_changed_elsewhere(dir.path()));

  // Another process saves, right after ours: caught even within one tick of the file clock.
  pid_t pid = ::fork();
  // The child has its own copy of the table of seen times, so what its save records does not reach
  // the parent, just as with a separate program. It leaves through `_exit`, which skips the
  // destructors and gtest's closing steps that belong to the parent.
  if (pid == 0) {
    auto s = ProjectState::with_defaults();
    s.app_name = "From the tool server";
    project::save_project_state(dir.path(), s);
    ::_exit(0);
  }
  // Waiting for the child makes sure its save is in place before the parent asks.
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(project::project_state_changed_elsewhere(dir.path()));
  EXPECT_FALSE(project::project_state_changed_elsewhere(dir.path()));
  EXPECT_EQ(project::load_project_state(dir.path()).app_name, "From the tool server");
  EXPECT_FALSE(project::project_state_changed_elsewhere(dir.path()));

  // Gone, then back.
  fs::rename(file, dir / "aside.json");
  // A file that disappeared counts as a change once; after that its absence is what is recorded.
  EXPECT_TRUE(project::project_state_changed_elsewhere(dir.path()));
  EXPECT_FALSE(project::project_state_changed_elsewhere(dir.path()));
  fs::rename(dir / "aside.json", file);
  // The rename keeps the old modification time, but the recorded state is "no file", so the return
  // is still a change.
  EXPECT_TRUE(project::project_state_changed_elsewhere(dir.path()));
}

// A missing file gives none and not an error, which lets the change check treat absence as a state
// of its own.
TEST(ProjectStateChanges, TimeMatchesTheFileAndIsNoneWithoutOne) {
  TempDir dir;
  EXPECT_EQ(project::state_mtime(dir.path()), std::nullopt);
  write_file(dir / "dravenholt.json", "{}");
  EXPECT_EQ(project::state_mtime(dir.path()), fs::last_write_time(dir / "dravenholt.json"));
}

// A reader in another process sees only whole files while saves run.
TEST(ProjectStateFile, ReaderInAnotherProcessNeverSeesAPartialFile) {
  TempDir dir;
  auto small = ProjectState::with_defaults();
  auto big = full_state();
  // The 200 extra releases make one text much longer than the other, so a file cut short or mixed
  // from both would match neither.
  for (int i = 0; i < 200; ++i)
    big.releases.push_back({"2026-01-01 00:00", "ios", "1.0." + std::to_string(i), 1u + i, "Uploaded build"});
  // Made before the fork, so the child has both texts to compare with and needs nothing further
  // from the parent.
  const auto small_text = project::project_state_to_json(small).value();
  const auto big_text = project::project_state_to_json(big).value();
  // The file exists before the reader starts, so a failed read in the child counts as an error and
  // not as a file still to come.
  project::save_project_state(dir.path(), small);

  // Serves only as a stop signal: nothing is written to it, and the parent ends the reading by
  // closing its write end.
  int done[2];
  ASSERT_EQ(::pipe(done), 0);
  pid_t pid = ::fork();
  // The child must close its own copy of the write end first, or it would never see the end.
  // Reading is set not to block: while the parent has the pipe open `read` gives -1 and the loop
  // goes on, and after the close it gives 0.
  if (pid == 0) {
    ::close(done[1]);
    ::fcntl(done[0], F_SETFL, O_NONBLOCK);
    int reads = 0;
    char c;
    while (::read(done[0], &c, 1) != 0) {  // 0: the writer closed its end
      auto text = files::read(dir / "dravenholt.json");
      if (!text || (*text != small_text && *text != big_text)) ::_exit(1);
      ++reads;
    }
    ::_exit(reads > 0 ? 0 : 2);
  }
  ::close(done[0]);
  // Even rounds write the big record and odd ones the small, so each save changes the whole text,
  // starting from the small one already there.
  for (int i = 0; i < 300; ++i) project::save_project_state(dir.path(), i % 2 ? small : big);
  ::close(done[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // Exit code 2 keeps the test from passing when the reader never got a read in while the saves
  // ran.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a partial or unknown file was read; 2: no read at all";
}

// ---- Saves of several programs -------------------------------------------------

// A record as a load leaves it.
ProjectState as_loaded(ProjectState s) {
  // The same two steps in the same order as a load, so a record built by hand can be compared with
  // a loaded one.
  s.normalize_targets();
  s.migrate_legacy();
  return s;
}

// Works on a copy, so `base` stays as it was for the other side. The result is normalised and
// migrated again because `merge_states` expects its records in that form and gives its own so.
ProjectState changed(ProjectState s, const std::function<void(ProjectState&)>& change) {
  change(s);
  return as_loaded(std::move(s));
}

// Applies two independent changes to one base and merges them. Where both touch the same value
// `mine` wins, and that includes removal: a store text erased here stays erased though the other
// side changed it. The last two cases leave one side equal to the base, where the other side's
// record must come through unchanged.
TEST(ProjectStateMerge, EachWriterKeepsTheOthersFieldsAndOfOneFieldTheLaterWriteWins) {
  using Change = std::function<void(ProjectState&)>;
  struct Case {
    const char* name;
    Change mine, theirs;  // what this writer changed, and another meanwhile
    Change merged;        // applied to the base: what the save must give
  };
  const Change none = [](ProjectState&) {};
  const project::ReleaseRecord release{"2026-04-01 10:00", "ios", "1.3.0", 5, "Uploaded build"};
  for (const auto& c : {
           Case{"different fields", [](ProjectState& s) { s.app_name = "Mine"; },
                [](ProjectState& s) { s.version = "9.9.9"; },
                [](ProjectState& s) {
                  s.app_name = "Mine";
                  s.version = "9.9.9";
                }},
           Case{"one field", [](ProjectState& s) { s.app_name = "Mine"; },
                [](ProjectState& s) { s.app_name = "Theirs"; }, [](ProjectState& s) { s.app_name = "Mine"; }},
           Case{"a number here, a switch there", [](ProjectState& s) { s.ios_build_number = 5; },
                [](ProjectState& s) { s.exempt_encryption = false; },
                [](ProjectState& s) {
                  s.ios_build_number = 5;
                  // The sample has this on, so switching it off is a real change although false is
                  // also the field's default. A merge that took a default value for "not set"
                  // would lose it.
                  s.exempt_encryption = false;
                }},
           Case{"one language's store text, field by field",
                [](ProjectState& s) { s.store_texts["en-US"].keywords = "mine"; },
                [](ProjectState& s) { s.store_texts["en-US"].description = "theirs"; },
                [](ProjectState& s) {
                  s.store_texts["en-US"].keywords = "mine";
                  s.store_texts["en-US"].description = "theirs";
                }},
           Case{"the same store text field", [](ProjectState& s) { s.store_texts["en-US"].keywords = "B-5116"; },
                [](ProjectState& s) { s.store_texts["en-US"].keywords = "A-77"; },
                [](ProjectState& s) { s.store_texts["en-US"].keywords = "B-5116"; }},
           Case{"a language's store text added here, another's changed there",
                [](ProjectState& s) { s.store_texts["de-DE"].description = "Ein ruhiger Hafen."; },
                [](ProjectState& s) { s.store_texts["en-US"].promo_text = "theirs"; },
                [](ProjectState& s) {
                  s.store_texts["de-DE"].description = "Ein ruhiger Hafen.";
                  s.store_texts["en-US"].promo_text = "theirs";
                }},
           Case{"a language's store text added on each side, a field each",
                [](ProjectState& s) { s.store_texts["de-DE"].description = "Ein ruhiger Hafen."; },
                [](ProjectState& s) { s.store_texts["de-DE"].keywords = "hafen"; },
                [](ProjectState& s) {
                  // The base has no German store text, so both sides add the entry. It is still
                  // merged field by field, as if the base had held empty texts.
                  s.store_texts["de-DE"].description = "Ein ruhiger Hafen.";
                  s.store_texts["de-DE"].keywords = "hafen";
                }},
           Case{"the captions of one language here, of another there",
                [](ProjectState& s) { s.locale_texts["de-DE"][0].first = "Mine"; },
                [](ProjectState& s) { s.locale_texts["en-US"][1].second = "Theirs"; },
                [](ProjectState& s) {
                  s.locale_texts["de-DE"][0].first = "Mine";
                  s.locale_texts["en-US"][1].second = "Theirs";
                }},
           Case{"a store text removed here, changed there", [](ProjectState& s) { s.store_texts.erase("en-US"); },
                [](ProjectState& s) { s.store_texts["en-US"].promo_text = "theirs"; },
                [](ProjectState& s) { s.store_texts.erase("en-US"); }},
           Case{"a list is one value: a language added on each side",
                [](ProjectState& s) {
                  // Both sides append to the same list, and `locales` is not merged entry by
                  // entry: this side's list stands whole, as en-US, de-DE, fr-FR. The source maps
                  // are merged by language, so "tr" keeps its files though the list no longer
                  // names it.
                  s.locales.push_back("fr-FR");
                  s.locale_sources["fr-FR"] = {"/shots/fr1.png"};
                },
                [](ProjectState& s) {
                  s.locales.push_back("tr");
                  s.locale_sources["tr"] = {"/shots/tr1.png"};
                },
                [](ProjectState& s) {
                  s.locales.push_back("fr-FR");
                  s.locale_sources["fr-FR"] = {"/shots/fr1.png"};
                  s.locale_sources["tr"] = {"/shots/tr1.png"};  // kept, for when the language comes back
                  // In the other record "tr" is listed, so migration gave it one empty caption for
                  // its one source, and the merge carries that over. Here "tr" is not in `locales`
                  // and migration passes it by, so the caption has to be added by hand.
                  s.ensure_texts_len("tr", 1);
                }},
           Case{"the logo removed here, the name changed there", [](ProjectState& s) { s.logo_path.reset(); },
                [](ProjectState& s) { s.app_name = "Theirs"; },
                [](ProjectState& s) {
                  // An emptied optional is a change like any other and must not be filled again
                  // from the file.
                  s.logo_path.reset();
                  s.app_name = "Theirs";
                }},
           Case{"a release added here, the version changed there",
                [&](ProjectState& s) { s.releases.insert(s.releases.begin(), release); },
                [](ProjectState& s) { s.version = "1.3.0"; },
                [&](ProjectState& s) {
                  s.releases.insert(s.releases.begin(), release);
                  s.version = "1.3.0";
                }},
           Case{"nothing changed here: the file stands", none, [](ProjectState& s) { s.app_name = "Theirs"; },
                [](ProjectState& s) { s.app_name = "Theirs"; }},
           Case{"nothing changed there: this record stands", [](ProjectState& s) { s.app_name = "Mine"; }, none,
                [](ProjectState& s) { s.app_name = "Mine"; }},
       }) {
    const auto base = as_loaded(full_state());
    // The expectation is built from the same base by the same helper, so a case names only the
    // fields it is about and all others are checked to equal the base.
    auto merged = project::merge_states(base, changed(base, c.mine), changed(base, c.theirs));
    ASSERT_TRUE(merged) << c.name << ": " << merged.error();
    EXPECT_EQ(*merged, changed(base, c.merged)) << c.name;
  }
}

TEST(ProjectStateMerge, ASaveWritesOnlyItsChangesOntoTheFileAsItIsNow) {
  TempDir dir;
  project::save_project_state(dir.path(), full_state());
  const auto base = project::load_project_state(dir.path());
  // Another program saves between this one's load and its save.
  auto theirs = base;
  theirs.version = "2.0.0";
  theirs.store_texts["en-US"].keywords = "theirs";
  // Written straight to disk and not through a save, so this process does not record the new time
  // and the file looks as another program left it.
  write_file(dir / "dravenholt.json", project::project_state_to_json(theirs).value());
  auto mine = base;
  mine.app_name = "Mine";
  mine.store_texts["en-US"].description = "Mine";

  auto saved = project::merge_project_state(dir.path(), base, mine);
  ASSERT_TRUE(saved) << saved.error();
  // The expected record starts from the file's side, because fields this side did not change must
  // come from there. Both sides touched the English store text, but different fields of it, so
  // both edits survive.
  auto both = theirs;
  both.app_name = "Mine";
  both.store_texts["en-US"].description = "Mine";
  EXPECT_EQ(*saved, both);
  EXPECT_EQ(read_file(dir / "dravenholt.json"), project::project_state_to_json(both).value()) << "the file's own form";
  EXPECT_FALSE(project::project_state_changed_elsewhere(dir.path())) << "its own save";
  // The file was a complete record, so there is nothing to put aside.
  EXPECT_FALSE(fs::exists(dir / "dravenholt.json.unreadable"));
}

// Without a readable file there is nothing to merge with, so `mine` is written in full, including
// fields equal to the base. The two bad texts fail at different stages, one as JSON and one as a
// record, and must be treated alike.
TEST(ProjectStateMerge, AFileThatIsMissingOrNoRecordIsReplacedByThisRecordWhole) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
  };
  for (const auto& c : {Case{"missing", std::nullopt}, Case{"a trailing comma", "{\n  \"app_name\": \"Harbor\",\n}"},
                        Case{"a value of the wrong type", R"({"app_name": 7})"}}) {
    TempDir dir;
    if (c.text) write_file(dir / "dravenholt.json", *c.text);
    // What a caller holds whose load found no readable record.
    const auto base = loaded_new();
    auto mine = full_state();
    testing::internal::CaptureStderr();
    auto saved = project::merge_project_state(dir.path(), base, mine);
    const auto err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(saved) << c.name << ": " << saved.error();
    EXPECT_EQ(*saved, mine) << c.name;
    EXPECT_EQ(read_file(dir / "dravenholt.json"), project::project_state_to_json(mine).value()) << c.name;
    // Only a file that was there can be kept; for the missing one there is no copy to look for.
    if (c.text) {
      EXPECT_EQ(read_file(dir / "dravenholt.json.unreadable"), *c.text) << c.name;
      EXPECT_NE(err.find("kept it as"), std::string::npos) << c.name << ": " << err;
    }
  }
}

// Four threads load, change and merge in turn without coordinating. Each owns one language's
// keywords, so the store text map is contended while no two threads write the same value.
TEST(ProjectStateMerge, WritersAtOnceLoseNoneOfEachOthersFields) {
  TempDir dir;
  project::save_project_state(dir.path(), full_state());
  constexpr int kWriters = 4, kSaves = 40;
  const std::array<std::string, kWriters> languages = {"en-US", "de-DE", "fr-FR", "tr"};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int n = 1; n <= kSaves; ++n) {
        // Other threads may save between this load and the merge below, so `base` is often out of
        // date. The merge must read the file again while holding the folder's lock, or it would
        // put back older values of the other languages.
        const auto base = project::load_project_state(dir.path());
        auto mine = base;
        mine.store_texts[languages[w]].keywords = std::to_string(n);
        auto saved = project::merge_project_state(dir.path(), base, mine);
        // A fatal assertion returns only from this thread's function; the other writers carry on.
        ASSERT_TRUE(saved) << saved.error();
      }
    });
  // All threads must be done before the file is read, and before the locals they refer to go away.
  for (auto& t : writers) t.join();
  const auto saved = project::load_project_state(dir.path());
  // Each counter has to end at 40: a last save undone by another thread's outdated record would
  // leave a lower number, or no entry at all, on which `at` throws.
  for (const auto& language : languages)
    EXPECT_EQ(saved.store_texts.at(language).keywords, std::to_string(kSaves)) << language;
}

// All four cases give the same new-project record, so `problem` is what tells a missing file from
// one that is there but unusable.
TEST(ProjectStateOpen, AFileThatIsThereButNoRecordSaysWhereTheReadingStopped) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::optional<std::string> problem;
  };
  for (const auto& c : {
           Case{"missing", [](const fs::path&) {}, std::nullopt},
           Case{"a trailing comma",
                [](const fs::path& f) { write_file(f, "{\n  \"app_name\": \"Harbor\",\n  \"version\": \"1.2\",\n}"); },
                "parse error at line 4, column 1: expected a key in double quotes"},
           Case{"a value of the wrong type", [](const fs::path& f) { write_file(f, R"({"ios_build_number": -1})"); },
                "ios_build_number: expected a whole number from 0 to 4294967295, found -1"},
           Case{"a folder", [](const fs::path& f) { fs::create_directories(f); }, "Is a directory"},
       }) {
    TempDir dir;
    c.make(dir / "dravenholt.json");
    auto loaded = project::open_project_state(dir.path());
    // For the missing file both sides are empty optionals, so a message given there fails the
    // comparison as well.
    EXPECT_EQ(loaded.problem, c.problem) << c.name;
    EXPECT_EQ(loaded.state, loaded_new()) << c.name;
    EXPECT_FALSE(fs::exists(dir / "dravenholt.json.unreadable")) << c.name << ": opening writes nothing";
  }
}

}  // namespace
