#pragma once
// The fixture of the step screens' end-to-end runs: a private home folder, a fixture
// project opened from the picker's recent list in the real window, and the few page
// actions the runs share (sidebar steps, clicks, typing, waiting for a file).
//
//   TEST_F(StepsE2E, VersionStep) {
//     open(home_ / "work/tide", R"({"app_name": "Tide", "version": "1.0.0"})");
//     step("Version");
//     type("document.querySelector('.number-row input')", "1.2");
//     wait_file(home_ / "work/tide/dravenholt.json", R"("version": "1.2")");
//   }
//
// A failed test leaves a PNG of the window in DRV_E2E_ARTIFACTS. Include only from e2e runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "testsupport/testsupport.hpp"
#include "window_fixture.hpp"

namespace e2e::steps {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::read_file;
using testsupport::write_file;

// The first element matching `selector` whose trimmed text is `text`, as a page expression.
inline std::string with_text(const std::string& selector, const std::string& text) {
  return "Array.from(document.querySelectorAll(" + js(selector) + ")).find(e => e.textContent.trim() === " + js(text) +
         ")";
}

// The input of the field labelled `label`.
inline std::string field(const std::string& label) {
  return "Array.from(document.querySelectorAll('.build-config-field')).find(f => "
         "f.querySelector('.build-config-label').textContent === " +
         js(label) + ").querySelector('input')";
}

// Runs git for a fixture, with a fixed identity and no user configuration.
inline void git(const fs::path& dir, const std::string& args) {
  const std::string command =
      "GIT_AUTHOR_NAME=Test GIT_AUTHOR_EMAIL=t@example.com GIT_COMMITTER_NAME=Test GIT_COMMITTER_EMAIL=t@example.com "
      "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -C '" +
      dir.string() + "' " + args + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A 2 × 2 PNG.
inline std::string tiny_png() {
  const char* hex =
      "89504e470d0a1a0a0000000d4948445200000002000000020802000000fdd49a730000001049444154789c63f8cf0004ff192014001b"
      "f203fdd696f22b0000000049454e44ae426082";
  std::string bytes;
  for (const char* p = hex; p[0] && p[1]; p += 2) bytes += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
  return bytes;
}

class StepsE2E : public e2e::WindowTest {
 protected:
  // Writes the project's state file, lists it as the one recent project and starts the
  // window on the picker (with `extra_env` set on top of the test's environment).
  void start(const fs::path& project, const std::string& state_json,
             std::map<std::string, std::string> extra_env = {}) {
    write_file(project / "dravenholt.json", state_json);
    write_file(home_ / ".config/morrowfane/settings.json",
               R"({"fal_key": "", "inference_steps": 28, "recent_projects": [")" + project.string() + R"("]})");
    extra_env.emplace("SHELL", "/bin/bash");
    extra_env.emplace("CARGO_HOME", (home_ / ".cargo").string());
    window_.emplace(home_.path(), extra_env);
    w().wait_for("document.querySelector('.picker-recent-item')");
  }
  // Opens the recent project from the picker.
  void pick() {
    click(".picker-recent-item");
    w().wait_for("document.querySelector('.ws-step-active')");
  }
  // Both: the project open in a new window.
  void open(const fs::path& project, const std::string& state_json) {
    start(project, state_json);
    pick();
  }
  // Shows a step by its sidebar link.
  void step(const std::string& label) {
    w().eval(with_text(".ws-step .ws-step-label", label) + ".click();");
    w().wait_for("document.querySelector('.ws-step-active .ws-step-label').textContent === " + js(label));
  }
  void click(const std::string& selector) { w().eval("document.querySelector(" + js(selector) + ").click();"); }
  void click_text(const std::string& selector, const std::string& text) {
    w().wait_for(with_text(selector, text));
    w().eval(with_text(selector, text) + ".click();");
  }
  // Types into an input as a user does: the value, then the input event.
  void type(const std::string& element, const std::string& text) {
    w().eval("const i = " + element + "; i.value = " + js(text) +
             "; i.dispatchEvent(new Event('input', {bubbles: true}));");
  }
  // Waits until `file` holds `part`.
  void wait_file(const fs::path& file, const std::string& part, std::chrono::seconds timeout = 60s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (read_file(file).find(part) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) FAIL() << file << " never held " << part << ":\n" << read_file(file);
      std::this_thread::sleep_for(50ms);
    }
  }
  fs::path bin() const { return home_ / ".cargo/bin"; }
  fs::path settings_file() const { return home_ / ".config/morrowfane/settings.json"; }

  testsupport::TempDir home_;
};

}  // namespace e2e::steps
