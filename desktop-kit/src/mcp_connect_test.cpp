/*
 * Compares the registration texts built from a server name and an executable path with expected
 * strings. The first test fixes the plain layout, the second covers JSON escaping and shell
 * quoting, and the last covers empty input, replaced bytes and the running program's own path.
 */
#include <gtest/gtest.h>

#include "desktop_kit/mcp.hpp"
#include "text/text.hpp"

namespace desktop_kit::mcp {
namespace {

TEST(ConnectAt, WritesTheTenLineBlockAndTheTwoCommandLines) {
  const auto c = Connect::at("dravenholt", "/opt/Dravenholt/bin/dravenholt");
  EXPECT_EQ(c.exe, "/opt/Dravenholt/bin/dravenholt");
  // "args" precedes "command" because the ordered JSON type keeps insertion order.
  EXPECT_EQ(c.json,
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"dravenholt\": {\n"
            "      \"args\": [\n"
            "        \"mcp\"\n"
            "      ],\n"
            "      \"command\": \"/opt/Dravenholt/bin/dravenholt\"\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(c.claude, "claude mcp add dravenholt --scope user -- \"/opt/Dravenholt/bin/dravenholt\" mcp");
  EXPECT_EQ(c.codex, "codex mcp add dravenholt -- \"/opt/Dravenholt/bin/dravenholt\" mcp");
  // Claude Desktop's own place on each system.
#ifdef __APPLE__
  EXPECT_EQ(c.config_path, "~/Library/Application Support/Claude/claude_desktop_config.json");
#else
  EXPECT_EQ(c.config_path, "~/.config/Claude/claude_desktop_config.json");
#endif
}

TEST(ConnectAt, EscapesForJsonAndQuotesForTheShell) {
  struct Case {
    const char* name;
    const char* exe;
    const char* json_command;
    const char* claude;
  };
  // Name and path are quoted independently: a "!" puts only the name in single quotes, while its
  // plain path keeps double ones. A quote inside single quotes closes them, adds an escaped quote
  // and opens them again.
  for (auto c : {
           // Blanks and a lone quote are safe inside double quotes: the written form stays.
           Case{"dravenholt", "/Users/me/My Apps/it's", R"("/Users/me/My Apps/it's")",
                R"(claude mcp add dravenholt --scope user -- "/Users/me/My Apps/it's" mcp)"},
           {"dravenholt", "/tmp/a\"b\\c", R"("/tmp/a\"b\\c")",
            R"(claude mcp add dravenholt --scope user -- '/tmp/a"b\c' mcp)"},
           {"dravenholt", "/tmp/$(touch x)", R"x("/tmp/$(touch x)")x",
            "claude mcp add dravenholt --scope user -- '/tmp/$(touch x)' mcp"},
           {"dravenholt", "/tmp/`id`'s", R"("/tmp/`id`'s")",
            R"(claude mcp add dravenholt --scope user -- '/tmp/`id`'\''s' mcp)"},
           {"dra!ven", "/bin/d", R"("/bin/d")", R"(claude mcp add 'dra!ven' --scope user -- "/bin/d" mcp)"},
           {"d", "/tmp/line\nbreak", R"("/tmp/line\nbreak")",
            "claude mcp add d --scope user -- '/tmp/line\nbreak' mcp"},
       }) {
    const auto t = Connect::at(c.name, c.exe);
    // A newline in the path shows as backslash n in the JSON but stays a real line break in the
    // command lines.
    EXPECT_NE(t.json.find(std::string("\"command\": ") + c.json_command), std::string::npos) << t.json;
    EXPECT_EQ(t.claude, c.claude);
    // Codex's line quotes the same way.
    EXPECT_EQ(t.codex.substr(t.codex.find(" -- ")), t.claude.substr(t.claude.find(" -- ")));
  }
}

TEST(ConnectAt, FallsBackToTheNameAndKeepsReplacementCharacters) {
  // An identity never set: an empty server name, two blanks after "add".
  const auto empty = Connect::at("", "");
  EXPECT_NE(empty.json.find("    \"\": {\n"), std::string::npos);
  // An empty name gets no quotes, while the path is wrapped even when empty.
  EXPECT_EQ(empty.claude, "claude mcp add  --scope user -- \"\" mcp");
  EXPECT_EQ(empty.codex, "codex mcp add  -- \"\" mcp");

  // The executable's invalid bytes, read lossily, show as U+FFFD in every text.
  const auto lossy = Connect::at("dravenholt", text::lossy("/opt/dr\xFFven/bin"));
  // The path is made lossy before the call because only the JSON dump replaces invalid bytes; the
  // other three texts copy the path as given.
  for (const auto& t : {lossy.exe, lossy.json, lossy.claude, lossy.codex})
    EXPECT_NE(t.find("/opt/dr\uFFFDven/bin"), std::string::npos) << t;

  // The running test program is the executable here.
  const auto made = Connect::make("dravenholt");
  // This holds only while the test binary keeps this file name.
  EXPECT_TRUE(made.exe.ends_with("/desktop_kit_tests")) << made.exe;
  EXPECT_EQ(made.claude, "claude mcp add dravenholt --scope user -- \"" + made.exe + "\" mcp");
}

}  // namespace
}  // namespace desktop_kit::mcp
