#pragma once
// The Accounts step's "Secrets in git" card: the key and credential files the project's
// repository tracks, and "Stop tracking them", which adds them to `.gitignore` and takes
// them out of git's index (the files stay on disk).
// It takes no props and reads only the workspace context (`workspace::ws::Ws`).
//
//   ui::component<workspace::accounts::backup::SecretsCard>()
//
// Main thread only; git runs on the blocking pool in a task of the card, one at a time
// (the button waits for the run before it), since two would race for git's index lock.
#include "ui/element.hpp"

namespace workspace::accounts::backup {

ui::Element SecretsCard();

}  // namespace workspace::accounts::backup
