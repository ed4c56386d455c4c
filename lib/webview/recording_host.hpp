#pragma once
// A host without a window, for tests: it records what the program asks of the
// window and answers from values the test set beforehand.
//
//   webview::RecordingHost host;
//   host.folder_answers.push_back("/tmp/project");
//   picker_clicks_open(host);                       // calls host.choose_folder(...)
//   EXPECT_EQ(host.dialogs[0].title, "Open existing project folder");
//
// Threading: single-threaded; callbacks run at once, inside the call that caused them.
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webview/host.hpp"

namespace webview {

class RecordingHost final : public Host {
 public:
  struct Dialog {
    std::string kind;  // "folder", "open" or "save"
    std::string title;
    FileFilter filter;           // "open" only
    bool multiple = false;       // "open" only
    std::string suggested_name;  // "save" only
  };

  // What was asked, in order.
  std::vector<std::string> patches;
  std::vector<std::string> evals;    // framework scripts (ui::PageChannel::eval)
  std::vector<std::string> scripts;  // plain scripts (run_script)
  std::vector<Dialog> dialogs;
  std::vector<std::string> clipboard;
  std::vector<std::string> opened_urls;
  std::string title;
  double width = 0, height = 0;
  std::optional<Icon> icon;

  // Answers, taken from the front; an empty queue answers "cancelled" (or a failed script).
  std::deque<std::optional<fs::path>> folder_answers;
  std::deque<std::vector<fs::path>> open_answers;
  std::deque<std::optional<fs::path>> save_answers;
  std::deque<Result<std::string>> script_answers;
  bool clipboard_works = true;
  bool light = true;

  // Sends a message as the page script would.
  void send_message(const std::string& json);
  // Makes a request under the program's scheme as the page would. The answer is filled in
  // when the handler responds, which may be later (404 at once when no handler has the
  // path's first segment).
  std::shared_ptr<std::optional<AssetResponse>> request(const std::string& path);
  bool has_asset_handler(const std::string& name) const { return assets_.contains(name); }

  void send_patches(std::string json) override { patches.push_back(std::move(json)); }
  void eval(std::uint64_t, std::string script) override { evals.push_back(std::move(script)); }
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
  bool prefers_light() override { return light; }
  void open_external(std::string url) override { opened_urls.push_back(std::move(url)); }
  void set_title(std::string t) override { title = std::move(t); }
  void set_size(double w, double h) override {
    width = w;
    height = h;
  }
  void set_icon(std::optional<Icon> i) override { icon = std::move(i); }

 private:
  std::function<void(std::string)> message_handler_;
  std::map<std::string, AssetHandler> assets_;
};

}  // namespace webview
