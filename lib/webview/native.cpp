/*
 * Fetches the entry point from the module, calls it with pointers to its own parameters, and turns
 * a null window with its error text into a failed Result.
 */
#include "webview/native.hpp"

#include "base/plugin.hpp"

namespace webview {

Result<std::unique_ptr<NativeWindow>> open_native_window(std::string_view module, WindowConfig config, Poster poster,
                                                         std::string test_socket, TestControl::Commands test_commands) {
  auto open = plugin::function<internal::OpenWindow>(module, internal::kOpenWindow);
  if (!open) return fail(open.error());
  std::string error;
  std::unique_ptr<NativeWindow> window((*open)(&config, &poster, &test_socket, &test_commands, &error));
  if (!window) return fail(error);
  return window;
}

}  // namespace webview
