#pragma once
// The Accounts step: the Apple, Google Play and upload-key cards, then the secrets,
// key-backup and lost-computer cards.
// It takes no props and reads only the workspace context (`workspace::ws::Ws`).
//
//   ui::component<workspace::accounts::AccountsStep>()
#include "ui/element.hpp"

namespace workspace::accounts {

ui::Element AccountsStep();

}  // namespace workspace::accounts
