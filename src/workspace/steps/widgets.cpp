/*
 * Builds the small elements that step screens share, purely from the arguments given. Only the
 * repair button of a failing row acts on anything: its click goes through `show_step`, which sets
 * the workspace's step signal and then scrolls the page. A release stage gets its status line from
 * `job_status_line`.
 */
#include "workspace/steps/widgets.hpp"

#include <fmt/format.h>

#include "icons.hpp"
#include "ui/component.hpp"
#include "ui/html.hpp"
#include "workspace/ws.hpp"

namespace workspace::steps {

using namespace ui::html;

void show_step(const ws::Ws& ws, Step step) {
  ws.step.set(step);
  ui::eval("window.scrollTo(0, 0);");
}

ui::Element check_row(const ws::Ws& ws, bool ok, std::string_view label, std::string detail, std::optional<Step> fix) {
  // Stays empty when the row passes or names no step, so the head below is put together the same
  // way in either case.
  ui::Element fix_button = ui::none();
  if (!ok && fix) {
    const auto step = std::string(step_label(*fix));
    // The click comes after this function has returned, so the handler holds its own copies of the
    // workspace and the step.
    fix_button = button(cls("check-fix"), title(fmt::format("Go to the {} step", step)),
                        on_click([ws, to = *fix] { show_step(ws, to); }), fmt::format("{} \u2192", step));
  }
  return li(cls(ok ? "check-row check-ok" : "check-row check-bad"),
            span(cls("check-mark"), ok ? icons::icon_check() : icons::icon_alert()),
            div(cls("check-text"), div(cls("check-head"), span(cls("check-label"), label), std::move(fix_button)),
                span(cls("check-detail"), std::move(detail))));
}

ui::Element job_status_line(JobState state, std::string_view idle_text) {
  // Idle leaves the switch for the final return, which draws the idle text even when it is empty.
  switch (state.kind) {
    case JobState::Running:
      return ui::fragment(span(cls("spinner spinner-dark")),
                          span(cls("publish-status publish-running"), std::move(state.text)));
    case JobState::Done:
      return span(cls("publish-status publish-success"), icons::icon_check(), std::move(state.text));
    case JobState::Failed:
      return span(cls("publish-status publish-error"), icons::icon_alert(), std::move(state.text));
    case JobState::Idle:
      break;
  }
  return span(cls("publish-status publish-idle"), idle_text);
}

ui::Element release_stage(std::string_view title, std::string description, JobState state, std::string_view idle_text,
                          ui::Element button) {
  return div(cls("release-stage"), h3(title), p(cls("settings-hint"), std::move(description)),
             div(cls("publish-status-row"), job_status_line(std::move(state), idle_text)), std::move(button));
}

}  // namespace workspace::steps
