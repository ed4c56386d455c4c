#pragma once
// The kit's strip of banners under the header: the update banner (a newer version
// on offer, its installation's progress, or why it failed) and the maker's notice,
// followed by `children`. On its first render it starts three loops that live as
// long as it does: the update check (3 s after start, then once a day, looked at
// hourly), the notice fetch (once, after 4 s) and the usage-statistics loop.
//
//   ui::component<Banners>(BannersProps{.record_usage = true, .children = ui::fragment()})
//
// Rendering does no input or output apart from reading, on the first render, why an
// earlier installation failed; the loops, the installation task and the buttons write
// the state. Everything runs on the main executor; the installation itself runs on
// the blocking pool and reports through a channel read every 200 ms.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "desktop_kit/self_update.hpp"
#include "desktop_kit/update_check.hpp"
#include "ui/component.hpp"
#include "ui/element.hpp"

namespace desktop_kit::ui::banners {

struct BannersProps {
  // Runs the statistics loop, and records the update events when no callback takes them.
  bool record_usage = false;
  ::ui::Callback<std::string> on_update_found;    // with the version, when a new one is offered
  ::ui::Callback<std::string> on_update_clicked;  // with the version, on "Install & restart" or "Download"
  std::optional<::ui::Element> children;

  // Elements are compared by presence: the holder re-renders the strip itself when they change.
  bool operator==(const BannersProps& o) const {
    return record_usage == o.record_usage && on_update_found == o.on_update_found &&
           on_update_clicked == o.on_update_clicked && children.has_value() == o.children.has_value();
  }
};

::ui::Element Banners(const BannersProps& props);

// The banner stylesheet, emitted at every render.
const char* banner_stylesheet();

namespace testing {
// What the strip waits for and calls, so tests can run it in milliseconds and
// without touching the process. Set before the strip first renders.
struct Hooks {
  std::chrono::milliseconds update_delay{3000};
  std::chrono::milliseconds update_poll{3600 * 1000};
  std::chrono::milliseconds update_every{86400 * 1000};
  std::chrono::milliseconds notice_delay{4000};
  std::chrono::milliseconds stage_poll{200};
  std::function<bool(const update_check::UpdateInfo&)> installable = self_update::installable;
  std::function<Result<void>(const update_check::UpdateInfo&, const self_update::Progress&)> install =
      self_update::install;
  std::function<void(int)> exit;  // default: end the process at once
};
void set_hooks(Hooks hooks);
}  // namespace testing

}  // namespace desktop_kit::ui::banners
