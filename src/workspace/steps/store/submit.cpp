#include "workspace/steps/store/submit.hpp"

#include "ui/html.hpp"

namespace workspace::steps::store {

using namespace ui::html;

// Not in this version yet: the screen says so.
ui::Element SubmitStep() { return p(cls("settings-hint"), "This step isn't available in this version yet."); }

}  // namespace workspace::steps::store
