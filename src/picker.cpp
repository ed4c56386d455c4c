#include "picker.hpp"

#include "desktop_kit/ui/escape.hpp"
#include "desktop_kit/ui/settings.hpp"
#include "settings.hpp"
#include "text/text.hpp"
#include "ui/html.hpp"
#include "webview/async.hpp"
#include "window.hpp"

namespace picker {
namespace {

using namespace ui::html;

rt::Task<void> open_existing(ui::Callback<fs::path> on_open) {
  auto folder = co_await webview::choose_folder(window::host(), "Open existing project folder");
  if (folder) on_open(*folder);
}

ui::Element recent_item(const fs::path& folder, const ui::Callback<fs::path>& on_open) {
  return button(cls("picker-recent-item"), on_click([folder, on_open] { on_open(folder); }),
                div(cls("picker-recent-name"), text::lossy(folder.filename().string())),
                div(cls("picker-recent-path"), text::lossy(folder.string())));
}

}  // namespace

ui::Element ProjectPicker(const ProjectPickerProps& props) {
  auto settings = ui::use_context<ui::Signal<settings::Settings>>();
  const auto& recent = settings.get().recent_projects;
  auto on_open = props.on_open;
  return div(cls("picker-screen"),
             div(cls("picker-inner"),
                 div(cls("picker-logo"),
                     div(h1("Dravenholt"), p(cls("picker-subtitle"), "App Store & Play Store screenshot generator"))),
                 div(cls("picker-actions"),
                     button(cls("btn picker-open-btn"), on_click([on_open] { ui::spawn(open_existing(on_open)); }),
                            "\xF0\x9F\x93\x82  Open Existing\xE2\x80\xA6")),
                 recent.empty() ? ui::none()
                                : div(cls("picker-recents"), p(cls("picker-recents-label"), "Recent Projects"),
                                      ui::each(recent, [&](const fs::path& f) { return recent_item(f, on_open); }))));
}

ui::Element SettingsPopup(const SettingsPopupProps& props) {
  desktop_kit::ui::escape::use_escape(props.on_close);
  auto close = [cb = props.on_close] { cb(); };
  return ui::fragment(
      div(cls("settings-backdrop"), on_click(close)),
      div(cls("settings-popup settings-popup-wide"), role("dialog"), aria("modal", "true"), aria_label("Settings"),
          div(cls("modal-head"), h2("Settings"),
              button(cls("modal-close"), title("Close"), on_click(close), "\xC3\x97")),
          div(cls("modal-body"), p(cls("settings-section-title"), "General"),
              ui::component<desktop_kit::ui::settings::SettingsGeneral>(
                  desktop_kit::ui::settings::SettingsGeneralProps{props.theme}))));
}

}  // namespace picker
