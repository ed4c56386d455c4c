/*
 * Sets `chosen` before flipping `light`, so code reacting to the flip already finds the choice
 * marked.
 */
#include "desktop_kit/ui/theme.hpp"

namespace desktop_kit::ui::theme {

void Theme::toggle() const {
  chosen.set(true);
  light.set(!light.peek());
}

}  // namespace desktop_kit::ui::theme
