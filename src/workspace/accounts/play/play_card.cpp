/*
 * Draws the Google Play card from the workspace context: one row per credential check, the key
 * form, then the connection test. While any check fails the form stands in the open; once they all
 * pass it moves inside a folded section. The test's outcome is read from the shared `play_test`
 * state.
 */
#include "workspace/accounts/play/play_card.hpp"

#include <algorithm>

#include "ui/component.hpp"
#include "ui/html.hpp"
#include "workspace/accounts/play/play_key_setup.hpp"
#include "workspace/accounts/widgets.hpp"
#include "workspace/jobs/publish.hpp"
#include "workspace/steps/widgets.hpp"
#include "workspace/ws.hpp"

namespace workspace::accounts::play {

using namespace ui::html;

ui::Element PlayCard() {
  auto ws = ui::use_context<ws::Ws>();
  const auto& rows = ws.creds.get().google_play;
  // An empty list also counts as ready, since all_of over nothing is true.
  const bool key_ready = std::ranges::all_of(rows, &CredCheck::ok);
  auto row = [&](const CredCheck& c) { return steps::check_row(ws, c.ok, c.label, c.detail); };
  return div(cls("card"), h2("Google Play"), ul(cls("check-list"), ui::each(rows, row)),
             // Two places in the page: moving between them makes a fresh form.
             key_ready ? details(cls("inline-form"), summary("Use a different key"), ui::component<PlayKeySetup>())
                       : ui::component<PlayKeySetup>(),
             connection_test(ws.play_test.get(), [ws] { jobs::publish::test_google_play(ws); }));
}

}  // namespace workspace::accounts::play
