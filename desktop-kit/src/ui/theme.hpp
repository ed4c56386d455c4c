#pragma once
// The page's appearance: two reactive flags owned by the window's root component.
// `light` is the light (true) or dark appearance; `chosen` says the user picked it by
// hand, after which the holder stops following the system appearance.
//
//   desktop_kit::ui::theme::Theme theme{light, chosen};
//   button(on_click([theme] { theme.toggle(); }), "Light");
//
// Threading: like every signal, touch it only on the runtime's main executor.
#include "ui/reactive.hpp"

namespace desktop_kit::ui::theme {

struct Theme {
  ::ui::Signal<bool> light;
  ::ui::Signal<bool> chosen;

  // Marks the appearance as chosen by hand, then flips it.
  void toggle() const;

  bool operator==(const Theme&) const = default;
};

}  // namespace desktop_kit::ui::theme
