#include "workspace/secrets.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "proc/proc.hpp"
#include "testsupport/testsupport.hpp"

using namespace workspace::signing;
namespace fs = std::filesystem;

namespace {

// Runs git inside `dir` by putting `-C` before the arguments. A failure is recorded without ending
// the test, and the output comes back untrimmed, so expected values keep their line feed.
std::string git(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"-C", dir.string()});
  auto out = proc::run({.program = "git", .args = args});
  EXPECT_TRUE(out && out->exit_code == 0) << (out ? out->err : out.error());
  return out ? out->out : "";
}

// A repository that tracks `files` (each written with its content).
void repo_with(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  // Nothing is committed: `ls-files` and `rm --cached` work on the index, so staging is enough.
  git(dir, {"init", "-q"});
  for (const auto& [name, content] : files) {
    testsupport::write_file(dir / name, content);
    // git reads the name as a pattern, so a file named with `*` would also stage its lookalikes if
    // they were already in the folder.
    git(dir, {"add", "--", name});
  }
}

}  // namespace

TEST(TrackedSecrets, ListsSecretFilesInGitsOrder) {
  testsupport::IsolatedHome home;
  testsupport::TempDir dir;
  repo_with(dir.path(), {{".env", "A=1"},
                         {".env.example", "A="},
                         {".env.production", "A=2"},
                         {"fastlane/.env", "B=1"},
                         {"config/service.json", "{\"type\": \"service_account\", \"private_key\": \"x\"}"},
                         {"package.json", "{\"name\": \"x\"}"},
                         {"AuthKey_ABC.P8", "k"},
                         {"release.keystore", "k"},
                         {".envrc", "x"},
                         {".ENV", "x"},
                         {"src/main.rs", "fn main() {}"}});
  EXPECT_EQ(tracked_secrets(dir.path()),
            (std::vector<std::string>{".env", ".env.production", "AuthKey_ABC.P8", "config/service.json",
                                      "fastlane/.env", "release.keystore"}));
  // Outside a repository git fails, and the failure comes back as an empty list.
  testsupport::TempDir plain;
  EXPECT_TRUE(tracked_secrets(plain.path()).empty());
}

TEST(UntrackSecrets, AppendsTheSectionAndKeepsTheFiles) {
  testsupport::IsolatedHome home;
  testsupport::TempDir dir;
  repo_with(dir.path(), {{".env", "A=1"}, {"upload.jks", "k"}, {"fastlane/.env", "B=1"}});
  // Without a final line feed, the first appended line would run into `.env`. One is added first,
  // then the blank line that sets the section apart. `.env` is already listed, so it is not
  // repeated, but it is still taken out of the index.
  testsupport::write_file(dir / ".gitignore", "target\n.env");
  std::vector<std::string> files{".env", "upload.jks", "fastlane/.env"};
  ASSERT_TRUE(untrack_secrets(dir.path(), files));
  EXPECT_EQ(testsupport::read_file(dir / ".gitignore"),
            "target\n.env\n\n# Secrets — never commit (added by Dravenholt)\nupload.jks\nfastlane/.env\n");
  EXPECT_EQ(git(dir.path(), {"ls-files"}), "");
  for (const auto& f : files) EXPECT_TRUE(fs::exists(dir / f)) << f;

  // Everything listed already: .gitignore stays as it is.
  git(dir.path(), {"add", "-f", "--", "upload.jks"});
  auto before = testsupport::read_file(dir / ".gitignore");
  // The file had to be staged again with `-f`, because the rule written above now ignores it.
  // Without that, `git rm` would find nothing to remove and the call would fail.
  ASSERT_TRUE(untrack_secrets(dir.path(), {"upload.jks"}));
  EXPECT_EQ(testsupport::read_file(dir / ".gitignore"), before);

  // git's own complaint is the error; the ignore lines stay.
  auto failed = untrack_secrets(dir.path(), {"never-tracked.key"});
  // The ignore file is written before `git rm` runs, which is why the new line is there although
  // the call failed.
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("never-tracked.key"), std::string::npos) << failed.error();
  EXPECT_TRUE(testsupport::read_file(dir / ".gitignore").ends_with("never-tracked.key\n"));
}

