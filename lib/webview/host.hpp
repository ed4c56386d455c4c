#pragma once
// The window host: one native window that shows the program's page in the
// system web view, plus the few platform services the page cannot reach itself
// (file dialogs, clipboard, system appearance, the system browser).
//
//   host.on_message([&](std::string json) { renderer.receive(json); });  // from the page script
//   ui::Renderer renderer(host, ui::component<App>());                   // the host is its page
//   host.choose_folder("Open project", [](auto dir) { if (dir) open(*dir); });
//
// Threading: every method may be called from any thread. Every callback the host
// makes (messages, evaluation results, dialog answers, asset requests, clipboard
// results) goes through the `Poster` the host was built with, so in the window it
// runs on the async runtime's main executor, never on the UI thread.
// Lifetime: callbacks may arrive until the host is destroyed; an asset request's
// `Respond` may be called after that, and then does nothing.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "ui/page.hpp"

namespace webview {

namespace fs = std::filesystem;

// Runs a function on the thread that owns the program's state (e.g. rt::Runtime::post).
using Poster = std::function<void(std::function<void()>)>;

// A window icon: `width` x `height` pixels, 4 bytes each (R, G, B, A), rows top to bottom.
struct Icon {
  int width = 0;
  int height = 0;
  std::string rgba;
};

struct WindowConfig {
  std::string title;
  double width = 800;  // inner size in logical pixels
  double height = 600;
  std::optional<Icon> icon;
  std::string head;         // HTML placed verbatim in the page's <head>
  std::string page_script;  // runs at document start, before anything of the page
  std::string scheme = "app";
  // Called before the host starts a program of its own (the opener of a web
  // address), on the UI thread: the program waits there until the environment its
  // tools inherit is final (base/child_env.hpp). Empty: nothing to wait for.
  std::function<void()> before_launch;
};

// A request the page made to the program's own scheme, outside the page itself.
struct AssetRequest {
  std::string uri;
  std::string path;  // the URI's path, without query or fragment (still percent-encoded)
};

// An open file answered as a body: the window reads it while it sends it on, so a
// large file never sits in memory whole. The descriptor closes with the last copy.
class BodyFile {
 public:
  BodyFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~BodyFile();
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

 private:
  int fd_;
  std::uint64_t size_;
};

struct AssetResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the body is this file's bytes instead of `body`.
  std::shared_ptr<const BodyFile> file = {};
};

// Answers one asset request; call it once, from any thread.
using Respond = std::function<void(AssetResponse)>;
// Receives requests whose path's first segment is the name it was registered under.
using AssetHandler = std::function<void(AssetRequest, Respond)>;

// An "open files" filter: a display name and shell patterns such as "*.p8".
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;
};

// The page side (ui::PageChannel): `send_patches` and `eval` hand their work to the page
// script; patches and scripts sent before the page script has said it is ready wait for
// it, in order.
class Host : public ui::PageChannel {
 public:
  // Runs a plain script in the page (after "ready"); `done` gets its completion value as
  // JSON ("null" for undefined), or the script's error message.
  virtual void run_script(std::string script, std::function<void(Result<std::string>)> done = {}) = 0;
  // Every message the page script posts (JSON text), except its "ready".
  virtual void on_message(std::function<void(std::string)> handler) = 0;
  virtual void register_asset_handler(std::string name, AssetHandler handler) = 0;
  virtual void unregister_asset_handler(const std::string& name) = 0;

  // Native dialogs; each answers once, with nothing when the user cancels.
  virtual void choose_folder(std::string title, std::function<void(std::optional<fs::path>)> done) = 0;
  virtual void open_files(std::string title, FileFilter filter, bool multiple,
                          std::function<void(std::vector<fs::path>)> done) = 0;
  virtual void save_file(std::string title, std::string suggested_name,
                         std::function<void(std::optional<fs::path>)> done) = 0;

  // Puts text on the system clipboard; `done` says whether that worked.
  virtual void write_clipboard(std::string text, std::function<void(bool)> done = {}) = 0;
  // The system appearance: true unless the desktop asks for a dark one (or cannot be asked).
  // Blocks until the UI thread answers; call it from a worker, never from the UI thread's callbacks.
  virtual bool prefers_light() = 0;
  // Opens a web address in the system browser.
  virtual void open_external(std::string url) = 0;

  virtual void set_title(std::string title) = 0;
  virtual void set_size(double width, double height) = 0;
  virtual void set_icon(std::optional<Icon> icon) = 0;
};

// The whole page document served for `head` (the page's body is the mounting element only).
std::string page_document(const std::string& head);

// What to do with a navigation the page starts.
enum class Navigation { allow, open_in_browser, block };
// The program's own page (scheme://app/...) is allowed; web and mail addresses go to the
// browser; everything else (files, other schemes) is blocked.
Navigation classify_navigation(std::string_view uri, std::string_view scheme);

}  // namespace webview
