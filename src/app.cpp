#include "app.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "crypto/crypto.hpp"
#include "desktop_kit/ui/banners.hpp"
#include "desktop_kit/ui/header.hpp"
#include "desktop_kit/ui/theme.hpp"
#include "picker.hpp"
#include "settings.hpp"
#include "text/text.hpp"
#include "ui/component.hpp"
#include "ui/html.hpp"
#include "window.hpp"
#include "workspace/mcp/popup.hpp"
#include "workspace/view.hpp"

namespace app {
namespace {

using namespace std::chrono_literals;
using desktop_kit::ui::theme::Theme;

constexpr std::string_view kLocalImg = "/localimg/";
// Far past any screenshot or logo (a 100-megapixel PNG is rarely this large), far
// short of what a file named like an image could make the window send.
constexpr std::size_t kRecentLimit = 8;

// Follows the system appearance every 2 s until the user picks a theme by hand.
rt::Task<void> follow_system_theme(ui::Signal<bool> light, ui::Signal<bool> chosen) {
  for (;;) {
    co_await rt::sleep(2s);
    if (chosen.peek()) continue;
    auto answer = co_await rt::blocking([]() -> std::optional<bool> {
      try {
        return window::host().prefers_light();
      } catch (...) {
        return std::nullopt;  // no answer: keep the current theme
      }
    });
    if (answer && *answer != light.peek()) light.set(*answer);
  }
}

rt::Task<void> serve_local_image(std::string path, webview::Respond respond) {
  // The path lives in this frame until the read is done. A closure that owns a string
  // is destroyed twice inside rt::blocking by GCC 12, so hand the read a pointer.
  respond(co_await rt::blocking([path = &path] { return local_image(*path); }));
}

void open_project(ui::Signal<settings::Settings> settings, ui::Signal<std::optional<fs::path>> folder,
                  const fs::path& chosen) {
  {
    auto s = settings.write();
    s->recent_projects = with_recent(std::move(s->recent_projects), chosen);
    *s = settings::save_settings(*s);  // failures are ignored: the list still changes in memory
  }
  folder.set(chosen);
}

}  // namespace

std::vector<fs::path> with_recent(std::vector<fs::path> recent, const fs::path& folder) {
  // A trailing slash, a doubled slash or a "." in the middle do not make a different folder.
  std::erase_if(recent, [&](const fs::path& p) { return paths::same_path(p, folder); });
  recent.insert(recent.begin(), folder);
  if (recent.size() > kRecentLimit) recent.resize(kRecentLimit);
  return recent;
}

std::string_view image_content_type(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".webp") return "image/webp";
  return "image/png";
}

namespace {
bool is_image_name(const fs::path& file) {
  const std::string ext = text::ascii_lower(file.extension().string());
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}
}  // namespace

webview::AssetResponse local_image(std::string_view request_path) {
  request_path = request_path.substr(0, request_path.find('?'));
  std::string file;
  if (request_path.size() >= kLocalImg.size() && request_path.starts_with(kLocalImg)) {
    file = crypto::percent_decode(request_path.substr(kLocalImg.size()));
    if (!text::valid_utf8(file)) file.clear();
  }
  // Only regular image files, by the name asked for and by the file a link leads to:
  // a page script must not read the settings (with the API key) or a private key this
  // way, and a folder, a device or a fifo is no image.
  std::error_code error;
  if (file.empty() || !is_image_name(file)) return {};
  const fs::path real = fs::canonical(file, error);
  if (error || !is_image_name(real)) return {};
  // Opened without waiting (a FIFO answers at once, and is refused below), and sent
  // from the file as the window reads it rather than held whole.
  const int fd = ::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > files::kMaxImageFileBytes) {
    ::close(fd);
    return {};
  }
  // A screen generated again keeps its file name, so its address: the page must
  // not show the pixels it kept from before.
  return {200,
          {{"Content-Type", std::string(image_content_type(file))}, {"Cache-Control", "no-store"}},
          {},
          std::make_shared<webview::BodyFile>(fd, static_cast<std::uint64_t>(st.st_size))};
}

ui::Element App() {
  using namespace ui::html;
  auto settings = ui::use_signal([] { return settings::load_settings(); });
  ui::provide_context(settings);
  auto folder = ui::use_signal(std::optional<fs::path>());
  auto light = ui::use_signal([] { return window::host().prefers_light(); });
  auto chosen = ui::use_signal(false);
  auto settings_open = ui::use_signal(false);
  auto mcp_open = ui::use_signal(false);
  const Theme theme{light, chosen};

  ui::use_task([=] { return follow_system_theme(light, chosen); });
  ui::use_effect(
      [light] { ui::eval(std::string("document.body.className = '") + (light.get() ? "light" : "") + "';"); });
  ui::use_effect([settings_open] {
    ui::eval(settings_open.get() ? "document.body.style.overflow = 'hidden';" : "document.body.style.overflow = '';");
  });
  ui::use_hook([] {
    window::host().register_asset_handler("localimg", [](webview::AssetRequest request, webview::Respond respond) {
      rt::spawn(serve_local_image(std::move(request.path), std::move(respond)));
    });
    return 0;
  });
  ui::use_drop([] { window::host().unregister_asset_handler("localimg"); });

  namespace header = desktop_kit::ui::header;
  namespace banners = desktop_kit::ui::banners;
  auto toggle = [](ui::Signal<bool> flag) { return [flag] { flag.set(!flag.peek()); }; };
  auto close = [](ui::Signal<bool> flag) { return [flag] { flag.set(false); }; };

  const auto open = folder.get();
  return ui::fragment(
      ui::component<header::Header>(header::HeaderProps{
          .settings = std::nullopt, .on_settings = toggle(settings_open), .on_mcp = toggle(mcp_open), .trailing = {}}),
      settings_open.get()
          ? ui::component<picker::SettingsPopup>(picker::SettingsPopupProps{theme, close(settings_open)})
          : ui::none(),
      mcp_open.get()
          ? ui::component<workspace::mcp::popup::McpPopup>(workspace::mcp::popup::McpPopupProps{close(mcp_open)})
          : ui::none(),
      ui::component<banners::Banners>(banners::BannersProps{
          .record_usage = true, .on_update_found = {}, .on_update_clicked = {}, .children = ui::fragment()}),
      open ? ui::component<workspace::view::ProjectView>(
                 workspace::view::ProjectViewProps{*open, [folder] { folder.set(std::nullopt); }})
           : ui::component<picker::ProjectPicker>(
                 picker::ProjectPickerProps{[settings, folder](fs::path p) { open_project(settings, folder, p); }}));
}

}  // namespace app
