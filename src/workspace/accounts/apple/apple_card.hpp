#pragma once
// The Accounts step's Apple card: the signing identity shared by every project, a form
// that has App Store Connect issue a new Distribution certificate, the project's
// provisioning profile (chosen, added from a file or regenerated) with its readiness
// rows, and the App Store Connect key with its form and connection test. Off macOS,
// where there is no Keychain or Xcode, it says so at its top and offers the key alone.
// It takes no props and reads only the workspace context (`workspace::ws::Ws`).
//
//   targets_ios(platform) ? ui::component<workspace::accounts::apple::AppleCard>() : ui::none()
//
// Main thread only. The Keychain and profile listings run on the blocking pool, again
// whenever `Ws::tick` rises (only the newest listing is shown); the certificate, profile
// and key-test jobs are workspace jobs whose states the card shows.
#include <string>
#include <string_view>

#include "ui/element.hpp"

namespace workspace::accounts::apple {

ui::Element AppleCard();

// The name a new certificate's form starts with: NAME of "Apple Distribution: NAME
// (TEAM)" or "Apple Development: NAME (TEAM)" (the text before the last " ("); empty
// for any other identity.
std::string certificate_name_from(std::string_view identity);

}  // namespace workspace::accounts::apple
