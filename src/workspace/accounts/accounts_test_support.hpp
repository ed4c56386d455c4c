#pragma once
// Test support for the Accounts step and its cards: the view shown on Accounts for a
// project of some platforms, finding a card and a field, store keys as files (real
// keys made by openssl), provisioning profile files, and the stores a view talks to.
//
//   NoStoreVariables no_vars;                          // nothing inherited from the shell
//   MountedView view(named(project::PlatformType::Android));
//   show(view, Step::Accounts);
//   auto play = card(view.h(), "Google Play");
//   write_play_key(view.home() / "Downloads/key.json", "svc@p.iam.gserviceaccount.com");
//
// Include only from tests.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "store_keys_test_support.hpp"
#include "testsupport/testsupport.hpp"
#include "ui/testing.hpp"
#include "webview/recording_host.hpp"
#include "window.hpp"
#include "workspace/jobs/publish/publish_test_support.hpp"
#include "workspace/services.hpp"
#include "workspace/steps/steps_test_support.hpp"
#include "workspace/ws_test_support.hpp"

namespace workspace::accounts::testing {

namespace fs = std::filesystem;
using publish_testing::NoStoreVariables;
using ui::testing::Harness;
using ui::testing::Node;
using workspace::steps::testing::named;
using workspace::steps::testing::show;
using workspace::testing::MountedView;

inline constexpr const char* kKeyId = "ABC123DEF4";
inline constexpr const char* kIssuer = "69a6de7e-aaaa-47e3-e053-5b8c7c11a4d1";

// The stores of the workspaces opened while it lives.
class ServicesForNewViews {
 public:
  explicit ServicesForNewViews(Services services) : before_(services_for_new_workspaces()) {
    use_services_for_new_workspaces(std::move(services));
  }
  ~ServicesForNewViews() { use_services_for_new_workspaces(before_); }
  ServicesForNewViews(const ServicesForNewViews&) = delete;
  ServicesForNewViews& operator=(const ServicesForNewViews&) = delete;

 private:
  Services before_;
};

// Stores nobody answers at: a job that would reach a store fails at once.
inline Services unreachable_stores() {
  Services s;
  s.asc_base = "http://127.0.0.1:9/v1";
  s.play = {
      .api_base = "http://127.0.0.1:9/a", .upload_base = "http://127.0.0.1:9/u", .token_url = "http://127.0.0.1:9/t"};
  return s;
}

// The window's host for a view whose dialogs the test answers later: the file and
// save dialogs wait for `answer_open` / `answer_save`, everything else goes to the view's
// recording host. Installed while it lives.
class HeldDialogs final : public webview::Host {
 public:
  explicit HeldDialogs(MountedView& view) : inner_(view.host()) { window::set_host(this); }
  ~HeldDialogs() override { window::set_host(&inner_); }
  HeldDialogs(const HeldDialogs&) = delete;
  HeldDialogs& operator=(const HeldDialogs&) = delete;

  bool waiting() const { return open_ || save_; }
  void answer_open(std::vector<fs::path> paths) { std::exchange(open_, nullptr)(std::move(paths)); }
  void answer_save(std::optional<fs::path> path) { std::exchange(save_, nullptr)(std::move(path)); }

  void open_files(std::string, webview::FileFilter, bool, std::function<void(std::vector<fs::path>)> done) override {
    open_ = std::move(done);
  }
  void save_file(std::string, std::string, std::function<void(std::optional<fs::path>)> done) override {
    save_ = std::move(done);
  }
  void send_patches(std::string json) override { inner_.send_patches(std::move(json)); }
  void eval(std::uint64_t id, std::string script) override { inner_.eval(id, std::move(script)); }
  void run_script(std::string script, std::function<void(Result<std::string>)> done) override {
    inner_.run_script(std::move(script), std::move(done));
  }
  void on_message(std::function<void(std::string)> handler) override { inner_.on_message(std::move(handler)); }
  void register_asset_handler(std::string name, webview::AssetHandler handler) override {
    inner_.register_asset_handler(std::move(name), std::move(handler));
  }
  void unregister_asset_handler(const std::string& name) override { inner_.unregister_asset_handler(name); }
  void choose_folder(std::string title, std::function<void(std::optional<fs::path>)> done) override {
    inner_.choose_folder(std::move(title), std::move(done));
  }
  void write_clipboard(std::string text, std::function<void(bool)> done) override {
    inner_.write_clipboard(std::move(text), std::move(done));
  }
  bool prefers_light() override { return inner_.prefers_light(); }
  void open_external(std::string url) override { inner_.open_external(std::move(url)); }
  void set_title(std::string title) override { inner_.set_title(std::move(title)); }
  void set_size(double width, double height) override { inner_.set_size(width, height); }
  void set_icon(std::optional<webview::Icon> icon) override { inner_.set_icon(std::move(icon)); }

