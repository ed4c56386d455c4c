// The real tool server's answers to JSON-RPC batches, as an outside client sends them:
// after settling on 2025-03-26 a batch gets one array of answers (a tool call in it
// included); under 2025-06-18 one -32600 error; never silence, which would leave the
// client waiting for its time-out.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "testsupport/testsupport.hpp"
#include "tool_server.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using e2e::ToolServer;

std::string initialize(const std::string& version) {
  return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")" + version +
         R"(","capabilities":{},"clientInfo":{"name":"batch-client","version":"1.0.0"}}})"
         "\n";
}

constexpr const char* kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                                     "\n";

class McpProtocol : public ::testing::Test {
 protected:
  // A server with a private home, settled on `version`.
  ToolServer& start(const std::string& version) {
    server_.emplace(
        std::map<std::string, std::string>{
            {"HOME", home_.path().string()}, {"PATH", "/usr/bin:/bin"}, {"SHELL", "/bin/sh"}, {"LANG", "C.UTF-8"}},
        work_.path());
    server_->send(initialize(version) + kInitialized);
    auto answer = server_->next_line();
    EXPECT_TRUE(answer) << "no answer to initialize";
    if (answer) {
      EXPECT_EQ(json::parse(*answer)["result"]["protocolVersion"], version);
    }
    return *server_;
  }
  // The next line as JSON; null when none came within a few seconds.
  json next(std::chrono::milliseconds wait = 10s) {
    auto line = server_->next_line(wait);
    return line ? json::parse(*line) : json();
  }

  testsupport::TempDir home_, work_;
  std::optional<ToolServer> server_;
};

TEST_F(McpProtocol, UnderTheVersionWithBatchesEachRequestIsAnsweredInOneArray) {
  auto& server = start("2025-03-26");
  server.send(R"([{"jsonrpc":"2.0","id":1,"method":"ping"},)"
              R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}},)"
              R"({"jsonrpc":"2.0","id":"tools","method":"tools/list"},)"
              R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"list_projects","arguments":{}}},)"
              R"({"jsonrpc":"2.0","id":4,"method":"initialize","params":{"protocolVersion":"2025-06-18"}}])"
              "\n");
  const json answers = next();
  ASSERT_TRUE(answers.is_array()) << answers;
  ASSERT_EQ(answers.size(), 4u) << answers;
  EXPECT_EQ(answers[0], json::parse(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
  EXPECT_EQ(answers[1]["id"], "tools");
  EXPECT_EQ(answers[1]["result"]["tools"][0]["name"], "list_projects");
  EXPECT_EQ(answers[2]["id"], 3);
  EXPECT_EQ(answers[2]["result"]["isError"], false) << answers[2];
  EXPECT_EQ(answers[3]["id"], 4);
  EXPECT_EQ(answers[3]["error"]["code"], -32600);

  // Notifications alone get no reply: the next line is the ping's.
  server.send(R"([{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}}])"
              "\n"
              R"({"jsonrpc":"2.0","id":5,"method":"ping"})"
              "\n");
  EXPECT_EQ(next(), json::parse(R"({"jsonrpc":"2.0","id":5,"result":{}})"));

  // An empty batch, and one of values that are not messages.
  server.send("[]\n[1,2]\n");
  EXPECT_EQ(next(), json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,)"
                                R"("message":"invalid request: a batch holds at least one message"}})"));
  const json invalid = next();
  ASSERT_TRUE(invalid.is_array()) << invalid;
  ASSERT_EQ(invalid.size(), 2u);
  for (const auto& answer : invalid) {
    EXPECT_TRUE(answer["id"].is_null());
    EXPECT_EQ(answer["error"]["code"], -32600);
  }
  // A lone value is no message either: it is answered, not left to time out.
  server.send("42\n");
  EXPECT_EQ(next(), json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,)"
                                R"("message":"invalid request: a message is a JSON object"}})"));
}

TEST_F(McpProtocol, UnderAVersionWithoutBatchesABatchGetsOneError) {
  auto& server = start("2025-06-18");
  const json refused = json::parse(
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request: batches are not supported )"
      R"(in protocol version 2025-06-18: send one message per line"}})");
  server.send(R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"tools/list"}])"
              "\n");
  EXPECT_EQ(next(), refused);
  server.send(R"([{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}}])"
              "\n");
  EXPECT_EQ(next(), refused) << "never silence";
  // Serving goes on, one message per line.
  server.send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})"
              "\n");
  EXPECT_EQ(next(), json::parse(R"({"jsonrpc":"2.0","id":3,"result":{}})"));
  server.close_input();
  EXPECT_EQ(server.wait(), 0);
}

}  // namespace
