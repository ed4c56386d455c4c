#pragma once
// Loadable parts of the program. What pulls in large libraries that only one
// mode needs (the window's GTK and WebKitGTK, the image codec's libvips) is built
// as a module of its own, so a process that never needs it (the tool server)
// never maps those libraries. A module sits beside the executable; programs
// elsewhere in the build tree (tests, benchmarks) find it where it was built.
//
//   auto open = plugin::function<OpenFn>("dravenholt-window.so", "drv_webview_open");
//   if (!open) return fail(open.error());
//
// Threading: safe from any thread. A module, once loaded, stays for the process's life.
#include <string_view>

#include "base/result.hpp"

namespace plugin {

// The address of `symbol` in the module file `module`, loaded on first use;
// fails with the loader's reason.
Result<void*> find(std::string_view module, const char* symbol);

template <class Fn>
Result<Fn> function(std::string_view module, const char* symbol) {
  auto address = find(module, symbol);
  if (!address) return fail(address.error());
  return reinterpret_cast<Fn>(*address);
}

}  // namespace plugin