 private:
  webview::RecordingHost& inner_;
  std::function<void(std::vector<fs::path>)> open_;
  std::function<void(std::optional<fs::path>)> save_;
};

// The card under the heading `title`.
inline Node card(const Harness& h, std::string_view title) {
  for (const auto& c : h.find_all(".card"))
    if (auto head = c.query("h2"); head && head->text() == title) return c;
  throw std::runtime_error("no card " + std::string(title) + " in " + h.html());
}

// The control (or controls) of the grid field labelled `label` within `scope`.
inline Node field(const Node& scope, std::string_view label) {
  for (const auto& f : scope.find_all(".build-config-field"))
    if (f.find(".build-config-label").text() == label) return f;
  throw std::runtime_error("no field " + std::string(label) + " in " + scope.html());
}

// The button reading `text` within `scope` (exactly one).
inline Node button_in(const Node& scope, std::string_view text) {
  return scope.find("button:text(" + std::string(text) + ")");
}

// The status line texts of `scope`'s publish-status-rows, in order.
inline std::vector<std::string> status_lines(const Node& scope) {
  std::vector<std::string> out;
  for (const auto& row : scope.find_all(".publish-status-row")) out.push_back(row.text());
  return out;
}

// Waits (running the window's runtime) until `done` holds.
inline void wait(Harness& h, const std::function<bool()>& done) { h.wait_until(done, std::chrono::seconds(30)); }

// A real App Store Connect key (P-256, PKCS #8 PEM) at `path`.
inline void write_asc_key(const fs::path& path) {
  testsupport::TempDir work;
  auto key = store_keys::make_key(work.path(), store_keys::Kind::Ec);
  testsupport::write_file(path, key.private_pem);
}

// A real service-account key file (RSA) at `path`.
inline void write_play_key(const fs::path& path, const std::string& email,
                           const std::string& project_id = "demo-project",
                           const std::string& key_id = "0123456789abcdef0123") {
  testsupport::TempDir work;
  auto key = store_keys::make_key(work.path(), store_keys::Kind::Rsa);
  json::Value value = {{"type", "service_account"},
                       {"project_id", project_id},
                       {"private_key_id", key_id},
                       {"client_email", email},
                       {"private_key", key.private_pem}};
  testsupport::write_file(path, value.dump());
}

// A provisioning profile as Apple ships it: container bytes around the clear
// property list with the UUID, name, application identifier ("TEAM123." prefixed),
// kind markers (`extra`) and a far expiry.
inline std::string profile_bytes(const std::string& uuid, const std::string& name, const std::string& app_id,
                                 const std::string& extra = "") {
  return std::string("0\x82\x1f\x9a\x06\t*", 7) +
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n<key>UUID</key><string>" + uuid +
         "</string><key>Name</key><string>" + name +
         "</string><key>TeamIdentifier</key><array><string>TEAM123</string></array>"
         "<key>Entitlements</key><dict><key>application-identifier</key><string>TEAM123." +
         app_id + "</string></dict><key>ExpirationDate</key><date>2099-01-01T00:00:00Z</date>" + extra +
         "</dict>\n</plist>\n" + std::string("\xa0\x82\x0d\x00", 4);
}
// The kind markers of a development profile.
inline constexpr const char* kDevelopment = "<key>get-task-allow</key><true/><key>ProvisionedDevices</key><array/>";

}  // namespace workspace::accounts::testing
