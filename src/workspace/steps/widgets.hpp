#pragma once
// The pieces every step screen and account card is drawn with: a readiness row, a
// job's one-line status, a numbered release stage, the jump to another step, and
// (from locales.hpp) the English name of a store language. The line icons are
// icons.hpp's (`icons::icon_check()` …).
//
//   using namespace workspace::steps;
//   auto ws = ui::use_context<workspace::ws::Ws>();
//   ul(cls("check-list"),
//      check_row(ws, creds.ok, "Key ID", creds.detail, workspace::Step::Accounts),  // failing: "Accounts →"
//      check_row(ws, true, "Code and .env agree", "…"));                           // no step: no button
//   div(cls("publish-status-row"), job_status_line(ws.ipa_job.get(), "Not uploaded yet"));
//   release_stage("1. Upload the build", "The newest IPA goes to App Store Connect.", ws.ipa_job.get(),
//                 "", button(cls("btn"), on_click(upload), "Upload IPA"));
//   span(locale_name(code));                                      // "fr-FR" -> "French"
//
// Habits of their users:
// - Put `check_row` items inside `ul(cls("check-list"), …)` and `job_status_line`
//   inside `div(cls("publish-status-row"), …)`; the stylesheet styles them there.
// - A failing row's button jumps to the step that repairs it, exactly as the step list
//   does (`show_step`); a passing row, or one given no step, has no button.
// - `job_status_line` with an empty idle text draws an empty span: a status line that
//   has nothing to say yet keeps its place.
//
// Plain functions of their arguments: they keep no state and read no signal, so the
// caller's render decides when they are drawn again. Main thread only (they build
// click handlers over the workspace context).
#include <optional>
#include <string>
#include <string_view>

#include "ui/element.hpp"
#include "workspace/steps/locales.hpp"
#include "workspace/workflow.hpp"

namespace workspace::ws {
struct Ws;
}

namespace workspace::steps {

// Shows `step` and scrolls the page to its top, as choosing it in the step list does.
void show_step(const ws::Ws& ws, Step step);

// One readiness row, an `li` of class "check-row check-ok" or "check-row check-bad":
// the mark (check or warning icon), `label`, `detail` and, only when the row fails and
// names a step, the button "{step} →" (title "Go to the {step} step") to that step.
ui::Element check_row(const ws::Ws& ws, bool ok, std::string_view label, std::string detail,
                      std::optional<Step> fix = std::nullopt);

// A job's status: the idle text (muted), a dark spinner beside the running text, the
// check icon with the done text, or the warning icon with the failure text.
ui::Element job_status_line(JobState state, std::string_view idle_text);

// One stage of a release (`div.release-stage`): its title, the description, the status
// line of `state`, then `button`.
ui::Element release_stage(std::string_view title, std::string description, JobState state, std::string_view idle_text,
                          ui::Element button);

}  // namespace workspace::steps
