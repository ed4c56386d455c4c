/*
 * Shows the shell section and carries out its three actions. `status` is read from the start-up
 * file and decides the title, the preview and which buttons appear. Add and Remove change the file
 * at once and pass their result to `after`, which shows it, drops old answers and has the status
 * read again. Check spawns a task that asks a new shell, and its rows come back through
 * `proof_rows`, from which each render works out the verdict.
 */
#include "workspace/steps/prereqs/terminal_java.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "icons.hpp"
#include "rt/rt.hpp"
#include "ui/component.hpp"
#include "ui/html.hpp"
#include "workspace/shellenv.hpp"
#include "workspace/steps/widgets.hpp"
#include "workspace/ws.hpp"

namespace workspace::steps::prereqs {

namespace fs = std::filesystem;
using namespace ui::html;
using Rows = std::vector<std::pair<std::string, std::string>>;

namespace {

// The parameters are taken by value because the coroutine goes on after the click handler that
// started it has returned. A failed question ends like an empty answer: no rows, and the status
// line goes idle.
rt::Task<void> ask_a_new_terminal(shellenv::Target target, std::optional<fs::path> gradle_dir,
                                  ui::Signal<Rows> proof_rows, ui::Signal<JobState> terminal_state) {
  auto prove = [target, gradle_dir] { return shellenv::prove(target, gradle_dir); };
  Rows rows;  // none when the shell could not be asked
  try {
    rows = co_await rt::blocking(prove);
  } catch (const std::exception&) {
  }
  proof_rows.set(std::move(rows));
  // Reached after a failure too; otherwise the state would stay at Running and the check button
  // disabled.
  terminal_state.set(JobState{});
}

}  // namespace

// The checks go from no answer to a usable one. For Gradle 8.10, "24.0.1" gives major 24, which is
// above 23, so the text explains why and how to switch.
internal::Verdict internal::terminal_verdict(const Rows& rows, bool already_in, std::string_view add_label,
                                             java::GradleVersion gradle, std::uint32_t major) {
  const Verdict good{true, fmt::format("Your terminal's Java works with Gradle {}.{}.", gradle.first, gradle.second)};
  const auto row = std::ranges::find(rows, std::string("java"), &Rows::value_type::first);
  if (row == rows.end()) return good;
  // Tested before the version is parsed, because text without a version counts as good further
  // down.
  if (row->second.find("not found") != std::string::npos)
    return {false, fmt::format("New terminals have no java \u2014 {} to fix it",
                               already_in ? "open a new window" : "add it above")};
  const auto parsed = java::parse_java_version(row->second);
  if (!parsed) return good;
  java::Jdk seen;
  // Only the major version is known of the terminal's Java, so the other fields keep their
  // defaults.
  seen.major = parsed->second;
  const auto why = java::incompatibility(seen, gradle.first, gradle.second);
  if (!why) return good;
  // Adding the block again would not help when it is already there, so this text points to later
  // lines in the shell setup.
  if (already_in)
    return {false, fmt::format("New terminals run Java {}: {}. Something later in your shell setup overrides "
                               "Dravenholt's lines.",
                               parsed->second, *why)};
  return {false, fmt::format("New terminals run Java {}: {}. Click \"{}\" to switch them to Java {}.", parsed->second,
                             *why, add_label, major)};
}

ui::Element TerminalJava(const TerminalJavaProps& props) {
  auto ws = ui::use_context<ws::Ws>();
  const shellenv::Target& target = ui::use_hook([] { return shellenv::detect_target(); });
  // A counter whose value means nothing; raising it makes the `status` memo read the file again.
  auto status_tick = ui::use_signal(std::uint32_t{0});
  auto status = ui::use_memo([status_tick, target] {
    // Read only to subscribe the memo to the counter.
    status_tick.get();
    return shellenv::status(target);
  });
  auto terminal_state = ui::use_signal(JobState{});
  auto proof_rows = ui::use_signal(Rows{});
  // Taken while rendering and kept, so that a later click can spawn its task on this section.
  const auto scope = ui::use_hook([] { return ui::current_scope(); });

  const std::string home = props.jdk.home.string();
  const auto& st = status.get();
  // There are three cases: no block, a block with this home, and a block with another home. The
  // last gives `has_block` without `already_in`, which turns "Add" into "Switch".
  const bool already_in = st.ours == home;
  const bool has_block = st.ours.has_value();
  const char* add_label = has_block ? "Switch to this Java" : "Add to my terminal";
  const std::string file = target.describe();

  // The rows describe the shell before the change, so they are cleared even when the change
  // failed.
  auto after = [terminal_state, proof_rows, status_tick](const Result<std::string>& done) {
    terminal_state.set(done ? JobState{JobState::Done, *done} : JobState{JobState::Failed, done.error()});
    proof_rows.set({});
    status_tick.set(status_tick.peek() + 1);
  };
  auto add = [after, target, home] { after(shellenv::apply(target, home)); };
  auto remove = [after, target] { after(shellenv::remove(target)); };
  auto check = [ws, target, scope, proof_rows, terminal_state] {
    auto gradle_dir = java::gradle_project_dir(ws.dir());
    terminal_state.set({JobState::Running, gradle_dir ? "Asking a new terminal and Gradle which Java they use\u2026"
                                                      : "Asking a new terminal which Java it uses\u2026"});
    scope.spawn(ask_a_new_terminal(target, std::move(gradle_dir), proof_rows, terminal_state));
  };

  // Every file that gets the block, with the lines of its own that set JAVA_HOME.
  auto elsewhere = st.others_also;
  // The main file's lines go in front of those of the other files. An empty list is left out, or
  // the hint would name no line.
  if (!st.others.empty()) elsewhere.insert(elsewhere.begin(), {target.path, st.others});
  auto other_lines_hint = [](const std::pair<fs::path, std::vector<std::size_t>>& found) {
    return p(cls("settings-hint"),
             fmt::format("{} also sets JAVA_HOME on line {}. Dravenholt's lines come after, so they win; you can "
                         "delete the old ones.",
                         found.first.string(), fmt::join(found.second, ", ")));
  };

  ui::Element block = ui::none();
  if (!already_in) {
    // `block` can fail for a home; its error then takes the place of the preview.
    const auto text = shellenv::block(target.fish, home);
    block = text ? code(cls("install-command"), *text) : p(cls("settings-hint hint-error"), text.error());
  }
  const JobState state = terminal_state.get();
  const auto& rows = proof_rows.get();
  ui::Element proof = ui::none();
  if (!rows.empty()) {
    const auto verdict = internal::terminal_verdict(rows, already_in, add_label, props.gradle, props.jdk.major);
    auto row = [](const Rows::value_type& r) {
      return li(span(cls("check-label"), r.first), " ", span(cls("check-detail"), r.second));
    };
    proof = ui::fragment(ul(cls("build-checks"), ui::each(rows, row)),
                         verdict.good ? p(cls("settings-hint"), icons::icon_check(), " " + verdict.text)
                                      : p(cls("settings-hint hint-error"), icons::icon_alert(), " " + verdict.text));
  }
  return details(
      cls("inline-form"),
      summary(std::string("Use this Java in my terminal too") + (already_in  ? " \u00b7 on"
                                                                 : has_block ? " \u00b7 set to another Java"
                                                                             : "")),
      p(cls("settings-hint"),
        "Optional \u2014 Dravenholt doesn't need it. For running Gradle or other Java tools yourself. " +
            (already_in ? fmt::format("Already in {}.", file) : fmt::format("This goes at the end of {}:", file))),
      std::move(block), ui::each(elsewhere, other_lines_hint),
      div(cls("install-actions"), already_in ? ui::none() : button(cls("btn btn-sm"), on_click(add), add_label),
          has_block ? button(cls("btn btn-sm"), on_click(remove), "Remove") : ui::none(),
          button(cls("btn btn-sm"), disabled(state.kind == JobState::Running), on_click(check), "Check my terminal")),
      std::move(proof), div(cls("publish-status-row"), job_status_line(state, "")));
}

}  // namespace workspace::steps::prereqs