TEST(UntrackSecrets, KeepsEveryExistingLineByteForByte) {
  testsupport::IsolatedHome home;
  testsupport::TempDir dir;
  repo_with(dir.path(), {{".env", "A=1"}, {"upload.jks", "k"}});
  // Latin-1 and CRLF lines, trailing blanks, no final line feed.
  const std::string before = "# caf\xe9\r\ntarget/\r\n  .env  \n\xff\xfe*.tmp";
  // Lines are trimmed only to compare them, so the padded `.env` counts as listed and just
  // upload.jks is added. What is written back is the original bytes with the section after them.
  testsupport::write_file(dir / ".gitignore", before);
  ASSERT_TRUE(untrack_secrets(dir.path(), {".env", "upload.jks"}));
  EXPECT_EQ(testsupport::read_file(dir / ".gitignore"),
            before + "\n\n# Secrets — never commit (added by Dravenholt)\nupload.jks\n");
}

TEST(UntrackSecrets, AnUnreadableIgnoreFileIsNotWrittenOver) {
  if (testsupport::superuser_ignores_permissions()) GTEST_SKIP() << "root reads every file";
  testsupport::IsolatedHome home;
  testsupport::TempDir dir;
  repo_with(dir.path(), {{".env", "A=1"}});
  testsupport::write_file(dir / ".gitignore", "target/\n");
  // The file can no longer be read but is still seen to exist. That tells it apart from a missing
  // one, which would be started afresh.
  fs::permissions(dir / ".gitignore", fs::perms::none);
  auto r = untrack_secrets(dir.path(), {".env"});
  // Put back before the first assertion, so that the content can be read below even if a check
  // fails.
  fs::permissions(dir / ".gitignore", fs::perms(0644));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Cannot read ")) << r.error();
  EXPECT_EQ(testsupport::read_file(dir / ".gitignore"), "target/\n");
  // The call gave up before `git rm`, so the file is still tracked.
  EXPECT_EQ(git(dir.path(), {"ls-files"}), ".env\n");
}

TEST(UntrackSecrets, IgnoreLinesNameExactlyTheirFile) {
  testsupport::IsolatedHome home;
  testsupport::TempDir dir;
  std::vector<std::string> files{"#hash.key", "!bang.p8",        "a*b.jks",    "q?.p12",
                                 "br[x].key", "back\\slash.key", "trail .key "};
  std::vector<std::pair<std::string, std::string>> tracked;
  for (const auto& f : files) tracked.emplace_back(f, "k");
  repo_with(dir.path(), tracked);
  // These are names that an unescaped rule could catch, such as aXXb.jks for `a*b.jks`. They are
  // written after the staging, since `git add` would otherwise match them too and track them.
  for (auto decoy : {"aXXb.jks", "qz.p12", "brx.key", "hash.key", "trail .key"})
    testsupport::write_file(dir / decoy, "k");
  ASSERT_TRUE(untrack_secrets(dir.path(), files));
  for (const auto& f : files) {
    // check-ignore exits with 0 for an ignored path and 1 for one that is not. It passes over
    // tracked files by default, so a 0 also shows that the file has left the index.
    auto out = proc::run({.program = "git", .args = {"-C", dir.path().string(), "check-ignore", "-q", "--", f}});
    EXPECT_EQ(out->exit_code, 0) << f << " is not ignored";
  }
  for (auto decoy : {"aXXb.jks", "qz.p12", "brx.key", "hash.key", "trail .key"}) {
    auto out = proc::run({.program = "git", .args = {"-C", dir.path().string(), "check-ignore", "-q", "--", decoy}});
    EXPECT_EQ(out->exit_code, 1) << decoy << " is ignored by another file's rule";
  }
  EXPECT_EQ(gitignore_line("new\nline.key"), std::nullopt);
  EXPECT_EQ(gitignore_line("fastlane/.env"), "fastlane/.env");
}

