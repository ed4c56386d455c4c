#include "workspace/accounts.hpp"

#include "project.hpp"
#include "ui/component.hpp"
#include "ui/html.hpp"
#include "workspace/accounts/apple/apple_card.hpp"
#include "workspace/accounts/backup/backup_card.hpp"
#include "workspace/accounts/backup/lost_mac_card.hpp"
#include "workspace/accounts/backup/secrets_card.hpp"
#include "workspace/accounts/backup/upload_key_card.hpp"
#include "workspace/accounts/play/play_card.hpp"
#include "workspace/accounts/widgets.hpp"
#include "workspace/ws.hpp"

namespace workspace::accounts {

using namespace ui::html;

ui::Element AccountsStep() {
  auto ws = ui::use_context<ws::Ws>();
  // Once per showing, before the cards draw, so their first discovery already sees it;
  // the counter is not read here, so the rise does not come back to this screen.
  ui::use_hook([&] {
    raise_tick(ws);
    return 0;
  });
  const auto platform = ws.state.get().platform_type;
  return div(cls("step"), project::targets_ios(platform) ? ui::component<apple::AppleCard>() : ui::none(),
             project::targets_android(platform)
                 ? ui::fragment(ui::component<play::PlayCard>(), ui::component<backup::UploadKeyCard>())
                 : ui::none(),
             ui::component<backup::SecretsCard>(), ui::component<backup::BackupCard>(),
             ui::component<backup::LostMacCard>(),
             button(cls("btn"), on_click([ws] { raise_tick(ws); }), "Check everything again"));
}

}  // namespace workspace::accounts
