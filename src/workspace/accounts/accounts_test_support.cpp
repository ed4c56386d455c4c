#include "workspace/accounts/accounts_test_support.hpp"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "json/json.hpp"
#include "window.hpp"

namespace workspace::accounts::testing {

ServicesForNewViews::ServicesForNewViews(Services services) : before_(services_for_new_workspaces()) {
  use_services_for_new_workspaces(std::move(services));
}

ServicesForNewViews::~ServicesForNewViews() { use_services_for_new_workspaces(before_); }

Services unreachable_stores() {
  Services s;
  s.asc_base = "http://127.0.0.1:9/v1";
  s.play = {
      .api_base = "http://127.0.0.1:9/a", .upload_base = "http://127.0.0.1:9/u", .token_url = "http://127.0.0.1:9/t"};
  return s;
}

HeldDialogs::HeldDialogs(MountedView& view) : inner_(view.host()) { window::set_host(this); }

HeldDialogs::~HeldDialogs() { window::set_host(&inner_); }

bool HeldDialogs::waiting() const { return open_ || save_; }

void HeldDialogs::answer_open(std::vector<fs::path> paths) { std::exchange(open_, nullptr)(std::move(paths)); }

void HeldDialogs::answer_save(std::optional<fs::path> path) { std::exchange(save_, nullptr)(std::move(path)); }

void HeldDialogs::open_files(std::string, webview::FileFilter, bool, std::function<void(std::vector<fs::path>)> done) {
  open_ = std::move(done);
}

void HeldDialogs::save_file(std::string, std::string, std::function<void(std::optional<fs::path>)> done) {
  save_ = std::move(done);
}

void HeldDialogs::send_patches(std::string json) { inner_.send_patches(std::move(json)); }

void HeldDialogs::eval(std::uint64_t id, std::string script) { inner_.eval(id, std::move(script)); }

void HeldDialogs::run_script(std::string script, std::function<void(Result<std::string>)> done) {
  inner_.run_script(std::move(script), std::move(done));
}

void HeldDialogs::on_message(std::function<void(std::string)> handler) { inner_.on_message(std::move(handler)); }

void HeldDialogs::register_asset_handler(std::string name, webview::AssetHandler handler) {
  inner_.register_asset_handler(std::move(name), std::move(handler));
}

void HeldDialogs::unregister_asset_handler(const std::string& name) { inner_.unregister_asset_handler(name); }

void HeldDialogs::choose_folder(std::string title, std::function<void(std::optional<fs::path>)> done) {
  inner_.choose_folder(std::move(title), std::move(done));
}

void HeldDialogs::write_clipboard(std::string text, std::function<void(bool)> done) {
  inner_.write_clipboard(std::move(text), std::move(done));
}

void HeldDialogs::open_external(std::string url) { inner_.open_external(std::move(url)); }

void HeldDialogs::set_title(std::string title) { inner_.set_title(std::move(title)); }

void HeldDialogs::set_size(double width, double height) { inner_.set_size(width, height); }

void HeldDialogs::set_icon(std::optional<webview::Icon> icon) { inner_.set_icon(std::move(icon)); }

Node card(const Harness& h, std::string_view title) {
  for (const auto& c : h.find_all(".card"))
    if (auto head = c.query("h2"); head && head->text() == title) return c;
  throw std::runtime_error("no card " + std::string(title) + " in " + h.html());
}

Node field(const Node& scope, std::string_view label) {
  for (const auto& f : scope.find_all(".build-config-field"))
    if (f.find(".build-config-label").text() == label) return f;
  throw std::runtime_error("no field " + std::string(label) + " in " + scope.html());
}

Node button_in(const Node& scope, std::string_view text) {
  return scope.find("button:text(" + std::string(text) + ")");
}

std::vector<std::string> status_lines(const Node& scope) {
  std::vector<std::string> out;
  for (const auto& row : scope.find_all(".publish-status-row")) out.push_back(row.text());
  return out;
}

void wait(Harness& h, const std::function<bool()>& done) { h.wait_until(done, std::chrono::seconds(30)); }

void write_asc_key(const fs::path& path) {
  testsupport::TempDir work;
  auto key = store_keys::make_key(work.path(), store_keys::Kind::Ec);
  testsupport::write_file(path, key.private_pem);
}

void write_play_key(const fs::path& path, const std::string& email, const std::string& project_id,
                    const std::string& key_id) {
  testsupport::TempDir work;
  auto key = store_keys::make_key(work.path(), store_keys::Kind::Rsa);
  json::Value value = {{"type", "service_account"},
                       {"project_id", project_id},
                       {"private_key_id", key_id},
                       {"client_email", email},
                       {"private_key", key.private_pem}};
  testsupport::write_file(path, value.dump());
}

std::string profile_bytes(const std::string& uuid, const std::string& name, const std::string& app_id,
                          const std::string& extra) {
  return std::string("0\x82\x1f\x9a\x06\t*", 7) +
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n<key>UUID</key><string>" + uuid +
         "</string><key>Name</key><string>" + name +
         "</string><key>TeamIdentifier</key><array><string>TEAM123</string></array>"
         "<key>Entitlements</key><dict><key>application-identifier</key><string>TEAM123." +
         app_id + "</string></dict><key>ExpirationDate</key><date>2099-01-01T00:00:00Z</date>" + extra +
         "</dict>\n</plist>\n" + std::string("\xa0\x82\x0d\x00", 4);
}

}  // namespace workspace::accounts::testing