namespace {

// Unpacks a backup with the documented restore command into `into`.
void restore(const fs::path& backup, const fs::path& into, const std::string& password) {
  fs::create_directories(into);
  // With `sh -c`, the argument after the script becomes `$0`, so the backup's path needs no
  // quoting of its own. The exit code is that of tar, the last command of the pipe.
  auto restored = proc::run(
      {.program = "sh",
       .args = {"-c", "openssl enc -d -aes-256-cbc -pbkdf2 -pass env:BKP -in \"$0\" | tar xz", backup.string()},
       .cwd = into,
       .env = {{"BKP", password}}});
  // A failed assertion here leaves only this helper; the calling test goes on to its own checks.
  ASSERT_TRUE(restored && restored->exit_code == 0) << (restored ? restored->err : restored.error());
}

}  // namespace

TEST(ExportBackup, EncryptsTheSourcesForTheRestoreCommand) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "keys/AuthKey_A.p8", "p8");
  testsupport::write_file(dir / "keys/sub/deep.key", "deep");
  testsupport::write_file(dir / "android/upload.jks", "jks");
  auto dest = dir / "out/dravenholt-keys-2026-01-01.enc";
  // The destination's folder must exist beforehand, because the export does not create it.
  fs::create_directory(dir / "out");
  // The trailing slash must not lose the folder's name: "keys/" is archived as `keys`. The missing
  // source is skipped, and the single file is stored under its own name without `android/`.
  ASSERT_TRUE(export_backup({dir / "keys/", dir / "gone", dir / "android/upload.jks"}, dest, "backup-pw"));
  EXPECT_EQ(testsupport::file_mode(dest), 0600u);
  // openssl starts a salted file with these eight bytes, so the result is its output and not the
  // bare archive.
  EXPECT_EQ(testsupport::read_file(dest).substr(0, 8), "Salted__");

  restore(dest, dir / "restore", "backup-pw");
  EXPECT_EQ(testsupport::read_file(dir / "restore/keys/AuthKey_A.p8"), "p8");
  EXPECT_EQ(testsupport::read_file(dir / "restore/keys/sub/deep.key"), "deep");
  EXPECT_EQ(testsupport::read_file(dir / "restore/upload.jks"), "jks");
}

TEST(ExportBackup, LinksAreArchivedAsWhatTheyPointTo) {
  testsupport::TempDir dir;
  // A keys folder kept elsewhere (a synced folder) and linked into place, with a
  // link inside to a keystore beside it, a link back up and a dangling link.
  testsupport::write_file(dir / "sync/keys/AuthKey_A.p8", "p8 bytes");
  testsupport::write_file(dir / "sync/keys/sub/deep.key", "deep bytes");
  // The length is given because the content holds a zero byte, at which a plain literal would end:
  // 3 + 1 + 5 = 9.
  testsupport::write_file(dir / "sync/store.jks", std::string("jks\0bytes", 9));
  fs::create_symlink(dir / "sync/keys", dir / "keys");
  // A relative target is resolved from the link's own folder, so this one leads to sync/store.jks.
  fs::create_symlink("../store.jks", dir / "sync/keys/linked.jks");
  // From sync/keys/sub this leads to sync/keys, the folder already being walked. Its device and
  // inode match an entry in the list of folders above, so it is left out instead of being
  // descended into for ever.
  fs::create_symlink("..", dir / "sync/keys/sub/up");
  fs::create_symlink("nowhere", dir / "sync/keys/dangling");
  testsupport::write_file(dir / "sync/upload.jks", "outside keystore");
  fs::create_directory(dir / "android");
  fs::create_symlink(dir / "sync/upload.jks", dir / "android/upload.jks");

  const auto dest = dir / "backup.enc";
  ASSERT_TRUE(export_backup({dir / "keys", dir / "android/upload.jks"}, dest, "password1"));
  const auto out = dir / "restore";
  restore(dest, out, "password1");
  EXPECT_FALSE(fs::is_symlink(out / "keys"));
  EXPECT_EQ(testsupport::read_file(out / "keys/AuthKey_A.p8"), "p8 bytes");
  EXPECT_EQ(testsupport::read_file(out / "keys/sub/deep.key"), "deep bytes");
  EXPECT_EQ(testsupport::read_file(out / "keys/linked.jks"), std::string("jks\0bytes", 9));
  EXPECT_FALSE(fs::is_symlink(out / "keys/linked.jks"));
  EXPECT_EQ(testsupport::read_file(out / "upload.jks"), "outside keystore");
  EXPECT_FALSE(fs::is_symlink(out / "upload.jks"));
  // `symlink_status` looks at the link itself. A plain `exists` would follow it and also report
  // false for a dangling link that had been archived.
  EXPECT_FALSE(fs::exists(fs::symlink_status(out / "keys/sub/up")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(out / "keys/dangling")));
}

