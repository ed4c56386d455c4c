/*
 * Shows which Java the builds use, lets the user pick another one and offers to install a missing
 * one. Scans, installer detection and installs run as tasks in the card's scope and report through
 * one shared set of signals, which the panel reads to draw itself again. Asking for a scan empties
 * the found list and raises a counter; an effect watching that counter starts the scan, and a scan
 * number drops results that come too late. Detection of installers starts after a scan has
 * delivered its result, and a successful background install asks for a new scan.
 */
#include "workspace/steps/prereqs/java_card.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "proc/proc.hpp"
#include "rt/rt.hpp"
#include "settings.hpp"
#include "ui/component.hpp"
#include "ui/html.hpp"
#include "workspace/jobs/build.hpp"
#include "workspace/steps/build.hpp"
#include "workspace/steps/prereqs/terminal_java.hpp"
#include "workspace/steps/widgets.hpp"
#include "workspace/ws.hpp"

namespace workspace::steps::prereqs {

using namespace ui::html;
using java::Jdk;

namespace {

// The newest finished scan: the runtimes found, or why the scan failed.
struct Found {
  // Empty when the scan failed, so code that reads only the list must look at `error` to tell that
  // from no Java at all.
  std::vector<Jdk> list;
  std::optional<std::string> error;
  bool operator==(const Found&) const = default;
};

// The card's signals, shared by its handlers and tasks.
struct JavaCardSignals {
  // Handlers and tasks hold this struct by value; the signals and shared pointers keep the copies
  // working on the same state.
  ui::Signal<std::optional<Found>> found;  // absent while a scan runs
  // Counts the requested rescans. 0 stands for the first scan, which may use the cache.
  ui::Signal<std::uint32_t> rescan;
  // Absent until detection has finished, and no install choices are shown until then.
  ui::Signal<std::optional<java::Installers>> installers;
  ws::LogSignal install_log;
  ui::Signal<JobState> install_state;
  // Behind a pointer so that a task's copy sees scans started after it.
  std::shared_ptr<std::uint64_t> newest;  // the number of the newest scan started
  // Set when detection starts and not cleared again, so it runs once for the card.
  std::shared_ptr<bool> detecting;
  ui::Scope scope;  // the card's: its tasks end with it

