#include "workspace/mcp/server.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "testsupport/testsupport.hpp"

using desktop_kit::mcp::Json;
using desktop_kit::mcp::Reply;

// The program carries the kit's media library but keeps its switch off: an
// assistant sees neither its text nor its tools, and its names reach the
// program's own handler, which knows no such tool.
TEST(ProgramServer, KeepsTheMediaLibraryOff) {
  testsupport::TempDir library;
  testsupport::ScopedEnv folder("QUELLORY_LIBRARY", library.path().string());
  const auto& server = workspace::mcp::server();
  EXPECT_FALSE(server.library);
  desktop_kit::mcp::Session session;

  auto init = std::get<Reply>(server.read(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", session)).message;
  EXPECT_EQ(init["result"]["instructions"], server.instructions);
  EXPECT_EQ(init["result"]["instructions"].get<std::string>().find("media library"), std::string::npos);

  auto list = std::get<Reply>(server.read(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", session)).message;
  std::vector<std::string> names;
  for (const auto& tool : list["result"]["tools"]) names.push_back(tool["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"list_projects", "get_project", "set_app", "set_version", "set_languages",
                                             "set_screens", "set_store_text", "generate_screenshots", "build"}));

  const char* plan =
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"plan_media","arguments":{"title":"Demo","date":"2026-11-04"}}})";
  auto call = server.read(plan, session);
  ASSERT_TRUE(std::holds_alternative<desktop_kit::mcp::Call>(call));
  EXPECT_TRUE(std::filesystem::is_empty(library.path()));
}
