/*
 * Draws the Build step from the signals in `ws::Ws` and turns clicks into calls on it. `BuildStep`
 * reads the project state, the build phase and the Dioxus flag once and hands them to the platform
 * cards, which put their lines and buttons together from the small helpers above them. A click
 * passes a script name to `run_build`; the phase then names the running script, and the buttons
 * are drawn from that phase, not from any state of their own. The verification rows can be shown
 * as a folding list or summed up in a single row. `use_java` stands apart: it changes the settings
 * and the process's preferred Java.
 */
#include "workspace/steps/build.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "icons.hpp"
#include "settings.hpp"
#include "text/text.hpp"
#include "ui/component.hpp"
#include "ui/html.hpp"
#include "workspace/artifacts.hpp"
#include "workspace/host.hpp"
#include "workspace/java.hpp"
#include "workspace/jobs/build.hpp"
#include "workspace/steps/app.hpp"
#include "workspace/steps/prereqs/build_java_fix.hpp"
#include "workspace/steps/prereqs/doctor_card.hpp"
#include "workspace/steps/prereqs/java_card.hpp"
#include "workspace/steps/widgets.hpp"
#include "workspace/ws.hpp"

namespace workspace::steps {

using namespace ui::html;
using project::ProjectState;

namespace {

// One of the three build buttons.
struct BuildButton {
  // Also the button's identity: it goes to `run_build` and is compared with the phase's text, so
  // both sides must use the same name.
  const char* script;
  const char* classes;
  const char* spinner;  // the spinner's classes while its own script runs
  const char* running;
  // A function and not a finished element, so the table can be `constexpr` and each draw makes its
  // own icon.
  ui::Element (*icon)();
  const char* label;
};

constexpr BuildButton kIpa{"build_ios_distribution.sh",
                           "btn btn-build btn-build-ios",
                           "spinner",
                           " Building IPA\u2026",
                           &icons::icon_phone,
                           "Build iOS IPA"};
constexpr BuildButton kAab{
    "build_android_release.sh", "btn btn-build btn-build-android", "spinner", " Building AAB\u2026",
    &icons::icon_package,       "Build AAB (Google Play)"};
constexpr BuildButton kApk{"build_apk.sh",         "btn btn-build btn-build-android-secondary",
                           "spinner spinner-dark", " Building APK\u2026",
                           &icons::icon_download,  "Build APK (test device)"};

// Every button is disabled while any build runs (the starter would only show the running one).
ui::Element build_button(const ws::Ws& ws, const BuildPhase& phase, const BuildButton& b) {
  const bool running = phase.kind == BuildPhase::Running;
  // The text names a script only in some phases; after a failure it can hold a message, and after
  // "build_apk.sh" is done it still holds that name. Without the test for `running`, a finished
  // build would keep its spinner.
  const bool own = running && phase.text == b.script;
  // The handler outlives this call, so it takes its own copy of `ws` and of the script pointer,
  // which points to a string literal and stays valid.
  return button(cls(b.classes), disabled(running),
                on_click([ws, script = b.script] { jobs::build::run_build(ws, script); }),
                own ? ui::fragment(span(cls(b.spinner)), b.running) : ui::fragment(b.icon(), b.label));
}

// The iOS button: off macOS it cannot build, so it stays disabled with the reason beside it.
ui::Element ios_button(const ws::Ws& ws, const BuildPhase& phase) {
  // With the tools present the button is like the other two. The one built below has no click
  // handler and ignores the phase, so no build's end can enable it.
  if (host::apple_tools()) return build_button(ws, phase, kIpa);
  return div(cls("conn-test"), button(cls(kIpa.classes), disabled(true), kIpa.icon(), kIpa.label),
             span(cls("settings-hint"), std::string(host::kIosBuildsNeedMac)));
}

ui::Element artifact_line(const std::optional<Artifact>& artifact, std::string_view kind) {
  // `kind` is put into the sentence, as in "No IPA built yet". For a built file the full path is
  // only in the tooltip, and the line itself carries the summary.
  if (!artifact) return p(cls("artifact-line artifact-none"), fmt::format("No {} built yet", kind));
  return p(cls("artifact-line"), title(artifact->path.string()), icons::icon_check(), artifact->summary());
}

ui::Element next_build_line(const ws::Ws& ws, std::string text) {
  return div(cls("next-build"), span(std::move(text)),
             button(cls("btn btn-sm"), on_click([ws] { show_step(ws, Step::Version); }), "Change"));
}

// Spaces count as empty, so a path field holding just " " is treated as unset by both platform
// cards.
bool blank(std::string_view s) { return text::trim(s).empty(); }

ui::Element status_card(const ws::Ws& ws, bool has_log) {
  const char* idle = ws.is_dioxus.get()
                         ? "Ready \u2014 build scripts are regenerated in the project folder before each build."
                         : "Ready \u2014 this project brings its own build scripts, so they are run as they are.";
  // Opens the drawer on the build log, whichever job it showed before.
  auto show_log = [ws] { ws.open_drawer(JobKind::Build); };
  // The log button depends on there being log lines and not on the phase, since a refused build
  // shows an error without having written any.
  return div(cls("card build-status-card"),
             div(cls("publish-status-row"), job_status_line(ws.job_state(JobKind::Build), idle),
                 has_log ? button(cls("btn btn-sm"), on_click(show_log), "Show log") : ui::none()));
}

ui::Element ios_card(const ws::Ws& ws, const ProjectState& state, const BuildPhase& phase, bool dioxus) {
  // The path field is shown when the project brings its own scripts, or when a Dioxus project
  // already has a path set. So a Dioxus project with "out" shows the field until it is cleared,
  // and then it disappears.
  return div(cls("card platform-card"), h2(cls("build-ios-title"), icons::icon_phone(), "iOS"),
             next_build_line(ws, fmt::format("Next: {} ({})", text::trim(state.version), state.ios_build_number)),
             artifact_line(ws.artifacts.get().ipa, "IPA"), build_checks(ws, ws.ipa_checks.get()),
             !dioxus || !blank(state.ios_artifact_path)
                 ? project_field(ws, "Built IPA", "build/MyApp.ipa",
                                 "Where your own build leaves it \u2014 a file or a folder, relative to the project. "
                                 "Empty: the project folder.",
                                 &ProjectState::ios_artifact_path)
                 : ui::none(),
             ios_button(ws, phase));
}

ui::Element android_card(const ws::Ws& ws, const ProjectState& state, const BuildPhase& phase, bool dioxus) {
  const auto key_rows = ws.signing.get().checks();
  // One failing row is enough to show the single "Upload key" notice, which stands for all the
  // key's rows. With no rows at all this is true and the notice stays hidden.
  const bool key_ready = std::ranges::all_of(key_rows, &CredCheck::ok);
  const auto& built = ws.artifacts.get();
  return div(
      cls("card platform-card"), h2(cls("build-android-title"), icons::icon_package(), "Android"),
      next_build_line(ws, fmt::format("Next: {} ({})", text::trim(state.version), state.android_version_code)),
      artifact_line(built.aab, "AAB"), build_checks(ws, ws.aab_checks.get()),
      !dioxus || !blank(state.android_artifact_path)
          ? project_field(ws, "Built AAB", "app/build/outputs/bundle/release",
                          "Where your own build leaves it \u2014 a file or a folder, relative to the project. The APK "
                          "beside it is found too.",
                          &ProjectState::android_artifact_path)
          : ui::none(),
      key_ready ? ui::none()
                : ul(cls("check-list"),
                     check_row(ws, false, "Upload key", "Not set up yet \u2014 the AAB can't be signed without it",
                               Step::Accounts)),
      build_button(ws, phase, kAab), artifact_line(built.apk, "APK"), build_button(ws, phase, kApk));
}

}  // namespace

ui::Element build_checks(const ws::Ws& ws, std::vector<CredCheck> rows) {
  if (rows.empty()) return ui::none();
  // Counts the rows whose `ok` is false. That number decides both the heading and whether the list
  // starts unfolded.
  const auto failing = std::ranges::count(rows, false, &CredCheck::ok);
  // No step is passed, so these rows get no link: a package that is already built can't be
  // repaired in another step.
  auto row = [&](const CredCheck& c) { return check_row(ws, c.ok, c.label, c.detail); };
  return details(cls("build-checks"), open(failing > 0),
                 summary(failing > 0 ? fmt::format("{} problem(s) in this build", failing)
                                     : std::string("Checked: signer, identifiers, version")),
                 ul(cls("check-list"), ui::each(rows, row)));
}

ui::Element build_check_row(const ws::Ws& ws, std::vector<CredCheck> rows) {
  // Has to come before the search: with no rows nothing failing would be found, and a package not
  // yet checked would be reported as fine.
  if (rows.empty()) return check_row(ws, false, "Build checks", "Checking\u2026", Step::Build);
  // Only the first failing row is named, so the order of the rows decides. With Signer passing and
  // both Package and Version failing, the text is Package's.
  const auto bad = std::ranges::find(rows, false, &CredCheck::ok);
  if (bad == rows.end())
    return check_row(ws, true, "Build checks", "Signer, identifiers, version and target all fine", Step::Build);
  return check_row(ws, false, "Build checks", fmt::format("{}: {}", bad->label, bad->detail), Step::Build);
}

void use_java(const ws::Ws& ws, std::string home) {
  {
    // The write handle lives only in this block, so the settings are released before the preferred
    // Java is set. `home` is copied here because it is needed again below.
    auto s = ws.settings.write();
    s->java_home = home;
    *s = settings::save_settings(*s);  // a failure is ignored: the choice still holds in this window
  }
  java::set_preferred(home);
}

ui::Element BuildStep() {
  auto ws = ui::use_context<ws::Ws>();
  // Only whether the log has lines matters here: a long build's every line must not draw the screen again.
  auto has_log = ui::use_memo([ws] { return !ws.build_log.get().empty(); });
  const auto& state = ws.state.get();
  const BuildPhase phase = ws.build_phase.get();
  const bool dioxus = ws.is_dioxus.get();
  // The platform type alone picks the platform cards: both for iOS + Android, none for Desktop,
  // where the surrounding block is still drawn but empty.
  return div(cls("step"), ui::component<prereqs::DoctorCard>(), ui::component<prereqs::JavaCard>(),
             status_card(ws, has_log.get()), ui::component<prereqs::BuildJavaFix>(),
             div(cls("platform-cards"),
                 project::targets_ios(state.platform_type) ? ios_card(ws, state, phase, dioxus) : ui::none(),
                 project::targets_android(state.platform_type) ? android_card(ws, state, phase, dioxus) : ui::none()));
}

}  // namespace workspace::steps
