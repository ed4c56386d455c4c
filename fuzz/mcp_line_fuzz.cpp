// The tool server's line handler on any line: it never crashes, every reply (in a
// batch too) is one line of JSON, a numeric id comes back as written, and a line
// the message reader refuses gets the -32700 answer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "check.hpp"
#include "desktop_kit/mcp.hpp"
#include "json/json.hpp"

namespace {

using fuzz::check;

using desktop_kit::mcp::Json;

// A written reply: one line of JSON whose id is the one the request wrote.
void check_reply(const desktop_kit::mcp::Reply& reply) {
  std::string line = reply.line();
  check(line.find('\n') == std::string::npos, "a reply is one line");
  // The message reader, which takes an id past a double's range (1e400) as the client wrote it.
  auto parsed = json::parse_message(line, desktop_kit::mcp::kMaxParsedBytes);
  check(parsed && parsed->is_object() && parsed->contains("jsonrpc") && parsed->contains("id"),
        "a reply is a JSON-RPC message");
  if (!reply.id_text.empty())
    check(json::member_text(line, "id") == std::string_view(reply.id_text), "the id as written");
}

// Whatever the arguments, echoing them back (nulls dropped) and failing both make a reply line.
void check_call(const desktop_kit::mcp::Call& call) {
  check_reply(desktop_kit::mcp::answer(call, call.arguments));
  check_reply(desktop_kit::mcp::answer(call, std::unexpected<std::string>(call.name)));
}

const desktop_kit::mcp::Server& server() {
  static const desktop_kit::mcp::Server s{"fuzz", "1", "Use the tools.",
                                          [] {
                                            return Json::array({Json{{"name", "t"}}});
                                          },
                                          false};
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  // A session that takes batches, so that their elements are read too.
  desktop_kit::mcp::Session session{"2025-03-26"};
  auto outcome = server().read(line, session);
  if (auto* reply = std::get_if<desktop_kit::mcp::Reply>(&outcome)) {
    check_reply(*reply);
  } else if (auto* call = std::get_if<desktop_kit::mcp::Call>(&outcome)) {
    check_call(*call);
  } else if (auto* batch = std::get_if<desktop_kit::mcp::Batch>(&outcome)) {
    check(!batch->entries.empty(), "a batch with nothing to answer gets no reply");
    for (const auto& entry : batch->entries) {
      if (auto* reply = std::get_if<desktop_kit::mcp::Reply>(&entry)) check_reply(*reply);
      if (auto* call = std::get_if<desktop_kit::mcp::Call>(&entry)) check_call(*call);
    }
  }

  std::string_view value = line.starts_with("\xEF\xBB\xBF") ? line.substr(3) : line;
  if (json::is_utf8(line) && !json::parse_message(value, desktop_kit::mcp::kMaxParsedBytes)) {
    bool blank = std::holds_alternative<desktop_kit::mcp::NoReply>(outcome);
    auto* reply = std::get_if<desktop_kit::mcp::Reply>(&outcome);
    check(blank || (reply && reply->message.contains("error") && reply->message["error"]["code"] == -32700),
          "a line the strict reader refuses gets -32700");
  }
  return 0;
}
