// End-to-end: a build run by the tool server reaches a window that has the project
// open; one build per project at a time across the two programs; a build outlives the
// project view that started it. The window runs under Xvfb with a private home; the
// tool server is a second `dravenholt mcp` process on the same home; the Android SDK,
// dx and Gradle are the fakes of src/build_fakes_test_support.hpp (a Gradle that waits
// until the test lets it go stands for a build still running), the signing tools are real.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <string>

#include "build_fakes_test_support.hpp"
#include "driver.hpp"
#include "proc/proc.hpp"
#include "steps_fixture.hpp"
#include "testsupport/testsupport.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::read_file;
using testsupport::write_file;

// The tool server's answer to one "build" call (the JSON-RPC line of the call).
std::string build_by_tool_server(const fs::path& home, const fs::path& project) {
  proc::Command cmd;
  cmd.program = e2e::env_or("DRAVENHOLT_BIN", "dravenholt");
  cmd.args = {"mcp"};
  cmd.env = {{"HOME", home.string()},
             {"XDG_CONFIG_HOME", (home / ".config").string()},
             {"XDG_DATA_HOME", (home / ".local/share").string()},
             {"CARGO_HOME", (home / ".cargo").string()},
             {"SHELL", "/bin/sh"}};
  cmd.env_remove = {"ANDROID_HOME", "ANDROID_SDK_ROOT"};
  cmd.stdin_data =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
      R"("clientInfo":{"name":"build_e2e","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"build","arguments":{"project":")" +
      project.string() + R"(","target":"aab"}}})" + "\n";
  cmd.timeout = 300s;
  auto out = proc::run(cmd);
  EXPECT_TRUE(out) << out.error();
  if (!out) return "";
  const auto at = out->out.find(R"("id":2)");
  if (at == std::string::npos) return "no answer: " + out->out + out->err;
  const auto start = out->out.rfind('\n', at), end = out->out.find('\n', at);
  return out->out.substr(start == std::string::npos ? 0 : start + 1, end - start);
}

TEST(BuildE2E, AToolServerBuildTurnsTheOpenWindowsBuildMarkDone) {
  testsupport::TempDir home;
  const auto at = build_fakes::lay_out(home.path(), home / "android", home / ".cargo/bin");
  write_file(at.project / ".env", "ANDROID_KEYSTORE_PATH=" + at.keystore.string() +
                                      "\nANDROID_KEY_ALIAS=upload\nANDROID_KEYSTORE_PASSWORD=upload-pass\n");
  write_file(at.project / "dravenholt.json",
             R"({"app_name": "My App", "project_slug": "myapp", "android_bundle_id": "com.acme.myapp",)"
             R"( "platform_type": "android", "version": "1.2.0", "ios_build_number": 1, "android_version_code": 12})");
  write_file(home / ".config/morrowfane/settings.json",
             R"({"fal_key": "", "inference_steps": 28, "recent_projects": [")" + at.project.string() + R"("]})");

  e2e::Window w(home.path(), {{"SHELL", "/bin/sh"}, {"CARGO_HOME", (home / ".cargo").string()}});
  w.wait_for("document.querySelector('.picker-recent-item')");
  w.eval("document.querySelector('.picker-recent-item').click();");
  const std::string build_mark = "document.querySelector('.ws-step[title=\"Build \\u2014 {}\"]')";
  auto mark = [&](const char* word) {
    std::string m = build_mark;
    return m.replace(m.find("{}"), 2, word);
  };
  w.wait_for(mark("to do"));

  const std::string answer = build_by_tool_server(home.path(), at.project);
  ASSERT_NE(answer.find(R"(myapp_release.aab)"), std::string::npos) << answer;
  ASSERT_EQ(answer.find(R"("isError":true)"), std::string::npos) << answer;
  try {
    w.wait_for(mark("done"), 3s);
  } catch (const std::exception& e) {
    const fs::path png = fs::path(e2e::env_or("DRV_E2E_ARTIFACTS", "/tmp")) / "build_e2e.png";
    fs::create_directories(png.parent_path());
    w.snapshot(png);
    FAIL() << e.what() << " (snapshot " << png << ")";
  }
}

// A Dioxus project for Android with its upload key, open in the window on the Build
// step, whose Gradle holds each build until the test writes the hold file.
class HeldBuilds : public e2e::steps::StepsE2E {
 protected:
  void SetUp() override {
    at_ = build_fakes::lay_out(home_.path(), home_ / "android", bin());
    hold(1);
    start(at_.project,
          R"({"app_name": "My App", "project_slug": "myapp", "android_bundle_id": "com.acme.myapp",)"
          R"( "platform_type": "android", "version": "1.2.0", "ios_build_number": 1, "android_version_code": 12})");
    pick();
    step("Build");
  }
  // The n-th build waits for the file `hold_file(n)`.
  void hold(int n) {
    write_file(at_.project / ".env", "ANDROID_KEYSTORE_PATH=" + at_.keystore.string() +
                                         "\nANDROID_KEY_ALIAS=upload\nANDROID_KEYSTORE_PASSWORD=upload-pass\n"
                                         "FAKE_GRADLE_HOLD=" +
                                         hold_file(n).string() + "\n");
  }
  fs::path hold_file(int n) const { return home_ / ("hold-" + std::to_string(n)); }
  // Waits until the n-th build's Gradle runs.
  void wait_started(int n) {
    const fs::path started = hold_file(n).string() + ".started";
    for (int i = 0; i < 1800 && !fs::exists(started); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(started)) << "build " << n << " never reached Gradle";
  }
  void release(int n) { write_file(hold_file(n), "go"); }

