#include "window.hpp"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>

#include "app.hpp"
#include "imaging.hpp"
#include "resources.hpp"
#include "rt/rt.hpp"
#include "ui/component.hpp"
#include "ui/renderer.hpp"
#include "webview/test_control.hpp"
#include "webview/webkit_host.hpp"
#include "workspace/services.hpp"

namespace window {
namespace {
std::atomic<webview::Host*> current{nullptr};
}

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
  config.title = "Dravenholt 0.1.68";
  config.width = 1020.0;
  config.height = 860.0;
  config.icon = imaging::make_icon();
  config.head = page_head();
  config.page_script = std::string(resources::page_script());
  config.scheme = "dravenholt";
  return config;
}

int run_window() {
  rt::Runtime runtime;
  webview::WebKitHost web(window_config(), [&runtime](std::function<void()> f) { runtime.post(std::move(f)); });
  set_host(&web);

  std::unique_ptr<webview::TestControl> control;
  if (const char* socket = std::getenv("DRAVENHOLT_TEST_SOCKET"); socket && *socket) {
    // End-to-end runs point the projects they open at fake stores.
    webview::TestControl::Commands commands{{"services", [](const std::string& json) -> Result<void> {
                                               auto services = workspace::services_from_json(json);
                                               if (!services) return fail(services.error());
                                               workspace::use_services_for_new_workspaces(std::move(*services));
                                               return {};
                                             }}};
    auto started = webview::TestControl::start(web, socket, std::move(commands));
    if (!started)
      spdlog::error("{}", started.error());
    else
      control = std::move(*started);
  }

  // Lives on the runtime's thread: made, fed and destroyed there.
  std::optional<ui::Renderer> renderer;
  web.on_message([&renderer](std::string message) {
    if (renderer) renderer->receive(message);
  });
  runtime.post([&] { renderer.emplace(web, ui::component<app::App>()); });
  std::thread main_loop([&runtime] { runtime.run(); });

  web.run();

  runtime.post([&] {
    renderer.reset();
    runtime.stop();
  });
  main_loop.join();
  control.reset();
  set_host(nullptr);
  return 0;
}

}  // namespace window
