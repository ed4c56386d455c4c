#pragma once
// The small pieces the account cards share: a copy button, a password field, the native
// open-file dialog, the connection-test row of a store key, and the identifiers of a
// Google service-account key; with the helpers every card uses to save a setting, to
// raise the refresh counter and to link to a store's web page.
//
//   auto status = ui::use_signal(JobState{});
//   div(copy_button(key.client_email, status),                  // "Copied" shows in `status`
//       password_input(password, "At least 8 characters"),
//       connection_test(ws.play_test.get(), [ws] { workspace::jobs::publish::test_google_play(ws); }));
//   ui::spawn([]() -> rt::Task<void> {                          // a dialog, as a task of the card
//     auto pick = pick_file("Choose the service-account key", "JSON key", {"json"});
//     if (auto file = co_await std::move(pick)) use(*file);
//   });
//
// Habits of their users: a card starts its dialogs, clipboard writes and blocking work
// with `ui::spawn` from its handlers, so a result that arrives after the card went is
// dropped; jobs that must outlive the card go through `Ws::spawn`.
//
// Main thread only; they build handlers over signals and the window's host.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rt/rt.hpp"
#include "settings.hpp"
#include "ui/element.hpp"
#include "ui/reactive.hpp"
#include "workspace/workflow.hpp"

namespace workspace::ws {
struct Ws;
}

namespace workspace::accounts {

// A small "Copy" button that puts `text` on the clipboard through the window's host and
// reports in `status`: Done "Copied" when the clipboard took it, else Failed "Could not
// copy to the clipboard". The button's own label stays "Copy".
ui::Element copy_button(std::string text, ui::Signal<JobState> status);

// A password field (class "text-input", autocomplete "new-password") showing `text` and
// storing every edit in it exactly as typed. Reads `text`: the caller redraws with it.
ui::Element password_input(ui::Signal<std::string> text, std::string_view placeholder);

// The native open-file dialog for one file, with one filter `filter_name` admitting the
// extensions (written without dots); the chosen file, or none when cancelled. Await it in
// a task of the component that asked: a task cancelled meanwhile ends at the answer.
rt::Task<std::optional<std::filesystem::path>> pick_file(std::string title, std::string filter_name,
                                                         std::vector<std::string> extensions);

// A store key's test row (`div.conn-test`): "Test connection" (a spinner and " Testing…",
// disabled, while the test runs), then the test's status line, "Not tested yet" while idle.
ui::Element connection_test(JobState state, std::function<void()> on_test);

// (project_id, the first 12 characters of private_key_id) of the service-account key the
// text names ("~/" expanded); none when the file is missing, not JSON, or either member
// is missing or not a string. Reads the file on the calling thread.
std::optional<std::pair<std::string, std::string>> service_account_ids(std::string_view key_file);

// ---- Shared by the cards --------------------------------------------------------------

// Applies `change` to the global settings and saves them at once (a failed save only
// loses the file: the change stays in memory).
void change_settings(const ws::Ws& ws, const std::function<void(settings::Settings&)>& change);

// Raises the workspace's refresh counter by one (wrapping), so every derived check and
// every card's discovery runs again.
void raise_tick(const ws::Ws& ws);

// A link that opens `url` in the system browser (target "_blank").
ui::Element external_link(std::string url, std::string text);

// One field of a grid (`div.build-config-field`): its label, then the control.
ui::Element grid_field(std::string_view label, ui::Element control);

}  // namespace workspace::accounts
