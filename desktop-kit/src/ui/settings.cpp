/*
 * Builds the general settings section from the theme flags and the application identity. A click
 * goes through Theme::toggle, which writes the shared signals; the section keeps no state of its
 * own. The version row is left out while the version is empty.
 */
#include "desktop_kit/ui/settings.hpp"

#include <string>

#include "desktop_kit/app.hpp"
#include "desktop_kit/ui/header.hpp"
#include "ui/html.hpp"

namespace desktop_kit::ui::settings {

using namespace ::ui::html;

::ui::Element SettingsGeneral(const SettingsGeneralProps& props) {
  const auto theme = props.theme;
  const bool light = theme.light.get();
  // A click on the appearance already shown changes nothing, not even `chosen`.
  auto choose = [theme, light](bool want_light) {
    // The handler compares with the value read at this render. While dark is shown, "Dark"
    // compares false with false and does nothing; "Light" compares false with true and toggles.
    return on_click([theme, light, want_light] {
      if (light != want_light) theme.toggle();
    });
  };
  const std::string version(app::version());
  auto version_row = version.empty() ? ::ui::none()
                                     : div(cls("kit-set-row"), span(cls("kit-set-label"), "Version"),
                                           span(cls("kit-set-muted"), std::string(app::name()) + " v" + version));
  return ::ui::fragment(header::kit_style(),
                        div(cls("kit-set-general"),
                            div(cls("kit-set-row"), span(cls("kit-set-label"), "Appearance"),
                                div(cls("kit-set-seg"), button(cls(light ? "" : "kit-on"), choose(false), "Dark"),
                                    button(cls(light ? "kit-on" : ""), choose(true), "Light"))),
                            std::move(version_row)));
}

}  // namespace desktop_kit::ui::settings
