#include "workspace/accounts.hpp"

#include "ui/html.hpp"

namespace workspace::accounts {

using namespace ui::html;

// Not in this version yet: the screen says so.
ui::Element AccountsStep() { return p(cls("settings-hint"), "This step isn't available in this version yet."); }

}  // namespace workspace::accounts
