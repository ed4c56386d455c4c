/*
 * Offers keys that other projects already use, and a form for choosing a new one. A background
 * search fills the form's signals when it mounts and again whenever the workspace counter rises; a
 * file dialog or a select can also set the choice. Both save buttons go through one routine that
 * copies the key, writes the `.env` and starts the connection test, stopping at the first failure.
 * Picking, saving and copying the email report to a single status line, so the latest message
 * replaces the one before.
 */
#include "workspace/accounts/play/play_key_setup.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "google_play.hpp"
#include "text/text.hpp"
#include "ui/component.hpp"
#include "ui/html.hpp"
#include "workspace/accounts/widgets.hpp"
#include "workspace/envfile.hpp"
#include "workspace/host.hpp"
#include "workspace/jobs/publish.hpp"
#include "workspace/keys_dir.hpp"
#include "workspace/playkey.hpp"
#include "workspace/steps/widgets.hpp"
#include "workspace/ws.hpp"

namespace workspace::accounts::play {

namespace fs = std::filesystem;
using namespace ui::html;
using playkey::PlayKey;

namespace {

constexpr std::string_view kApiLibraryPage =
    "https://console.cloud.google.com/apis/library/androidpublisher.googleapis.com";
constexpr std::string_view kServiceAccountsPage = "https://console.cloud.google.com/iam-admin/serviceaccounts";
constexpr std::string_view kGuidePage = "https://developers.google.com/android-publisher/getting_started";

std::string users_page() { return std::string(google_play::kConsoleUrl) + "/users-and-permissions"; }

// The form's state, owned by the form.
struct Form {
  // `others` holds keys named by other projects and `local` the keys found on this computer.
  // Copies of a Form share the same signals, so tasks and click handlers can take it by value.
  ui::Signal<std::vector<PlayKey>> others, local;
  ui::Signal<std::optional<PlayKey>> chosen;
  ui::Signal<JobState> status;
};

// Carries both results out of the blocking task, so that the signals are set only after it has
// finished.
struct Found {
  std::vector<PlayKey> others, local;
};

// Takes its arguments by value because the coroutine can outlive the effect that spawned it. The
// lists and paths then move into the blocking task, which touches no signals.
rt::Task<void> discover(std::vector<fs::path> recent, fs::path project, fs::path keys, Form form) {
  auto look = [recent = std::move(recent), project = std::move(project), keys = std::move(keys)] {
    try {
      return Found{playkey::from_other_projects(recent, project), playkey::find_keys(keys)};
    } catch (const std::exception&) {
      // A failure in either search empties both lists. The form still works, since a file can be
      // chosen by hand.
      return Found{};
    }
  };
  Found found = co_await rt::blocking(std::move(look));
  // Chooses for the user only when there is exactly one candidate and nothing is chosen yet. With
  // two keys the choice stays open, and a file picked while the search ran is kept. This must come
  // before `found.local` is moved from below.
  if (!form.chosen.peek() && found.local.size() == 1) form.chosen.set(found.local.front());
  form.others.set(std::move(found.others));
  form.local.set(std::move(found.local));
}

rt::Task<void> choose_key_file(Form form) {
  auto pick = pick_file("Choose the service-account key", "JSON key", {"json"});
  const auto file = co_await std::move(pick);
  // A dismissed dialog changes neither the choice nor the status.
  if (!file) co_return;
  if (auto key = playkey::read_key(*file)) {
    form.chosen.set(std::move(*key));
    // Clears the message left by an earlier refused file. On a refusal, only the status changes
    // and the earlier choice stays.
    form.status.set(JobState::Idle);
  } else {
    form.status.set(
        {JobState::Failed, fmt::format("{} isn't a Google service-account key", text::lossy(file->string()))});
  }
}

// Keeps the key in the keys folder, names it in the project's ".env", then tests it.
void save_key(const ws::Ws& ws, const PlayKey& key, ui::Signal<JobState> status) {
  // The copy comes first, so the `.env` never names a file that could not be kept. If it fails,
  // the `.env` stays as it was and no test starts.
  const auto kept = playkey::keep_in_keys_dir(key.path, keys_dir(ws.settings.peek()));
  if (!kept) {
    status.set({JobState::Failed, kept.error()});
    return;
  }
  const std::string path = text::lossy(kept->string());
  if (auto written = envfile::set_values(ws.dir(), {{"GOOGLE_PLAY_JSON_KEY", path}}); !written) {
    status.set({JobState::Failed, written.error()});
    return;
  }
  status.set({JobState::Done, fmt::format("Saved in the project's .env \u00b7 key kept at {}", path)});
  // The form's effect reads this counter, so raising it also starts a new key search. It comes
  // after both writes, so whatever reruns sees the saved key.
  raise_tick(ws);
  jobs::publish::test_google_play(ws);
}

// These rows save their key directly, without going through `chosen`, so a key picked in the form
// below stays as it is.
ui::Element other_project_rows(const ws::Ws& ws, const std::vector<PlayKey>& others, ui::Signal<JobState> status) {
  if (others.empty()) return ui::none();
  auto row = [&](const PlayKey& key) {
    return div(
        cls("install-option"), span(cls("check-label"), key.client_email),
        span(cls("check-detail"), fmt::format("Used by {} \u00b7 {}", key.project, text::lossy(key.path.string()))),
        button(cls("btn btn-sm"), on_click([ws, key, status] { save_key(ws, key, status); }), "Use this key"));
  };
  return ui::fragment(
      p(cls("settings-hint"),
        fmt::format("One service account can release every app of your developer account \u2014 this {} already "
                    "has one:",
                    host::computer())),
      ui::each(others, row),
      p(cls("settings-hint"), "If the test then says it can't edit this app, give that account access to it in ",
        external_link(users_page(), "Play Console \u2192 Users and permissions"), "."));
}

// Static instructions in working order: the API, then the account and its key, then the
// invitation, which needs the account's email.
ui::Element steps_list() {
  return ol(cls("lost-steps"),
            li("In Google Cloud, pick (or create) a project and ",
               external_link(std::string(kApiLibraryPage), "enable the Google Play Android Developer API"), "."),
            li("Open ", external_link(std::string(kServiceAccountsPage), "Service accounts"),
               ", create one (no roles needed), then Keys \u2192 Add key \u2192 Create new key \u2192 JSON. The file "
               "downloads once; Dravenholt keeps a copy in your keys folder."),
            li("In ", external_link(users_page(), "Play Console \u2192 Users and permissions"),
               ", invite the service account's email (shown below once the key is chosen) and give it access to this "
               "app with permission to manage releases and the store listing."));
}

// The key field: the chosen key's path as a hint, or a select of the keys found when
// there are two or more; then "Choose JSON…".
ui::Element key_file_control(const Form& form) {
  const auto& local = form.local.get();
  const auto& chosen = form.chosen.get();
  ui::Element shown = ui::none();
  // With no select to show it, a key picked through the dialog appears here as its path; with
  // nothing chosen, only the button remains.
  if (local.size() < 2) {
    if (chosen) shown = p(cls("settings-hint"), text::lossy(chosen->path.string()));
  } else {
    auto choose = [form](const std::string& value) {
      for (const auto& key : form.local.peek())
        if (text::lossy(key.path.string()) == value) form.chosen.set(key);
    };
    auto entry = [&](const PlayKey& key) {
      const std::string path = text::lossy(key.path.string());
      return option(attr("value", path), selected(chosen && chosen->path == key.path),
                    fmt::format("{} \u00b7 {}", key.client_email, path));
    };
    // The placeholder is selected while nothing is chosen. It is disabled, so the user cannot go
    // back to it and clear the choice.
    shown = select(cls("text-input"), on_change(choose),
                   option(attr("value", ""), disabled(true), selected(!chosen),
                          fmt::format("\u2014 keys on this {} \u2014", host::computer())),
                   ui::each(local, entry), value(chosen ? text::lossy(chosen->path.string()) : std::string()));
  }
  return ui::fragment(
      std::move(shown),
      button(cls("btn btn-sm"), on_click([form] { ui::spawn(choose_key_file(form)); }), "Choose JSON\u2026"));
}

}  // namespace

ui::Element PlayKeySetup() {
  auto ws = ui::use_context<ws::Ws>();
  const Form form{
      .others = ui::use_signal(std::vector<PlayKey>{}),
      .local = ui::use_signal(std::vector<PlayKey>{}),
      .chosen = ui::use_signal(std::optional<PlayKey>()),
      .status = ui::use_signal(JobState{}),
  };
  // Settings are taken as they are when the counter rises; a new run drops the one before.
  ui::use_effect([ws, form] {
    // The value itself is not used; reading it with get() is what makes the effect run again when
    // the counter rises.
    ws.tick.get();
    const auto settings = ws.settings.peek();
    ui::spawn(discover(settings.recent_projects, ws.dir(), keys_dir(settings), form));
  });

  const auto& others = form.others.get();
  const auto& chosen = form.chosen.get();
  auto save_and_test = [ws, form] {
    // Reads the choice at the moment of the click, not the one from the last draw, and does
    // nothing when there is none.
    if (const auto& key = form.chosen.peek()) save_key(ws, *key, form.status);
  };
  // The section is open until the search finds a key of another project, then it folds below the
  // offered rows. The status line stays outside it, so messages from those rows remain visible
  // when it is folded.
  return ui::fragment(
      other_project_rows(ws, others, form.status),
      details(
          cls("inline-form"), open(others.empty()), summary(others.empty() ? "Set up a key" : "Or create a new key"),
          steps_list(), div(cls("settings-field"), label("Service-account key (JSON)"), key_file_control(form)),
          chosen ? div(cls("install-option"), span(cls("check-label"), "Invite this email in Play Console"),
                       span(cls("check-detail"), chosen->client_email), copy_button(chosen->client_email, form.status))
                 : ui::none(),
          div(cls("conn-test"), button(cls("btn btn-sm"), disabled(!chosen), on_click(save_and_test), "Save and test"),
              chosen ? ui::none() : span(cls("settings-hint"), "Choose the downloaded JSON key")),
          p(cls("settings-hint"), external_link(std::string(kGuidePage), "Google's guide to API access"))),
      div(cls("publish-status-row"), steps::job_status_line(form.status.get(), "")));
}

}  // namespace workspace::accounts::play
