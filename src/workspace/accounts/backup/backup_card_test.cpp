/*
 * Drives the card on a mounted Accounts page, with save dialogs answered from a queue or held open
 * by the test. `BackupProject` sets up the project and its key file, finds the card's nodes and
 * waits for the export to end. The tests follow an export through its stages: the password
 * comparison, the dialog, the encryption and the recording in the settings. One decrypts the
 * result with the real openssl, another puts a failing script in its place. Settings are mostly
 * read back with `load_settings`, which shows what was stored and not just what is on screen.
 */
#include "workspace/accounts/backup/backup_card.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "proc/proc.hpp"
#include "settings.hpp"
#include "workspace/accounts/accounts_test_support.hpp"
#include "workspace/checks.hpp"
#include "workspace/host_test_support.hpp"

namespace workspace::accounts::backup {
namespace {

using namespace testing;
using project::PlatformType;
using testsupport::read_file;
using testsupport::write_file;

// Eleven characters, above the minimum of eight.
constexpr const char* kPassword = "backup-pass";

// An Android project shown on Accounts, with a key in the keys folder.
struct BackupProject {
  // The key file is written before the step is shown, so it is there at the first check and gives
  // the archive one entry to hold.
  explicit BackupProject(const settings::Settings& settings = settings::Settings::defaults())
      : view(named(PlatformType::Android), settings) {
    write_file(view.home() / "keys/AuthKey_A.p8", "p8");
    show(view, Step::Accounts);
  }
  Harness& h() { return view.h(); }
  // The card and its inputs are looked up again on each call, so a helper used after a click sees
  // the current page and not a node from an earlier render.
  Node backup() { return card(h(), "Backup"); }
  Node password() { return field(backup(), "Backup password").find("input"); }
  Node again() { return field(backup(), "Repeat password").find("input"); }
  // The parameters hide the member functions of the same names, hence `this->`.
  void type(const std::string& password, const std::string& again) {
    h().type(this->password(), password);
    h().type(this->again(), again);
  }
  void export_backup() { h().click(button_in(backup(), "Export encrypted backup\u2026")); }
  std::string status() { return backup().find(".publish-status-row").text(); }
  // Both conditions are needed: before the first status appears there is no spinner either, and
  // without the text check the wait would end at once.
  void wait_for_status() {
    wait(h(), [&] { return !backup().query(".publish-status-row .spinner") && !status().empty(); });
  }
  // Whether the row is ticked, and its detail text.
  std::pair<bool, std::string> row() {
    auto r = backup().find("ul.check-list > li");
    return {r.has_class("check-ok"), r.find(".check-detail").text()};
  }

