#pragma once
// The window host on GTK 3 and WebKitGTK: one window, one web view, the page
// served from the program's own URI scheme.
//
//   webview::WebKitHost host(config, [&](auto f) { runtime.post(std::move(f)); });
//   runtime.post([&] { renderer.emplace(host, ui::component<App>()); });
//   host.run();   // returns when the window is closed
//
// Threading: construct it, call `run` and destroy it on the process's main
// thread, which GTK owns. Every other method may be called from any thread: it
// is handed to the UI thread through `dispatch`, the one cross-thread entry point.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "webview/host.hpp"

namespace webview {

class WebKitHost final : public Host {
 public:
  // Initialises GTK (once per process) and builds the window; nothing is shown before `run`.
  WebKitHost(WindowConfig config, Poster poster);
  ~WebKitHost() override;
  WebKitHost(const WebKitHost&) = delete;
  WebKitHost& operator=(const WebKitHost&) = delete;

  // Shows the window and runs the GTK main loop until the window is closed or `quit` is called.
  void run();
  void quit();

  // Runs `f` on the UI thread, soon; safe from any thread, also before `run`.
  static void dispatch(std::function<void()> f);

  void send_patches(std::string json) override;
  void eval(std::uint64_t id, std::string script) override;
  void run_script(std::string script, std::function<void(Result<std::string>)> done = {}) override;
  void on_message(std::function<void(std::string)> handler) override;
  void register_asset_handler(std::string name, AssetHandler handler) override;
  void unregister_asset_handler(const std::string& name) override;
  void choose_folder(std::string title, std::function<void(std::optional<fs::path>)> done) override;
  void open_files(std::string title, FileFilter filter, bool multiple,
                  std::function<void(std::vector<fs::path>)> done) override;
  void save_file(std::string title, std::string suggested_name,
                 std::function<void(std::optional<fs::path>)> done) override;
  void write_clipboard(std::string text, std::function<void(bool)> done = {}) override;
  bool prefers_light() override;
  void open_external(std::string url) override;
  void set_title(std::string title) override;
  void set_size(double width, double height) override;
  void set_icon(std::optional<Icon> icon) override;

  // For end-to-end tests, UI thread only: runs `body` as an async function in the
  // page (its returned promise is awaited) and gives the result as JSON; calls
  // `done` on the UI thread.
  void call_async(std::string body, std::function<void(Result<std::string>)> done);
  // Writes a PNG of the visible part of the page, or of the whole page; `done` on the
  // UI thread says whether it worked.
  enum class Region { visible, page };
  void snapshot(std::string png_path, Region region, std::function<void(Result<void>)> done);
  // The window's title and inner size as GTK reports them (UI thread only).
  struct WindowState {
    std::string title;
    int width = 0;
    int height = 0;
  };
  WindowState window_state() const;
  // From now on native dialogs are not shown: each waits for `answer_dialog`. UI thread only.
  void hold_dialogs();
  // A dialog the program opened: "folder", "open" or "save", and its title.
  struct DialogSeen {
    std::string kind;
    std::string title;
  };
  // Answers the oldest held dialog, or the next one opened within `timeout`: with
  // `paths` (the first one for a folder or save dialog, and for an open dialog of one
  // file), or as cancelled when `paths` is empty. UI thread only; `done` runs there.
  void answer_dialog(std::vector<fs::path> paths, std::chrono::milliseconds timeout,
                     std::function<void(Result<DialogSeen>)> done);

  struct Impl;  // the GTK side; opaque outside webkit_host.cpp

 private:
  std::shared_ptr<Impl> impl_;  // shared so that queued UI-thread work can find it gone
};

}  // namespace webview
