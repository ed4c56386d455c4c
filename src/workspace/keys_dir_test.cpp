/*
 * Checks which paths a key backup covers and when the last backup counts as out of date. Both
 * tests run in an isolated home, so "~" and the default folder resolve there and no real keys are
 * touched. The second test changes one settings object and its files step by step, so each
 * expectation rests on what the earlier steps left behind.
 */
#include "workspace/keys_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "testsupport/testsupport.hpp"

namespace workspace {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The file time of a UTC "YYYY-MM-DD HH:MM:SS".
fs::file_time_type utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  auto days = std::chrono::sys_days(std::chrono::year(y) / mo / d);
  // The file clock may count from another epoch than the system clock, so the time is built as
  // system time and then converted.
  return fs::file_time_type::clock::from_sys(days + std::chrono::hours(h) + std::chrono::minutes(mi) +
                                             std::chrono::seconds(s));
}

TEST(BackupSources, TheKeysFolderThenAKeystoreOutsideIt) {
  testsupport::IsolatedHome home;
  auto s = settings::Settings::defaults();
  struct Case {
    const char* keys_dir;
    const char* keystore;
    std::vector<fs::path> sources;
  };
  for (const auto& c : {
           // An empty keys folder setting falls back to "keys" in the home folder. The second
           // row's keystore, once trimmed and expanded, lies inside that folder and so adds no
           // source of its own.
           Case{"", "", {home.home() / "keys"}},
           {"", " ~/keys/upload.jks ", {home.home() / "keys"}},
           {"~/vault/", "/elsewhere/upload.jks", {home.home() / "vault/", "/elsewhere/upload.jks"}},
           {"/k", "/k/sub/a.jks", {"/k"}},
           {"/k", "/kk/a.jks", {"/k", "/kk/a.jks"}},  // whole components, not a text prefix
           {"/k/", "/k//a.jks", {"/k/"}},
       }) {
    s.keys_dir = c.keys_dir;
    s.android_keystore_path = c.keystore;
    EXPECT_EQ(backup_sources(s), c.sources) << c.keys_dir << " " << c.keystore;
  }
}

TEST(BackupState, ComparesTheNewestKeyChangeWithTheBackupTime) {
  testsupport::IsolatedHome home;
  testsupport::TempDir keys;
  auto s = settings::Settings::defaults();
  s.keys_dir = keys.path().string();
  EXPECT_EQ(backup_state(s), BackupState{}) << "never backed up";

  testsupport::write_file(keys / "upload.jks", "jks");
  s.last_backup_at = "2026-03-04 10:15";
  struct Case {
    fs::file_time_type modified;
    BackupState::Kind kind;
  };
  // The backup time has no seconds, so the whole minute counts as backed up: for 10:15, a key
  // changed at 10:16:00 is still fresh and one changed at 10:16:01 is stale.
  for (const auto& c : {Case{utc(2026, 3, 4, 10, 15, 59), BackupState::Fresh},
                        {utc(2026, 3, 4, 10, 16, 0), BackupState::Fresh},
                        {utc(2026, 3, 4, 10, 16, 1), BackupState::Stale},
                        {utc(2025, 1, 1, 0, 0, 0), BackupState::Fresh}}) {
    fs::last_write_time(keys / "upload.jks", c.modified);
    EXPECT_EQ(backup_state(s), (BackupState{c.kind, "2026-03-04 10:15"}));
  }

  // A keystore outside the keys folder counts too.
  fs::last_write_time(keys / "upload.jks", utc(2026, 3, 4, 10, 0, 0));
  // upload.jks was just set back to 10:00, before the backup, so only this newly written file can
  // make the state stale.
  testsupport::write_file(home.home() / "other.jks", "jks");
  s.android_keystore_path = "~/other.jks";
  EXPECT_EQ(backup_state(s).kind, BackupState::Stale);

  // A time that cannot be read proves nothing about the keys: the backup is stale.
  for (const char* at : {"yesterday", "2026-03-04", "2026-13-01 10:00", "2026/03/04 10:15", "2026-03-04 10",
                         "2026-03-04 24:00", "2026-03-04 10:60"}) {
    s.last_backup_at = at;
    EXPECT_EQ(backup_state(s), (BackupState{BackupState::Stale, at})) << at;
  }
  // A year past what the clock holds in nanoseconds is still a time after the keys.
  s.last_backup_at = "9999-12-31 23:59";
  EXPECT_EQ(backup_state(s).kind, BackupState::Fresh);
  s.last_backup_at = "2026-03-04 10:15";
  // With the folder missing and the keystore cleared, there is no key time to compare, and that
  // gives fresh, unlike an unreadable backup time.
  s.keys_dir = (keys / "missing").string();
  s.android_keystore_path.clear();
  EXPECT_EQ(backup_state(s).kind, BackupState::Fresh) << "no readable time";
}

}  // namespace
}  // namespace workspace
