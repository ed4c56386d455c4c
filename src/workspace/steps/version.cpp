#include "workspace/steps/version.hpp"

#include "ui/html.hpp"

namespace workspace::steps {

using namespace ui::html;

// Not in this version yet: the screen says so.
ui::Element VersionStep() { return p(cls("settings-hint"), "This step isn't available in this version yet."); }

}  // namespace workspace::steps
