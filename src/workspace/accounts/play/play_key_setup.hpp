#pragma once
// The Google Play key form: keys other recent projects use (each with "Use this key"),
// service-account keys found in the keys folder and the downloads folder, a file
// picker that refuses files that are not such keys, the service account's e-mail with a
// copy button for the Play Console invitation, and "Save and test", which keeps the key
// in the keys folder, writes GOOGLE_PLAY_JSON_KEY to the project's ".env" and starts
// the key test.
// It takes no props and reads only the workspace context (`workspace::ws::Ws`).
//
//   ui::component<workspace::accounts::play::PlayKeySetup>()
//
// Main thread only. Discovery reads folders on the blocking pool when the form is shown
// and whenever `Ws::tick` rises (only the newest run is applied); a picked key is read,
// and the save done, in the handler.
#include "ui/element.hpp"

namespace workspace::accounts::play {

ui::Element PlayKeySetup();

}  // namespace workspace::accounts::play
