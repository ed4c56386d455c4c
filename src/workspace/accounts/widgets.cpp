/*
 * Draws the small controls the account cards share and does the little work behind them. Copying
 * and picking a file are tasks that wait on the window's host; the copy task answers through a
 * `JobState` signal, the picker through its return value. The controls keep no state of their own:
 * text and progress arrive as signals or values, and handlers write back to the caller's signals.
 * The remaining helpers read a key file, or write to the settings and the refresh counter of the
 * workspace passed in.
 */
#include "workspace/accounts/widgets.hpp"

#include "base/files.hpp"
#include "json/json.hpp"
#include "text/text.hpp"
#include "ui/component.hpp"
#include "ui/html.hpp"
#include "webview/async.hpp"
#include "window.hpp"
#include "workspace/signing.hpp"
#include "workspace/steps/widgets.hpp"
#include "workspace/ws.hpp"

namespace workspace::accounts {

namespace fs = std::filesystem;
using namespace ui::html;

namespace {

// Leaves `status` untouched until the host has answered, so an earlier message stays on show while
// the write is under way. `text` is taken by value because the task may still be waiting after the
// click handler has returned.
rt::Task<void> copy_to_clipboard(std::string text, ui::Signal<JobState> status) {
  auto write = webview::write_clipboard(window::host(), std::move(text));
  const bool copied = co_await std::move(write);
  status.set(copied ? JobState(JobState::Done, "Copied")
                    : JobState(JobState::Failed, "Could not copy to the clipboard"));
}

}  // namespace

ui::Element copy_button(std::string text, ui::Signal<JobState> status) {
  // The host says whether the clipboard took the text; the page's own clipboard API
  // could fail unseen.
  auto copy = [text = std::move(text), status] { ui::spawn(copy_to_clipboard(text, status)); };
  return button(cls("btn btn-sm"), on_click(copy), "Copy");
}

// The field is controlled: `value` comes from the signal on each draw and `on_input` writes the
// typed text back, so the owner can empty it by setting the signal.
ui::Element password_input(ui::Signal<std::string> text, std::string_view placeholder) {
  return input(cls("text-input"), type("password"), autocomplete("new-password"),
               ui::html::placeholder(std::string(placeholder)), value(text.get()),
               on_input([text](std::string typed) { text.set(std::move(typed)); }));
}

rt::Task<std::optional<fs::path>> pick_file(std::string title, std::string filter_name,
                                            std::vector<std::string> extensions) {
  // Extensions become glob patterns here: "jks" turns into "*.jks", so a leading dot in the
  // argument would give "*..jks".
  webview::FileFilter filter{std::move(filter_name), {}};
  for (const auto& extension : extensions) filter.patterns.push_back("*." + extension);
  auto dialog = webview::open_files(window::host(), std::move(title), std::move(filter), false);
  auto chosen = co_await std::move(dialog);
  // The dialog can stay open for long, and its asker may be cancelled meanwhile. Checking before
  // `chosen` is looked at keeps a late answer from reaching the code that follows the caller's
  // await.
  co_await rt::throw_if_cancelled();
  if (chosen.empty()) co_return std::nullopt;
  co_return chosen.front();
}

ui::Element connection_test(JobState state, std::function<void()> on_test) {
  // Running alone disables the button and shows the spinner; after Done or Failed the test can be
  // started again.
  const bool running = state.kind == JobState::Running;
  ui::Element label =
      running ? ui::fragment(span(cls("spinner spinner-dark")), " Testing\u2026") : ui::fragment("Test connection");
  return div(cls("conn-test"), button(cls("btn btn-sm"), disabled(running), on_click(std::move(on_test)), label),
             div(cls("publish-status-row"), steps::job_status_line(std::move(state), "Not tested yet")));
}

std::optional<std::pair<std::string, std::string>> service_account_ids(std::string_view key_file) {
  auto text = files::read(signing::expand_home(key_file));
  if (!text) return std::nullopt;
  // With exceptions turned off, text that is not JSON comes back as a discarded value, which the
  // next line turns into none. An array or a bare number parses but has no members to look up,
  // hence the object check.
  auto key = json::Value::parse(*text, nullptr, false);
  if (key.is_discarded() || !key.is_object()) return std::nullopt;
  auto project_id = key.find("project_id");
  auto key_id = key.find("private_key_id");
  if (project_id == key.end() || !project_id->is_string() || key_id == key.end() || !key_id->is_string())
    return std::nullopt;
  // Both members are known to be strings here; `get_ref` would throw on another type. The cut
  // counts characters, and a shorter id is kept whole.
  return std::pair{project_id->get<std::string>(), text::first_chars(key_id->get_ref<const std::string&>(), 12)};
}

void change_settings(const ws::Ws& ws, const std::function<void(settings::Settings&)>& change) {
  // The write handle is held across the change and the save, and what `save_settings` returns
  // becomes the settings in memory. `change` therefore should not ask for the settings signal
  // itself.
  auto settings = ws.settings.write();
  change(*settings);
  *settings = settings::save_settings(*settings);
}

// `peek` reads the counter without subscribing, so a component or effect that raises it is not run
// again by its own rise.
void raise_tick(const ws::Ws& ws) { ws.tick.set(ws.tick.peek() + 1); }

ui::Element external_link(std::string url, std::string text) {
  return a(href(std::move(url)), target("_blank"), rel("noopener"), std::move(text));
}

ui::Element grid_field(std::string_view label, ui::Element control) {
  return div(cls("build-config-field"), ui::html::label(cls("build-config-label"), label), std::move(control));
}

}  // namespace workspace::accounts