  static std::string build_button() { return "document.querySelector('.btn-build-android')"; }
  void build_aab() { click_text("button", "Build AAB (Google Play)"); }
  void wait_chip(const std::string& text) {
    w().wait_for("document.querySelector('.drawer-chip-text')?.textContent === " + e2e::js(text), 120s);
  }
  std::uint32_t version_code() const {
    const std::string state = read_file(at_.project / "dravenholt.json");
    const auto at = state.find("\"android_version_code\": ");
    return at == std::string::npos ? 0 : static_cast<std::uint32_t>(std::stoul(state.substr(at + 24)));
  }
  // A marker inside the Android project the build generated: gone if anything regenerates it.
  fs::path marker() const { return at_.project / "target/dx/myapp/release/android/held-build-marker"; }

  build_fakes::Layout at_;
};

TEST_F(HeldBuilds, TheToolServerIsRefusedWhileTheWindowBuilds) {
  build_aab();
  wait_started(1);
  write_file(marker(), "the running build's");
  const std::string answer = build_by_tool_server(home_.path(), at_.project);
  EXPECT_NE(answer.find(R"("isError":true)"), std::string::npos) << answer;
  EXPECT_NE(answer.find("A build of this project is already running (build_android_release.sh, started by the "
                        "Dravenholt window, process "),
            std::string::npos)
      << answer;
  EXPECT_EQ(read_file(marker()), "the running build's") << "the second build deleted nothing";

  release(1);
  wait_chip("build_android_release.sh finished");
  EXPECT_TRUE(fs::is_regular_file(at_.project / "myapp_release.aab"));
  EXPECT_EQ(version_code(), 13u);
}

TEST_F(HeldBuilds, TheWindowIsRefusedWhileTheToolServerBuilds) {
  auto answer = std::async(std::launch::async, [&] { return build_by_tool_server(home_.path(), at_.project); });
  wait_started(1);
  write_file(marker(), "the running build's");
  build_aab();
  w().wait_for("document.querySelector('.drawer-error')");
  const std::string error = w().eval("return document.querySelector('.drawer-error').textContent;");
  EXPECT_NE(error.find("A build of this project is already running (build_android_release.sh, started by an "
                       "assistant through dravenholt mcp, process "),
            std::string::npos)
      << error;
  EXPECT_EQ(read_file(marker()), "the running build's");

  release(1);
  const std::string built = answer.get();
  EXPECT_NE(built.find("myapp_release.aab"), std::string::npos) << built;
  EXPECT_EQ(built.find(R"("isError":true)"), std::string::npos) << built;
  EXPECT_EQ(version_code(), 13u);
}

TEST_F(HeldBuilds, ABuildOutlivesItsViewAndAReopenedProjectShowsIt) {
  const std::string build_mark = "document.querySelector('.ws-step[title=\"Build \\u2014 running\"]')";
  build_aab();
  wait_started(1);
  click(".btn-back");
  w().wait_for("document.querySelector('.picker-recent-item')");
  pick();
  // Still running: the drawer, the step mark and the disabled buttons say so.
  wait_chip("Running build_android_release.sh\u2026");
  EXPECT_EQ(w().eval("return !!" + build_mark + ";"), "true");
  step("Build");
  EXPECT_EQ(w().eval("return " + build_button() + ".disabled;"), "true");

  release(1);
  wait_chip("build_android_release.sh finished");
  EXPECT_EQ(w().eval("return " + build_button() + ".disabled;"), "false");
  EXPECT_TRUE(fs::is_regular_file(at_.project / "myapp_release.aab"));
  EXPECT_EQ(version_code(), 13u) << "raised once, by the view that shows the build";

  // A build that ends while its project is not open still takes its result.
  hold(2);
  fs::remove(at_.project / "myapp_release.aab");
  build_aab();
  wait_started(2);
  click(".btn-back");
  w().wait_for("document.querySelector('.picker-recent-item')");
  release(2);
  wait_file(at_.project / "dravenholt.json", "\"android_version_code\": 14");
  for (int i = 0; i < 600 && !fs::exists(at_.project / "myapp_release.aab"); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::is_regular_file(at_.project / "myapp_release.aab"));
  pick();
  step("Build");
  EXPECT_EQ(version_code(), 14u);
  EXPECT_EQ(w().eval("return " + build_button() + ".disabled;"), "false");
  EXPECT_EQ(w().eval("return document.querySelectorAll('.drawer-chip').length;"), "0") << "nothing runs any more";
}

}  // namespace