TEST(ExportBackup, RefusalsAndFailuresLeaveNoFile) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "keys/a.key", "k");
  auto dest = dir / "backup.enc";
  // Seven characters, one short of the minimum. The password is checked before any source is
  // looked at.
  EXPECT_EQ(export_backup({dir / "keys"}, dest, "seven77"), fail("Use a backup password of at least 8 characters."));
  EXPECT_EQ(export_backup({dir / "none", dir / "nothing"}, dest, "password1"), fail("Nothing to back up yet."));
  EXPECT_FALSE(fs::exists(dest));

  // Here the archive is made, and the failure comes afterwards, when no temporary file can be
  // created beside the destination.
  auto failed = export_backup({dir / "keys"}, dir / "no-folder/backup.enc", "password1");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Backup failed: ")) << failed.error();
  // The message must go on after the prefix, so that the user is given a reason.
  EXPECT_GT(failed.error().size(), std::string("Backup failed: ").size());
  EXPECT_FALSE(fs::exists(dir / "no-folder/backup.enc"));

  // tar failing (here refusing an option it is given through its environment) says why.
  {
    // GNU tar reads extra options from this variable. Its complaint comes on the first line of its
    // error output, which is the one the message quotes.
    testsupport::ScopedEnv options("TAR_OPTIONS", "--no-such-option");
    auto refused = export_backup({dir / "keys"}, dest, "password1");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Backup failed: ")) << refused.error();
    EXPECT_TRUE(refused.error().ends_with("tar: unrecognized option '--no-such-option'")) << refused.error();
  }
  EXPECT_FALSE(fs::exists(dest));
}

TEST(ExportBackup, AFailedRunLeavesTheFileItWouldReplace) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "keys/a.key", "k");
  const auto dest = dir / "out/backup.enc";
  testsupport::write_file(dest, "the backup of last week");
  // An openssl that writes half a file, then fails.
  testsupport::write_script(dir / "bin", "openssl",
                            "while [ \"$1\" != -out ]; do shift; done\nprintf half > \"$2\"\n"
                            "echo 'bad decrypt' >&2\nexit 1");
  {
    // Only openssl is replaced; tar is still found further along the path. The change ends with
    // the block, so the second export below runs the real tool.
    auto path = testsupport::prepend_path(dir / "bin");
    EXPECT_EQ(export_backup({dir / "keys"}, dest, "password1"), fail("Backup failed: bad decrypt"));
  }
  // The script did write "half", but into the temporary file named after `-out`. The destination
  // is touched only by the rename, which is not reached when openssl fails.
  EXPECT_EQ(testsupport::read_file(dest), "the backup of last week");
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(dir / "out")) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{dest}) << "no temporary file stays";

  // The real openssl replaces it, whole and private.
  ASSERT_TRUE(export_backup({dir / "keys"}, dest, "password1"));
  EXPECT_EQ(testsupport::file_mode(dest), 0600u);
  restore(dest, dir / "restore", "password1");
  EXPECT_EQ(testsupport::read_file(dir / "restore/keys/a.key"), "k");
  left.clear();
  for (const auto& entry : fs::directory_iterator(dir / "out")) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{dest});
}