  // Declared before the view, so it is set up before the page is built and outlives it.
  NoStoreVariables no_vars;
  MountedView view;
};

// The names the backup holds, by the documented restore command's decryption.
std::string listed(const fs::path& backup, const std::string& password) {
  // `sh -c` hands the first argument after the script to it as `$0`, so the path needs no
  // escaping. The pipeline's exit status is that of tar, which fails when the decrypted bytes are
  // not an archive it can read.
  auto out = proc::run(
      {.program = "sh",
       .args = {"-c", "openssl enc -d -aes-256-cbc -pbkdf2 -pass env:BKP -in \"$0\" | tar tz", backup.string()},
       .env = {{"BKP", password}}});
  EXPECT_TRUE(out && out->exit_code == 0) << (out ? out->err : out.error());
  return out ? out->out : "";
}

// Follows one backup from "none yet" through "fresh" to "stale". The host is set to one without
// Apple tools, so the texts say "computer" on whatever machine the test runs.
TEST(BackupCard, ExportsAPrivateFileThatDecryptsAndRecordsIt) {
  host::test_support::AppleTools linux(false);
  auto settings = settings::Settings::defaults();
  BackupProject project(settings);
  // The keystore setting inside the keys folder adds nothing to the archive, but the hint names it.
  project.view.ws().settings.update(
      [&](settings::Settings& s) { s.android_keystore_path = (project.view.home() / "keys/upload.jks").string(); });
  project.h().settle();
  EXPECT_EQ(project.row(),
            std::make_pair(false, std::string("No backup yet \u2014 if this computer is lost, so are your keys")));
  EXPECT_EQ(project.backup().find_all("p.settings-hint").back().text(),
            "Covers " + (project.view.home() / "keys").string() +
                " and your upload keystore. Restore with: openssl enc -d -aes-256-cbc -pbkdf2 -in FILE | tar xz");

  const auto destination = project.view.home() / "usb/backup.enc";
  fs::create_directories(destination.parent_path());
  // The answer is queued before the click, because the dialog takes it when it opens.
  project.view.host().save_answers.push_back(destination);
  project.type(kPassword, kPassword);
  project.export_backup();
  project.wait_for_status();

  const auto& dialog = project.view.host().dialogs.back();
  EXPECT_EQ(dialog.title, "Save encrypted backup");
  EXPECT_EQ(dialog.suggested_name, "dravenholt-keys-" + checks::utc_now().substr(0, 10) + ".enc");
  EXPECT_EQ(project.status(), "Saved \u2014 keep it off this computer (USB drive, password manager, cloud)");
  // Readable and writable by the owner alone.
  EXPECT_EQ(testsupport::file_mode(destination), 0600u);
  // The folder and its one key are all there is: `upload.jks` is only named in the settings.
  EXPECT_EQ(listed(destination, kPassword), "keys/\nkeys/AuthKey_A.p8\n");
  // The time of the backup can't be known beforehand, so the stored value is used to build the
  // expected row.
  const auto saved = settings::load_settings();
  EXPECT_EQ(saved.last_backup_path, destination.string());
  EXPECT_EQ(project.row(),
            std::make_pair(true, "Last backup " + saved.last_backup_at + " UTC \u00b7 " + destination.string()));
  EXPECT_EQ(project.password().value(), "");
  EXPECT_EQ(project.again().value(), "");

  // A key changed two minutes after the backup makes it stale.
  fs::last_write_time(project.view.home() / "keys/AuthKey_A.p8",
                      fs::file_time_type::clock::now() + std::chrono::minutes(2));
  // Starts the check that compares the new file time with the backup; the row then loses its tick
  // and its path.
  project.h().click("button:text(Check everything again)");
  EXPECT_EQ(project.row(),
            std::make_pair(false, "Last backup " + saved.last_backup_at + " UTC, but keys changed since"));
}

// The three attempts share one page and build on each other: the message left by the first is what
// the second expects to find unchanged.
TEST(BackupCard, PasswordsAreCheckedAroundTheDialog) {
  BackupProject project;
  auto& host = project.view.host();

  // Differing passwords fail before any dialog.
  project.type("password-one", "password-two");
  project.export_backup();
  EXPECT_EQ(project.status(), "The passwords don't match.");
  EXPECT_TRUE(host.dialogs.empty());
  EXPECT_EQ(project.password().value(), "") << "a refusal empties both fields";
  EXPECT_EQ(project.again().value(), "");

  // A cancelled dialog changes nothing: the status and the typed passwords stay.
  project.type(kPassword, kPassword);
  // No answer is queued, so this dialog ends as cancelled; the count of one shows that it did
  // open.
  project.export_backup();
  ASSERT_EQ(host.dialogs.size(), 1u);
  EXPECT_EQ(project.status(), "The passwords don't match.");
  EXPECT_EQ(project.password().value(), kPassword);
  EXPECT_EQ(project.again().value(), kPassword);

  // Seven characters are refused once a destination is chosen, and both fields are emptied.
  host.save_answers.push_back(project.view.home() / "short.enc");
  project.type("1234567", "1234567");
  project.export_backup();
  project.wait_for_status();
  // The second dialog shows that the length is judged after the destination is chosen, unlike the
  // comparison of the two fields.
  EXPECT_EQ(host.dialogs.size(), 2u);
  EXPECT_EQ(project.status(), "Use a backup password of at least 8 characters.");
  EXPECT_EQ(project.password().value(), "");
  EXPECT_FALSE(fs::exists(project.view.home() / "short.enc"));
  EXPECT_EQ(settings::load_settings().last_backup_at, "");
}

// An export that breaks off halfway must leave an older backup at the same place as it was.
TEST(BackupCard, AFailedExportKeepsTheBackupItWouldReplace) {
  BackupProject project;
  const auto destination = project.view.home() / "out/backup.enc";
  write_file(destination, "the backup of last week");
  testsupport::TempDir bin;
  // Stands in for openssl: drops arguments until `-out` comes first, writes "half" to the file
  // named after it, then fails. With `enc -out F` one shift makes `$1` `-out` and `$2` F, so
  // partial output exists at the moment of failure.
  testsupport::write_script(bin.path(), "openssl",
                            "while [ \"$1\" != -out ]; do shift; done\nprintf half > \"$2\"\n"
                            "echo 'bad decrypt' >&2\nexit 1");
  auto path = testsupport::prepend_path(bin.path());
  project.view.host().save_answers.push_back(destination);
  project.type(kPassword, kPassword);
  project.export_backup();
  project.wait_for_status();
  // The part after the colon is what the script wrote to stderr.
  EXPECT_EQ(project.status(), "Backup failed: bad decrypt");
  EXPECT_EQ(read_file(destination), "the backup of last week");
  // Lists the whole folder, because partial output may lie beside the destination under a name the
  // test doesn't know.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(destination.parent_path())) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{destination}) << "no temporary file stays";
  EXPECT_EQ(settings::load_settings().last_backup_at, "");
  EXPECT_FALSE(project.row().first);
}

TEST(BackupCard, KeysFolderIsStoredAsTypedAndADialogEndingAfterTheCardWentAppliesNothing) {
  BackupProject project;
  auto& h = project.h();
  const auto keys = [&] { return field(project.backup(), "Keys folder").find("input"); };
  EXPECT_EQ(keys().attr("placeholder"), (project.view.home() / "keys").string());
  h.type(keys(), " ~/vault ");
  EXPECT_EQ(settings::load_settings().keys_dir, " ~/vault ");
  // Emptied again, so that the export below works with the default keys folder.
  h.type(keys(), "");

  // Keeps the save dialog open until `answer_save`, which leaves time to take the card off the
  // page in between.
  HeldDialogs dialogs(project.view);
  project.type(kPassword, kPassword);
  project.export_backup();
  ASSERT_TRUE(dialogs.waiting());
  show(project.view, Step::Version);
  // Read after the step has changed, so a difference at the end could only come from the late
  // answer.
  const auto tick = project.view.ws().tick.peek();
  dialogs.answer_save(project.view.home() / "late.enc");
  // Gives a task that wrongly went on the time to write its file, record it or raise the tick
  // before the checks look.
  h.advance(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(project.view.home() / "late.enc"));
  EXPECT_EQ(settings::load_settings().last_backup_at, "");
  EXPECT_EQ(project.view.ws().tick.peek(), tick);
}

}  // namespace
}  // namespace workspace::accounts::backup
