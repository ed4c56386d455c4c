#pragma once
// The Version step: version with Major, Minor and Patch bumps, the next iOS build
// number and Android version code, automatic increments.
// It takes no props and reads only the workspace context (`workspace::ws::Ws`).
//
//   ui::component<workspace::steps::VersionStep>()
#include "ui/element.hpp"

namespace workspace::steps {

ui::Element VersionStep();

}  // namespace workspace::steps
