#include "workspace/asckey.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testsupport/testsupport.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::write_file;
using workspace::asckey::AscKey;

constexpr const char* kPem = "-----BEGIN PRIVATE KEY-----\nMIGTAgEA\n-----END PRIVATE KEY-----\n";

struct AscKeys : ::testing::Test {
  testsupport::IsolatedHome home;
  ScopedEnv vars[3] = {{"APP_STORE_CONNECT_API_KEY_KEY_ID", std::nullopt},
                       {"APP_STORE_CONNECT_API_KEY_ISSUER_ID", std::nullopt},
                       {"APP_STORE_CONNECT_API_KEY_KEY_FILEPATH", std::nullopt}};
  fs::path keys = home.home() / "keys";
  fs::path downloads = home.home() / "Downloads";
};

}  // namespace

TEST(AscKeyForms, IssuerAndFileNameRules) {
  using workspace::asckey::key_id_from_file;
  using workspace::asckey::valid_issuer;
  for (auto [text, ok] : {std::pair{"69a6de7e-aaaa-47e3-e053-5b8c7c11a4d1", true},
                          {"69A6DE7E-AAAA-47E3-E053-5B8C7C11A4D1", true},
                          {" 69a6de7e-aaaa-47e3-e053-5b8c7c11a4d1", false},
                          {"69a6de7e-aaaa-47e3-5b8c7c11a4d1", false},
                          {"69a6de7g-aaaa-47e3-e053-5b8c7c11a4d1", false},
                          {"69a6de7e-aaaa-47e3-e053-5b8c7c11a4d1-", false},
                          {"", false}})
    EXPECT_EQ(valid_issuer(text), ok) << text;
  for (auto [name, id] : {std::pair<const char*, std::optional<std::string>>{"AuthKey_ABC123DEF4.p8", "ABC123DEF4"},
                          {"/some/where/AuthKey_0000000000.p8", "0000000000"},
                          {"AuthKey_abc123def4.p8", std::nullopt},
                          {"AuthKey_ABC123DEF.p8", std::nullopt},
                          {"AuthKey_ABC123DEF4.p8.txt", std::nullopt},
                          {"AuthKey_ABC-23DEF4.p8", std::nullopt},
                          {"authkey_ABC123DEF4.p8", std::nullopt}})
    EXPECT_EQ(key_id_from_file(name), id) << name;
}

TEST_F(AscKeys, FindP8sTakesTheFirstFileOfEachKeyIdHoldingAnUnencryptedKey) {
  write_file(keys / "AuthKey_AAAAAAAAAA.p8", kPem);
  write_file(downloads / "AuthKey_AAAAAAAAAA.p8", kPem);  // hidden by the keys folder's copy
  write_file(downloads / "AuthKey_BBBBBBBBBB.p8", kPem);
  write_file(downloads / "AuthKey_CCCCCCCCCC.p8", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nx\n");
  write_file(downloads / "AuthKey_DDDDDDDDDD.p8", "just text");
  write_file(downloads / "notes.p8", kPem);
  write_file(home.home() / ".appstoreconnect/private_keys/AuthKey_EEEEEEEEEE.p8", kPem);
  write_file(home.home() / "private_keys/AuthKey_FFFFFFFFFF.p8", kPem);

  auto found = workspace::asckey::find_p8s(keys);
  std::vector<std::pair<fs::path, std::string>> expected{
      {keys / "AuthKey_AAAAAAAAAA.p8", "AAAAAAAAAA"},
      {downloads / "AuthKey_BBBBBBBBBB.p8", "BBBBBBBBBB"},
      {home.home() / ".appstoreconnect/private_keys/AuthKey_EEEEEEEEEE.p8", "EEEEEEEEEE"},
      {home.home() / "private_keys/AuthKey_FFFFFFFFFF.p8", "FFFFFFFFFF"},
  };
  EXPECT_EQ(found, expected);
  // A missing keys folder is skipped; the Downloads copy of the first key then counts.
  EXPECT_EQ(workspace::asckey::find_p8s(home.home() / "nowhere").size(), 4u);
}

TEST_F(AscKeys, FindP8sReadsOnlyRegularFilesAndNeverWaitsOnAFifo) {
  write_file(downloads / "AuthKey_AAAAAAAAAA.p8", kPem);
  write_file(home.home() / "elsewhere/key.pem", kPem);
  fs::create_symlink(home.home() / "elsewhere/key.pem", downloads / "AuthKey_BBBBBBBBBB.p8");
  ASSERT_EQ(::mkfifo((downloads / "AuthKey_CCCCCCCCCC.p8").c_str(), 0600), 0);
  write_file(downloads / "AuthKey_DDDDDDDDDD.p8", kPem + std::string(70000, '\n'));
  // A FIFO opened for reading waits for a writer: run where a hang ends the test.
  auto run = testsupport::run_bounded(
      std::size_t{256} << 20,
      [&] {
        auto found = workspace::asckey::find_p8s(keys);
        return found ==
               std::vector<std::pair<fs::path, std::string>>{{downloads / "AuthKey_AAAAAAAAAA.p8", "AAAAAAAAAA"}};
      },
      20);
  EXPECT_TRUE(run.passed) << run.ended;
}

TEST_F(AscKeys, FindP8sUsesTheConfiguredDownloadsFolder) {
  write_file(home.config() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  write_file(home.home() / "Fetched/AuthKey_GGGGGGGGGG.p8", kPem);
  write_file(downloads / "AuthKey_HHHHHHHHHH.p8", kPem);
  auto found = workspace::asckey::find_p8s(keys);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].second, "GGGGGGGGGG");
}

