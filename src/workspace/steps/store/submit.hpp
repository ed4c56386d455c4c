#pragma once
// The Submit step: readiness rows for both stores, the release stages with their
// jobs, store status and release history.
// It takes no props and reads only the workspace context (`workspace::ws::Ws`).
//
//   ui::component<workspace::steps::store::SubmitStep>()
#include "ui/element.hpp"

namespace workspace::steps::store {

ui::Element SubmitStep();

}  // namespace workspace::steps::store
