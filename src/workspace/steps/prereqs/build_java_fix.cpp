/*
 * After a failed build, reads the build log for a Java problem and offers a rebuild with an
 * installed Java that fits the project's Gradle. The diagnosis is a memo over the build phase and
 * log; once it finds an issue, an effect starts one background read of the Java list if none is
 * cached. The card can show the diagnosis first and gain its advice and button when that list
 * arrives.
 */
#include "workspace/steps/prereqs/build_java_fix.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "icons.hpp"
#include "rt/rt.hpp"
#include "ui/component.hpp"
#include "ui/html.hpp"
#include "workspace/java.hpp"
#include "workspace/jobs/build.hpp"
#include "workspace/steps/build.hpp"
#include "workspace/ws.hpp"

namespace workspace::steps::prereqs {

using namespace ui::html;
using java::Jdk;

namespace {

rt::Task<void> read_installed(ui::Signal<std::optional<std::vector<Jdk>>> answered) {
  auto read = [] { return java::installed(); };
  std::vector<Jdk> list;  // a failed read names no Java
  try {
    list = co_await rt::blocking(read);
  } catch (const std::exception&) {
  }
  // Set after a failed read as well: an empty list counts as an answer, while no value means still
  // waiting.
  answered.set(std::move(list));
}

}  // namespace

ui::Element BuildJavaFix() {
  auto ws = ui::use_context<ws::Ws>();
  auto issue = ui::use_memo([ws]() -> std::optional<java::BuildJavaIssue> {
    if (ws.build_phase.get().kind != BuildPhase::Failed) return std::nullopt;
    return java::diagnose_build_log(ws.build_log.get());
  });
  auto answered = ui::use_signal(std::optional<std::vector<Jdk>>());
  const auto scope = ui::use_hook([] { return ui::current_scope(); });
  // Held by pointer so that every run of the effect sees the same flag, and the list is read at
  // most once for this card.
  auto asked = ui::use_hook([] { return std::make_shared<bool>(false); });
  ui::use_effect([issue, answered, scope, asked] {
    if (!issue.get() || *asked || java::cached()) return;
    *asked = true;
    scope.spawn(read_installed(answered));
  });

  const auto& found = issue.get();
  const auto& answer = answered.get();
  if (ws.build_phase.get().kind != BuildPhase::Failed || !found) return ui::none();
  const auto [gradle, _] = java::project_gradle(ws.dir());
  // The shared cache comes first; this card's own answer is used only when there is none.
  auto list = java::cached();
  if (!list) list = answer;
  // The version to suggest when nothing fits: Gradle 8.10 runs on Java up to 23, so 21 is named;
  // Gradle 8.3 gets 17.
  const std::uint32_t target_major = java::max_java(gradle.first, gradle.second) >= 21 ? 21 : 17;
  // Without a list there is no remedy yet, and neither detail text below is shown.
  const auto fix = list ? java::remedy(*list, *found, gradle.first, gradle.second) : std::nullopt;
  const std::string script = ws.build_script.get();

  ui::Element detail = ui::none();
  if (fix)
    detail = span(cls("check-detail"), fmt::format("Java {} ({}) is installed and works with Gradle {}.{}.",
                                                   fix->version, fix->source, gradle.first, gradle.second));
  else if (list)
    detail = span(cls("check-detail"),
                  fmt::format("No installed Java fits \u2014 install Java {} in the Java card above, then build again.",
                              target_major));
  // The Java is chosen before the build starts, so that the new run uses it.
  auto rebuild = [ws, home = fix ? fix->home.string() : std::string()] {
    use_java(ws, home);
    jobs::build::run_build(ws, ws.build_script.peek());
  };
  return div(
      cls("card build-status-card"),
      div(cls("check-text"),
          span(cls("check-label hint-error"), icons::icon_alert(), " " + found->explain(gradle.first, gradle.second)),
          std::move(detail)),
      fix ? button(cls("btn btn-sm"), disabled(script.empty()), on_click(rebuild),
                   fmt::format("Build again with Java {}", fix->major))
          : ui::none());
}

}  // namespace workspace::steps::prereqs
