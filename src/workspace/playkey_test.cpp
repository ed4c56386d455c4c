#include "workspace/playkey.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "testsupport/testsupport.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::write_file;
using workspace::playkey::PlayKey;

std::string key_json(const std::string& email, const std::string& extra = R"(,"project_id":"proj-1")") {
  return R"({"type":"service_account","private_key":"-----BEGIN PRIVATE KEY-----\nx\n","client_email":")" + email +
         "\"" + extra + "}";
}

struct PlayKeys : ::testing::Test {
  testsupport::IsolatedHome home;
  ScopedEnv var{"GOOGLE_PLAY_JSON_KEY", std::nullopt};
  fs::path keys = home.home() / "keys";
  fs::path downloads = home.home() / "Downloads";
};

}  // namespace

TEST_F(PlayKeys, ReadKeyAcceptsOnlyServiceAccountFiles) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> project_id;  // none: not a key
  };
  const Case cases[] = {
      {"full", key_json("a@b"), "proj-1"},
      {"no project id", key_json("a@b", ""), ""},
      {"project id not a string", key_json("a@b", R"(,"project_id":4)"), ""},
      {"user credentials", R"({"type":"authorized_user","private_key":"k","client_email":"a@b"})", std::nullopt},
      {"no private key", R"({"type":"service_account","client_email":"a@b"})", std::nullopt},
      {"email not a string", R"({"type":"service_account","private_key":"k","client_email":1})", std::nullopt},
      {"not json", "{", std::nullopt},
      {"an array", "[]", std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(downloads / "k.json", c.text);
    auto key = workspace::playkey::read_key(downloads / "k.json");
    ASSERT_EQ(key.has_value(), c.project_id.has_value()) << c.name;
    if (key) {
      EXPECT_EQ(*key, (PlayKey{downloads / "k.json", "a@b", *c.project_id, ""})) << c.name;
    }
  }
  EXPECT_EQ(workspace::playkey::read_key(downloads / "missing.json"), std::nullopt);
}

TEST_F(PlayKeys, FindKeysSkipsLargeAndForeignFilesAndRepeatedNames) {
  write_file(keys / "sa.json", key_json("kept@b"));
  write_file(downloads / "sa.json", key_json("hidden@b"));
  write_file(downloads / "other.json", key_json("other@b"));
  write_file(downloads / "big.json", key_json("big@b", R"(,"pad":")" + std::string(70000, 'x') + "\""));
  write_file(downloads / "sa.JSON", key_json("case@b"));
  write_file(downloads / "sa.txt", key_json("txt@b"));
  write_file(downloads / "cred.json", R"({"type":"authorized_user"})");

  auto found = workspace::playkey::find_keys(keys);
  std::vector<std::string> emails;
  for (const auto& k : found) emails.push_back(k.client_email);
  std::ranges::sort(emails.begin() + 1, emails.end());  // the order within one folder is the listing's
  EXPECT_EQ(emails, (std::vector<std::string>{"kept@b", "other@b"}));
  EXPECT_TRUE(workspace::playkey::read_key(downloads / "big.json")) << "picked by hand it is still a key";
}

TEST_F(PlayKeys, FindKeysReadsOnlyRegularFilesAndNeverWaitsOnAFifo) {
  write_file(downloads / "sa.json", key_json("kept@b"));
  write_file(home.home() / "elsewhere/secret.json", key_json("linked@b"));
  fs::create_symlink(home.home() / "elsewhere/secret.json", downloads / "linked.json");
  ASSERT_EQ(::mkfifo((downloads / "fifo.json").c_str(), 0600), 0);
  auto run = testsupport::run_bounded(
      std::size_t{256} << 20,
      [&] {
        auto found = workspace::playkey::find_keys(keys);
        return found.size() == 1 && found[0].client_email == "kept@b";
      },
      20);
  EXPECT_TRUE(run.passed) << run.ended;
}

TEST_F(PlayKeys, FromOtherProjectsOffersEachPathOnce) {
  testsupport::TempDir root;
  write_file(home.home() / "sa.json", key_json("a@b"));
  write_file(root / "current/.env", "GOOGLE_PLAY_JSON_KEY=~/sa.json\n");
  write_file(root / "first/fastlane/.env", "GOOGLE_PLAY_JSON_KEY=~/sa.json\n");
  write_file(root / "second/.env", "GOOGLE_PLAY_JSON_KEY=~/sa.json\n");
  write_file(root / "broken/.env", "GOOGLE_PLAY_JSON_KEY=~/missing.json\n");
  write_file(root / "unset/.env", "GOOGLE_PLAY_JSON_KEY=\n");
  ScopedEnv env("GOOGLE_PLAY_JSON_KEY", (home.home() / "sa.json").string());
  auto found = workspace::playkey::from_other_projects(
      {root / "current", root / "unset", root / "broken", root / "first", root / "second"}, root / "current");
  EXPECT_EQ(found, (std::vector<PlayKey>{{home.home() / "sa.json", "a@b", "proj-1", "first"}}));
}

TEST_F(PlayKeys, KeepInKeysDirCopiesPrivatelyAndNeverOverwrites) {
  using workspace::playkey::keep_in_keys_dir;
  write_file(downloads / "sa.json", key_json("a@b"));
  write_file(downloads / "cred.json", R"({"type":"authorized_user"})");
  EXPECT_EQ(keep_in_keys_dir(downloads / "cred.json", keys),
            fail((downloads / "cred.json").string() + " isn't a Google service-account key (JSON)"));
  EXPECT_FALSE(fs::exists(keys));

  auto kept = keep_in_keys_dir(downloads / "sa.json", keys);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, keys / "sa.json");
  EXPECT_EQ(testsupport::read_file(*kept), key_json("a@b"));
  EXPECT_EQ(testsupport::file_mode(*kept), 0600u);
  EXPECT_EQ(testsupport::file_mode(keys), 0700u);
  EXPECT_EQ(keep_in_keys_dir(*kept, keys), *kept);

  // The same key picked again from elsewhere is the copy there already, made private.
  write_file(home.home() / "again/sa.json", key_json("a@b"));
  fs::permissions(*kept, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(keep_in_keys_dir(home.home() / "again/sa.json", keys), *kept);
  EXPECT_EQ(testsupport::file_mode(*kept), 0600u);

  // Another account's key under the same file name: the one there stays, the new one
  // gets a name of its own, and saving it again finds that copy.
  write_file(home.home() / "elsewhere/sa.json", key_json("new@b"));
  EXPECT_EQ(keep_in_keys_dir(home.home() / "elsewhere/sa.json", keys), keys / "sa (2).json");
  EXPECT_EQ(keep_in_keys_dir(home.home() / "elsewhere/sa.json", keys), keys / "sa (2).json");
  EXPECT_EQ(testsupport::read_file(*kept), key_json("a@b"));
  EXPECT_EQ(testsupport::read_file(keys / "sa (2).json"), key_json("new@b"));
  EXPECT_EQ(testsupport::file_mode(keys / "sa (2).json"), 0600u);
}
