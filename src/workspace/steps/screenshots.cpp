#include "workspace/steps/screenshots.hpp"

#include "ui/html.hpp"

namespace workspace::steps::screenshots {

using namespace ui::html;

// Not in this version yet: the screen says so.
ui::Element ScreenshotsStep() { return p(cls("settings-hint"), "This step isn't available in this version yet."); }

}  // namespace workspace::steps::screenshots
