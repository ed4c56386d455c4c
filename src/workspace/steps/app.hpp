#pragma once
// The App step: app name, slug and identifiers, platform choice, package-consistency
// and source-safety cards, app icon.
// It takes no props and reads only the workspace context (`workspace::ws::Ws`).
//
//   ui::component<workspace::steps::AppStep>()
#include "ui/element.hpp"

namespace workspace::steps {

ui::Element AppStep();

}  // namespace workspace::steps
