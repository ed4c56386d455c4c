#pragma once
// The Store text step: per-language store texts with their limits, support address,
// copy from the first language.
// It takes no props and reads only the workspace context (`workspace::ws::Ws`).
//
//   ui::component<workspace::steps::store::MetadataStep>()
#include "ui/element.hpp"

namespace workspace::steps::store {

ui::Element MetadataStep();

}  // namespace workspace::steps::store