TEST_F(AscKeys, FromOtherProjectsOffersEachKeyIdOnce) {
  testsupport::TempDir root;
  auto project = [&](const char* name, const std::string& env) {
    write_file(root / name / ".env", env);
    return root / name;
  };
  write_file(keys / "AuthKey_K1.p8", kPem);
  auto trio = [](const char* id, const std::string& path) {
    return std::string("APP_STORE_CONNECT_API_KEY_KEY_ID=") + id + "\nAPP_STORE_CONNECT_API_KEY_ISSUER_ID=iss-" + id +
           "\nAPP_STORE_CONNECT_API_KEY_KEY_FILEPATH=" + path + "\n";
  };
  auto current = project("current", trio("K0", "~/keys/AuthKey_K1.p8"));
  auto first = project("first", trio("K1", "~/keys/AuthKey_K1.p8"));
  auto second = project("second", trio("K1", "~/keys/AuthKey_K1.p8"));
  auto no_file = project("no_file", trio("K2", "~/keys/missing.p8"));
  auto partial = project("partial", "APP_STORE_CONNECT_API_KEY_KEY_ID=K3\n");
  auto keys_found = workspace::asckey::from_other_projects(
      {current, root / "gone", first, second, no_file, partial, root / "first/.env"}, current);
  EXPECT_EQ(keys_found, (std::vector<AscKey>{{"K1", "iss-K1", keys / "AuthKey_K1.p8", "first"}}));

  // The environment fills in what a project's files lack.
  ScopedEnv id("APP_STORE_CONNECT_API_KEY_KEY_ID", "K9");
  ScopedEnv issuer("APP_STORE_CONNECT_API_KEY_ISSUER_ID", "iss-env");
  ScopedEnv path("APP_STORE_CONNECT_API_KEY_KEY_FILEPATH", (keys / "AuthKey_K1.p8").string());
  auto empty = project("empty", "");
  EXPECT_EQ(workspace::asckey::from_other_projects({empty}, current),
            (std::vector<AscKey>{{"K9", "iss-env", keys / "AuthKey_K1.p8", "empty"}}));
}

TEST_F(AscKeys, KeepInKeysDirCopiesPrivatelyAndNeverOverwrites) {
  using workspace::asckey::keep_in_keys_dir;
  write_file(downloads / "AuthKey_ABC123DEF4.p8", kPem);
  write_file(downloads / "notes.txt", "hello");

  EXPECT_EQ(keep_in_keys_dir(downloads / "notes.txt", "ABC123DEF4", keys),
            fail((downloads / "notes.txt").string() + " isn't an App Store Connect key (.p8)"));
  EXPECT_FALSE(fs::exists(keys)) << "nothing is written for a file that is no key";

  auto kept = keep_in_keys_dir(downloads / "AuthKey_ABC123DEF4.p8", "ABC123DEF4", keys);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, keys / "AuthKey_ABC123DEF4.p8");
  EXPECT_EQ(testsupport::read_file(*kept), kPem);
  EXPECT_EQ(testsupport::file_mode(*kept), 0600u);
  EXPECT_EQ(testsupport::file_mode(keys), 0700u);

  // Already in the keys folder: given back as it is, whatever its name.
  write_file(keys / "mine.p8", kPem);
  EXPECT_EQ(keep_in_keys_dir(keys / "mine.p8", "ZZZ", keys), keys / "mine.p8");
  EXPECT_EQ(keep_in_keys_dir(keys / "./mine.p8", "ZZZ", keys / ""), keys / "./mine.p8");

  // An existing target is kept and made private.
  write_file(downloads / "other.p8", std::string(kPem) + "other");
  fs::permissions(*kept, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  EXPECT_EQ(keep_in_keys_dir(downloads / "other.p8", "ABC123DEF4", keys), *kept);
  EXPECT_EQ(testsupport::read_file(*kept), kPem);
  EXPECT_EQ(testsupport::file_mode(*kept), 0600u);
}

TEST_F(AscKeys, KeepInKeysDirTakesOnlyPlainKeyIdsIntoTheFileName) {
  write_file(downloads / "k.p8", kPem);
  for (const char* id : {"../../evil", "a/b", "", "AB CD", "ÄBC", "..", "A.B"}) {
    EXPECT_EQ(workspace::asckey::keep_in_keys_dir(downloads / "k.p8", id, keys),
              fail("The key ID must be letters and digits only"))
        << id;
  }
  EXPECT_FALSE(fs::exists(keys));
  EXPECT_TRUE(workspace::asckey::keep_in_keys_dir(downloads / "k.p8", "abc123", keys));
}

TEST_F(AscKeys, KeepInKeysDirReportsAFolderThatCannotBeMade) {
  write_file(downloads / "k.p8", kPem);
  write_file(home.home() / "blocker", "a file where the folder should go");
  auto kept = workspace::asckey::keep_in_keys_dir(downloads / "k.p8", "K1", home.home() / "blocker/keys");
  ASSERT_FALSE(kept);
  EXPECT_FALSE(kept.error().empty());
}
