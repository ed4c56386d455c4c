#pragma once
// The App Store Connect key form of the Apple card: keys other recent projects use
// (each with "Use this key"), downloaded ".p8" files, the Key ID and Issuer ID fields,
// and "Save and test", which keeps the key in the keys folder, writes the project's three
// App Store Connect variables to its ".env" and starts the key test.
// It takes no props and reads only the workspace context (`workspace::ws::Ws`).
//
//   key_ready ? details(cls("inline-form"), summary("Use a different key"), ui::component<AscKeySetup>())
//             : ui::component<AscKeySetup>()
//
// Main thread only. Discovery reads folders on the blocking pool when the form is shown
// and whenever `Ws::tick` rises (only the newest run is applied); the save copies one
// small file and writes ".env" in the click handler.
#include "ui/element.hpp"

namespace workspace::accounts::apple {

ui::Element AscKeySetup();

}  // namespace workspace::accounts::apple
