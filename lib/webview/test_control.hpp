#pragma once
// A control socket for end-to-end tests: a driver connected to the Unix socket
// sends one command per line and reads one answer per line. It exists only when a
// test asks for it (the program passes a socket path from its environment), and
// the socket is made inside the test's own private folder.
//
//   eval <body>      runs <body> as an async function in the page, after "ready"
//                    -> "ok <result as JSON>" or "err <message>"
//   snapshot <path>  writes a PNG of the visible page -> "ok" or "err <message>"
//   snapshot_page <path>
//                    the same of the whole page, scrolled parts included
//   window           -> "ok {"title":"...","width":1020,"height":860}"
//   size <w> <h>     asks for an inner size of <w> × <h> logical pixels -> "ok" (the page
//                    follows once GTK has resized the window: wait for its innerWidth)
//   dialog cancel    answers the next native dialog (the oldest one open, else the next
//   dialog path <p>  to open within 60 s) as cancelled, with one path, or with several
//   dialog paths <JSON array of paths>
//                    -> "ok {"kind":"folder","title":"..."}" ("open", "save") or "err ..."
//                    While a control socket exists, dialogs are never shown: each waits
//                    for its answer.
//   quit             closes the window -> "ok"
//   <verb> <arg>     a command the program adds (`Commands`), e.g. "services <JSON>":
//                    the stores of the projects opened afterwards -> "ok" or "err <message>"
//
// Threading: UI thread only; it runs on the GTK main loop.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace webview {

class WebKitHost;

class TestControl {
 public:
  // The program's own commands by verb: each takes the rest of its line.
  using Commands = std::map<std::string, std::function<Result<void>(const std::string& arg)>>;

  // Listens on `socket` (removed first when a stale one is there) until destroyed.
  static Result<std::unique_ptr<TestControl>> start(WebKitHost& host, const std::filesystem::path& socket,
                                                    Commands commands = {});
  ~TestControl();
  TestControl(const TestControl&) = delete;
  TestControl& operator=(const TestControl&) = delete;

  struct Impl;

 private:
  explicit TestControl(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace webview
