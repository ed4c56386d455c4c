#include "desktop_kit/ui/header.hpp"

#include <gtest/gtest.h>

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
  ASSERT_EQ(row.size(), 3u);
  EXPECT_EQ(row[1].text(), "MCP");
  h.click(row[1]);
  EXPECT_EQ(mcp, 1);
}

}  // namespace
}  // namespace desktop_kit::ui::header
