/*
 * Pins down the argument readers, language lookups, log cut and the refusal of unknown tools,
 * including the exact error texts an assistant sees. No project is needed, since the dispatch test
 * uses only names that match no tool.
 */
#include "workspace/mcp/call.hpp"

#include <gtest/gtest.h>

using nlohmann::json;

TEST(McpArguments, TextIsTrimmedAndRequired) {
  struct Case {
    const char* args;
    const char* expect;  // value, or "!" + error
  } cases[] = {
      {R"({"project":"  /tmp/app  "})", "/tmp/app"},
      {R"({"project":7})", "!project is required"},
      {R"({"project":null})", "!project is required"},
      {R"({"project":" \t"})", "!project is required"},
      {R"({})", "!project is required"},
      {"null", "!project is required"},
  };
  for (const auto& c : cases) {
    auto r = workspace::mcp::text(json::parse(c.args), "project");
    // Value and error are folded into one string, so a row fails both on wrong text and on the
    // wrong outcome.
    EXPECT_EQ(r ? *r : "!" + r.error(), c.expect) << c.args;
  }
}

TEST(McpArguments, LocalesMatchTheTableIgnoringAsciiCase) {
  EXPECT_EQ(workspace::mcp::known_locale(" Zh-hans ").value(), "zh-Hans");
  EXPECT_EQ(workspace::mcp::known_locale("EN-us").value(), "en-US");
  // Whole codes are compared, so the bare language "fr" does not find "fr-FR".
  auto bad = workspace::mcp::known_locale("fr");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "no language fr; Dravenholt has ar-SA (Arabic), en-US (English), fr-FR (French), hi (Hindi), id "
            "(Indonesian), ms (Malay), sq (Albanian), tr (Turkish), ur (Urdu), zh-Hans (Chinese (Simplified))");
  EXPECT_EQ(workspace::mcp::locale_name("en-US"), "English");
  // Unlike known_locale, this lookup respects case, so codes must be in the table's spelling
  // first.
  EXPECT_EQ(workspace::mcp::locale_name("en-us"), "");
}

TEST(McpArguments, TailKeepsTheLastSixtyLines) {
  std::vector<std::string> hundred;
  for (int i = 1; i <= 100; ++i) hundred.push_back(std::to_string(i));
  auto t = workspace::mcp::tail(hundred);
  ASSERT_EQ(t.size(), 60u);
  EXPECT_EQ(t.front(), "41");
  EXPECT_EQ(t.back(), "100");
  EXPECT_EQ(workspace::mcp::tail({"a", "b"}).size(), 2u);
  EXPECT_TRUE(workspace::mcp::tail({}).empty());
}

TEST(McpDispatch, UnknownNamesAreRefusedExactly) {
  rt::Runtime runtime;
  // "set_App" differs from a real tool only in case, which shows that tool names are not
  // case-folded as language codes are. The null arguments are never read.
  for (const char* name : {"set_App", "", "nope"}) {
    auto r = rt::block_on(runtime, workspace::mcp::call(name, nullptr));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("no tool ") + name);
  }
}
