#pragma once
// The Accounts step's folded "If this Mac is lost or stolen" card: what to revoke and
// replace, in order, filled in with this project's key names (App Store Connect key id,
// Google key id, certificate, upload key alias) and the steps for its platforms.
// It takes no props and reads only the workspace context (`workspace::ws::Ws`).
//
//   ui::component<workspace::accounts::backup::LostMacCard>()
//
// Main thread only. Every render reads the project's `.env` files and, when it names
// one, the Google key file (a small file).
#include "ui/element.hpp"

namespace workspace::accounts::backup {

ui::Element LostMacCard();

}  // namespace workspace::accounts::backup
