#include "desktop_kit/mcp.hpp"

#include <gtest/gtest.h>

using desktop_kit::mcp::Call;
using desktop_kit::mcp::Json;
using desktop_kit::mcp::NoReply;
using desktop_kit::mcp::Server;

namespace {
Server test_server(bool library = false) {
  return Server{"dravenholt", "0.1.68", "Use the tools.", [] { return Json::array({Json{{"name", "t"}}}); }, library,
                {[] { return std::vector<Json>{Json{{"name", "list_media"}}}; },
                 [](const std::string& name, const Json&) -> std::optional<desktop_kit::mcp::HandlerResult> {
                   if (name != "list_media") return std::nullopt;
                   return Json{{"items", Json::array()}};
                 }}};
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

TEST(McpRead, ToolsCallCarriesItsPartsAndLibraryOnlyWhenSwitchedOn) {
  auto server = test_server();
  auto call = std::get<Call>(server.read(R"({"id":"q","method":"tools/call"})"));
  EXPECT_EQ(call.id, "q");
  EXPECT_EQ(call.name, "");
  EXPECT_TRUE(call.arguments.is_null());

  call = std::get<Call>(server.read(
      R"({"id":2,"method":"tools/call","params":{"name":"x","arguments":[1],"_meta":{"progressToken":"p"}}})"));
  EXPECT_EQ(call.arguments, Json::array({1}));
  EXPECT_EQ(call.progress, "p");
  // The library's tools stay out of reach while the switch is off.
  EXPECT_EQ(reply(server, R"({"id":1,"method":"tools/call","params":{"name":"list_media"}})"), "CALL");

  auto with_library = test_server(true);
  EXPECT_EQ(reply(with_library, R"({"id":1,"method":"tools/list"})"),
            R"({"id":1,"jsonrpc":"2.0","result":{"tools":[{"name":"t"},{"name":"list_media"}]}})");
  EXPECT_EQ(reply(with_library, R"({"id":1,"method":"tools/call","params":{"name":"list_media"}})"),
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\"items\":[]}","type":"text"}],"isError":false}})");
  auto init = std::get<Json>(with_library.read(R"({"id":1,"method":"initialize"})"));
  EXPECT_EQ(init["result"]["instructions"], "Use the tools. " + std::string(desktop_kit::mcp::LIBRARY_INSTRUCTIONS));
}

TEST(McpAnswer, DropsNullMembersKeepsNullElementsAndFlagsErrors) {
  Call call{7, "t", nullptr, nullptr};
  auto ok = desktop_kit::mcp::answer(call, Json::parse(R"({"b":null,"a":[null,{"c":null,"d":"é"}]})"));
  EXPECT_EQ(ok.dump(), R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"{\"a\":[null,{\"d\":\"é\"}]}","type":"text"}],"isError":false}})");
  auto failed = desktop_kit::mcp::answer(call, std::unexpected<std::string>("project is required"));
  EXPECT_EQ(failed["result"]["content"][0]["text"], "project is required");
  EXPECT_EQ(failed["result"]["isError"], true);
}
