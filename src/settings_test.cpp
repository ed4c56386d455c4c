/*
 * Drives loading and saving of the settings record against real files in an isolated home folder.
 * Tests put a file in place or leave it absent, load, and compare with the default record; the
 * saving tests go on to check bytes, modes, leftover files and messages on standard error. The
 * environment, the working folder and the captured error stream belong to the whole process, so a
 * test has to restore what it changes there.
 */
#include "settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testsupport/testsupport.hpp"

namespace settings {
// Failures show the record as its file text rather than as bytes.
void PrintTo(const Settings& s, std::ostream* os) { *os << settings_to_json(s).value_or("<not writable>"); }
}  // namespace settings

namespace {

using settings::Settings;
using testsupport::file_mode;
using testsupport::IsolatedHome;
using testsupport::read_file;
using testsupport::ScopedEnv;
using testsupport::write_file;
namespace fs = std::filesystem;

fs::path settings_fixture(const std::string& name) { return fs::path(DRV_SOURCE_DIR) / "src/testdata/settings" / name; }

// Spelled out without global_config_path, so a wrong path there makes tests fail instead of moving
// along with it.
fs::path settings_file(const IsolatedHome& home) { return home.config() / "morrowfane" / "settings.json"; }

TEST(Settings, NoFileGivesDefaultsWithTheKeyFromTheEnvironment) {
  IsolatedHome home;
  ScopedEnv key("FAL_KEY", "fal-123");
  auto s = settings::load_settings();
  EXPECT_EQ(s.fal_key, "fal-123");
  EXPECT_EQ(s.phone_style, "modern smartphone");
  EXPECT_EQ(s.inference_steps, 28u);
  EXPECT_EQ(s.ios_short_version, "1.0");
  EXPECT_TRUE(s.recent_projects.empty());
  EXPECT_EQ(s.apple_identity, "");
  EXPECT_EQ(s.java_home, "");
  // Loading writes nothing: the folder waits for the first save.
  EXPECT_FALSE(fs::exists(home.config()));

  // These guards stack on the first one and are destroyed in reverse order. A value that isn't
  // UTF-8 counts like an unset one: both give an empty key.
  ScopedEnv bad("FAL_KEY", "bad \xff");
  EXPECT_EQ(Settings::defaults().fal_key, "");
  ScopedEnv unset("FAL_KEY", std::nullopt);
  EXPECT_EQ(Settings::defaults().fal_key, "");
}

TEST(Settings, RequiredKeysOnlyKeepTheirValuesAndIgnoreTheEnvironment) {
  IsolatedHome home;
  ScopedEnv key("FAL_KEY", "from-env");
  // The present but empty fal_key must stay empty; taking it for missing would let from-env in.
  write_file(settings_file(home), R"({"fal_key": "", "inference_steps": 30})");
  auto s = settings::load_settings();
  EXPECT_EQ(s.fal_key, "");
  EXPECT_EQ(s.inference_steps, 30u);
  EXPECT_EQ(s.phone_style, "modern smartphone");
  EXPECT_EQ(s.ios_short_version, "1.0");
}

TEST(Settings, InvalidFilesLoadAsTheWholeDefaultRecord) {
  IsolatedHome home;
  // The variable gives the default record a fal_key that none of the files holds, so a load that
  // kept even one good member, such as `k`, would show up.
  ScopedEnv key("FAL_KEY", "from-env");
  struct Case {
    const char* name;
    std::string text;
  };
  // 28.0 equals the default step count in value but is refused for its fractional form. One bad or
  // missing member is enough: apple_identity in the first two texts is valid and still lost.
  const Case cases[] = {
      {"no inference_steps", R"({"fal_key": "k", "apple_identity": "Me"})"},
      {"no fal_key", R"({"inference_steps": 30, "apple_identity": "Me"})"},
      {"fractional steps", R"({"fal_key": "k", "inference_steps": 28.0})"},
      {"negative steps", R"({"fal_key": "k", "inference_steps": -1})"},
      {"null for a text", R"({"fal_key": "k", "inference_steps": 30, "phone_style": null})"},
      {"number for a path", R"({"fal_key": "k", "inference_steps": 30, "recent_projects": [4]})"},
      {"repeated key", R"({"fal_key": "k", "inference_steps": 30, "fal_key": "j"})"},
      {"text after the object", R"({"fal_key": "k", "inference_steps": 30} [])"},
      {"not JSON", "fal_key = k"},
      {"not UTF-8", "{\"fal_key\": \"\xff\", \"inference_steps\": 30}"},
  };
  for (const auto& c : cases) {
    write_file(settings_file(home), c.text);
    EXPECT_EQ(settings::load_settings(), Settings::defaults()) << c.name;
    EXPECT_EQ(settings::load_settings().fal_key, "from-env") << c.name;
  }
}

// A settings file that is no file: defaults at once, with the reason named, and
// a save that leaves what the link leads to alone.
TEST(Settings, AFileThatIsNoFileLoadsAsDefaultsAtOnce) {
  IsolatedHome home;
  fs::create_directories(settings_file(home).parent_path());
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a plain
  // open would hang the test rather than fail it.
  ASSERT_EQ(::mkfifo(settings_file(home).c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(settings::load_settings(), Settings::defaults());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[Dravenholt] ⚠️  \"" + settings_file(home).string() + "\" could not be read: is a FIFO\n");

  fs::remove(settings_file(home));
  testsupport::TempDir elsewhere;
  ASSERT_EQ(::mkfifo((elsewhere / "fifo").c_str(), 0600), 0);
  fs::create_symlink(elsewhere / "fifo", settings_file(home));
  settings::save_settings(Settings::defaults());
  // symlink_status doesn't follow links, and the FIFO's own path is asked, so this shows that the
  // save neither replaced nor removed what the link leads to.
  EXPECT_EQ(fs::symlink_status(elsewhere / "fifo").type(), fs::file_type::fifo);
}

TEST(Settings, SavesAllTwelveKeysInOrderPrivatelyAndDropsUnknownOnes) {
  IsolatedHome home;
  fs::create_directories(home.config() / "morrowfane");
  fs::permissions(home.config() / "morrowfane", fs::perms(0755));  // as an earlier version left it
  fs::copy_file(settings_fixture("passthrough.json"), settings_file(home));
  // Folder and file both start out with looser modes than those expected below, so a save that
  // merely kept them would fail.
  fs::permissions(settings_file(home), fs::perms(0644));

  auto s = settings::load_settings();
  EXPECT_EQ(s.provisioning_profile, "/profiles/by-hand.mobileprovision");
  EXPECT_EQ(s.ios_short_version, "2.5");
  EXPECT_EQ(s.recent_projects, (std::vector<fs::path>{"/work/harbor", "/work/tide"}));
  s.java_home = "/usr/lib/jvm/java-17-openjdk-amd64";
  settings::save_settings(s);

  // Comparing whole texts pins the key order and layout as well as the values, which loading the
  // file back wouldn't.
  EXPECT_EQ(read_file(settings_file(home)), read_file(settings_fixture("saved.json")));
  EXPECT_EQ(file_mode(settings_file(home)), 0600u);
  EXPECT_EQ(file_mode(home.config() / "morrowfane"), 0700u);
  // One entry means that the save left no temporary or backup file beside the settings.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.config() / "morrowfane"), {}), 1);
  EXPECT_EQ(settings::load_settings(), s);
}

TEST(Settings, FirstSaveMakesAPrivateFile) {
  IsolatedHome home;
  Settings s = Settings::defaults();
  s.fal_key = "secret";
  settings::save_settings(s);
  EXPECT_EQ(file_mode(settings_file(home)), 0600u);
  EXPECT_EQ(file_mode(home.config() / "morrowfane"), 0700u);
  EXPECT_EQ(settings::load_settings().fal_key, "secret");
}

TEST(Settings, InvalidFileIsKeptPrivatelyBeforeTheFirstSave) {
  IsolatedHome home;
  // The trailing comma alone makes this invalid JSON.
  write_file(settings_file(home), R"({"fal_key": "typed by hand", "inference_steps": 30,})");
  fs::permissions(settings_file(home), fs::perms(0644));
  auto s = settings::load_settings();
  EXPECT_EQ(s, Settings::defaults());

  // Capture starts after the load, so the text compared below is the save's alone.
  testing::internal::CaptureStderr();
  settings::save_settings(s);
  auto err = testing::internal::GetCapturedStderr();
  auto kept = settings_file(home).string() + ".unreadable";
  EXPECT_EQ(err, "[Dravenholt] ⚠️  \"" + settings_file(home).string() + "\" could not be read; kept it as \"" +
                     kept + "\" before saving over it\n");
  EXPECT_EQ(read_file(kept), R"({"fal_key": "typed by hand", "inference_steps": 30,})");
  EXPECT_EQ(file_mode(kept), 0600u);
  EXPECT_EQ(file_mode(settings_file(home)), 0600u);

  // The first save left a valid file, so the second has nothing to set aside and stays silent.
  testing::internal::CaptureStderr();
  settings::save_settings(s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Two windows, each holding the settings it loaded: a save keeps what the other saved.
TEST(Settings, ASaveKeepsWhatAnotherWindowSavedMeanwhile) {
  IsolatedHome home;
  // Loaded while no file exists, so this window's changes are counted from the default record.
  auto mine = settings::load_settings();
  auto theirs = Settings::defaults();
  theirs.recent_projects = {"/work/tide"};
  theirs.java_home = "/usr/lib/jvm/java-17";
  write_file(settings_file(home), *settings::settings_to_json(theirs));  // another window's save

  mine.java_home = "/usr/lib/jvm/java-21";  // one field: this later write wins
  mine.apple_identity = "Apple Distribution: Tide (T1)";
  // Only the fields that mine changed since its load go over theirs: recent_projects is still
  // empty in mine, as loaded, so /work/tide survives, while java_home changed on both sides and
  // ends as java-21.
  auto expected = theirs;
  expected.java_home = mine.java_home;
  expected.apple_identity = mine.apple_identity;
  auto saved = settings::save_settings(mine);
  EXPECT_EQ(saved, expected) << "what the window holds from now on";
  EXPECT_EQ(settings::load_settings(), expected);

  // The window's next save, from the record it now holds, keeps it all too.
  saved.keys_dir = "/keys";
  expected.keys_dir = "/keys";
  EXPECT_EQ(settings::save_settings(saved), expected);
  EXPECT_EQ(file_mode(settings_file(home)), 0600u);
}

TEST(Settings, ConfigPathFollowsTheConfigurationFolderAndOnlySavingMakesIt) {
  IsolatedHome home;
  testsupport::TempDir elsewhere;
  ScopedEnv config("XDG_CONFIG_HOME", (elsewhere / "cfg").string());
  EXPECT_EQ(settings::global_config_path(), elsewhere / "cfg" / "morrowfane" / "settings.json");
  EXPECT_EQ(settings::load_settings(), Settings::defaults());
  EXPECT_FALSE(fs::exists(elsewhere / "cfg"));  // loading writes nothing, not even the folder
  settings::save_settings(Settings::defaults());
  EXPECT_EQ(file_mode(elsewhere / "cfg" / "morrowfane"), 0700u);
  EXPECT_TRUE(fs::is_regular_file(elsewhere / "cfg" / "morrowfane" / "settings.json"));
}

// Without HOME there is no configuration folder: the working folder is no place for it.
TEST(Settings, WithoutAConfigurationFolderNothingIsReadOrWritten) {
  IsolatedHome home;
  testsupport::TempDir work;
  // This is where a path relative to the working folder would lead; its 30 steps against the
  // default 28 tell whether it was read.
  write_file(work / "morrowfane" / "settings.json", R"({"fal_key": "planted", "inference_steps": 30})");
  ScopedEnv no_home("HOME", std::nullopt);
  ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
  auto cwd = fs::current_path();
  fs::current_path(work.path());
  EXPECT_EQ(settings::global_config_path(), std::nullopt);
  auto s = settings::load_settings();
  s.fal_key = "typed";
  settings::save_settings(s);
  fs::current_path(cwd);
  EXPECT_EQ(s.inference_steps, 28u);
  EXPECT_EQ(read_file(work / "morrowfane" / "settings.json"), R"({"fal_key": "planted", "inference_steps": 30})");
  // The two counts show that nothing new appeared in the folder or beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(work / "morrowfane"), {}), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(work.path()), {}), 1);
}

}  // namespace
