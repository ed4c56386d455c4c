#include "window.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>

#include "app.hpp"
#include "base/child_env.hpp"
#include "dravenholt/version.hpp"
#include "imaging.hpp"
#include "resources.hpp"
#include "rt/rt.hpp"
#include "ui/component.hpp"
#include "ui/renderer.hpp"
#include "webview/native.hpp"
#include "workspace/services.hpp"

namespace window {
namespace {
std::atomic<webview::Host*> current{nullptr};

// GTK and WebKitGTK live in this module, beside the executable, so that the tool
// server never loads them.
constexpr std::string_view kWindowModule = "dravenholt-window.so";
}  // namespace

webview::Host& host() {
  auto* h = current.load();
  if (!h) throw std::logic_error("window::host() with no window");
  return *h;
}

void set_host(webview::Host* h) { current.store(h); }

std::string page_head() {
  return R"(<meta name="viewport" content="width=device-width, initial-scale=1.0, viewport-fit=cover">)"
         "<style>" +
         std::string(resources::stylesheet()) + "</style>";
}

webview::WindowConfig window_config() {
  webview::WindowConfig config;
  config.title = "Dravenholt " DRV_VERSION;
  config.width = 1020.0;
  config.height = 860.0;
  config.icon = imaging::make_icon();
  config.head = page_head();
  config.page_script = std::string(resources::page_script());
  config.scheme = "dravenholt";
  config.before_launch = child_env::wait;
  return config;
}

namespace {

// The program's own commands for end-to-end runs: they point the projects opened
// afterwards at fake stores.
webview::TestControl::Commands test_commands() {
  return {{"services", [](const std::string& json) -> Result<void> {
             auto services = workspace::services_from_json(json);
             if (!services) return fail(services.error());
             workspace::use_services_for_new_workspaces(std::move(*services));
             return {};
           }}};
}

}  // namespace

int run_window() {
  rt::Runtime runtime;
  const char* socket = std::getenv("DRAVENHOLT_TEST_SOCKET");
  auto window = webview::open_native_window(
      kWindowModule, window_config(), [&runtime](std::function<void()> f) { runtime.post(std::move(f)); },
      socket ? socket : "", test_commands());
  if (!window) {
    std::fprintf(stderr, "dravenholt: the window could not open: %s\n", window.error().c_str());
    return 1;
  }
  auto& web = (*window)->host();
  set_host(&web);

  // Lives on the runtime's thread: made, fed and destroyed there.
  std::optional<ui::Renderer> renderer;
  web.on_message([&renderer](std::string message) {
    if (renderer) renderer->receive(message);
  });
  runtime.post([&] { renderer.emplace(web, ui::component<app::App>()); });
  std::thread main_loop([&runtime] { runtime.run(); });

  (*window)->run();

  runtime.post([&] {
    renderer.reset();
    runtime.stop();
  });
  main_loop.join();
  set_host(nullptr);
  window->reset();
  return 0;
}

}  // namespace window
