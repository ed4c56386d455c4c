#pragma once
// The Languages step: store language tabs, language picker, source screenshots with
// their captions per language.
// It takes no props and reads only the workspace context (`workspace::ws::Ws`).
//
//   ui::component<workspace::steps::LanguagesStep>()
#include "ui/element.hpp"

namespace workspace::steps {

ui::Element LanguagesStep();

}  // namespace workspace::steps
