// End-to-end: the window and tool servers on one project at once. Their edits of
// different fields all stay, the window shows what a tool server changed, and a state
// file that a hand edit broke is named in the window, which keeps its own record and
// saves it over the file with the next edit. The window runs under Xvfb with a private
// home; the tool servers are `dravenholt mcp` processes on the same home.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>

#include "base/files.hpp"
#include "project.hpp"
#include "steps_fixture.hpp"
#include "testsupport/testsupport.hpp"
#include "two_programs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::js;
using e2e::steps::field;
using testsupport::read_file;
using testsupport::write_file;
namespace tp = e2e::two_programs;

class StateE2E : public e2e::steps::StepsE2E {
 protected:
  fs::path project() const { return home_ / "work/harbor"; }
  fs::path file() const { return project() / "dravenholt.json"; }
  // One tool-server call's answer line.
  std::string assistant(const std::string& tool, nlohmann::json args) {
    e2e::ToolServer server(e2e::private_env(home_.path()), project());
    args["project"] = project().string();
    server.send(e2e::call(1, tool, args));
    auto line = server.next_line();
    server.close_input();
    server.wait();
    return line.value_or("no answer");
  }
  // Waits until the input's value is `value`.
  void wait_value(const std::string& input, const std::string& value) {
    w().wait_for(input + ".value === " + js(value), 30s);
  }
};

constexpr const char* kStart =
    R"({"app_name": "Harbor", "project_slug": "harbor", "ios_bundle_id": "com.acme.harbor",)"
    R"( "android_bundle_id": "com.acme.harbor", "version": "1.2.0", "ios_build_number": 3,)"
    R"( "android_version_code": 3, "locales": ["en-US", "fr-FR"], "support_url": "https://harbor.example/help"})";

TEST_F(StateE2E, TheWindowShowsWhatAToolServerChangedAndKeepsItWhenItSaves) {
  open(project(), kStart);
  step("App");
  const auto answer = assistant("set_app", {{"project_slug", "harbor-pro"}});
  ASSERT_EQ(answer.find(R"("isError":true)"), std::string::npos) << answer;
  wait_value(field("Project Slug"), "harbor-pro");

  // The window's next edit keeps it, and what the assistant changes between the window's
  // checks too.
  ASSERT_EQ(assistant("set_store_text", {{"locale", "en-US"}, {"keywords", "boats,sea"}}).find(R"("isError":true)"),
            std::string::npos);
  type(field("App Name"), "Harbor Pro");
  wait_file(file(), R"("app_name": "Harbor Pro")");
  const auto saved = project::load_project_state(project());
  EXPECT_EQ(saved.project_slug, "harbor-pro");
  EXPECT_EQ(saved.store_texts.at("en-US").keywords, "boats,sea");
  EXPECT_EQ(saved.support_url, "https://harbor.example/help");
}

TEST_F(StateE2E, AnUnreadableStateFileIsNamedAndTheWindowsRecordSavedWithTheNextEdit) {
  open(project(), kStart);
  step("App");
  const std::string broken = "{\n  \"app_name\": \"Harbor\",\n}";  // a hand edit's trailing comma
  ASSERT_TRUE(files::write_atomic(file(), broken));                // as an editor saves it

  w().wait_for("document.querySelector('.ws-banner')", 30s);
  const std::string banner = w().eval("return document.querySelector('.ws-banner').textContent;");
  EXPECT_NE(banner.find(file().string() + " could not be read: parse error at line 3, column 1"), std::string::npos)
      << banner;
  EXPECT_NE(banner.find("kept as " + file().string() + ".unreadable."), std::string::npos) << banner;
  EXPECT_EQ(read_file(file().string() + ".unreadable"), broken);
  EXPECT_EQ(w().eval("return " + field("App Name") + ".value;"), "\"Harbor\"") << "the window's record stays";

  type(field("App Name"), "Harbor 2");
  wait_file(file(), R"("app_name": "Harbor 2")");
  const auto saved = project::read_project_state(read_file(file()));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->state.version, "1.2.0");
  EXPECT_EQ(saved->state.support_url, "https://harbor.example/help");
  EXPECT_EQ(saved->state.locales, (std::vector<std::string>{"en-US", "fr-FR"}));
  w().wait_for("document.querySelector('.ws-banner').textContent.includes('has been saved over it')", 30s);
}

TEST_F(StateE2E, TheWindowAndTwoToolServersAtOnceLoseNoWrite) {
  write_file(project() / "dravenholt.json", *project::project_state_to_json(tp::start_state()));
  tp::Options o;
  o.servers = 2;
  o.window = true;
  o.length = 4s;
  const auto f = tp::run(o, home_.path(), project());
  std::cout << f.writes << " writes, " << f.lost << " lost, " << f.reads << " reads\n";
  std::string said;
  for (const auto& d : f.details) said += "\n  " + d;
  EXPECT_EQ(f.lost, 0) << said;
  EXPECT_EQ(f.unreadable, 0) << said;
  EXPECT_EQ(f.refused, 0) << said;
  EXPECT_GT(f.writes, 10);
}

}  // namespace
