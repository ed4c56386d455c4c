#include "workspace/steps/store/metadata.hpp"

#include "ui/html.hpp"

namespace workspace::steps::store {

using namespace ui::html;

// Not in this version yet: the screen says so.
ui::Element MetadataStep() { return p(cls("settings-hint"), "This step isn't available in this version yet."); }

}  // namespace workspace::steps::store
