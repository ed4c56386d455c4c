/*
 * Runs the real upload job against shell scripts standing in for xcrun and plutil. The fixture
 * puts the scripts first on PATH, points TMPDIR at a folder of its own and builds an IPA with
 * version 1.2.0 and build 7. The fake uploader writes what it was given to a record file, so the
 * tests compare three sides: the job's signals and log, those records, and what is left in the
 * temporary folder.
 */
#include "workspace/jobs/publish/ipa_upload.hpp"

#include "workspace/jobs/publish.hpp"

#include <gtest/gtest.h>

#include "proc/proc.hpp"
#include "workspace/jobs/publish/publish_test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace publish = workspace::jobs::publish;
using publish_testing::PublishProject;
using workspace::JobState;

// The uploader: records its arguments, the staged folder and what it finds
// there (modes, whether the key is the project's), prints a few lines, waits
// FAKE_XCRUN_SLEEP seconds, looks again, and exits with FAKE_XCRUN_EXIT.
constexpr const char* kFakeXcrun = R"sh(
log="$FAKE_XCRUN_LOG/$$.txt"
{
  echo "args: $*"
  echo "dir: $API_PRIVATE_KEYS_DIR $(stat -c %a "$API_PRIVATE_KEYS_DIR")"
  for f in "$API_PRIVATE_KEYS_DIR"/*; do
    echo "file: $(basename "$f") $(stat -c %a "$f") $(cmp -s "$f" "$FAKE_XCRUN_KEY" && echo same || echo differs)"
  done
} > "$log"
echo "No errors uploading '$6'"
printf '\033[32mDone\033[0m\n\n'
sleep "${FAKE_XCRUN_SLEEP:-0}"
ls "$API_PRIVATE_KEYS_DIR" | sed 's/^/after: /' >> "$log"
exit "${FAKE_XCRUN_EXIT:-0}"
)sh";

struct IpaUpload : ::testing::Test {
  // Members are initialised in this order, and the environment entries below need the paths of the
  // project and the three folders, so those come first.
  PublishProject p;
  testsupport::TempDir bin, tmp, records;
  // The fake folder comes first so that its xcrun is the one found; the system folders stay for
  // the tools the script calls, such as stat and cmp.
  testsupport::ScopedEnv path{"PATH", bin.path().string() + ":/usr/bin:/bin"};
  testsupport::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  testsupport::ScopedEnv log{"FAKE_XCRUN_LOG", records.path().string()};
  testsupport::ScopedEnv key{"FAKE_XCRUN_KEY", p.asc_key_path().string()};
  workspace::ws::Ws ws = p.ws();

  IpaUpload() {
    testsupport::write_script(bin.path(), "xcrun", kFakeXcrun);
    testsupport::write_script(bin.path(), "plutil", publish_testing::kFakePlutil);
    publish_testing::write_ipa(p.folder() / "Demo.ipa", "1.2.0", "7");
    p.rescan();
  }

  // Starting the job sets Running before it returns, so the wait cannot end on the state of an
  // earlier run.
  void run() {
    publish::upload_ipa(ws);
    p.wait([&] { return ws.ipa_job.peek().kind != JobState::Running; });
  }
  // What each run of the fake uploader recorded.
  std::vector<std::string> uploader_records() const {
    // Files are named by process ID and listed in directory order, so the position of a record
    // says nothing about which upload began first.
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(records.path())) out.push_back(testsupport::read_file(entry));
    return out;
  }
  // A staging folder still there (the view's own package checks use the temporary folder too).
  bool staging_left() const {
    // Looks for the prefix of the staging folder's name, whatever process ID and random letters
    // follow it.
    for (const auto& entry : fs::directory_iterator(tmp.path()))
      if (entry.path().filename().string().starts_with("dravenholt-keys-")) return true;
    return false;
  }
};

TEST_F(IpaUpload, UploadsWithAltoolFromAPrivateFolderAndRecordsTheBuild) {
  run();
  EXPECT_EQ(ws.ipa_job.peek(), (JobState{JobState::Done, "Uploaded 1.2.0 (7)"}));
  EXPECT_EQ(ws.drawer_kind.peek(), workspace::JobKind::IpaUpload);
  EXPECT_TRUE(ws.drawer_open.peek());
  const auto ipa = (p.folder() / "Demo.ipa").string();
  // The script prints "Done" in green and then a blank line; the log is expected to hold the plain
  // word and no empty entry.
  EXPECT_EQ(ws.ipa_log.peek().lines(), (std::vector<std::string>{
                                           "📦 Demo.ipa — version 1.2.0 (7)",
                                           "⬆  Uploading with xcrun altool (this can take a few minutes)…",
                                           "No errors uploading '" + ipa + "'",
                                           "Done",
                                           "🎉 Uploaded. App Store Connect needs a few minutes to process it before "
                                           "it can be submitted.",
                                       }));

  auto records = uploader_records();
  ASSERT_EQ(records.size(), 1u);
  // The line break at the end is part of the match, so an extra argument after the issuer would
  // fail it.
  EXPECT_TRUE(records[0].starts_with("args: altool --upload-app --type ios --file " + ipa +
                                     " --apiKey ABC123DEF4 "
                                     "--apiIssuer 69a6de7e-aaaa-47e3-e053-5b8c7c11a4d1\n"))
      << records[0];
  // Mode 700 belongs to the folder and 600 to the key copy; "same" means that its bytes equal the
  // project's key file.
  EXPECT_TRUE(records[0].contains(" 700\nfile: AuthKey_ABC123DEF4.p8 600 same\n")) << records[0];
  EXPECT_TRUE(records[0].contains("dir: " + tmp.path().string() + "/dravenholt-keys-")) << records[0];
  EXPECT_FALSE(staging_left()) << "the staged key is gone";

  auto saved = p.saved();
  ASSERT_FALSE(saved.releases.empty());
  EXPECT_EQ(saved.releases[0].platform, "ios");
  EXPECT_EQ(saved.releases[0].version, "1.2.0");
  EXPECT_EQ(saved.releases[0].build, 7u);
  EXPECT_EQ(saved.releases[0].action, "Uploaded build");
}

TEST_F(IpaUpload, TwoUploadsAtOnceUseTwoFoldersAndNeitherRemovesTheOthersKey) {
  // The pause keeps the first uploader running while the second starts, so that both staging
  // folders exist together.
  testsupport::ScopedEnv slow("FAKE_XCRUN_SLEEP", "0.4");
  publish::upload_ipa(ws);
  // A record file shows that the first script has started, by which time its key is staged.
  p.wait([&] { return uploader_records().size() == 1; });
  publish::upload_ipa(ws);
  // Both uploads write the same signal, so the first to finish can already move it off Running.
  // Two saved releases show that both have ended.
  p.wait([&] { return ws.ipa_job.peek().kind != JobState::Running && p.saved().releases.size() == 2; });
  auto records = uploader_records();
  ASSERT_EQ(records.size(), 2u);
  // Cuts out the text from "dir: " up to the mode, which leaves the label and the folder path to
  // compare.
  auto dir_of = [](const std::string& record) {
    const auto at = record.find("dir: ");
    return record.substr(at, record.find(" 700") - at);
  };
  EXPECT_NE(dir_of(records[0]), dir_of(records[1]));
  for (const auto& record : records) {
    EXPECT_TRUE(record.contains("file: AuthKey_ABC123DEF4.p8 600 same")) << record;
    // The "after" line is written once the pause is over, so it tells whether the key outlived the
    // other upload's start or end.
    EXPECT_TRUE(record.contains("after: AuthKey_ABC123DEF4.p8")) << "the key stayed while its upload ran\n" << record;
  }
  EXPECT_FALSE(staging_left());
}

TEST_F(IpaUpload, FailuresSayWhyAndLeaveNothingStaged) {
  // `uploader_ran` tells failures found before altool starts, which must leave no record, from the
  // one altool itself reports.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;  // the failure text, or its beginning when it ends with the system's words
    bool uploader_ran = false;
  };
  const std::string key_path = p.asc_key_path().string();
  // Ends with an unfinished key path, so a case can append either the real path or one that does
  // not exist.
  const std::string env =
      "APP_STORE_CONNECT_API_KEY_KEY_ID=ABC123DEF4\nAPP_STORE_CONNECT_API_KEY_ISSUER_ID=I\n"
      "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH=";
  const Case cases[] = {
      {"issuer missing", [&] { p.env("APP_STORE_CONNECT_API_KEY_KEY_ID=K\n"); },
       "Missing APP_STORE_CONNECT_API_KEY_ISSUER_ID in .env"},
      {"no xcrun", [&] { fs::remove(bin.path() / "xcrun"); },
       "Could not start altool: xcrun was not found on the tool search path. IPA upload needs Xcode's command-line "
       "tools, on macOS."},
      {"build number not a whole number", [&] { publish_testing::write_ipa(p.folder() / "Demo.ipa", "1.2.0", "1.2"); },
       "Could not read the version from the IPA's Info.plist"},
      {"key file missing", [&] { p.env(env + "/nowhere/AuthKey.p8\n"); },
       "Cannot read .p8 key at /nowhere/AuthKey.p8: "},
      {"key id that would leave the folder",
       [&] {
         // The key file named here is the real one, which leaves the ID as the sole reason to
         // fail.
         p.env(
             "APP_STORE_CONNECT_API_KEY_KEY_ID=../k\nAPP_STORE_CONNECT_API_KEY_ISSUER_ID=I\n"
             "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH=" +
             key_path + "\n");
       },
       "APP_STORE_CONNECT_API_KEY_KEY_ID \"../k\" isn't a key ID: it may hold only letters and digits."},
      {"uploader refuses", [&] { setenv("FAKE_XCRUN_EXIT", "3", 1); }, "altool exited with code 3", true},
  };
  for (const auto& c : cases) {
    // These four steps put back a working project, uploader and empty record folder, because a
    // case may have broken them. Only then is the one fault of this case arranged.
    p.env(env + key_path + "\n");
    publish_testing::write_ipa(p.folder() / "Demo.ipa", "1.2.0", "7");
    testsupport::write_script(bin.path(), "xcrun", kFakeXcrun);
    for (const auto& entry : fs::directory_iterator(records.path())) fs::remove(entry);
    c.arrange();
    // The IPA may have been rewritten, so the artifacts are scanned again before the run.
    p.rescan();
    run();
    // The exit code is set for the whole process and would otherwise reach a later run.
    unsetenv("FAKE_XCRUN_EXIT");
    EXPECT_EQ(ws.ipa_job.peek().kind, JobState::Failed) << c.name;
    EXPECT_TRUE(ws.ipa_job.peek().text.starts_with(c.expected)) << c.name << ": " << ws.ipa_job.peek().text;
    EXPECT_EQ(uploader_records().size(), c.uploader_ran ? 1u : 0u) << c.name;
    EXPECT_FALSE(staging_left()) << c.name;
    EXPECT_TRUE(p.saved().releases.empty()) << c.name;
    for (const auto& line : ws.ipa_log.peek()) EXPECT_NE(line, c.expected) << "failure texts stay out of the log";
  }
}

TEST_F(IpaUpload, WithoutAnIpaTheDrawerShowsTheFailureAndTheLogIsKept) {
  fs::remove(p.folder() / "Demo.ipa");
  p.rescan();
  ws.ipa_log.set({"an earlier run"});
  ws.drawer_kind.set(workspace::JobKind::Build);
  // No wait is needed: without an IPA the job is not spawned, and the failure is set before the
  // call returns.
  publish::upload_ipa(ws);
  EXPECT_EQ(ws.ipa_job.peek(), (JobState{JobState::Failed, "No IPA yet — build one in the Build step."}));
  EXPECT_EQ(ws.drawer_kind.peek(), workspace::JobKind::IpaUpload);
  EXPECT_TRUE(ws.drawer_open.peek());
  EXPECT_EQ(ws.ipa_log.peek().lines(), std::vector<std::string>{"an earlier run"});
}

}  // namespace
