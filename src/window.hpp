#pragma once
// Window mode: the window's configuration, its launch with the root component, and
// the host that screens use for dialogs, the clipboard and the system appearance.
//
//   logging::init();
//   toolpath::init();
//   return window::run_window();   // returns when the window is closed
//
// Threading: `run_window` runs on the process's main thread, which GTK then owns; the
// component tree runs on the async runtime's main executor on a thread of its own.
#include <string>

#include "webview/host.hpp"

namespace window {

// "Dravenholt " and the version the build gives (DRV_VERSION), 1020 × 860, the icon drawn in code, and the page head.
webview::WindowConfig window_config();
// The viewport meta element followed by one style element holding the whole stylesheet.
std::string page_head();

// Opens the window with `app::App` as its root and runs until it is closed. With
// DRAVENHOLT_TEST_SOCKET set (end-to-end tests only), a test driver can control the
// window through that Unix socket. Returns the process's exit status.
int run_window();

// The running window's host. Set by `run_window` (or by a test, with a recording host);
// using it when none is set is a programming error.
webview::Host& host();
void set_host(webview::Host* host);

}  // namespace window
