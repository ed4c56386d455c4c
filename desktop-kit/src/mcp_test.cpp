#include "desktop_kit/mcp.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "testsupport/testsupport.hpp"

using desktop_kit::mcp::Call;
using desktop_kit::mcp::Json;
using desktop_kit::mcp::NoReply;
using desktop_kit::mcp::Server;

namespace {
Server test_server(bool library = false) {
  return Server{"dravenholt", "0.1.68", "Use the tools.", [] { return Json::array({Json{{"name", "t"}}}); }, library};
}

// The reply line exactly as it would be written, or "" for no reply, or "CALL" for the handler.
std::string reply(const Server& s, std::string_view line) {
  auto outcome = s.read(line);
  if (std::holds_alternative<NoReply>(outcome)) return "";
  if (std::holds_alternative<Call>(outcome)) return "CALL";
  return std::get<Json>(outcome).dump();
}
}  // namespace

TEST(McpRead, AnswersProtocolLinesAsTheClientExpects) {
  struct Case {
    const char* name;
    const char* line;
    const char* reply;
  } cases[] = {
      {"empty", "", ""},
      {"blanks and tabs", " \t ", ""},
      {"not json", "{", R"({"error":{"code":-32700,"message":"not JSON"},"id":null,"jsonrpc":"2.0"})"},
      {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {"batch with a ping", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", ""},
      {"plain number", "42", ""},
      {"ping null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {"ping string id", R"({"id":"a","method":"ping"})", R"({"id":"a","jsonrpc":"2.0","result":{}})"},
      {"ping object id", R"({"id":{"x":1},"method":"ping"})", R"({"id":{"x":1},"jsonrpc":"2.0","result":{}})"},
      {"no method", R"({"id":3})", R"({"error":{"code":-32601,"message":"no method "},"id":3,"jsonrpc":"2.0"})"},
      {"unknown method", R"({"id":3,"method":"resources/list"})",
       R"({"error":{"code":-32601,"message":"no method resources/list"},"id":3,"jsonrpc":"2.0"})"},
      {"tools list", R"({"id":1,"method":"tools/list"})", R"({"id":1,"jsonrpc":"2.0","result":{"tools":[{"name":"t"}]}})"},
      {"tools call", R"({"id":1,"method":"tools/call","params":{"name":"get_project"}})", "CALL"},
  };
  auto server = test_server();
  for (const auto& c : cases) EXPECT_EQ(reply(server, c.line), c.reply) << c.name;
}

TEST(McpRead, InitializeNegotiatesTheProtocolVersion) {
  struct Case {
    const char* params;
    const char* version;
  } cases[] = {
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"}, {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2026-01-01"})", "2025-06-18"}, {R"({"protocolVersion":7})", "2025-06-18"},
      {R"({"protocolVersion":""})", ""},                     {"null", "2025-06-18"},
      {R"({"protocolVersion":"2025-06-18x"})", "2025-06-18"},
  };
  auto server = test_server();
  for (const auto& c : cases) {
    auto out = std::get<Json>(server.read(std::string(R"({"id":1,"method":"initialize","params":)") + c.params + "}"));
    EXPECT_EQ(out["result"]["protocolVersion"], c.version) << c.params;
    EXPECT_EQ(out["result"]["capabilities"], Json::parse(R"({"tools":{}})"));
    EXPECT_EQ(out["result"]["serverInfo"], Json::parse(R"({"name":"dravenholt","version":"0.1.68"})"));
    EXPECT_EQ(out["result"]["instructions"], "Use the tools.");
  }
}

TEST(McpRead, ToolsCallCarriesItsParts) {
  auto server = test_server();
  auto call = std::get<Call>(server.read(R"({"id":"q","method":"tools/call"})"));
  EXPECT_EQ(call.id, "q");
  EXPECT_EQ(call.name, "");
  EXPECT_TRUE(call.arguments.is_null());

  call = std::get<Call>(server.read(
      R"({"id":2,"method":"tools/call","params":{"name":"x","arguments":[1],"_meta":{"progressToken":"p"}}})"));
  EXPECT_EQ(call.arguments, Json::array({1}));
  EXPECT_EQ(call.progress, "p");
}

TEST(McpRead, LibrarySwitchAddsItsTextAndToolsAndAnswersItsCallsFirst) {
  testsupport::TempDir library;
  testsupport::ScopedEnv folder("QUELLORY_LIBRARY", library.path().string());
  const auto off = test_server();
  const auto on = test_server(true);
  const char* initialize = R"({"id":1,"method":"initialize"})";
  const char* list = R"({"id":1,"method":"tools/list"})";

  EXPECT_EQ(std::get<Json>(on.read(initialize))["result"]["instructions"],
            "Use the tools. " + std::string(desktop_kit::mcp::LIBRARY_INSTRUCTIONS));
  EXPECT_EQ(std::get<Json>(off.read(initialize))["result"]["instructions"], "Use the tools.");

  auto tools = std::get<Json>(on.read(list))["result"]["tools"];
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"t", "list_media", "get_media", "calendar", "plan_media", "fulfil_plan",
                                             "set_media_status", "set_media_tags", "set_media_notes", "add_media"}));
  EXPECT_EQ(reply(off, list), R"({"id":1,"jsonrpc":"2.0","result":{"tools":[{"name":"t"}]}})");

  struct Case {
    const char* name;
    const Server& server;
    const char* reply;  // "CALL" when the program's handler gets it
  } cases[] = {
      {"list_media", on,
       R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\"items\":[],\"total\":0}","type":"text"}],"isError":false}})"},
      {"plan_media", on,
       R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"title is required","type":"text"}],"isError":true}})"},
      {"t", on, "CALL"},
      {"List_media", on, "CALL"},
      {"", on, "CALL"},
      {"list_media", off, "CALL"},
  };
  for (const auto& c : cases) {
    auto line = std::string(R"({"id":1,"method":"tools/call","params":{"name":")") + c.name + R"("}})";
    EXPECT_EQ(reply(c.server, line), c.reply) << c.name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(library.path()));  // reading and refusing wrote nothing
}

TEST(McpAnswer, DropsNullMembersKeepsNullElementsAndFlagsErrors) {
  Call call{7, "t", nullptr, nullptr};
  auto ok = desktop_kit::mcp::answer(call, Json::parse(R"({"b":null,"a":[null,{"c":null,"d":"é"}]})"));
  EXPECT_EQ(
      ok.dump(),
      R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"{\"a\":[null,{\"d\":\"é\"}]}","type":"text"}],"isError":false}})");
  auto failed = desktop_kit::mcp::answer(call, std::unexpected<std::string>("project is required"));
  EXPECT_EQ(failed["result"]["content"][0]["text"], "project is required");
  EXPECT_EQ(failed["result"]["isError"], true);
}
