#pragma once
// The Build step: tool doctor, Java card, build status, iOS and Android build cards,
// and the verification rows of the newest AAB and IPA.
// It takes no props and reads only the workspace context (`workspace::ws::Ws`).
//
//   ui::component<workspace::steps::BuildStep>()
#include "ui/element.hpp"

namespace workspace::steps {

ui::Element BuildStep();

}  // namespace workspace::steps
