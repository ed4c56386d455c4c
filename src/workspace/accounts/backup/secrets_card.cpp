/*
 * Shows the list of secret files tracked by git that the workspace context holds: one passing row
 * when it is empty, otherwise a failing row for each file and a button to untrack them all. The
 * button starts a coroutine that does the git work on the blocking pool, then updates the card's
 * two signals and raises the tick.
 */
#include "workspace/accounts/backup/secrets_card.hpp"

#include <string>
#include <vector>

#include "ui/component.hpp"
#include "ui/html.hpp"
#include "workspace/accounts/widgets.hpp"
#include "workspace/secrets.hpp"
#include "workspace/steps/widgets.hpp"
#include "workspace/ws.hpp"

namespace workspace::accounts::backup {

namespace fs = std::filesystem;
using namespace ui::html;
using steps::check_row;

namespace {

// Holds copies of everything it needs, because it outlives the click that started it.
rt::Task<void> untrack(ws::Ws ws, fs::path project, std::vector<std::string> files, ui::Signal<JobState> status,
                       ui::Signal<bool> running) {
  // An exception is turned into a failed result, so the code after the wait still runs and the
  // button is enabled again.
  auto work = [project = std::move(project), files = std::move(files)]() -> Result<void> {
    try {
      return signing::untrack_secrets(project, files);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  };
  const auto done = co_await rt::blocking(std::move(work));
  running.set(false);
  status.set(done ? JobState(JobState::Done, "Untracked and added to .gitignore \u2014 commit the change")
                  : JobState(JobState::Failed, done.error()));
  // Raised after a failure as well as a success.
  raise_tick(ws);
}

}  // namespace

ui::Element SecretsCard() {
  auto ws = ui::use_context<ws::Ws>();
  auto status = ui::use_signal(JobState{});
  auto running = ui::use_signal(false);
  const auto& tracked = ws.tracked_secrets.get();
  // Returns only after both signals were created, so they exist whether the list is empty or not.
  if (tracked.empty())
    return div(cls("card"), h2("Secrets in git"),
               ul(cls("check-list"),
                  check_row(ws, true, "No secret files tracked",
                            "No .env, keys, keystores or service-account files are committed in this project")));

  auto stop_tracking = [ws, status, running] {
    // Set before the task starts, so the button is disabled for the whole run.
    running.set(true);
    // Takes the list as it is at the click, not as it was when the card was drawn.
    ui::spawn(untrack(ws, ws.dir(), ws.tracked_secrets.peek(), status, running));
  };
  auto row = [&](const std::string& file) {
    return check_row(ws, false, file, "Tracked by git \u2014 anyone with the repository has it");
  };
  return div(cls("card"), h2("Secrets in git"), ul(cls("check-list"), ui::each(tracked, row)),
             div(cls("conn-test"),
                 button(cls("btn btn-sm"), disabled(running.get()), on_click(stop_tracking), "Stop tracking them"),
                 div(cls("publish-status-row"), steps::job_status_line(status.get(), ""))),
             p(cls("settings-hint"),
               "The files stay on disk. Copies already committed remain in the history, so treat those keys as exposed "
               "and replace them."));
}

}  // namespace workspace::accounts::backup
