/*
 * Draws the App step as a column of cards that show the project state and write each change
 * straight back through `Ws::update`, so there is no separate save. The platform type shapes the
 * page: it decides which identifier fields appear and whether the Android package card is there at
 * all. The package and source cards show findings held in the workspace, and raise `ws.tick` to
 * have them looked up again. Click and input handlers hold their own copy of `Ws`, because they
 * run after the drawing function has returned.
 */
#include "workspace/steps/app.hpp"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <utility>

#include "crypto/crypto.hpp"
#include "icons.hpp"
#include "text/text.hpp"
#include "ui/component.hpp"
#include "ui/html.hpp"
#include "workspace/build_inputs.hpp"
#include "workspace/consistency.hpp"
#include "workspace/host.hpp"
#include "workspace/steps/widgets.hpp"
#include "workspace/ws.hpp"

namespace workspace::steps {

namespace fs = std::filesystem;
using namespace ui::html;
using project::PlatformType;
using project::ProjectState;

namespace {

// The buttons appear in this order. The array size is written out, so it has to change along with
// the entries.
constexpr std::array<std::pair<const char*, PlatformType>, 4> kPlatforms{{
    {"iOS + Android", PlatformType::IosAndroid},
    {"iOS", PlatformType::Ios},
    {"Android", PlatformType::Android},
    {"Desktop", PlatformType::Desktop},
}};

// A file of the project as the user knows it: relative to the project folder, or its
// full path when it lies outside.
std::string shown_path(const fs::path& file, const fs::path& folder) {
  const auto rel = file.lexically_relative(folder);
  // An empty result means no relative path exists, for instance between an absolute and a relative
  // one. It must be tested first, as an empty path has no first element to read.
  if (rel.empty() || *rel.begin() == "..") return text::lossy(file.string());
  return text::lossy(rel.string());
}

// An identifier whose platform is not targeted is hidden, not erased: its text stays in the state
// and is back when the platform is chosen again.
ui::Element identity_card(const ws::Ws& ws, PlatformType platform) {
  return div(
      cls("card"), h2("Identity"),
      div(cls("build-config-grid"),
          project_field(ws, "App Name", "Tovik", "Display name shown under the icon and in the stores",
                        &ProjectState::app_name),
          project_field(ws, "Project Slug", "tovik", "Lowercase dx slug, e.g. \"tovik\"", &ProjectState::project_slug),
          project::targets_ios(platform)
              ? project_field(ws, "iOS Bundle ID", "com.company.app", "Must match the app in App Store Connect",
                              &ProjectState::ios_bundle_id)
              : ui::none(),
          project::targets_android(platform)
              ? project_field(ws, "Android Package", "com.company.app", "Must match the app in Google Play Console",
                              &ProjectState::android_bundle_id)
              : ui::none()));
}

ui::Element platforms_card(const ws::Ws& ws, PlatformType current) {
  // Sets the platform and both export flags in a single update, so they change together. Any
  // export choice made earlier is overwritten, even by a click on the platform already active.
  auto choose = [ws](PlatformType platform) {
    ws.update([platform](ProjectState& s) {
      s.platform_type = platform;
      s.export_ios = project::targets_ios(platform);
      s.export_android = project::targets_android(platform);
    });
  };
  // Borrows `current` and `choose` by reference, which works because it is called while this card
  // is being drawn. The click handler inside runs later and so takes copies.
  auto platform_button = [&](const std::pair<const char*, PlatformType>& entry) {
    const auto [text, platform] = entry;
    return button(cls(platform == current ? "platform-btn platform-btn-active" : "platform-btn"),
                  on_click([choose, platform] { choose(platform); }), text);
  };
  return div(cls("card"), h2("Platforms"), div(cls("platform-selector"), ui::each(kPlatforms, platform_button)),
             p(cls("settings-hint platform-hint"),
               current == PlatformType::Desktop
                   ? "Desktop projects only use the screenshot steps \u2014 there is nothing to sign, build or submit "
                     "here."
                   : "Decides which bundles you build, which screenshot sizes you export and which stores you submit "
                     "to."));
}

// The path is used in two forms. The visible text replaces bytes that are not valid text, while
// the image address encodes the original bytes, so a file with an odd name still loads.
ui::Element logo_preview(const ws::Ws& ws, const fs::path& logo) {
  const std::string shown = text::lossy(logo.string());
  // Forgets the path in the state only; no file is deleted here.
  auto remove = [ws] { ws.update([](ProjectState& s) { s.logo_path.reset(); }); };
  return div(cls("logo-preview"),
             img(cls("logo-thumb"), alt("Icon preview"), src("/localimg/" + crypto::percent_encode(logo.string()))),
             div(cls("logo-info"), span(cls("logo-path"), title(shown), shown),
                 button(cls("btn-remove"), title("Remove icon"), aria_label("Remove icon"), on_click(remove),
                        icons::icon_close())));
}

// The preview follows the stored path, so it appears once the picking job has set one and goes
// when it is removed.
ui::Element icon_card(const ws::Ws& ws, const std::optional<fs::path>& logo) {
  return div(
      cls("card"), h2("App icon"),
      p(cls("hint card-hint"), "Copied into the project, and written to the file below before every build."),
      div(cls("logo-upload-row"), button(cls("btn"), on_click([ws] { jobs::pick_logo(ws); }), "Choose Icon\u2026"),
          logo ? logo_preview(ws, *logo) : ui::none()),
      project_field(ws, "Written to", "assets/icon.png",
                    "Where this project's build looks for the icon, relative to the project. Empty: not copied.",
                    &ProjectState::logo_dest));
}

}  // namespace

// The member pointer says which text of the state to show and to overwrite, so one function serves
// every such field. Nothing is checked or trimmed here; code that uses the value has to do that.
ui::Element project_field(const ws::Ws& ws, std::string_view label, std::string_view placeholder, std::string_view hint,
                          std::string ProjectState::*field) {
  // The inner function borrows `typed` and `field`, so the update has to run it before this
  // handler returns.
  auto store = [ws, field](std::string typed) { ws.update([&](ProjectState& s) { s.*field = std::move(typed); }); };
  // The parameters `label` and `placeholder` hide the element functions of the same names, hence
  // the full qualification.
  return div(cls("build-config-field"), ui::html::label(cls("build-config-label"), label),
             input(cls("text-input"), ui::html::placeholder(std::string(placeholder)), value(ws.state.get().*field),
                   on_input(store)),
             p(cls("settings-hint"), hint));
}

ui::Element IdentifiersCard() {
  auto ws = ui::use_context<ws::Ws>();
  // Keeps the outcome of the last fix across redraws. It is created before the early returns below
  // so that every draw makes the same hook calls in the same order.
  auto fix_job = ui::use_signal(JobState{});
  // The state keeps the text as typed, so it is trimmed here. Blanks alone count as no package,
  // and a stray blank never gets written into the project's files.
  const std::string package(text::trim(ws.state.get().android_bundle_id));
  if (package.empty()) return ui::none();

  // Holds only references that disagree, so an empty list means agreement and needs no button.
  const auto& refs = ws.package_refs.get();
  if (refs.empty())
    return div(
        cls("card"), h2("Android package across the project"),
        ul(cls("check-list"), check_row(ws, true, "Code and .env agree",
                                        fmt::format("Store links, data paths and overrides all use {}", package))));

  // Takes the package name by value: what gets written is the name shown on the button.
  auto fix = [ws, fix_job, package] {
    // Takes the list as it is at the click, and `peek` reads it without subscribing to changes.
    // The result is the number of files changed, or an error.
    const auto changed = consistency::fix_package_mismatches(package, ws.package_refs.peek());
    fix_job.set(changed ? JobState{JobState::Done, fmt::format("Updated {} file(s) to {}", *changed, package)}
                        : JobState{JobState::Failed, changed.error()});
    // Raised after a failure as well, so that the rows are checked against the files again.
    ws.tick.set(ws.tick.peek() + 1);  // look the references up again
  };
  const fs::path folder = ws.dir();
  // Each row gives the place and the name found there, such as "src/a.kt:12 — com.old.app".
  auto row = [&](const consistency::PackageRef& ref) {
    return check_row(ws, false, "Different package",
                     fmt::format("{}:{} \u2014 {}", shown_path(ref.file, folder), ref.line, ref.found));
  };
  return div(cls("card"), h2("Android package across the project"),
             p(cls("hint card-hint"),
               "These name a different package. Built like this, the app would save its data in the wrong place, link "
               "to the wrong store page \u2014 or, for the .env override, upload to a different app."),
             ul(cls("check-list"), ui::each(refs, row)),
             div(cls("conn-test"), button(cls("btn btn-sm"), on_click(fix), fmt::format("Use {} everywhere", package)),
                 div(cls("publish-status-row"), job_status_line(fix_job.get(), ""))));
}

ui::Element SourceCard() {
  auto ws = ui::use_context<ws::Ws>();
  const auto& repo = ws.repo.get();
  // All four conditions are needed: a count of 0 unpushed commits says nothing by itself when
  // there is no repository, remote or upstream branch to compare with.
  const bool safe = repo.is_repo && repo.remote && repo.has_upstream && repo.unpushed == 0;
  // Names only the first step still missing, so the tests go from no repository to no remote to
  // the rest. With a repository, a remote and 3 unpushed commits the first two are passed and the
  // push advice is chosen. It stays null when everything is pushed, and the hint is then left out.
  const char* advice = nullptr;
  if (!repo.is_repo)
    advice = "Put the project in git and push it to a private repository (GitHub, GitLab\u2026).";
  else if (!repo.remote)
    advice = "Add a private remote and push: git remote add origin <url> && git push -u origin HEAD";
  else if (!safe)
    advice = "Push your commits: git push";
  // The button changes nothing in the repository; it raises the tick so that its state is read
  // again, for example after a push in a terminal.
  return div(
      cls("card"), h2("Source code"),
      ul(cls("check-list"),
         check_row(ws, safe, safe ? std::string("Pushed") : fmt::format("Not safe from a lost {}", host::computer()),
                   repo.summary())),
      advice ? p(cls("settings-hint"), advice) : ui::none(),
      button(cls("btn btn-sm"), on_click([ws] { ws.tick.set(ws.tick.peek() + 1); }), "Check again"));
}

ui::Element AppStep() {
  auto ws = ui::use_context<ws::Ws>();
  // Reading the state here makes the step redraw after each edit, which the text fields rely on to
  // show the stored value.
  const auto& state = ws.state.get();
  // The package card is a component of its own, so its signal belongs to it. It can come and go
  // with the platform without changing the hook calls of this step.
  return div(cls("step"), identity_card(ws, state.platform_type),
             project::targets_android(state.platform_type) ? ui::component<IdentifiersCard>() : ui::none(),
             ui::component<SourceCard>(), platforms_card(ws, state.platform_type), icon_card(ws, state.logo_path));
}

}  // namespace workspace::steps
