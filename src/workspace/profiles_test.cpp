#include "workspace/profiles.hpp"

#include <gtest/gtest.h>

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
