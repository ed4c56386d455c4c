/*
 * Draws the start screen and the settings dialog, and turns the new-project form into a folder on
 * disk. The form's signals travel together in one Form: the fields write to them, the panel reads
 * them with get() while drawing, and create_project reads them with peek() when the button is
 * pressed. A created or chosen folder goes to the caller's on_open, an error into the form's own
 * signal. The dialog edits the settings signal found in the context, and a change it keeps goes
 * through change_settings, which saves at once.
 */
#include "picker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "desktop_kit/ui/escape.hpp"
#include "desktop_kit/ui/settings.hpp"
#include "icons.hpp"
#include "imaging.hpp"
#include "imaging/fal.hpp"
#include "project.hpp"
#include "scaffold.hpp"
#include "settings.hpp"
#include "text/text.hpp"
#include "ui/html.hpp"
#include "webview/async.hpp"
#include "window.hpp"

namespace picker {
namespace {

using namespace ui::html;
using project::PlatformType;

// ---- The start screen ---------------------------------------------------------------

// The folder the user picks, or none; none too when the screen went away meanwhile.
rt::Task<std::optional<fs::path>> pick_folder(std::string title) {
  auto dialog = webview::choose_folder(window::host(), std::move(title));
  auto folder = co_await std::move(dialog);
  // The check has to follow the dialog: the screen can go away while the dialog is open, and the
  // callers below go on to use its callback or signal.
  co_await rt::throw_if_cancelled();
  co_return folder;
}

// The callback is taken by value because the task outlives the click handler that starts it. A
// dismissed dialog gives no folder, and nothing happens.
rt::Task<void> open_existing(ui::Callback<fs::path> on_open) {
  auto pick = pick_folder("Open existing project folder");
  if (auto folder = co_await std::move(pick)) on_open(*folder);
}

// Dismissing the dialog leaves an earlier choice in place.
rt::Task<void> choose_parent(ui::Signal<std::optional<fs::path>> parent) {
  auto pick = pick_folder("Choose parent folder for new project");
  if (auto folder = co_await std::move(pick)) parent.set(std::move(folder));
}

// What the new-project form holds while the picker is shown.
struct Form {
  // Handlers hold copies of the Form; the copies refer to the same signals, so a value set through
  // one is seen through the others.
  ui::Signal<bool> shown;
  // These hold the text as typed. Trimming happens where they are read, and a blank slug or
  // bundle_id means that the derived value is used.
  ui::Signal<std::string> app_name, slug, bundle_id;
  ui::Signal<PlatformType> platform;
  ui::Signal<std::optional<fs::path>> parent;
  // Set by a failed attempt to create the project, replaced by the next failure, and cleared on
  // success or when the form is opened or closed.
  ui::Signal<std::optional<std::string>> error;
};

// The app name lower-cased, keeping letters, digits (as Unicode counts them) and "_".
std::string derive_slug(std::string_view app_name) {
  // "My App 2!" gives "myapp2" and "my-app" gives "myapp". A name made of signs alone gives an
  // empty slug, which create_project turns into an error.
  std::string out;
  for (char32_t c : text::decode(text::to_lower(app_name)))
    if (c == U'_' || text::is_alphanumeric(c)) text::append(out, c);
  return out;
}

// A typed slug is trimmed and otherwise left alone, so " My-App " stays "My-App"; the lower-casing
// and filtering apply to derived slugs. The result can be empty.
std::string slug_in_use(const std::string& typed, const std::string& app_name) {
  auto trimmed = text::trim(typed);
  return trimmed.empty() ? derive_slug(app_name) : std::string(trimmed);
}

// "myapp" gives "com.quellory.myapp". The general form for an empty slug serves as a placeholder
// while the form is blank; create_project stops at an empty slug before using it.
std::string derive_bundle_id(const std::string& slug) {
  return slug.empty() ? "com.company.app" : "com.quellory." + slug;
}

// A project folder is the parent joined with the slug, so the slug must name exactly
// one folder inside the parent.
bool single_folder_name(std::string_view slug) {
  // "a/b" would name a folder within a folder, and ".." would lead out of the parent. The
  // backslash is refused on every system, though it separates folders on Windows alone. An empty
  // slug passes, so callers test for that themselves.
  return slug.find('/') == std::string_view::npos && slug.find('\\') == std::string_view::npos && slug != "." &&
         slug != "..";
}

// The folder's own name; a path written with a trailing "/" names it all the same.
std::string folder_name(const fs::path& folder) {
  // Normalising keeps a trailing slash: "/work/app/" has an empty file name, so its parent path
  // "/work/app" is used and gives "app". The root "/" gives an empty name.
  const fs::path normal = folder.lexically_normal();
  return text::lossy((normal.has_filename() ? normal : normal.parent_path()).filename().string());
}

// Something other than a folder where the project folder goes: scaffolding would only say
// it cannot create "src/" in it.
std::optional<std::string> in_the_way(const fs::path& folder) {
  std::error_code ec;
  const auto kind = fs::status(folder, ec).type();
  // The type is tested before ec, because ec may be set for a path that merely does not exist,
  // which is the usual case here. Links are followed, so a link to a folder counts as a folder. An
  // existing folder is let through as well.
  if (kind == fs::file_type::not_found || kind == fs::file_type::directory) return std::nullopt;
  if (ec) return fmt::format("Cannot create the project folder {}: {}", text::lossy(folder.string()), ec.message());
  return fmt::format(
      "Cannot create the project folder {}: a file of that name is already there. Choose another Project Slug or "
      "Location.",
      text::lossy(folder.string()));
}

// Scaffolds the project and writes its state file; the folder to open, or the form error.
Result<fs::path> create_project(const Form& form) {
  // The values come from the same helpers that fill the panel's placeholders, so a blank field
  // ends up as what the user saw there. The form is checked completely before anything is written
  // to disk.
  const std::string app_name(text::trim(form.app_name.peek()));
  const std::string slug = slug_in_use(form.slug.peek(), app_name);
  std::string bundle_id(text::trim(form.bundle_id.peek()));
  if (bundle_id.empty()) bundle_id = derive_bundle_id(slug);
  const PlatformType platform = form.platform.peek();
  const auto& parent = form.parent.peek();
  // Tested before the slug: with both fields blank the slug is empty too, and its message would
  // hide the real cause. A name such as "!!!" gets past this line and fails at the next one.
  if (app_name.empty()) return fail("App Name is required.");
  if (slug.empty()) return fail("Could not derive a slug \u2014 please fill in Project Slug.");
  if (!single_folder_name(slug)) return fail("Project Slug must be a single folder name.");
  if (!parent) return fail("Please choose a parent folder.");

  const fs::path folder = *parent / slug;
  if (auto why = in_the_way(folder)) return fail(*why);
  if (auto made = scaffold::scaffold_new_project(folder, app_name, slug, bundle_id, platform); !made)
    return fail(made.error());
  // Starts from the defaults, so what the form does not ask for has a value. Both stores get the
  // same bundle ID.
  auto state = project::ProjectState::with_defaults();
  state.app_name = app_name;
  state.project_slug = slug;
  state.ios_bundle_id = bundle_id;
  state.android_bundle_id = bundle_id;
  state.platform_type = platform;
  // A desktop project turns both mobile exports off; the other choices keep the default switches.
  if (platform == PlatformType::Desktop) state.export_ios = state.export_android = false;
  project::save_project_state(folder, state);  // a failure is reported there; the project opens all the same
  return folder;
}

// The field shows the signal's value and writes each input back to it, so the signal is the one
// place where the text is kept. A null hint leaves the hint line out.
ui::Element text_field(const char* label_text, ui::Signal<std::string> field, std::string hint_placeholder,
                       const char* hint) {
  return div(cls("build-config-field"), label(cls("build-config-label"), label_text),
             input(cls("text-input"), placeholder(std::move(hint_placeholder)), value(field.get()),
                   on_input([field](std::string v) { field.set(std::move(v)); })),
             hint ? p(cls("settings-hint"), hint) : ui::none());
}

// The click handlers run after this function has returned, so they hold copies of the signal and
// of their platform and no references to locals.
ui::Element platform_selector(ui::Signal<PlatformType> platform) {
  static constexpr std::pair<const char*, PlatformType> kChoices[] = {{"iOS + Android", PlatformType::IosAndroid},
                                                                      {"iOS", PlatformType::Ios},
                                                                      {"Android", PlatformType::Android},
                                                                      {"Desktop", PlatformType::Desktop}};
  const PlatformType chosen = platform.get();
  return div(cls("platform-selector"), ui::each(kChoices, [&](const auto& choice) {
               return button(cls(choice.second == chosen ? "platform-btn platform-btn-active" : "platform-btn"),
                             on_click([platform, p = choice.second] { platform.set(p); }), choice.first);
             }));
}

}  // namespace

// The click handler cannot wait for the dialog, so it spawns a task; the chosen path comes back
// through the signal, which this field shows.
ui::Element parent_folder_field(ui::Signal<std::optional<fs::path>> parent) {
  const auto& chosen = parent.get();
  return div(cls("build-config-field"), label(cls("build-config-label"), "Location"),
             div(cls("folder-pick-row"),
                 button(cls("btn"), on_click([parent] { ui::spawn(choose_parent(parent)); }), "Choose Folder\u2026"),
                 chosen ? span(cls("folder-pick-path"), text::lossy(chosen->string()))
                        : span(cls("folder-pick-hint"), "No folder selected")));
}

ui::Element open_existing_button(ui::Callback<fs::path> on_open) {
  return button(cls("btn picker-open-btn"), on_click([on_open] { ui::spawn(open_existing(on_open)); }),
                "\xF0\x9F\x93\x82  Open Existing\xE2\x80\xA6");
}

namespace {

// With "My App" typed and the rest blank, the placeholders read "myapp" and "com.quellory.myapp",
// and once a parent is chosen the line below reads "Creates", the parent and "/myapp".
ui::Element new_project_panel(const Form& form, const ui::Callback<fs::path>& on_open) {
  // Not trimmed here, unlike in create_project; the derived slug is the same either way, since
  // spaces are dropped from it.
  const std::string app_name = form.app_name.get();
  const std::string slug = slug_in_use(form.slug.get(), app_name);
  const auto& parent = form.parent.get();
  auto create = [form, on_open] {
    auto folder = create_project(form);
    // On failure the panel stays open with what was typed, so the user can correct it and try
    // again.
    if (!folder) {
      form.error.set(folder.error());
      return;
    }
    // The form is closed and its error cleared before on_open is called, so whatever the caller
    // does with this screen, its signals are already in order.
    form.shown.set(false);
    form.error.set(std::nullopt);
    on_open(*folder);
  };
  const auto& error = form.error.get();
  return div(
      cls("new-project-panel"), h3(cls("new-project-title"), "Create New Project"),
      text_field("App Name", form.app_name, "My App", nullptr),
      text_field("Project Slug", form.slug, derive_slug(app_name),
                 "Lowercase identifier \u2014 leave blank to auto-derive from App Name"),
      text_field("Bundle ID", form.bundle_id, derive_bundle_id(slug), "Leave blank for com.quellory.<slug>"),
      div(cls("build-config-field"), label(cls("build-config-label"), "Platform"), platform_selector(form.platform)),
      parent_folder_field(form.parent),
      // Where "Create Project" will put it, so a surprise shows before anything is made.
      parent && !slug.empty() && single_folder_name(slug)
          ? p(cls("settings-hint new-project-folder"), "Creates " + text::lossy((*parent / slug).string()))
          : ui::none(),
      error ? p(cls("new-project-error"), *error) : ui::none(),
      button(cls("btn btn-primary"), on_click(create), icons::icon_folder_plus(), "Create Project"));
}

// The handler keeps its own copy of the folder, since the list it comes from belongs to the
// settings and can change before the click. The full path under the name tells folders of the same
// name apart.
ui::Element recent_item(const fs::path& folder, const ui::Callback<fs::path>& on_open) {
  return button(cls("picker-recent-item"), on_click([folder, on_open] { on_open(folder); }),
                div(cls("picker-recent-name"), folder_name(folder)),
                div(cls("picker-recent-path"), text::lossy(folder.string())));
}

}  // namespace

ui::Element ProjectPicker(const ProjectPickerProps& props) {
  auto settings = ui::use_context<ui::Signal<settings::Settings>>();
  // The signals are created here and not in the panel, which is drawn only while shown: text typed
  // before "Cancel" is still there when the form is opened again. The calls run in this order at
  // each drawing, whether or not the form is shown, and must match the order of Form's members.
  const Form form{ui::use_signal(false),
                  ui::use_signal(std::string()),
                  ui::use_signal(std::string()),
                  ui::use_signal(std::string()),
                  ui::use_signal(PlatformType::IosAndroid),
                  ui::use_signal(std::optional<fs::path>()),
                  ui::use_signal(std::optional<std::string>())};
  const auto& recent = settings.get().recent_projects;
  const bool shown = form.shown.get();
  // Serves both "New Project" and "Cancel". It clears an old error either way, so a reopened form
  // does not start with one, and leaves the typed values alone.
  auto toggle = [form] {
    form.shown.set(!form.shown.peek());
    form.error.set(std::nullopt);
  };
  return div(
      cls("picker-screen"),
      div(cls("picker-inner"),
          div(cls("picker-logo"), img(cls("picker-logo-mark"), src(imaging::logo_mark_src()), alt("")),
              div(h1("Dravenholt"), p(cls("picker-subtitle"), "App Store & Play Store screenshot generator"))),
          div(cls("picker-actions"),
              shown ? button(cls("btn picker-new-btn"), on_click(toggle), icons::icon_close(), "Cancel")
                    : button(cls("btn btn-primary picker-new-btn"), on_click(toggle), icons::icon_sparkle(),
                             "New Project\u2026"),
              open_existing_button(props.on_open)),
          shown ? new_project_panel(form, props.on_open) : ui::none(),
          recent.empty() ? ui::none()
                         : div(cls("picker-recents"), p(cls("picker-recents-label"), "Recent Projects"),
                               ui::each(recent, [&](const fs::path& f) { return recent_item(f, props.on_open); }))));
}

// ---- The settings dialog -------------------------------------------------------------

namespace {

// The range of inference steps the dialog keeps.
constexpr std::uint32_t kMinSteps = 10, kMaxSteps = 50;

// Saves the settings right after a change, as every edit of the dialog does.
void change_settings(ui::Signal<settings::Settings> settings, const std::function<void(settings::Settings&)>& f) {
  // A write handle on the shared settings, held through both the edit and the save. What
  // save_settings returns replaces the value, so memory holds the settings as it gave them back.
  auto s = settings.write();
  f(*s);
  *s = settings::save_settings(*s);  // a failure is ignored: the change stays in memory
}

// Where the settings are kept, as the system shows the path; empty when no
// configuration folder is known.
std::string config_path_text() {
  auto path = settings::global_config_path();
  return path ? text::lossy(path->string()) : std::string();
}

ui::Element settings_field(const char* label_text, ui::Element field, std::string hint) {
  return div(cls("settings-field"), label(label_text), std::move(field), p(cls("settings-hint"), std::move(hint)));
}

}  // namespace

// Escape, the backdrop and the close button all end in on_close. There is no save step on closing,
// because kept changes have been stored by then.
ui::Element SettingsPopup(const SettingsPopupProps& props) {
  desktop_kit::ui::escape::use_escape(props.on_close);
  auto settings = ui::use_context<ui::Signal<settings::Settings>>();
  const auto& s = settings.get();
  auto close = [cb = props.on_close] { cb(); };
  // Key and style are saved at every input event, exactly as typed.
  auto set_key = [settings](std::string v) { change_settings(settings, [&](auto& s) { s.fal_key = std::move(v); }); };
  auto set_style = [settings](std::string v) {
    change_settings(settings, [&](auto& s) { s.phone_style = std::move(v); });
  };
  // A number in range is kept as it is typed; anything else waits until the field is left (so
  // "25" can be typed through "2"), and is then clamped, or, when it is no number, dropped.
  auto typed_steps = [settings](const std::string& v) {
    auto steps = text::parse_u32(v);
    if (steps && *steps >= kMinSteps && *steps <= kMaxSteps)
      change_settings(settings, [&](auto& s) { s.inference_steps = *steps; });
  };
  // Handles both leaving the field and pressing Enter; other keys are ignored. Typing "200" stores
  // 20 on the way, and leaving the field then stores 50; a lone "5" becomes 10. Leaving after
  // Enter runs this a second time with the same result.
  auto left_steps = [settings](const ui::Event& e) {
    if (e.name == "keydown" && e.key != "Enter") return;
    if (auto steps = text::parse_u32(e.value))
      change_settings(settings,
                      [&](auto& s) { s.inference_steps = std::clamp<std::uint32_t>(*steps, kMinSteps, kMaxSteps); });
    else
      settings.update([](settings::Settings&) {});  // nothing kept: the field shows the stored number again
  };
  // The backdrop stands beside the popup and does not contain it, so a click inside the popup does
  // not reach the handler that closes it. The "10" and "50" in the steps field and its hint repeat
  // kMinSteps and kMaxSteps and must be changed together with them; these attributes do not stop a
  // number outside the range from being typed, which is why the handlers check it.
  return ui::fragment(
      div(cls("settings-backdrop"), on_click(close)),
      div(cls("settings-popup settings-popup-wide"), role("dialog"), aria("modal", "true"), aria_label("Settings"),
          div(cls("modal-head"), h2("Settings"),
              button(cls("modal-close"), title("Close"), on_click(close), "\xC3\x97")),
          div(cls("modal-body"), p(cls("settings-section-title"), "Screenshot Generation"),
              settings_field("fal.ai API Key",
                             input(cls("text-input"), type("password"),
                                   placeholder("Enter your " + std::string(imaging::kFalName) + " API key"),
                                   value(s.fal_key), on_input(set_key)),
                             "Get a key at https://fal.ai/dashboard/keys"),
              settings_field(
                  "Device Style",
                  input(cls("text-input"), placeholder("modern smartphone"), value(s.phone_style), on_input(set_style)),
                  "e.g. modern smartphone, iPhone 16, iPad Pro"),
              settings_field("Inference Steps",
                             input(cls("text-input"), type("number"), min("10"), max("50"),
                                   value(std::to_string(s.inference_steps)), on_input(typed_steps),
                                   on("blur", left_steps), on("keydown", left_steps)),
                             "More steps = better quality but slower (10\u201350)"),
              p(cls("settings-section-title"), "General"),
              ui::component<desktop_kit::ui::settings::SettingsGeneral>(
                  desktop_kit::ui::settings::SettingsGeneralProps{props.theme}),
              div(cls("settings-field settings-path"), p(cls("settings-hint"), "Config: " + config_path_text())))));
}

}  // namespace picker
