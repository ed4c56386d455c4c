#pragma once
// The kit's header bar across the top of the page: the Settings button (or the
// app's own control in its place), the "MCP" button when the app wants it, the
// Feedback link and an optional trailing element. It carries the kit stylesheet,
// which defines --kit-header-h for full-height layouts.
//
//   ui::component<Header>(HeaderProps{.on_settings = [=] { open.set(!open.peek()); }})
//
// The header keeps no state; it reads the display name and the feedback address at
// each render.
#include <optional>

#include "ui/component.hpp"
#include "ui/element.hpp"

namespace desktop_kit::ui::header {

struct HeaderProps {
  std::optional<::ui::Element> settings;  // shown instead of the Settings button
  ::ui::Callback<> on_settings;
  ::ui::Callback<> on_mcp;  // the "MCP" button shows only when set
  std::optional<::ui::Element> trailing;

  // Elements are compared by presence: the holder re-renders the header itself when they change.
  bool operator==(const HeaderProps& o) const {
    return settings.has_value() == o.settings.has_value() && on_settings == o.on_settings && on_mcp == o.on_mcp &&
           trailing.has_value() == o.trailing.has_value();
  }
};

::ui::Element Header(const HeaderProps& props);

// The kit stylesheet, emitted by the header and by the general settings section.
const char* kit_stylesheet();
// A <style> element holding it.
::ui::Element kit_style();

}  // namespace desktop_kit::ui::header
