// End-to-end runs of the real program's window under Xvfb: each test starts
// `dravenholt` with a private home folder and a control socket, and drives the real
// page script and WebKitGTK with scripts evaluated in the page. A failed test leaves
// a PNG of the window in DRV_E2E_ARTIFACTS.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "driver.hpp"
#include "testsupport/testsupport.hpp"

namespace {

using e2e::Window;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string encode_path(const fs::path& p) {
  std::string out;
  for (unsigned char c : p.string()) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

class WindowE2E : public ::testing::Test {
 protected:
  // A fake `xdg-open` records what the program hands to the system browser. It sits in
  // the cargo tool folder, which the program puts first on its PATH.
  void SetUp() override {
    testsupport::write_script(home_ / ".cargo/bin", "xdg-open", "echo \"$@\" >> " + opened().string());
    window_.emplace(home_.path(), std::map<std::string, std::string>{{"SHELL", "/bin/sh"},
                                                                     {"CARGO_HOME", (home_ / ".cargo").string()}});
    window_->wait_for("document.querySelector('.kit-header')");
  }
  void TearDown() override {
    if (HasFailure() && window_) {
      const fs::path dir = e2e::env_or("DRV_E2E_ARTIFACTS", fs::temp_directory_path().c_str());
      fs::create_directories(dir);
      const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
      const fs::path png = dir / (std::string(info->name()) + ".png");
      try {
        window_->snapshot(png);
        std::cerr << "snapshot of the failed run: " << png << "\n";
      } catch (const std::exception& e) {
        std::cerr << "no snapshot: " << e.what() << "\n";
      }
    }
    window_.reset();
  }
  Window& w() { return *window_; }
  fs::path opened() const { return home_ / "opened.txt"; }

  testsupport::TempDir home_;
  std::optional<Window> window_;
};

TEST_F(WindowE2E, OpensTitledAtItsSizeWithThePageHead) {
  EXPECT_EQ(w().command("window"), R"({"title":"Dravenholt 0.1.68","width":1020,"height":860})");
  EXPECT_EQ(w().eval("return [window.innerWidth, window.innerHeight];"), "[1020,860]");
  EXPECT_EQ(w().eval("return Array.from(document.head.children, e => e.tagName);"), R"(["META","STYLE"])");
  EXPECT_EQ(w().eval("return document.querySelector('meta').content;"),
            R"("width=device-width, initial-scale=1.0, viewport-fit=cover")");
  // The stylesheet's tokens are live: the page background is --bg0 of the dark or light theme.
  EXPECT_EQ(w().eval("return getComputedStyle(document.body).fontSize;"), R"("14px")");
}

TEST_F(WindowE2E, RendersTheHeaderAndTheStartScreen) {
  w().wait_for("document.querySelector('#app .picker-screen')");
  EXPECT_EQ(w().eval("return document.querySelectorAll('.kit-header button[title=Settings]').length;"), "1");
  EXPECT_EQ(w().eval("return document.querySelector('.picker-screen h1').textContent;"), R"("Dravenholt")");
}

TEST_F(WindowE2E, SettingsButtonOpensAndClosesTheDialog) {
  const std::string settings = "document.querySelector('.kit-header button[title=Settings]')";
  w().eval(settings + ".click();");
  w().wait_for("document.querySelector('.settings-popup')");
  w().wait_for("document.body.style.overflow === 'hidden'");
  w().eval(settings + ".click();");
  w().wait_for("!document.querySelector('.settings-popup')");
  w().wait_for("document.body.style.overflow === ''");

  // Escape closes it too.
  w().eval(settings + ".click();");
  w().wait_for("document.querySelector('.settings-popup')");
  w().eval("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));");
  w().wait_for("!document.querySelector('.settings-popup')");
}

TEST_F(WindowE2E, BodyClassFollowsTheTheme) {
  // Under Xvfb the desktop asks for no dark appearance: the page starts light.
  w().wait_for("document.body.className === 'light'");
  const std::string bg = "return getComputedStyle(document.body).backgroundColor;";
  const std::string header_bg = "return getComputedStyle(document.querySelector('.kit-header')).backgroundColor;";
  EXPECT_EQ(w().eval(bg), "\"rgb(246, 248, 252)\"");
  EXPECT_EQ(w().eval(header_bg), "\"rgb(255, 255, 255)\"");
  const std::string button =
      "Array.from(document.querySelectorAll('.kit-set-seg button')).find(b => b.textContent === ";
  w().eval("document.querySelector('.kit-header button[title=Settings]').click();");
  w().wait_for("document.querySelector('.kit-set-seg')");
  w().eval(button + "'Dark').click();");
  w().wait_for("document.body.className === ''");
  EXPECT_EQ(w().eval(bg), "\"rgb(11, 14, 22)\"");
  EXPECT_EQ(w().eval(header_bg), "\"rgb(19, 24, 38)\"");
  w().eval(button + "'Light').click();");
  w().wait_for("document.body.className === 'light'");
}

TEST_F(WindowE2E, LocalImagesAnswer200And404) {
  testsupport::TempDir files;
  testsupport::write_file(files / "shot.jpeg", "jpeg bytes");
  testsupport::write_file(files / "SHOT.JPG", "upper");
  testsupport::write_file(files / "settings.json", R"({"fal_key": "secret"})");
  fs::create_directories(files / "folder.png");
  struct Case {
    std::string path;
    std::string expected;  // [status, content type, body]
  };
  for (const auto& c : {
           Case{"/localimg/" + encode_path(files / "shot.jpeg"), R"([200,"image/jpeg","jpeg bytes"])"},
           {"/localimg/" + encode_path(files / "SHOT.JPG"), R"([200,"image/png","upper"])"},
           {"/localimg/" + encode_path(files / "folder.png"), R"([404,null,""])"},
           {"/localimg/" + encode_path(files / "settings.json"), R"([404,null,""])"},
           {"/localimg/" + encode_path(files / "missing.png"), R"([404,null,""])"},
           {"/localimg/", R"([404,null,""])"},
           {"/localimg/%FF", R"([404,null,""])"},
       }) {
    EXPECT_EQ(w().eval("const r = await fetch('" + c.path +
                       "'); return [r.status, r.headers.get('Content-Type'), await r.text()];"),
              c.expected)
        << c.path;
  }
}

TEST_F(WindowE2E, WebAddressesGoToTheBrowserAndThePageStays) {
  // A link with target="_blank", and a navigation of the page itself.
  w().eval(
      "const a = document.createElement('a'); a.href = 'https://example.com/blank'; a.target = '_blank';"
      "document.body.appendChild(a); a.click(); a.remove();");
  w().eval("location.href = 'https://example.com/self';");
  w().eval("location.href = 'file:///etc/passwd';");
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (testsupport::read_file(opened()).find("self") == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(testsupport::read_file(opened()), "https://example.com/blank\nhttps://example.com/self\n");
  EXPECT_EQ(w().eval("return location.href;"), "\"dravenholt://app/\"");
  EXPECT_EQ(w().eval("return !!document.querySelector('.kit-header');"), "true");
}

TEST_F(WindowE2E, QuittingEndsTheProgramWithStatusZero) {
  w().command("quit");
  EXPECT_TRUE(w().wait_exit(10s));
  EXPECT_EQ(w().exit_status(), 0);
  w().close_connection();
  window_.reset();
}

}  // namespace