  // Clearing `found` brings back the "checking" display at once; the counter is what starts the
  // scan. It is read with `peek` so that the caller does not subscribe to it.
  void scan_again() const {
    found.set(std::nullopt);
    rescan.set(rescan.peek() + 1);
  }
};

// Takes its arguments by value because a coroutine outlives the call that spawned it. An exception
// from the scan becomes the error text to show.
rt::Task<void> scan_javas(JavaCardSignals card, std::vector<Jdk> (*scan)(), std::uint64_t number) {
  Found result;
  try {
    result.list = co_await rt::blocking(scan);
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  // If scan 1 is still running when scan 2 starts, `*newest` is 2 and the result numbered 1 is
  // dropped, even if it arrives last.
  if (*card.newest != number) co_return;  // a newer scan was asked for: its list is the one to show
  card.found.set(std::move(result));
}

rt::Task<void> detect_installers(JavaCardSignals card, java::Installers (*detect)()) {
  java::Installers found;  // nothing found when detection fails
  try {
    found = co_await rt::blocking(detect);
  } catch (const std::exception&) {
  }
  // Set after a failure too, with an empty answer, so the install choices still appear.
  card.installers.set(std::move(found));
}

// Runs an installer in the background with its output going to the card's log. A failure keeps the
// current list, while success scans again so the new Java shows up.
rt::Task<void> run_installer(JavaCardSignals card, java::Runner::Run run, std::uint32_t major) {
  proc::Command command{.program = run.program, .args = run.args};
  std::string label = "installer";
  // The sink writes to the same log signal that the install section draws, so lines appear as they
  // come.
  jobs::Log sink = card.install_log;
  const auto ended = co_await jobs::build::stream_command(std::move(command), std::move(label), sink);
  if (!ended) {
    card.install_state.set({JobState::Failed, ended.error()});
    co_return;
  }
  card.install_state.set({JobState::Done, fmt::format("Java {} installed", major)});
  card.scan_again();
}

// A command that asks for a password: the user runs it in a terminal window of their own.
rt::Task<void> open_terminal(JavaCardSignals card, std::string command) {
  // The command is copied into the closure, which runs on the blocking pool.
  auto open = [command] { return java::open_in_terminal(command); };
  // Done means that the terminal opened, not that the install ended. The card cannot see that end,
  // so it does not scan by itself and the text asks the user to.
  JobState ended{JobState::Done, "Opened in a terminal \u2014 scan again when it has finished"};
  try {
    // Failure can come back as an error value or as an exception; both end as a failed state.
    if (auto opened = co_await rt::blocking(open); !opened) ended = {JobState::Failed, opened.error()};
  } catch (const std::exception& e) {
    ended = {JobState::Failed, e.what()};
  }
  card.install_state.set(std::move(ended));
}

// The log is cleared and the running state set before the task is spawned, so the Install buttons
// are disabled from the click on. Download links do not come here, which leaves the runner to be
// either a background command or a terminal one.
void install(const JavaCardSignals& card, const java::InstallOption& option, std::uint32_t major) {
  card.install_log.clear();
  card.install_state.set({JobState::Running, fmt::format("Installing Java {}\u2026", major)});
  if (const auto* run = std::get_if<java::Runner::Run>(&option.runner.how))
    card.scope.spawn(run_installer(card, *run, major));
  else
    card.scope.spawn(open_terminal(card, option.command));
}

// The Java picked in the settings, found in the list by its home exactly.
std::optional<Jdk> picked(const std::vector<Jdk>& list, const std::string& java_home) {
  // An empty setting means the automatic choice. A home that is not in the list gives nothing as
  // well, which is also the case during a scan, when the list is empty.
  if (java_home.empty()) return std::nullopt;
  const auto it = std::ranges::find_if(list, [&](const Jdk& j) { return j.home.string() == java_home; });
  return it == list.end() ? std::nullopt : std::optional(*it);
}

// The list of Javas to choose from, or a hint in its place when the scan failed or found none. The
// error is tested first because a failed scan has an empty list too.
ui::Element choice(const ws::Ws& ws, const Found& found, const std::optional<Jdk>& recommended,
                   const java::GradleVersion& gradle) {
  if (found.error)
    return p(cls("settings-hint hint-error"), fmt::format("Could not look for installed Java: {}", *found.error));
  if (found.list.empty())
    return p(cls("settings-hint hint-error"),
             "No Java installed. Android Studio includes one; otherwise install Java 21 (macOS: brew install --cask "
             "temurin@21 \u00b7 Linux: sudo apt install openjdk-21-jdk \u00b7 Windows: winget install "
             "EclipseAdoptium.Temurin.21.JDK).");
  const std::string& java_home = ws.settings.get().java_home;
  // False when the saved home is no longer among the found ones; the control then shows the
  // automatic entry, and the saved setting is not changed by that.
  const bool listed = picked(found.list, java_home).has_value();
  // Unsuitable Javas stay selectable, with the reason appended after a dash.
  auto option_of = [&](const Jdk& jdk) {
    const std::string home = jdk.home.string();
    const auto why = java::incompatibility(jdk, gradle.first, gradle.second);
    return option(attr("value", home), selected(home == java_home),
                  fmt::format("Java {} \u00b7 {} \u00b7 {}{}", jdk.version, jdk.source, home,
                              why ? " \u2014 " + *why : std::string()));
  };
  auto choose = [ws](const std::string& home) {
    {
      // The inner block ends the write to the settings before the preferred Java is set. What
      // `save_settings` returns is what the signal keeps.
      auto s = ws.settings.write();
      s->java_home = home;
      *s = settings::save_settings(*s);
    }
    // Passes the new choice on to the Java lookup; the empty value of the automatic entry goes the
    // same way.
    java::set_preferred(home);
  };
  return select(
      cls("text-input"), on_change(choose),
      option(attr("value", ""), selected(java_home.empty()),
             recommended ? fmt::format("Automatic \u2014 Java {} ({})", recommended->version, recommended->source)
                         : std::string("Automatic \u2014 no compatible Java installed")),
      ui::each(found.list, option_of), value(listed ? java_home : std::string()));
}

// One way to install Java: a page to download from becomes a link, and the other kinds get an
// Install button that is disabled while an install runs. The click handler copies the option,
// because the list it comes from lives only as long as one render.
ui::Element install_option(const JavaCardSignals& card, const java::InstallOption& option, std::uint32_t major,
                           bool busy) {
  ui::Element action = ui::none();
  if (const auto* open = std::get_if<java::Runner::Open>(&option.runner.how))
    action = a(cls("btn btn-sm"), href(open->url), target("_blank"), "Download");
  else
    action = button(cls("btn btn-sm"), disabled(busy),
                    on_click([card, option, major] { install(card, option, major); }), "Install");
  return div(cls("install-option"), span(cls("check-label"), option.label), span(cls("check-detail"), option.note),
             option.command.empty() ? ui::none() : code(cls("install-command"), option.command), std::move(action));
}

// The install choices with the log and state of the latest install. Reading both signals here
// redraws the section as output arrives. `unfold` opens it when no found Java suits the project.
ui::Element install_section(const JavaCardSignals& card, const std::vector<java::InstallOption>& options, bool unfold,
                            std::uint32_t major, bool any_fits) {
  const JobState state = card.install_state.get();
  const auto& log = card.install_log.get();
  const bool busy = state.kind == JobState::Running;
  auto item = [&](const java::InstallOption& o) { return install_option(card, o, major, busy); };
  return details(cls("inline-form"), open(unfold),
                 summary(any_fits ? std::string("Install another Java") : fmt::format("Install Java {}", major)),
                 ui::each(options, item),
                 log.empty() ? ui::none()
                             : div(cls("log-scroll drawer-log install-log"),
                                   ui::each(log, [](std::string_view line) { return p(cls("log-line"), line); })),
                 div(cls("publish-status-row"), job_status_line(state, "")));
}

// The order matters: without a result there is nothing to judge, and a failed scan must not read
// as "none found".
std::string summary_text(const std::optional<Found>& found, const std::optional<Jdk>& build_java) {
  if (!found) return "Java for builds: checking\u2026";
  if (found->error) return "Java for builds: could not check";
  if (build_java) return fmt::format("Java for builds: {} ({})", build_java->version, build_java->source);
  return "Java for builds: none found";
}

}  // namespace

// Draws the card from the signals and the project's Gradle version. The two effects start the
// background work, and what follows them is worked out afresh on each render from the newest list.
ui::Element internal::JavaPanel(const JavaPanelProps& props) {
  auto ws = ui::use_context<ws::Ws>();
  // Created on the first render and kept for later ones, so the tasks and handlers stay tied to
  // the same signals.
  const JavaCardSignals& card = ui::use_hook([] {
    return JavaCardSignals{
        ui::Signal<std::optional<Found>>(), ui::Signal<std::uint32_t>(0), ui::Signal<std::optional<java::Installers>>(),
        ws::LogSignal(ws::LogLines()),      ui::Signal<JobState>(),       std::make_shared<std::uint64_t>(0),
        std::make_shared<bool>(false),      ui::current_scope()};
  });
  // The first scan answers from the cache; a later one looks again, so installs made
  // meanwhile are found.
  ui::use_effect([card, scan = props.scan] {
    // Reading the counter with `get` subscribes the effect, so raising it runs the effect again.
    // `java::refresh` must come before the scan, or the scan would answer from the cache.
    if (card.rescan.get() != 0) java::refresh();
    // The increment gives the scan its number and at the same time makes older ones stale; the
    // first scan is number 1.
    card.scope.spawn(scan_javas(card, scan, ++*card.newest));
  });
  ui::use_effect([card, detect = props.detect] {
    // `found` is read with `get`, so the effect runs again when a scan delivers. `installers` is
    // only peeked at, since its own change needs no further run, and `detecting` stops a second
    // start while the first is under way.
    if (!card.found.get() || card.installers.peek() || *card.detecting) return;
    *card.detecting = true;
    card.scope.spawn(detect_installers(card, detect));
  });

  const auto [gradle, from_project] = java::project_gradle(ws.dir());
  const auto& found = card.found.get();
  // A named empty list, so that the reference below has something to refer to while a scan runs.
  const std::vector<Jdk> none;
  const auto& list = found ? found->list : none;
  // Absent during a scan even when a Java is picked, so the mismatch notice goes away until the
  // list is back.
  const std::optional<Jdk> chosen = picked(list, ws.settings.get().java_home);
  const auto chosen_problem = chosen ? java::incompatibility(*chosen, gradle.first, gradle.second) : std::nullopt;
  const auto javahome_it = std::ranges::find(list, std::string_view("JAVA_HOME"), &Jdk::source);
  const std::optional<Jdk> javahome_jdk = javahome_it == list.end() ? std::nullopt : std::optional(*javahome_it);
  const auto recommended = java::recommend(list, gradle.first, gradle.second);
  // The Java that builds would use, weighing the picked one, the one from JAVA_HOME and the rest
  // of the list; the summary and the terminal section show it.
  const auto build_java = java::pick_for_build(chosen, javahome_jdk, list, gradle.first, gradle.second).first;
  // The version to offer for install: with a highest usable Java of 23 this is 21, with 20 it is
  // 17.
  const std::uint32_t target_major = java::max_java(gradle.first, gradle.second) >= 21 ? 21 : 17;
  const auto& installers = card.installers.get();
  const auto options =
      installers ? java::install_options(props.os, target_major, *installers) : std::vector<java::InstallOption>();

  // Shown only when the picked Java cannot build the project and another one can; without a
  // replacement there would be nothing to switch to. The button empties the setting, which returns
  // to the automatic choice.
  ui::Element mismatch = ui::none();
  if (chosen_problem && recommended)
    mismatch =
        div(cls("install-option"), span(cls("check-label hint-error"), "The Java you picked can't build this project"),
            span(cls("check-detail"), fmt::format("{}. Builds use Java {} ({}) instead until you switch.",
                                                  *chosen_problem, recommended->version, recommended->source)),
            button(cls("btn btn-sm"), on_click([ws] { use_java(ws, ""); }),
                   fmt::format("Use Java {}", recommended->major)));
  // `found` is part of the unfold condition so that the install section does not spring open
  // during a scan, when the empty list offers no recommendation.
  return details(
      cls("card doctor"), summary(span(cls("publish-status publish-idle"), summary_text(found, build_java))),
      p(cls("settings-hint"),
        "Dravenholt runs keytool and Gradle with this Java \u2014 your terminal and system settings are left alone. " +
            (from_project
                 ? fmt::format("The project builds with Gradle {}.{}.", gradle.first, gradle.second)
                 : fmt::format("Gradle {}.{} assumed until the first Android build.", gradle.first, gradle.second))),
      found ? choice(ws, *found, recommended, gradle)
            : p(cls("settings-hint"), span(cls("spinner spinner-dark")), " Looking for installed Java versions\u2026"),
      std::move(mismatch),
      options.empty() ? ui::none()
                      : install_section(card, options, found && !recommended, target_major, recommended.has_value()),
      build_java ? ui::component<TerminalJava>(TerminalJavaProps{*build_java, gradle}) : ui::none(),
      div(cls("install-actions"), button(cls("btn btn-sm"), on_click([card] { card.scan_again(); }), "Scan again")));
}

// Supplies the real scan, installer detection and operating system; the panel takes them as props
// and so does not depend on the machine it runs on for these.
ui::Element JavaCard() {
  return ui::component<internal::JavaPanel>(
      internal::JavaPanelProps{&java::installed, &java::detect_installers, java::running_os()});
}

}  // namespace workspace::steps::prereqs