// A temporary file is named with a dot, the destination's name, another dot and six letters or
// digits. Only files of that form which nobody holds may be removed, so each kept name breaks one
// condition: it is locked, belongs to another destination, has five characters at the end, or is
// unrelated.
TEST(ExportBackup, RemovesTheLeftoversOfBackupsKilledBeforeTheirRename) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "keys/a.key", "k");
  const auto dest = dir / "out/dravenholt-keys-2026-01-01.enc";
  const std::vector<std::string> leftovers = {".dravenholt-keys-2026-01-01.enc.a1B2c3",
                                              ".dravenholt-keys-2026-01-01.enc.ZZZZZZ"};
  const std::vector<std::string> kept = {
      ".dravenholt-keys-2026-01-01.enc.L1ve00",  // a backup still running holds it
      ".other-backup.enc.a1B2c3",                // another destination's
      ".dravenholt-keys-2026-01-01.enc.a1B2c",   // not the pattern
      "notes.txt",
  };
  for (const auto& name : leftovers) testsupport::write_file(dir / "out" / name, "Salted__ a whole encrypted copy");
  for (const auto& name : kept) testsupport::write_file(dir / "out" / name, "x");
  // Index 0 is the entry meant to be in use, so it must stay first in `kept`.
  const int live = ::open((dir / "out" / kept[0]).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  // flock belongs to the open file, so this lock also stands against another open of the same file
  // within this process. The test can thus play the running backup, as long as it keeps the
  // descriptor open until the export is done.
  ASSERT_EQ(::flock(live, LOCK_EX), 0);

  ASSERT_TRUE(export_backup({dir / "keys"}, dest, "password1"));
  ::close(live);
  // Folder listings come in no fixed order, so names are compared as sets.
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir / "out")) left.insert(entry.path().filename().string());
  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert(dest.filename().string());
  EXPECT_EQ(left, expected);
}

TEST(NewestMtime, LooksAtEverythingTheBackupHolds) {
  testsupport::TempDir dir;
  EXPECT_EQ(newest_mtime({dir / "missing"}), std::nullopt);
  fs::create_directory(dir / "empty");
  // A folder's own time is not counted, only that of what lies below it, so an empty one gives
  // nothing.
  EXPECT_EQ(newest_mtime({dir / "empty"}), std::nullopt);

  testsupport::write_file(dir / "keys/top.key", "k");
  testsupport::write_file(dir / "keys/sub/deeper/inner.key", "k");
  testsupport::write_file(dir / "outside.jks", "k");
  testsupport::write_file(dir / "elsewhere/linked.p8", "k");
  fs::create_symlink(dir / "elsewhere", dir / "keys/linked");
  fs::create_directory_symlink(dir / "keys", dir / "keys/sub/loop");  // archived once, never walked again
  // The base lies ten hours back, so even the latest time used, four hours on, is older than
  // anything the test has just created.
  auto base = fs::file_time_type::clock::now() - std::chrono::hours(10);
  auto at = [&](int hours) { return base + std::chrono::hours(hours); };
  // Creating entries has stamped these folders with the present, which would beat every time set
  // below. They are reset only now that all files and links exist. `keys` needs no reset, since a
  // source folder's own time is ignored.
  for (auto folder : {"keys/sub/deeper", "keys/sub", "elsewhere"}) fs::last_write_time(dir / folder, at(0));
  fs::last_write_time(dir / "keys/top.key", at(1));
  fs::last_write_time(dir / "keys/sub/deeper/inner.key", at(2));
  fs::last_write_time(dir / "elsewhere/linked.p8", at(0));
  fs::last_write_time(dir / "outside.jks", at(0));
  // The file clock may count from another epoch than the system clock, so expected values go
  // through the same conversion as the result.
  auto to_sys = [](fs::file_time_type t) {
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(t));
  };
  const std::vector<fs::path> sources{dir / "keys", dir / "outside.jks"};
  EXPECT_EQ(newest_mtime(sources), to_sys(at(2))) << "a key two folders down counts";
  fs::last_write_time(dir / "elsewhere/linked.p8", at(3));
  EXPECT_EQ(newest_mtime(sources), to_sys(at(3))) << "through a linked folder, as the backup follows it";
  fs::last_write_time(dir / "outside.jks", at(4));
  EXPECT_EQ(newest_mtime(sources), to_sys(at(4)));
  // outside.jks is not among these sources, so its later time, hour 4, must not show and hour 3 is
  // the newest.
  EXPECT_EQ(newest_mtime({dir / "keys/"}), to_sys(at(3))) << "a trailing slash names the same folder";
}
