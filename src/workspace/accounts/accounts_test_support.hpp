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
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store_keys_test_support.hpp"
#include "testsupport/testsupport.hpp"
#include "ui/testing.hpp"
#include "webview/recording_host.hpp"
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
  explicit ServicesForNewViews(Services services);
  ~ServicesForNewViews();
  ServicesForNewViews(const ServicesForNewViews&) = delete;
  ServicesForNewViews& operator=(const ServicesForNewViews&) = delete;

 private:
  Services before_;
};

// Stores nobody answers at: a job that would reach a store fails at once.
Services unreachable_stores();

// The window's host for a view whose dialogs the test answers later: the file and
// save dialogs wait for `answer_open` / `answer_save`, everything else goes to the view's
// recording host. Installed while it lives.
class HeldDialogs final : public webview::Host {
 public:
  explicit HeldDialogs(MountedView& view);
  ~HeldDialogs() override;
  HeldDialogs(const HeldDialogs&) = delete;
  HeldDialogs& operator=(const HeldDialogs&) = delete;

  bool waiting() const;
  void answer_open(std::vector<fs::path> paths);
  void answer_save(std::optional<fs::path> path);

  void open_files(std::string, webview::FileFilter, bool, std::function<void(std::vector<fs::path>)> done) override;
  void save_file(std::string, std::string, std::function<void(std::optional<fs::path>)> done) override;
  void send_patches(std::string json) override;
  void eval(std::uint64_t id, std::string script) override;
  void run_script(std::string script, std::function<void(Result<std::string>)> done) override;
  void on_message(std::function<void(std::string)> handler) override;
  void register_asset_handler(std::string name, webview::AssetHandler handler) override;
  void unregister_asset_handler(const std::string& name) override;
  void choose_folder(std::string title, std::function<void(std::optional<fs::path>)> done) override;
  void write_clipboard(std::string text, std::function<void(bool)> done) override;
  bool prefers_light() override { return inner_.prefers_light(); }
  void open_external(std::string url) override;
  void set_title(std::string title) override;
  void set_size(double width, double height) override;
  void set_icon(std::optional<webview::Icon> icon) override;

 private:
  webview::RecordingHost& inner_;
  std::function<void(std::vector<fs::path>)> open_;
  std::function<void(std::optional<fs::path>)> save_;
};

// The card under the heading `title`.
Node card(const Harness& h, std::string_view title);

// The control (or controls) of the grid field labelled `label` within `scope`.
Node field(const Node& scope, std::string_view label);

// The button reading `text` within `scope` (exactly one).
Node button_in(const Node& scope, std::string_view text);

// The status line texts of `scope`'s publish-status-rows, in order.
std::vector<std::string> status_lines(const Node& scope);

// Waits (running the window's runtime) until `done` holds.
void wait(Harness& h, const std::function<bool()>& done);

// A real App Store Connect key (P-256, PKCS #8 PEM) at `path`.
void write_asc_key(const fs::path& path);

// A real service-account key file (RSA) at `path`.
void write_play_key(const fs::path& path, const std::string& email, const std::string& project_id = "demo-project",
                    const std::string& key_id = "0123456789abcdef0123");

// A provisioning profile as Apple ships it: container bytes around the clear
// property list with the UUID, name, application identifier ("TEAM123." prefixed),
// kind markers (`extra`) and a far expiry.
std::string profile_bytes(const std::string& uuid, const std::string& name, const std::string& app_id,
                          const std::string& extra = "");
// The kind markers of a development profile.
inline constexpr const char* kDevelopment = "<key>get-task-allow</key><true/><key>ProvisionedDevices</key><array/>";

}  // namespace workspace::accounts::testing
