#include "workspace/steps/languages.hpp"

#include "ui/html.hpp"

namespace workspace::steps {

using namespace ui::html;

// Not in this version yet: the screen says so.
ui::Element LanguagesStep() { return p(cls("settings-hint"), "This step isn't available in this version yet."); }

}  // namespace workspace::steps
