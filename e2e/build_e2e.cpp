// End-to-end: a build run by the tool server reaches a window that has the project
// open. The window runs under Xvfb with a private home; the tool server is a second
// `dravenholt mcp` process on the same home; the Android SDK, dx and Gradle are the
// fakes of src/build_fakes_test_support.hpp, the signing tools are real.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "build_fakes_test_support.hpp"
#include "driver.hpp"
#include "proc/proc.hpp"
#include "testsupport/testsupport.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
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

}  // namespace
