#pragma once
// The Accounts step's Google Play card: the project's service-account key check, the
// key form, and the connection test (`Ws::play_test`).
// It takes no props and reads only the workspace context (`workspace::ws::Ws`).
//
//   targets_android(platform) ? ui::component<workspace::accounts::play::PlayCard>() : ui::none()
//
// Main thread only.
#include "ui/element.hpp"

namespace workspace::accounts::play {

ui::Element PlayCard();

}  // namespace workspace::accounts::play
