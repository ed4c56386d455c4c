/*
 * Renders the form that gives a project its App Store Connect key, and saves the result. An effect
 * starts a folder search off the main thread and puts what it finds into the signals of one Form;
 * the file picker, the select and the text inputs write to the same signals, and a render reads
 * them back to decide whether saving may run. Both ways to save, another project's key and the
 * form's own fields, end in save_key. Its order matters: keep the file, write the variables, raise
 * the tick, start the test, and stop at the first step that fails.
 */
#include "workspace/accounts/apple/asc_key_setup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "text/text.hpp"
#include "ui/component.hpp"
#include "ui/html.hpp"
#include "workspace/accounts/widgets.hpp"
#include "workspace/asckey.hpp"
#include "workspace/envfile.hpp"
#include "workspace/host.hpp"
#include "workspace/jobs/publish.hpp"
#include "workspace/keys_dir.hpp"
#include "workspace/steps/widgets.hpp"
#include "workspace/ws.hpp"

namespace workspace::accounts::apple {

namespace fs = std::filesystem;
using namespace ui::html;
using asckey::AscKey;
using KeyFile = std::pair<fs::path, std::string>;  // (".p8" file, Key ID)

namespace {

constexpr std::string_view kIntegrationsPage = "https://appstoreconnect.apple.com/access/integrations/api";
constexpr std::string_view kGuidePage =
    "https://developer.apple.com/documentation/appstoreconnectapi/creating-api-keys-for-app-store-connect-api";
constexpr std::string_view kSampleIssuer = "c0ffee00-1234-4abc-9def-0123456789ab";
constexpr std::string_view kSampleKeyId = "2X9R4HXF34";

// The form's state, owned by the form.
struct Form {
  // Form is copied into handlers and coroutines. A set through a copy reaches the next render, so
  // the copies share one state.
  ui::Signal<std::vector<AscKey>> others;
  ui::Signal<std::vector<KeyFile>> downloaded;
  ui::Signal<std::string> key_id, issuer;
  // The file where it lies now; it is kept in the keys folder only on save.
  ui::Signal<std::optional<fs::path>> chosen;
  ui::Signal<JobState> status;
};

// Carries the search result back to the coroutine, so the worker itself touches no signal.
struct Found {
  std::vector<AscKey> others;
  std::vector<KeyFile> downloaded;
};

// The parameters are taken by value because the coroutine outlives the effect run that spawned it;
// references to that run's locals would dangle.
rt::Task<void> discover(std::vector<fs::path> recent, fs::path project, fs::path keys, Form form) {
  auto look = [recent = std::move(recent), project = std::move(project), keys = std::move(keys)] {
    try {
      return Found{asckey::from_other_projects(recent, project), asckey::find_p8s(keys)};
    } catch (const std::exception&) {
      // A folder that can't be read counts as nothing found, and the form still works by hand. If
      // the second search throws, the result of the first is dropped too.
      return Found{};
    }
  };
  // The fields are looked at after this wait, so a file picked or an issuer typed while the
  // folders were being read is respected.
  Found found = co_await rt::blocking(std::move(look));
  // Only empty fields are filled: what the user typed or chose stays.
  if (form.issuer.peek().empty() && !found.others.empty()) form.issuer.set(found.others.front().issuer_id);
  // With exactly one file the choice is plain, and path and Key ID are set as a pair. With two or
  // more nothing is chosen here and key_file_control shows a select.
  if (!form.chosen.peek() && found.downloaded.size() == 1) {
    form.chosen.set(found.downloaded.front().first);
    form.key_id.set(found.downloaded.front().second);
  }
  // The lists are moved out last, since the lines above still read them.
  form.others.set(std::move(found.others));
  form.downloaded.set(std::move(found.downloaded));
}

rt::Task<void> choose_key_file(Form form) {
  auto pick = pick_file("Choose the App Store Connect key", "App Store Connect key", {"p8"});
  const auto file = co_await std::move(pick);
  // A cancelled dialog leaves the earlier file and Key ID as they were.
  if (!file) co_return;
  // A name that yields no ID, such as "my-key.p8", keeps the Key ID already in the field.
  if (auto id = asckey::key_id_from_file(*file)) form.key_id.set(*id);
  form.chosen.set(*file);
}

// Compares against plain ASCII ranges, so the result doesn't depend on the locale. "ABC123DEF"
// fails with 9 characters; "ABC-23DEF4" has 10 but fails on the hyphen.
bool valid_key_id(std::string_view id) {
  return id.size() == 10 &&
         std::ranges::all_of(id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

// Why "Save and test" cannot run yet; the first reason only.
std::optional<std::string> problem(const std::optional<fs::path>& chosen, std::string_view key_id,
                                   std::string_view issuer) {
  if (!chosen) return "Choose the downloaded .p8 key";
  // Trimmed here as well, because discover and the picker set these signals without passing
  // through the input handlers.
  if (!valid_key_id(text::trim(key_id))) return "The Key ID is 10 capital letters and digits";
  if (!asckey::valid_issuer(text::trim(issuer))) return fmt::format("The Issuer ID looks like {}", kSampleIssuer);
  return std::nullopt;
}

// Keeps the key in the keys folder, names it in the project's ".env", then tests it.
void save_key(const ws::Ws& ws, const AscKey& key, ui::Signal<JobState> status) {
  // Comes first because the .env has to name the path of the kept file, which can differ from
  // key.path. On failure the .env has not been touched yet.
  const auto kept = asckey::keep_in_keys_dir(key.path, key.key_id, keys_dir(ws.settings.peek()));
  if (!kept) {
    status.set({JobState::Failed, kept.error()});
    return;
  }
  const std::string path = text::lossy(kept->string());
  const auto written = envfile::set_values(ws.dir(), {{"APP_STORE_CONNECT_API_KEY_KEY_ID", key.key_id},
                                                      {"APP_STORE_CONNECT_API_KEY_ISSUER_ID", key.issuer_id},
                                                      {"APP_STORE_CONNECT_API_KEY_KEY_FILEPATH", path}});
  // The file kept above stays in the keys folder when this write fails.
  if (!written) {
    status.set({JobState::Failed, written.error()});
    return;
  }
  status.set({JobState::Done, fmt::format("Saved in the project's .env \u00b7 key kept at {}", path)});
  // Raised after the write, so whatever reruns on the tick, the search of this form included,
  // meets the new values.
  raise_tick(ws);
  jobs::publish::test_app_store(ws);
}

ui::Element other_project_row(const ws::Ws& ws, const AscKey& key, ui::Signal<JobState> status) {
  return div(
      cls("install-option"), span(cls("check-label"), "Key " + key.key_id),
      span(cls("check-detail"), fmt::format("Used by {} \u00b7 {}", key.project, text::lossy(key.path.string()))),
      button(cls("btn btn-sm"), on_click([ws, key, status] { save_key(ws, key, status); }), "Use this key"));
}

ui::Element steps_list() {
  return ol(
      cls("lost-steps"),
      li("Open ",
         external_link(std::string(kIntegrationsPage), "App Store Connect \u2192 Users and Access \u2192 Integrations"),
         ". The first time, the Account Holder has to click Request Access."),
      li("Click + to generate a key. Name it Dravenholt. Access: Admin lets Dravenholt also create certificates "
         "and profiles; App Manager is enough for uploads and review."),
      li("Download the key right away \u2014 Apple lets you download it only once. Dravenholt keeps a copy in "
         "your keys folder."),
      li("The Issuer ID is shown above the list of keys on the same page."));
}

// The ".p8" field: the chosen file as a hint, or a select of the downloaded keys when
// there are two or more; then "Choose .p8…".
ui::Element key_file_control(const Form& form) {
  // These reads subscribe the render to changes; the handlers below use peek, which just takes the
  // current value.
  const auto& downloaded = form.downloaded.get();
  const auto& chosen = form.chosen.get();
  ui::Element shown = ui::none();
  if (downloaded.size() < 2) {
    if (chosen) shown = p(cls("settings-hint"), text::lossy(chosen->string()));
  } else {
    auto choose = [form](std::string value) {
      // An option carries the path as text, so the real path is looked up in the list and stored
      // together with its Key ID.
      for (const auto& [path, id] : form.downloaded.peek())
        if (text::lossy(path.string()) == value) {
          form.chosen.set(path);
          form.key_id.set(id);
        }
    };
    auto entry = [&](const KeyFile& key) {
      const std::string path = text::lossy(key.first.string());
      return option(attr("value", path), selected(chosen == key.first), fmt::format("{} \u00b7 {}", key.second, path));
    };
    shown = select(cls("text-input"), on_change(choose),
                   option(attr("value", ""), disabled(true), selected(!chosen), "\u2014 downloaded keys \u2014"),
                   ui::each(downloaded, entry), value(chosen ? text::lossy(chosen->string()) : std::string()));
  }
  return ui::fragment(
      std::move(shown),
      button(cls("btn btn-sm"), on_click([form] { ui::spawn(choose_key_file(form)); }), "Choose .p8\u2026"));
}

}  // namespace

ui::Element AscKeySetup() {
  auto ws = ui::use_context<ws::Ws>();
  const Form form{
      .others = ui::use_signal(std::vector<AscKey>{}),
      .downloaded = ui::use_signal(std::vector<KeyFile>{}),
      .key_id = ui::use_signal(std::string()),
      .issuer = ui::use_signal(std::string()),
      .chosen = ui::use_signal(std::optional<fs::path>()),
      .status = ui::use_signal(JobState{}),
  };
  // Settings are taken as they are when the counter rises; a new run drops the one before.
  ui::use_effect([ws, form] {
    // The value is ignored; reading it makes the effect run again when the tick rises.
    ws.tick.get();
    const auto settings = ws.settings.peek();
    ui::spawn(discover(settings.recent_projects, ws.dir(), keys_dir(settings), form));
  });

  const auto& others = form.others.get();
  const auto& chosen = form.chosen.get();
  const auto& key_id = form.key_id.get();
  const auto& issuer = form.issuer.get();
  // Recomputed on each render and used twice below, so the disabled button and the hint beside it
  // can't disagree.
  const auto why_not = problem(chosen, key_id, issuer);
  auto save_and_test = [ws, form] {
    const auto& file = form.chosen.peek();
    // Dereferencing an empty optional would be undefined, so the handler checks for itself and
    // doesn't lean on the disabled button.
    if (!file) return;
    save_key(ws,
             AscKey{.key_id = std::string(text::trim(form.key_id.peek())),
                    .issuer_id = std::string(text::trim(form.issuer.peek())),
                    .path = *file,
                    .project = ""},
             form.status);
  };
  auto row = [&](const AscKey& key) { return other_project_row(ws, key, form.status); };

  return ui::fragment(
      others.empty() ? ui::none()
                     : ui::fragment(p(cls("settings-hint"),
                                      fmt::format("One key works for every app of your team \u2014 this {} already "
                                                  "has one:",
                                                  host::computer())),
                                    ui::each(others, row)),
      details(cls("inline-form"), open(others.empty()),
              summary(others.empty() ? "Set up a key" : "Or create a new key"), steps_list(),
              div(cls("build-config-grid"), grid_field("Private key (.p8)", key_file_control(form)),
                  grid_field("Key ID", input(cls("text-input"),
                                             placeholder(fmt::format("From the file name, e.g. {}", kSampleKeyId)),
                                             value(key_id), on_input([form](const std::string& typed) {
                                               // Normalised while typing: " abc123def5 " is stored
                                               // as "ABC123DEF5". The issuer below is trimmed but
                                               // keeps its case.
                                               form.key_id.set(text::to_upper(text::trim(typed)));
                                             }))),
                  grid_field("Issuer ID", input(cls("text-input"), placeholder("Above the keys list"), value(issuer),
                                                on_input([form](const std::string& typed) {
                                                  form.issuer.set(std::string(text::trim(typed)));
                                                })))),
              div(cls("conn-test"),
                  button(cls("btn btn-sm"), disabled(why_not.has_value()), on_click(save_and_test), "Save and test"),
                  why_not ? span(cls("settings-hint"), *why_not) : ui::none()),
              p(cls("settings-hint"), external_link(std::string(kGuidePage), "Apple's guide to API keys"))),
      div(cls("publish-status-row"), steps::job_status_line(form.status.get(), "")));
}

}  // namespace workspace::accounts::apple
