#pragma once
// The Accounts step: the Apple card (iOS), the Google Play and upload-key cards
// (Android), then the secrets, key-backup and lost-computer cards, and one button that
// checks everything again. Showing the step raises the refresh counter once, so every
// check and every card's discovery reads the computer afresh.
// It takes no props and reads only the workspace context (`workspace::ws::Ws`).
//
//   ui::component<workspace::accounts::AccountsStep>()
//
// Main thread only. The cards' shared pieces are in accounts/widgets.hpp.
#include "ui/element.hpp"

namespace workspace::accounts {

ui::Element AccountsStep();

}  // namespace workspace::accounts
