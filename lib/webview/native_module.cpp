// The window module's entry point: `WebKitHost` with, when a test asks for it,
// the end-to-end test control. Built only into the module (see native.hpp).

#include <exception>
#include <type_traits>

#include "logs/logs.hpp"
#include "webview/native.hpp"
#include "webview/test_control.hpp"
#include "webview/webkit_host.hpp"

namespace webview {
namespace {

class GtkWindow final : public NativeWindow {
 public:
  GtkWindow(WindowConfig config, Poster poster, const std::string& test_socket, TestControl::Commands test_commands)
      : host_(std::move(config), std::move(poster)) {
    if (test_socket.empty()) return;
    auto started = TestControl::start(host_, test_socket, std::move(test_commands));
    if (!started)
      logs::error("{}", started.error());
    else
      control_ = std::move(*started);
  }

  Host& host() override { return host_; }
  void run() override { host_.run(); }

 private:
  WebKitHost host_;
  std::unique_ptr<TestControl> control_;  // declared last: gone before the host it drives
};

}  // namespace
}  // namespace webview

extern "C" webview::NativeWindow* drv_webview_open(webview::WindowConfig* config, webview::Poster* poster,
                                                   const std::string* test_socket,
                                                   webview::TestControl::Commands* test_commands, std::string* error) {
  try {
    return new webview::GtkWindow(std::move(*config), std::move(*poster), *test_socket, std::move(*test_commands));
  } catch (const std::exception& e) {
    *error = e.what();
    return nullptr;
  }
}

static_assert(std::is_same_v<decltype(&drv_webview_open), webview::internal::OpenWindow>);
