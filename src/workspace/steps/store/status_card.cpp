/*
 * Shows what the stores report for the app once the user asks, with links to their web consoles.
 * The card owns two signals, one for the rows and one for the state of the query. A click passes
 * both to fetch_store_status, and the card draws whatever they hold, so a card that was just
 * opened shows no rows.
 */
#include "workspace/steps/store/status_card.hpp"

#include <string>
#include <utility>
#include <vector>

#include "google_play.hpp"
#include "ui/component.hpp"
#include "ui/html.hpp"
#include "workspace/jobs/publish.hpp"
#include "workspace/steps/widgets.hpp"
#include "workspace/ws.hpp"

namespace workspace::steps::store {

using namespace ui::html;
using jobs::publish::StatusRow;

namespace {

ui::Element status_rows(const std::vector<StatusRow>& rows) {
  // Leaves the list out altogether, so no empty list element stands in the card before the first
  // query.
  if (rows.empty()) return ui::none();
  auto row = [](const StatusRow& r) {
    return li(cls("check-row"),
              div(cls("check-text"), span(cls("check-label"), r.first), span(cls("check-detail"), r.second)));
  };
  return ul(cls("check-list"), ui::each(rows, row));
}

// The dot between the links needs both platforms. A desktop project gets the opening words and no
// link.
ui::Element console_hint(project::PlatformType platform) {
  const bool ios = project::targets_ios(platform), android = project::targets_android(platform);
  return p(cls("settings-hint"), "Not available through the APIs \u2014 check in the consoles: ",
           android ? ui::fragment(a(href(std::string(google_play::kConsoleUrl)), target("_blank"), "Play Console"),
                                  " (upload key reset, policy inbox, developer verification)")
                   : ui::none(),
           ios && android ? ui::text(" \u00B7 ") : ui::none(),
           ios ? ui::fragment(a(href(std::string(kAppStoreConnectUrl)), target("_blank"), "App Store Connect"),
                              " (review messages)")
               : ui::none());
}

}  // namespace

ui::Element StoreStatusCard() {
  auto ws = ui::use_context<ws::Ws>();
  auto rows = ui::use_signal(std::vector<StatusRow>{});
  auto fetch = ui::use_signal(JobState{});
  const JobState state = fetch.get();
  // Captures the signal handles by value, so the query writes to the same signals this card reads.
  auto refresh = [ws, rows, fetch] { jobs::publish::fetch_store_status(ws, rows, fetch); };
  // The button stays disabled while a query runs, which keeps the card from starting a second one
  // that would write to the same two signals.
  return div(cls("card"), h2("In the stores now"), status_rows(rows.get()),
             div(cls("conn-test"),
                 button(cls("btn btn-sm"), disabled(state.kind == JobState::Running), on_click(refresh),
                        "Refresh from the stores"),
                 div(cls("publish-status-row"),
                     job_status_line(state, "Version states from App Store Connect, tracks from Google Play"))),
             console_hint(ws.state.get().platform_type));
}

}  // namespace workspace::steps::store
