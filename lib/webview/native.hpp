#pragma once
// The native window on GTK and WebKitGTK, built into a module of its own
// (`WebKitHost` and the end-to-end test control), so that only window mode maps
// those libraries; the program reaches it through this header alone.
//
//   auto window = webview::open_native_window("dravenholt-window.so", config, poster, socket, commands);
//   if (!window) return fail(window.error());
//   renderer.emplace((*window)->host(), root);   // on the runtime's thread
//   (*window)->run();                            // returns when the window is closed
//
// Threading: open, run and destroy the window on the process's main thread, which
// GTK then owns; `host()` may be used from any thread, as `webview::Host` says.
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "webview/host.hpp"
#include "webview/test_control.hpp"

namespace webview {

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual Host& host() = 0;
  // Shows the window and runs the UI loop until the window is closed.
  virtual void run() = 0;
};

// Loads `module` and builds the window in it (nothing is shown before `run`). With
// `test_socket` not empty, an end-to-end test driver may control the window through
// that Unix socket, with the program's own `test_commands` beside the built-in ones; a
// socket that cannot be opened is logged and the window opens anyway.
Result<std::unique_ptr<NativeWindow>> open_native_window(std::string_view module, WindowConfig config, Poster poster,
                                                         std::string test_socket,
                                                         TestControl::Commands test_commands = {});

namespace internal {
// The module's entry point: the window, or nullptr with `error` set.
using OpenWindow = NativeWindow* (*)(WindowConfig* config, Poster* poster, const std::string* test_socket,
                                     TestControl::Commands* test_commands, std::string* error);
inline constexpr const char* kOpenWindow = "drv_webview_open";
}  // namespace internal

}  // namespace webview
