/*
 * Renders the connect window and its snippets in a test harness and reads back texts, close calls
 * and copy results. The page's side is played by the test: it looks up a recorded script and sends
 * a message for it, or answers through an eval responder. The clipboard hook outlives a test, so
 * the one that sets it also clears it.
 */
#include "desktop_kit/ui/connect.hpp"

#include <gtest/gtest.h>

#include "desktop_kit/mcp.hpp"
#include "desktop_kit/test_support.hpp"
#include "ui/testing.hpp"

namespace desktop_kit::ui::connect {
namespace {

// `on_close` captures `this`, so a `Window` must stay where it was built. `closed` comes before
// `h` so that the counter exists for as long as the harness does.
struct Window {
  explicit Window(std::optional<std::string> note = std::nullopt)
      : h(::ui::component<ConnectWindow>(ConnectWindowProps{
            .blurb = "Ask Claude.", .asks = "\u201CDo it.\u201D", .note = note, .extra = {}, .on_close = [this] {
              ++closed;
            }})) {}
  int closed = 0;
  ::ui::testing::Harness h;
};

TEST(ConnectWindow, ShowsTheFourStepsWithTheRegistrationTexts) {
  test_support::use_identity();
  Window w;
  auto& h = w.h;
  // The expected texts come from the same maker the window uses, so this checks where they appear
  // and not what they say.
  const auto texts = mcp::Connect::make("dravenholt");
  EXPECT_EQ(h.find(".kit-dialog-head h2").text(), "Use Dravenholt from Claude or Codex");
  EXPECT_EQ(h.find(".kit-dialog-body").elements().at(0).text(), "Ask Claude.");
  std::vector<std::string> headings;
  for (const auto& n : h.find_all(".kit-connect-step h3")) headings.push_back(n.text());
  EXPECT_EQ(headings, (std::vector<std::string>{"1Claude Desktop", "2Claude Code", "3Codex", "4Try it"}));
  std::vector<std::string> snippets;
  for (const auto& n : h.find_all(".kit-connect-snippet pre")) snippets.push_back(n.text());
  EXPECT_EQ(snippets, (std::vector<std::string>{texts.json, texts.claude, texts.codex}));

  auto hints = h.find_all(".kit-dialog-hint");
  // Two in step 1 (the instructions and the file), one in each of steps 2 to 4, and the note: 2 +
  // 3 + 1 = 6.
  ASSERT_EQ(hints.size(), 6u);
  EXPECT_EQ(hints[0].text(),
            "Settings \u2192 Developer \u2192 Edit Config, paste this in and save, then quit Claude and open it again. "
            "If the file already has an mcpServers section, add just the dravenholt entry to it.");
  EXPECT_EQ(hints[0].find_all("code").size(), 2u);
#ifdef __APPLE__
  EXPECT_EQ(hints[1].text(), "The file: ~/Library/Application Support/Claude/claude_desktop_config.json");
#else
  EXPECT_EQ(hints[1].text(), "The file: ~/.config/Claude/claude_desktop_config.json");
#endif
  EXPECT_EQ(hints[2].text(), "Run this once in a terminal:");
  EXPECT_EQ(hints[4].text(), "Ask: \u201CDo it.\u201D");
  EXPECT_EQ(hints[5].text(),
            "Claude in the browser (claude.ai) can\u2019t use this: it only connects to servers on the internet, and "
            "Dravenholt runs on your computer. Any other app that speaks MCP can, with the same command: " +
                texts.exe + " mcp");
  EXPECT_TRUE(hints[5].has_class("kit-connect-note"));
  EXPECT_EQ(h.find(".kit-connect-note code").text(), texts.exe + " mcp");

  Window noted("Also in Cursor.");
  EXPECT_TRUE(noted.h.find(".kit-connect-note").text().starts_with("Also in Cursor. Claude in the browser ("));
}

TEST(ConnectWindow, ClosesByItsCrossTheBackdropAndEscapeOnly) {
  test_support::use_identity();
  Window w;
  // Both clicks land inside the window, whose parent is the backdrop; a count of 0 shows that they
  // don't reach it.
  w.h.click(".kit-dialog-body > p:text(Ask Claude.)");
  w.h.click(".kit-dialog-head h2");
  EXPECT_EQ(w.closed, 0);
  w.h.click(".kit-dialog-backdrop");
  EXPECT_EQ(w.closed, 1);
  // Adds one and not two, although this button also lies within the backdrop.
  w.h.click("button.kit-dialog-close");
  EXPECT_EQ(w.closed, 2);
  // Plays the page's part: the Escape listener reports a key press as `true`.
  w.h.send(w.h.last_eval("_kitEscape").id, "true");
  EXPECT_EQ(w.closed, 3);
}

TEST(Snippet, SaysCopiedOnlyWhenTheClipboardTookTheText) {
  std::vector<std::string> copied;
  bool works = false;
  // `works` is captured by reference, so the test can switch the answer between two clicks on the
  // same button.
  set_clipboard([&](std::string text, std::function<void(bool)> done) {
    copied.push_back(std::move(text));
    done(works);
  });
  {
    ::ui::testing::Harness h(::ui::component<Snippet>(SnippetProps{"claude mcp add x"}));
    h.click("button.kit-connect-copy");
    EXPECT_EQ(h.find("button.kit-connect-copy").text(), "Copy");
    works = true;
    h.click("button.kit-connect-copy");
    EXPECT_EQ(h.find("button.kit-connect-copy").text(), "Copied \u2713");
    EXPECT_EQ(copied, (std::vector<std::string>{"claude mcp add x", "claude mcp add x"}));
  }
  // Shown anew, it starts over.
  ::ui::testing::Harness again(::ui::component<Snippet>(SnippetProps{"claude mcp add x"}));
  EXPECT_EQ(again.find("button.kit-connect-copy").text(), "Copy");
  // The hook refers to locals of this test, and the next test needs it empty to reach the page's
  // way of copying.
  set_clipboard({});
}

TEST(Snippet, WithoutAClipboardHookCopiesInThePageAndWaitsForItsAnswer) {
  // Has line breaks, quotes and two backslashes in a row; in the script these become `\n`, `\"`
  // and four backslashes.
  const std::string text = "{\n  \"a\": \"C:\\\\x\"\n}";
  for (const char* answer : {"false", "true"}) {
    ::ui::testing::Harness h(::ui::component<Snippet>(SnippetProps{text}));
    h.set_eval_responder([&](std::string_view script) -> std::optional<std::string> {
      // Answers the copy script alone; other scripts get no reply from here.
      return script.find("writeText") != std::string_view::npos ? std::optional<std::string>(answer) : std::nullopt;
    });
    h.click("button.kit-connect-copy");
    EXPECT_EQ(h.find("button.kit-connect-copy").text(), std::string(answer) == "true" ? "Copied \u2713" : "Copy");
    // The text reaches the script as a JSON string literal.
    EXPECT_NE(h.last_eval("writeText").script.find(R"({const t="{\n  \"a\": \"C:\\\\x\"\n}";)"), std::string::npos);
  }
}

}  // namespace
}  // namespace desktop_kit::ui::connect
