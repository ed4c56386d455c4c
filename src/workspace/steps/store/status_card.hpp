#pragma once
// The store status card at the foot of the Submit step: on request, what App Store
// Connect and Google Play hold for the app now (version states, track releases),
// and links to the two web consoles for what their interfaces do not report.
// It takes no props and reads only the workspace context (`workspace::ws::Ws`).
//
//   ui::component<workspace::steps::store::StoreStatusCard>()
//
// The rows and the fetch state belong to the card and start afresh each time it is
// shown. A query still running when the card goes writes into signals nobody reads
// any more: its late rows and state are dropped. Main thread only.
#include <string_view>

#include "ui/element.hpp"

namespace workspace::steps::store {

// The web consoles the card links to.
inline constexpr std::string_view kAppStoreConnectUrl = "https://appstoreconnect.apple.com";

ui::Element StoreStatusCard();

}  // namespace workspace::steps::store
