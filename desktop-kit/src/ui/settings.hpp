#pragma once
// The kit's general settings section: a Dark/Light appearance control and the
// app's version, shown inside the app's own settings dialog.
//
//   ui::component<SettingsGeneral>(SettingsGeneralProps{theme})
#include "desktop_kit/ui/theme.hpp"
#include "ui/component.hpp"
#include "ui/element.hpp"

namespace desktop_kit::ui::settings {

struct SettingsGeneralProps {
  theme::Theme theme;
  bool operator==(const SettingsGeneralProps&) const = default;
};

::ui::Element SettingsGeneral(const SettingsGeneralProps& props);

}  // namespace desktop_kit::ui::settings
