// End-to-end runs of the kit's chrome in the real window under Xvfb: the update
// banner and the maker's notice fetched from local servers, and the connect window
// with its copy buttons on the real X clipboard. A failed test leaves a PNG of the
// window in DRV_E2E_ARTIFACTS.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "dravenholt/version.hpp"
#include "net/fake_server.hpp"
#include "proc/proc.hpp"
#include "testsupport/testsupport.hpp"
#include "window_fixture.hpp"

namespace {

using e2e::Window;
using net::testing::FakeServer;
using net::testing::Reply;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ChromeE2E : public e2e::WindowTest {
 protected:
  void SetUp() override {
    // A fake `xdg-open` records what the program hands to the browser. It sits in the cargo
    // tool folder, which the program puts first on its PATH.
    testsupport::write_script(home_ / ".cargo/bin", "xdg-open", "echo \"$1\" >> " + opened().string());
    server_.on("GET", "/downloads/dravenholt/notice.json", Reply{.status = 404, .body = "none"});
  }

  // Starts the window with the update check and notices switched on, asking `server_`.
  void open_window() {
    window_.reset();
    window_.emplace(home_.path(), std::map<std::string, std::string>{
                                      {"SHELL", "/bin/sh"},
                                      {"CARGO_HOME", (home_ / ".cargo").string()},
                                      {"DISABLE_UPDATE_CHECK", e2e::kUnset},
                                      {"QUELLORY_UPDATE_URL", server_.url("/latest.json")},
                                      {"QUELLORY_DOWNLOAD_ORIGIN", server_.url()},
                                      {"no_proxy", "127.0.0.1"},
                                      {"NO_PROXY", "127.0.0.1"},
                                  });
    w().wait_for("document.querySelector('.kit-header')");
  }
  fs::path opened() const { return home_ / "opened.txt"; }
  std::size_t requests_to(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.path == path;
    return n;
  }

  testsupport::TempDir home_;
  FakeServer server_;
};

TEST_F(ChromeE2E, UpdateBannerOffersTheLinuxDownload) {
  const std::string next = e2e::newer_version();
  server_.on("GET", "/latest.json",
             Reply{.body = R"({"version": ")" + next + R"(", "tag": "v)" + next + R"(", "platforms": {
                     "macos": {"dmg": {"url": "https://quellory.com/d/Dravenholt.dmg", "sha256": "ab"}},
                     "linux": {"appimage": {"url": "https://quellory.com/d/Dravenholt.AppImage?channel=stable"}}}})",
                   .content_type = "application/json"});
  open_window();
  w().wait_for("document.querySelector('.kit-banners .kit-banner')");
  EXPECT_EQ(w().eval("return document.querySelector('.kit-banner .kit-banner-text').textContent;"),
            R"("Dravenholt )" + next + R"( is available (you have )" DRV_VERSION R"().")");
  // It floats under the header, over the page.
  EXPECT_EQ(w().eval("return getComputedStyle(document.querySelector('.kit-banners')).top;"), R"("44px")");
  EXPECT_EQ(w().eval("return [...document.querySelectorAll('.kit-banner button')].map(b => b.textContent);"),
            R"(["Download","×"])");
  w().eval("document.querySelector('.kit-banner .kit-banner-link').click();");
  for (int i = 0; i < 500 && testsupport::read_file(opened()).empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(testsupport::read_file(opened()),
            "https://quellory.com/d/Dravenholt.AppImage?channel=stable&src=updater\n");
  ASSERT_GE(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].header("User-Agent"), "dravenholt/" DRV_VERSION " (updater)");

  w().eval("document.querySelector('.kit-banner .kit-banner-close').click();");
  w().wait_for("!document.querySelector('.kit-banner')");
}

TEST_F(ChromeE2E, GeneralNoticeIsShownUntilDismissed) {
  server_.on("GET", "/downloads/notice.json",
             Reply{.body = R"({"id": "n1", "text": "{app} now speaks MCP", "url": "https://quellory.com/news"})",
                   .content_type = "application/json"});
  open_window();
  w().wait_for("document.querySelector('.kit-notice')");
  EXPECT_EQ(w().eval("return document.querySelector('.kit-notice .kit-banner-text').textContent;"),
            R"("Dravenholt now speaks MCP")");
  EXPECT_EQ(w().eval("return document.querySelector('.kit-notice .kit-banner-link').textContent;"), R"("Open")");
  w().eval("document.querySelector('.kit-notice .kit-banner-close').click();");
  w().wait_for("!document.querySelector('.kit-notice')");
  EXPECT_EQ(testsupport::read_file(home_ / ".config/quellory/dismissed-notices.json"), R"(["n1"])");

  // After a restart the notice is fetched again but stays hidden.
  const auto fetched = requests_to("/downloads/notice.json");
  open_window();
  for (int i = 0; i < 600 && requests_to("/downloads/notice.json") == fetched; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_GT(requests_to("/downloads/notice.json"), fetched);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(w().eval("return document.querySelectorAll('.kit-notice').length;"), "0");
}

TEST_F(ChromeE2E, ConnectWindowCopiesToTheClipboardAndCloses) {
  open_window();
  EXPECT_EQ(w().eval("return document.querySelector('.kit-header a.kit-btn').getAttribute('href');"),
            R"("https://quellory.com/en/contact?service=tools&app=Dravenholt&v=)" DRV_VERSION R"(")");
  const std::string mcp = "[...document.querySelectorAll('.kit-header button')].find(b => b.textContent === 'MCP')";
  w().eval(mcp + ".click();");
  w().wait_for("document.querySelector('.kit-connect-window')");
  EXPECT_EQ(w().eval("return document.querySelector('.kit-dialog-head h2').textContent;"),
            R"("Use Dravenholt from Claude or Codex")");

  w().eval("document.querySelector('.kit-connect-copy').click();");
  w().wait_for("document.querySelector('.kit-connect-copy').textContent === 'Copied ✓'");
  const std::string shown = w().eval("return document.querySelector('.kit-connect-snippet pre').textContent;");
  proc::Command paste{.program = "xclip", .args = {"-o", "-selection", "clipboard"}, .timeout = 10s};
  auto clip = proc::run(paste);
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_EQ(clip->exit_code, 0) << clip->err;
  // The block reaches the clipboard exactly as shown: quotes, line breaks and all.
  EXPECT_EQ(nlohmann::json(clip->out).dump(), shown);
  EXPECT_NE(clip->out.find("\"mcpServers\": {"), std::string::npos);

  w().eval("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));");
  w().wait_for("!document.querySelector('.kit-connect-window')");

  // Open again: the copy buttons start over, and a click on the dark area closes it.
  w().eval(mcp + ".click();");
  w().wait_for("document.querySelector('.kit-connect-window')");
  EXPECT_EQ(w().eval("return document.querySelector('.kit-connect-copy').textContent;"), R"("Copy")");
  w().eval("document.querySelector('.kit-dialog-body').click();");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(w().eval("return document.querySelectorAll('.kit-connect-window').length;"), "1");
  w().eval("document.querySelector('.kit-dialog-backdrop').click();");
  w().wait_for("!document.querySelector('.kit-connect-window')");
}

}  // namespace
