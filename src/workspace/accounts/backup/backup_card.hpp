#pragma once
// The Accounts step's "Backup" card: how fresh the last encrypted key backup is, the
// keys folder setting, and "Export encrypted backup…", which asks where to save and
// writes the keys folder (and the upload keystore when it lies elsewhere) as a
// password-encrypted archive that only the documented openssl command opens.
// It takes no props and reads only the workspace context (`workspace::ws::Ws`).
//
//   ui::component<workspace::accounts::backup::BackupCard>()
//
// Main thread only; tar and openssl run on the blocking pool in a task of the card.
// The password reaches openssl only in its environment; both fields are emptied when
// an export ends, and stay when the save dialog is cancelled.
#include "ui/element.hpp"

namespace workspace::accounts::backup {

ui::Element BackupCard();

}  // namespace workspace::accounts::backup
