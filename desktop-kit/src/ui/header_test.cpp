/*
 * Renders the header in a test harness and inspects the result through selectors: which controls
 * appear, their order inside .kit-right, and which callback a click runs. The callbacks capture
 * local counters by reference, so the counters are declared before the harness that may call them.
 * Texts that depend on the application identity are checked in a child process, because app::init
 * would otherwise change the identity for the tests that run later in the same process.
 */
#include "desktop_kit/ui/header.hpp"

#include <gtest/gtest.h>

#include "desktop_kit/app.hpp"
#include "dravenholt/version.hpp"
#include "ui/html.hpp"
#include "ui/testing.hpp"

namespace desktop_kit::ui::header {
namespace {

TEST(Header, SettingsButtonRunsItsCallbackAndMcpShowsOnlyWhenSet) {
  int settings = 0, mcp = 0;
  {
    ::ui::testing::Harness h(::ui::component<Header>(HeaderProps{
        .settings = std::nullopt, .on_settings = [&] { ++settings; }, .on_mcp = {}, .trailing = std::nullopt}));
    EXPECT_FALSE(h.exists("button:text(MCP)"));
    h.click("button[title=Settings]");
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(h.find("a:text(Feedback)").attr("target"), "_blank");
  }
  ::ui::testing::Harness h(::ui::component<Header>(
      HeaderProps{.settings = std::nullopt, .on_settings = [] {}, .on_mcp = [&] { ++mcp; }, .trailing = std::nullopt}));
  // The MCP button stands between the settings button and the Feedback link.
  auto row = h.find(".kit-right").elements();
  // This is an ASSERT because the lines below index the row; with fewer elements they would read
  // past its end.
  ASSERT_EQ(row.size(), 3u);
  EXPECT_EQ(row[1].text(), "MCP");
  h.click(row[1]);
  EXPECT_EQ(mcp, 1);
}

TEST(Header, TitlesNameTheAppAndFeedbackGoesToTheContactPage) {
  // The identity cell is set once per process: a fresh copy of this program shows the unset texts first.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit test matches its pattern against what the child writes to stderr, so both sets of
  // texts are printed there. The unset texts must be taken before app::init. Until then the name
  // reads as empty, which leaves two blanks in "Use  from", and the address carries neither "app"
  // nor "v".
  EXPECT_EXIT(
      {
        auto texts = [] {
          ::ui::testing::Harness h(::ui::component<Header>(
              HeaderProps{.settings = std::nullopt, .on_settings = [] {}, .on_mcp = [] {}, .trailing = std::nullopt}));
          return *h.find("button:text(MCP)").attr("title") + "|" + *h.find("a:text(Feedback)").attr("title") + "|" +
                 *h.find("a:text(Feedback)").attr("href");
        };
        const std::string unset = texts();
        app::init(app::App{
            .id = "dravenholt", .name = "Dravenholt", .version = DRV_VERSION, .stats_folder = "m", .http = {}});
        const std::string set = texts();
        std::fprintf(stderr, "[%s]\n[%s]\n", unset.c_str(), set.c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "\\[Use  from Claude Desktop or Claude Code\\|Ideas, bugs, questions: send them to the person who makes "
      "\\|https://quellory.com/en/contact\\?service=tools\\]\n"
      "\\[Use Dravenholt from Claude Desktop or Claude Code\\|Ideas, bugs, questions: send them to the person who "
      "makes Dravenholt\\|https://quellory.com/en/contact\\?service=tools&app=Dravenholt&v=" DRV_VERSION "\\]");
}

TEST(Header, SettingsElementTakesTheGearsPlaceAndTrailingComesLast) {
  using namespace ::ui::html;
  int settings = 0;
  ::ui::testing::Harness h(::ui::component<Header>(HeaderProps{.settings = span(cls("mine"), "S"),
                                                               .on_settings = [&] { ++settings; },
                                                               .on_mcp = {},
                                                               .trailing = span(cls("last"), "T")}));
  auto row = h.find(".kit-right").elements();
  // Without on_mcp there is no MCP button, so the three are the app's own element, the Feedback
  // link and the trailing element.
  ASSERT_EQ(row.size(), 3u);
  EXPECT_TRUE(row[0].has_class("mine"));
  EXPECT_EQ(row[1].text(), "Feedback");
  EXPECT_TRUE(row[2].has_class("last"));
  EXPECT_FALSE(h.exists("button[title=Settings]"));
  // The stylesheet is the first root element, ahead of the bar it styles.
  EXPECT_EQ(h.root().elements().at(0).tag(), "style");
}

}  // namespace
}  // namespace desktop_kit::ui::header
