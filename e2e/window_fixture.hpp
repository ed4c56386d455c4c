#pragma once
// A GoogleTest fixture holding one program window. A failed test leaves a
// snapshot of what the window showed, {DRV_E2E_ARTIFACTS, else the temporary
// folder}/{suite}_{test}.png, so a CI failure can be seen afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "dravenholt/version.hpp"
#include "driver.hpp"
#include "testsupport/testsupport.hpp"

namespace e2e {

// Runs xdotool (installed by scripts/setup) on the test's X display; false when it failed.
inline bool xdotool(const std::string& args) {
  const std::string command = "xdotool " + args + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

class WindowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure() && window_) snapshot_failed_run();
    window_.reset();
  }
  Window& w() { return *window_; }
  // Gives the window the keyboard, as a click on it would.
  static void focus_window() {
    ASSERT_TRUE(xdotool("search --sync --onlyvisible --name '^Dravenholt' windowfocus --sync"));
  }
  // Presses `keys` (xdotool's key names: "Return", "space", "ctrl+a") on the page's element
  // `element` as a user does: the window gets the keyboard, the element the focus (without
  // scrolling it into view), and the X server sends the key presses.
  void press(const std::string& element, const std::string& keys) {
    focus_window();
    w().eval(element + ".focus({preventScroll: true});");  // what moves is the program's doing
    ASSERT_TRUE(xdotool("key --delay 20 " + keys));
  }

  std::optional<Window> window_;

 private:
  // A window that can no longer answer is only reported.
  void snapshot_failed_run() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path dir = env_or("DRV_E2E_ARTIFACTS", std::filesystem::temp_directory_path().c_str());
    std::filesystem::create_directories(dir);
    const auto png = dir / (std::string(info->test_suite_name()) + "_" + info->name() + ".png");
    try {
      window_->snapshot(png);
      std::cerr << "snapshot of the failed run: " << png << "\n";
    } catch (const std::exception& e) {
      std::cerr << "no snapshot: " << e.what() << "\n";
    }
  }
};

// A version newer than the program's (DRV_VERSION), whatever version the build gives:
// its patch raised by `by`, for a manifest that offers an update.
inline std::string newer_version(unsigned by = 1) { return testsupport::raise_patch(DRV_VERSION, by); }

}  // namespace e2e
