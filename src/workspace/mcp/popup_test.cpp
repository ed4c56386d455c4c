/*
 * Renders the popup in a test harness over a recording host, then checks the kit's markup, the
 * program's texts, closing and copying.
 */
#include "workspace/mcp/popup.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "desktop_kit/mcp.hpp"
#include "kit.hpp"
#include "ui/testing.hpp"
#include "webview/recording_host.hpp"
#include "window.hpp"

namespace workspace::mcp::popup {
namespace {

struct Popup : ::testing::Test {
  // Members are built before this body runs, so the popup exists before the host is set. That
  // works because the popup asks for the host only when it copies.
  Popup() { window::set_host(&host); }
  // Runs before the members are destroyed, so the window lets go of the host while it still
  // exists.
  ~Popup() override { window::set_host(nullptr); }
  // Must stay the first member, since members are initialised in order. The comma drops what
  // `init` gives back.
  bool named = (desktop_kit::app::init(kit::identity()), true);  // before the popup renders
  webview::RecordingHost host;
  int closed = 0;
  ui::testing::Harness h{ui::component<McpPopup>(McpPopupProps{[this] { ++closed; }})};
};

TEST_F(Popup, IsTheKitsConnectWindowWithTheProgramsTexts) {
  EXPECT_EQ(std::strlen(kBlurb), 344u);
  EXPECT_EQ(std::strlen(kAsks), 145u);
  // The window's two stylesheets and its backdrop, nothing of the popup's own.
  auto top = h.root().elements();
  ASSERT_EQ(top.size(), 3u);
  EXPECT_TRUE(top[2].has_class("kit-dialog-backdrop"));
  EXPECT_EQ(h.find(".kit-dialog-head h2").text(), "Use Dravenholt from Claude or Codex");
  EXPECT_EQ(h.find(".kit-dialog-body").elements().at(0).text(), kBlurb);
  EXPECT_EQ(h.find_all(".kit-connect-step .kit-dialog-hint").back().text(), std::string("Ask: ") + kAsks);
  EXPECT_TRUE(h.find(".kit-connect-note").text().starts_with("Claude in the browser ("));
  EXPECT_NE(h.find_all(".kit-connect-snippet pre").at(0).text().find("\"dravenholt\": {"), std::string::npos);

  h.click(".kit-dialog-backdrop");
  EXPECT_EQ(closed, 1);
}

TEST_F(Popup, CopiesThroughTheWindowsClipboard) {
  const auto json = desktop_kit::mcp::Connect::make("dravenholt").json;
  auto copy = h.find_all("button.kit-connect-copy");
  // A refused write must leave the label alone, so the user isn't told of a copy that didn't
  // happen.
  host.clipboard_works = false;
  h.click(copy[0]);
  EXPECT_EQ(copy[0].text(), "Copy");
  host.clipboard_works = true;
  h.click(copy[0]);
  EXPECT_EQ(copy[0].text(), "Copied \u2713");
  EXPECT_EQ(copy[1].text(), "Copy");
  // Two clicks on the button but one entry: the refused write is not recorded.
  EXPECT_EQ(host.clipboard, std::vector<std::string>{json});
}

}  // namespace
}  // namespace workspace::mcp::popup
