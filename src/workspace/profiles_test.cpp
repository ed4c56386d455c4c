#include "workspace/profiles.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testsupport/testsupport.hpp"
#include "workspace/checks.hpp"

using namespace workspace::checks;

namespace {

// A profile as Apple ships it: binary container bytes around a clear XML property list.
std::string profile_bytes(const std::string& dict_entries) {
  return std::string("0\x82\x1f\x9a\x06\t*\xff\xfe", 9) +
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + dict_entries +
         "</dict>\n</plist>\n" + std::string("\xa0\x82\x0d\x00", 4);
}

}  // namespace

TEST(ReadProfile, ReadsTheRecordFromTheEmbeddedPropertyList) {
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    std::string entries;
    ProfileInfo want;
  };
  std::string team = "<key>TeamIdentifier</key><array><string>TEAM123</string></array>";
  for (const auto& c : {
           Case{"app store",
                "<key>Name</key><string>Shop</string>" + team +
                    "<key>Entitlements</key><dict><key>application-identifier</key>"
                    "<string>TEAM123.com.example.app</string></dict>"
                    "<key>ExpirationDate</key><date>2030-05-06T07:08:09Z</date>",
                {"", "Shop", "com.example.app", "TEAM123", "2030-05-06", ProfileKind::AppStore}},
           {"development with devices",
            team + "<key>get-task-allow</key>\n\t<true/><key>ProvisionedDevices</key><array/>",
            {"", "development with devices", "", "TEAM123", "", ProfileKind::Development}},
           {"enterprise",
            "<key>ProvisionsAllDevices</key><true/>",
            {"", "enterprise", "", "", "", ProfileKind::Enterprise}},
           {"ad hoc",
            "<key>ProvisionedDevices</key><array><string>abc</string></array>",
            {"", "ad hoc", "", "", "", ProfileKind::AdHoc}},
           {"no team keeps the prefix",
            "<key>application-identifier</key><string>TEAM123.com.x</string>",
            {"", "no team keeps the prefix", "TEAM123.com.x", "", "", ProfileKind::AppStore}},
       }) {
    auto path = dir / (std::string(c.name) + ".mobileprovision");
    testsupport::write_file(path, profile_bytes(c.entries));
    auto want = c.want;
    want.path = path.string();
    EXPECT_EQ(read_profile(path), want) << c.name;
  }
  EXPECT_EQ(read_profile(dir / "missing.mobileprovision"), std::nullopt);
  testsupport::write_file(dir / "notes.txt", "not a profile");
  EXPECT_EQ(read_profile(dir / "notes.txt")->name, "notes");
  EXPECT_EQ(profile_kind_label(ProfileKind::AdHoc), "Ad Hoc");
  EXPECT_EQ(profile_kind_label(ProfileKind::AppStore), "App Store");
}

TEST(ProfileInfo, ExpiresAfterItsDate) {
  auto today = utc_now().substr(0, 10);
  ProfileInfo p;
  EXPECT_FALSE(p.expired());
  p.expires = today;
  EXPECT_FALSE(p.expired());
  p.expires = "2000-01-01";
  EXPECT_TRUE(p.expired());
}

TEST(BundleIdMatches, TakesExactIdsAndWildcards) {
  struct Case {
    const char* profile;
    const char* app;
    bool match;
  };
  for (auto c : {Case{"com.example.app", "com.example.app", true},
                 {"com.example.*", "com.example.app", true},
                 {"com.example.*", "com.example.app.widget", true},
                 {"com.example.*", "org.example.app", false},
                 {"*", "anything", true},
                 {"com.example.*", "", false},
                 {"", "", true},
                 {"", "com.x", false},
                 {"Com.example.app", "com.example.app", false}})
    EXPECT_EQ(bundle_id_matches(c.profile, c.app), c.match) << c.profile << " / " << c.app;
}

namespace {

std::string store_profile(const std::string& uuid, const std::string& app_id) {
  return profile_bytes("<key>UUID</key><string>" + uuid +
                       "</string><key>Entitlements</key><dict><key>application-identifier</key><string>" + app_id +
                       "</string></dict>");
}

}  // namespace

