#pragma once
// The start screen (`ProjectPicker`): create a new project, open a folder, or reopen a
// recent one; every way out ends in `on_open` with the project's folder. And the
// settings dialog (`SettingsPopup`) for the settings no project owns; every edit is
// saved at once.
//
//   ui::component<picker::ProjectPicker>(picker::ProjectPickerProps{[=](fs::path p) { open(p); }})
//   ui::component<picker::SettingsPopup>(picker::SettingsPopupProps{theme, [=] { close(); }})
//
// Both read the root's `ui::Signal<settings::Settings>` from the context. Everything runs
// on the window's main executor; the folder dialogs are awaited as tasks of the screen,
// and an answer that comes after the screen went away is dropped.
#include <filesystem>
#include <optional>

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

// The "📂  Open Existing…" button: the folder chosen in the system's dialog goes to
// `on_open` as it is.
ui::Element open_existing_button(ui::Callback<fs::path> on_open);

// The new project's "Location" row: "Choose Folder…" and the chosen parent folder.
ui::Element parent_folder_field(ui::Signal<std::optional<fs::path>> parent);

struct SettingsPopupProps {
  desktop_kit::ui::theme::Theme theme;
  ui::Callback<> on_close;
  bool operator==(const SettingsPopupProps&) const = default;
};

ui::Element SettingsPopup(const SettingsPopupProps& props);

}  // namespace picker
