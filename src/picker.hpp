#pragma once
// The start screen (`ProjectPicker`) and the settings dialog (`SettingsPopup`).
// First versions: the picker opens an existing folder or a recent project; the
// dialog shows the kit's general section. Their full screens come with their own work.
//
//   ui::component<picker::ProjectPicker>(picker::ProjectPickerProps{[=](fs::path p) { open(p); }})
#include <filesystem>

#include "desktop_kit/ui/theme.hpp"
#include "ui/component.hpp"
#include "ui/element.hpp"

namespace picker {

namespace fs = std::filesystem;

struct ProjectPickerProps {
  ui::Callback<fs::path> on_open;
  bool operator==(const ProjectPickerProps&) const = default;
};

ui::Element ProjectPicker(const ProjectPickerProps& props);

struct SettingsPopupProps {
  desktop_kit::ui::theme::Theme theme;
  ui::Callback<> on_close;
  bool operator==(const SettingsPopupProps&) const = default;
};

ui::Element SettingsPopup(const SettingsPopupProps& props);

}  // namespace picker