TEST(DiscoverProfiles, ListsEachFileNameOnceFromTheFirstFolder) {
  testsupport::IsolatedHome home;
  auto dirs = profile_dirs();
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[0], home.home() / "Library/MobileDevice/Provisioning Profiles");
  EXPECT_EQ(dirs[1], home.home() / "Library/Developer/Xcode/UserData/Provisioning Profiles");
  EXPECT_TRUE(discover_profiles().empty());  // neither folder exists

  testsupport::write_file(dirs[0] / "same.mobileprovision", profile_bytes("<key>Name</key><string>First</string>"));
  testsupport::write_file(dirs[1] / "same.mobileprovision", profile_bytes("<key>Name</key><string>Second</string>"));
  testsupport::write_file(dirs[1] / "xcode.mobileprovision", profile_bytes("<key>Name</key><string>Xcode</string>"));
  testsupport::write_file(dirs[1] / "LOUD.MOBILEPROVISION", profile_bytes("<key>Name</key><string>Loud</string>"));
  testsupport::write_file(dirs[1] / "notes.txt", "x");

  std::vector<std::string> names;
  for (const auto& p : discover_profiles()) names.push_back(p.name);
  std::sort(names.begin() + 1, names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"First", "Xcode"}));
}

TEST(DiscoverProfiles, ReadsOnlyRegularFilesAndNeverWaitsOnAFifo) {
  testsupport::IsolatedHome home;
  auto dirs = profile_dirs();
  testsupport::write_file(dirs[0] / "real.mobileprovision", profile_bytes("<key>Name</key><string>Real</string>"));
  ASSERT_EQ(::mkfifo((dirs[0] / "fifo.mobileprovision").c_str(), 0600), 0);
  auto run = testsupport::run_bounded(
      std::size_t{256} << 20,
      [] {
        auto found = discover_profiles();
        return found.size() == 1 && found[0].name == "Real";
      },
      20);
  EXPECT_TRUE(run.passed) << run.ended;
}

TEST(ProfileChecks, RowsAgainstAppAndIdentity) {
  ProfileInfo p{"/p", "Shop", "com.example.*", "TEAM1", "2000-01-02", ProfileKind::AdHoc};
  auto rows = profile_checks(p, "com.example.app", "Apple Distribution: Ada (Lab) (TEAM2)");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0],
            (workspace::CredCheck{"Matches bundle ID", "Profile is for com.example.* · app is com.example.app", true}));
  EXPECT_EQ(rows[1], (workspace::CredCheck{"Not expired", "Expires 2000-01-02", false}));
  EXPECT_EQ(rows[2], (workspace::CredCheck{"App Store distribution", "Ad Hoc profile", false}));
  EXPECT_EQ(rows[3],
            (workspace::CredCheck{"Same team as signing identity", "Profile team TEAM1 · identity team TEAM2", false}));

  ProfileInfo store{"/p", "Shop", "com.example.app", "TEAM1", "", ProfileKind::AppStore};
  rows = profile_checks(store, "", "Apple Distribution: Ada");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0],
            (workspace::CredCheck{"Matches bundle ID", "Profile is for com.example.app · app is not set", false}));
  EXPECT_EQ(rows[1], (workspace::CredCheck{"Not expired", "No expiry date found", true}));
  EXPECT_EQ(rows[2], (workspace::CredCheck{"App Store distribution", "App Store profile", true}));
  EXPECT_EQ(profile_checks(store, "x", "a) b (").size(), 3u);  // ")" before "("
  EXPECT_TRUE(profile_checks(store, "x", "Dist (TEAM1)").back().ok);
}

TEST(InstallProfile, WritesTheBytesUnderTheUuid) {
  testsupport::IsolatedHome home;
  auto dir = profile_dirs()[0];
  for (const auto& uuid : {std::string(""), std::string(".."), std::string("a/b")}) {
    EXPECT_EQ(install_profile(store_profile(uuid, "T.com.x")).error(),
              "This isn't a provisioning profile (no UUID inside)")
        << uuid;
  }
  EXPECT_EQ(install_profile(profile_bytes("")).error(), "This isn't a provisioning profile (no UUID inside)");
  EXPECT_EQ(install_profile(profile_bytes("<key>UUID</key><string>U1</string>")).error(),
            "This profile has no app identifier");
  EXPECT_FALSE(std::filesystem::exists(dir));

  auto bytes = store_profile("ABC-123", "T.com.x");
  auto path = install_profile(bytes);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, dir / "ABC-123.mobileprovision");
  EXPECT_EQ(testsupport::read_file(*path), bytes);
  auto again = store_profile("ABC-123", "T.com.y");
  ASSERT_TRUE(install_profile(again));
  EXPECT_EQ(testsupport::read_file(*path), again);
}

TEST(OrderProfiles, MatchingThenAppStoreThenName) {
  std::vector<ProfileInfo> list{
      {"", "b-dev", "com.x", "", "", ProfileKind::Development},
      {"", "z-other", "org.y", "", "", ProfileKind::AppStore},
      {"", "c-store", "com.*", "", "", ProfileKind::AppStore},
      {"", "a-dev", "com.x", "", "", ProfileKind::Development},
  };
  order_profiles(list, "com.x");
  std::vector<std::string> names;
  for (const auto& p : list) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"c-store", "a-dev", "b-dev", "z-other"}));
}
