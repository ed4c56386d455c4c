/*
 * Draws the card from the settings and the backup state in the workspace context, and runs the
 * export as a coroutine started by the button. The click handler compares the two passwords, then
 * `export_keys` asks for a destination, encrypts on the blocking pool and reports back through the
 * signals it was given. Success is recorded in the settings before the tick is raised. The row at
 * the top is chosen from the backup state alone, the status line from the job's own signal.
 */
#include "workspace/accounts/backup/backup_card.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "text/text.hpp"
#include "ui/component.hpp"
#include "ui/html.hpp"
#include "webview/async.hpp"
#include "window.hpp"
#include "workspace/accounts/widgets.hpp"
#include "workspace/checks.hpp"
#include "workspace/host.hpp"
#include "workspace/keys_dir.hpp"
#include "workspace/secrets.hpp"
#include "workspace/steps/widgets.hpp"
#include "workspace/ws.hpp"

namespace workspace::accounts::backup {

namespace fs = std::filesystem;
using namespace ui::html;

namespace {

struct Passwords {
  // Passed by value into the export task, which empties the very inputs the card shows by setting
  // these signals.
  ui::Signal<std::string> password, again;
};

// Takes its arguments by value because it goes on after the click handler that started it has
// returned.
rt::Task<void> export_keys(ws::Ws ws, std::vector<fs::path> sources, std::string password, Passwords fields,
                           ui::Signal<JobState> status) {
  const std::string date = checks::utc_now().substr(0, 10);
  auto ask = webview::save_file(window::host(), "Save encrypted backup", fmt::format("dravenholt-keys-{}.enc", date));
  const auto destination = co_await std::move(ask);
  // If the card went away while the dialog was open, the task ends here, before anything is
  // written or recorded.
  co_await rt::throw_if_cancelled();
  // A cancelled dialog leaves before the first `status.set`, so the earlier status and the typed
  // passwords stay and no tick is raised.
  if (!destination) co_return;
  status.set({JobState::Running, "Encrypting\u2026"});
  // Owns its sources, destination and password, since it runs on another thread. Exceptions become
  // a failed `Result`, so the lines after the wait still empty the fields and replace the Running
  // status that keeps the button disabled.
  auto work = [sources = std::move(sources), destination = *destination,
               password = std::move(password)]() -> Result<void> {
    try {
      return signing::export_backup(sources, destination, password);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  };
  const auto done = co_await rt::blocking(std::move(work));
  // Reached after success and failure alike: a new attempt starts with empty fields.
  fields.password.set("");
  fields.again.set("");
  if (done) {
    // Only a finished export is recorded, with the time it ended; after a failure the settings
    // still describe the previous backup.
    change_settings(ws, [&](settings::Settings& s) {
      s.last_backup_at = checks::utc_now();
      s.last_backup_path = text::lossy(destination->string());
    });
    status.set({JobState::Done, fmt::format("Saved \u2014 keep it off this {} (USB drive, password manager, cloud)",
                                            host::computer())});
  } else {
    status.set({JobState::Failed, done.error()});
  }
  raise_tick(ws);
}

// Only `Fresh` passes the check. `Never` leaves the switch for the final return, which needs
// neither a time nor a path.
ui::Element backup_row(const ws::Ws& ws, const BackupState& backup, const std::string& last_path) {
  switch (backup.kind) {
    case BackupState::Fresh:
      return steps::check_row(ws, true, "Encrypted backup of your keys",
                              fmt::format("Last backup {} UTC \u00b7 {}", backup.at, last_path));
    case BackupState::Stale:
      return steps::check_row(ws, false, "Encrypted backup of your keys",
                              fmt::format("Last backup {} UTC, but keys changed since", backup.at));
    case BackupState::Never:
      break;
  }
  return steps::check_row(ws, false, "Encrypted backup of your keys",
                          fmt::format("No backup yet \u2014 if this {} is lost, so are your keys", host::computer()));
}

}  // namespace

ui::Element BackupCard() {
  auto ws = ui::use_context<ws::Ws>();
  const Passwords fields{.password = ui::use_signal(std::string()), .again = ui::use_signal(std::string())};
  auto status = ui::use_signal(JobState{});

  const auto& settings = ws.settings.get();
  const JobState state = status.get();
  // Saves on each input event exactly what was typed, surrounding spaces included; nothing is
  // trimmed here.
  auto store_keys_dir = [ws](std::string typed) {
    change_settings(ws, [&](settings::Settings& s) { s.keys_dir = std::move(typed); });
  };
  auto start_export = [ws, fields, status] {
    // A refused attempt empties the passwords as an ended one does.
    if (fields.password.peek() != fields.again.peek()) {
      fields.password.set("");
      fields.again.set("");
      status.set({JobState::Failed, "The passwords don't match."});
      return;
    }
    // Sources and password are read at the moment of the click. Their length is not looked at
    // here: a short password is refused by the export itself, after a destination was chosen.
    ui::spawn(export_keys(ws, backup_sources(ws.settings.peek()), fields.password.peek(), fields, status));
  };
  // A path of nothing but spaces counts as no keystore, so the hint leaves it out.
  const bool keystore_set = !text::trim(settings.android_keystore_path).empty();
  // The placeholder comes from empty settings and so shows the default folder, while the hint at
  // the bottom uses the current settings and follows what is typed.
  return div(
      cls("card"), h2("Backup"), ul(cls("check-list"), backup_row(ws, ws.backup.get(), settings.last_backup_path)),
      div(cls("build-config-grid"),
          grid_field(
              "Keys folder",
              ui::fragment(input(cls("text-input"), placeholder(text::lossy(keys_dir(settings::Settings{}).string())),
                                 value(settings.keys_dir), on_input(store_keys_dir)),
                           p(cls("settings-hint"),
                             "Upload keystore, .p12, .p8 and service-account files \u2014 outside every "
                             "project."))),
          grid_field("Backup password", password_input(fields.password, "At least 8 characters")),
          grid_field("Repeat password", password_input(fields.again, ""))),
      div(cls("conn-test"),
          button(cls("btn btn-sm"), disabled(state.kind == JobState::Running), on_click(start_export),
                 "Export encrypted backup\u2026"),
          div(cls("publish-status-row"), steps::job_status_line(state, ""))),
      p(cls("settings-hint"),
        fmt::format("Covers {}{}. Restore with: openssl enc -d -aes-256-cbc -pbkdf2 -in FILE | tar xz",
                    text::lossy(keys_dir(settings).string()), keystore_set ? " and your upload keystore" : "")));
}

}  // namespace workspace::accounts::backup
