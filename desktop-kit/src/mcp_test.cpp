/*
 * Checks the MCP server at two levels. The read tests hand single lines to `Server::read` with a
 * `Session` and flatten the outcome to text with `reply`, while the serve tests fork a child that
 * runs `serve_async` on real standard input and output and compare every byte it wrote. The
 * session carries the negotiated protocol version from one line to the next, so tests about
 * batches first pass an initialize through it. Expected replies are exact strings, which makes
 * member order and number spelling part of the contract.
 */
#include "desktop_kit/mcp.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "dravenholt/version.hpp"
#include "testsupport/testsupport.hpp"

using desktop_kit::mcp::Batch;
using desktop_kit::mcp::Call;
using desktop_kit::mcp::Json;
using desktop_kit::mcp::NoReply;
using desktop_kit::mcp::Outcome;
using desktop_kit::mcp::Reply;
using desktop_kit::mcp::Server;
using desktop_kit::mcp::Session;

namespace {
// Offers a single tool, "t", so the expected tool lists stay short. With `library` set, the
// library's own tools and instructions are added to these.
Server test_server(bool library = false) {
  return Server{"dravenholt", DRV_VERSION, "Use the tools.",
                [] {
                  return Json::array({Json{{"name", "t"}}});
                },
                library};
}

// One line read in a session of its own, as the first line a client sends.
Outcome read(const Server& s, std::string_view line) {
  // A new session has negotiated nothing, so no case can change the protocol version another one
  // sees.
  Session fresh;
  return s.read(line, fresh);
}

// The reply line exactly as it would be written, or "" for no reply, or "CALL" for the
// handler; a batch as the array of its entries.
std::string reply(const Server& s, std::string_view line, Session& session) {
  // The outcome is exactly one of four alternatives. The final `std::get` takes the one left after
  // the three checks, and would throw if another alternative were ever added.
  auto outcome = s.read(line, session);
  if (std::holds_alternative<NoReply>(outcome)) return "";
  if (std::holds_alternative<Call>(outcome)) return "CALL";
  if (auto* batch = std::get_if<Batch>(&outcome)) {
    std::string out = "[";
    for (const auto& entry : batch->entries) {
      // The size is 1 while only the opening bracket is there, so a comma goes before each entry
      // but the first.
      if (out.size() > 1) out += ',';
      // The bare word CALL is not JSON, so a call left for the handler cannot be mistaken for a
      // finished reply.
      out += std::holds_alternative<Call>(entry) ? "CALL" : std::get<Reply>(entry).line();
    }
    return out + "]";
  }
  return std::get<Reply>(outcome).line();
}

// For cases that need no earlier initialize; use the overload above when several lines must share
// one session.
std::string reply(const Server& s, std::string_view line) {
  Session fresh;
  return reply(s, line, fresh);
}

// Serves `input` as standard input in a child process, with a handler that
// answers each call with its name, and gives everything written to standard output.
std::string serve(const Server& s, const std::string& input) {
  // Input and output go through files rather than pipes, so a line of 64 MiB cannot block parent
  // and child against each other on a full pipe.
  testsupport::TempDir dir;
  testsupport::write_file(dir.path() / "in", input);
  std::fflush(stdout);  // nothing of ours may be flushed into the child's output
  // A fork copies only the calling thread, so the runtime is built afterwards, in the child that
  // uses it.
  pid_t child = fork();
  if (child == 0) {
    alarm(120);  // a loop that never ends fails the test instead of hanging it
    int in = open((dir.path() / "in").c_str(), O_RDONLY);
    int out = open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The server works on the process's standard streams, so both are replaced before
    // `serve_async` starts.
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    rt::Runtime runtime;
    rt::block_on(runtime, s.serve_async([](Call call) -> rt::Task<desktop_kit::mcp::HandlerResult> {
      co_return Json{{"called", call.name}};
    }));
    // `_exit` does not flush stdio buffers, so whatever is still held there is written out first.
    std::fflush(stdout);
    // Leaves without running destructors of outer objects or exit handlers. The child holds copies
    // of the parent's `dir` and of the test framework's state, and only the parent may tear those
    // down.
    _exit(0);
  }
  int status = 0;
  // The output file is complete only once the child has ended, so the wait has to come before the
  // read.
  waitpid(child, &status, 0);
  // A child killed by its alarm did not exit normally, so a hang shows up here with the raw
  // status, in addition to the output comparison.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the server did not end normally: " << status;
  return testsupport::read_file(dir.path() / "out");
}

// Serves a pipe into which `pieces` are written one by one, with a pause after
// each that is longer than the server waits before handing its read to another
// thread, and gives everything written to standard output.
std::string serve_pieces(const Server& s, const std::vector<std::string>& pieces) {
  testsupport::TempDir dir;
  int pipe_fds[2];
  // The text is returned as if it were output, so the caller's comparison fails and shows the
  // cause.
  if (pipe(pipe_fds) != 0) return "no pipe";
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    alarm(120);
    // The child inherits both ends. While it held the writing end open itself, its own read would
    // never see the end of input.
    close(pipe_fds[1]);
    int out = open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(pipe_fds[0], STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    rt::Runtime runtime;
    rt::block_on(runtime, s.serve_async([](Call call) -> rt::Task<desktop_kit::mcp::HandlerResult> {
      co_return Json{{"called", call.name}};
    }));
    _exit(0);
  }
  // With the parent's copy of the reading end closed, a write fails once the child is gone instead
  // of filling a pipe nobody reads.
  close(pipe_fds[0]);
  // A server that stopped early leaves the rest unread: a failed write, not a signal.
  auto old_handler = std::signal(SIGPIPE, SIG_IGN);
  for (const auto& piece : pieces) {
    // An empty piece writes no bytes and only adds a pause, which lets a test make the server wait
    // before its first byte.
    if (write(pipe_fds[1], piece.data(), piece.size()) < 0) break;
    usleep(50'000);
  }
  // This is the child's end of input. It must come before `waitpid`, or the child would wait for
  // more lines while the parent waits for the child.
  close(pipe_fds[1]);
  std::signal(SIGPIPE, old_handler);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the server did not end normally: " << status;
  return testsupport::read_file(dir.path() / "out");
}

// Balanced empty arrays: a depth of 2 gives "[[]]". An enclosing object adds one more level to the
// depth the reader sees.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Sent behind a line under test. Getting exactly `kPong` back shows that the server found the next
// line's start and still answers.
constexpr std::string_view kPing = R"({"jsonrpc":"2.0","id":"after","method":"ping"})";
constexpr std::string_view kPong = R"({"id":"after","jsonrpc":"2.0","result":{}})";
// The id is null because the one received is not of a kind that can be echoed.
constexpr const char* kBadId =
    R"({"error":{"code":-32600,"message":"invalid request: an id is a string, a number or null"},"id":null,)"
    R"("jsonrpc":"2.0"})";
}  // namespace

// Covers the reply to one line in a new session. Blank lines and notifications give no reply, and
// a missing "jsonrpc" member is accepted. The row with `true` as its id is a tools/call, yet
// expects the error and not CALL, so the id is checked before the handler is involved. A missing
// method is treated as an empty name, which is why that message ends in a space.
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
      {"batch before initialize", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
       R"({"error":{"code":-32600,"message":"invalid request: batches are not supported in protocol version )"
       R"(2025-06-18: send one message per line"},"id":null,"jsonrpc":"2.0"})"},
      {"plain number", "42",
       R"({"error":{"code":-32600,"message":"invalid request: a message is a JSON object"},"id":null,)"
       R"("jsonrpc":"2.0"})"},
      {"plain string", R"("ping")",
       R"({"error":{"code":-32600,"message":"invalid request: a message is a JSON object"},"id":null,)"
       R"("jsonrpc":"2.0"})"},
      {"ping null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {"ping string id", R"({"id":"a","method":"ping"})", R"({"id":"a","jsonrpc":"2.0","result":{}})"},
      {"object id", R"({"id":{"x":1},"method":"ping"})", kBadId},
      {"array id", R"({"id":[],"method":"ping"})", kBadId},
      {"true id", R"({"id":true,"method":"tools/call","params":{"name":"t"}})", kBadId},
      {"no method", R"({"id":3})", R"({"error":{"code":-32601,"message":"no method "},"id":3,"jsonrpc":"2.0"})"},
      {"unknown method", R"({"id":3,"method":"resources/list"})",
       R"({"error":{"code":-32601,"message":"no method resources/list"},"id":3,"jsonrpc":"2.0"})"},
      {"tools list", R"({"id":1,"method":"tools/list"})",
       R"({"id":1,"jsonrpc":"2.0","result":{"tools":[{"name":"t"}]}})"},
      {"tools call", R"({"id":1,"method":"tools/call","params":{"name":"get_project"}})", "CALL"},
  };
  auto server = test_server();
  // The case name is printed on failure, since the lines themselves are hard to tell apart.
  for (const auto& c : cases) EXPECT_EQ(reply(server, c.line), c.reply) << c.name;
}

// In these rows a version text that sorts no later than 2025-06-18 comes back as sent, as
// 2024-11-05 does. A later text such as 2026-01-01 or 2025-06-18x, a number, or null params gives
// 2025-06-18. None of them is an error.
TEST(McpRead, InitializeNegotiatesTheProtocolVersion) {
  struct Case {
    // Raw JSON for the whole "params" value, not a quoted text, so a row can also pass null.
    const char* params;
    const char* version;
  } cases[] = {
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2026-01-01"})", "2025-06-18"},
      {R"({"protocolVersion":7})", "2025-06-18"},
      {R"({"protocolVersion":""})", ""},
      {"null", "2025-06-18"},
      {R"({"protocolVersion":"2025-06-18x"})", "2025-06-18"},
  };
  auto server = test_server();
  for (const auto& c : cases) {
    // `std::get` throws if initialize produced anything but a direct reply, which fails the test.
    auto out = std::get<Reply>(read(server, std::string(R"({"id":1,"method":"initialize","params":)") + c.params + "}"))
                   .message;
    EXPECT_EQ(out["result"]["protocolVersion"], c.version) << c.params;
    // The whole object is compared, so announcing any further capability fails here.
    EXPECT_EQ(out["result"]["capabilities"], Json::parse(R"({"tools":{}})"));
    // The version macro is joined to the neighbouring literals at compile time, so it has to be a
    // string literal itself.
    EXPECT_EQ(out["result"]["serverInfo"], Json::parse(R"({"name":"dravenholt","version":")" DRV_VERSION R"("})"));
    EXPECT_EQ(out["result"]["instructions"], "Use the tools.");
  }
}

// A session that has settled on `version`.
Session settled(const Server& s, const std::string& version) {
  Session session;
  // The reply is dropped; what matters is the version that `read` stores in `session`. The version
  // is pasted in unescaped, so it must not contain quotes or backslashes.
  s.read(R"({"id":0,"method":"initialize","params":{"protocolVersion":")" + version + R"("}})", session);
  // Fails the calling test when the server settled on something else, as it would for 2026-01-01,
  // because the checks that follow would then run under the wrong version.
  EXPECT_EQ(session.protocol, version);
  return session;
}

// Entries come back in the order of their requests, and a notification leaves no entry: four
// messages with one notification give three entries. A batch of notifications alone gives no reply
// at all, not "[]". An empty batch gets a single error object, whereas faults inside a batch are
// reported as entries of the array.
TEST(McpRead, ABatchUnderTheVersionWithBatchesGetsOneAnswerPerRequest) {
  // Expected once for each element that is not an object, including an array nested inside the
  // batch.
  const std::string bad_element =
      R"({"error":{"code":-32600,"message":"invalid request: a batch holds message objects"},"id":null,)"
      R"("jsonrpc":"2.0"})";
  struct Case {
    const char* name;
    const char* line;
    std::string reply;
  } cases[] = {
      {"requests and a notification",
       R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/initialized"},)"
       R"({"id":"b","method":"tools/list"},{"id":3,"method":"tools/call","params":{"name":"t"}}])",
       R"([{"id":1,"jsonrpc":"2.0","result":{}},{"id":"b","jsonrpc":"2.0","result":{"tools":[{"name":"t"}]}},CALL])"},
      {"only notifications", R"([{"method":"notifications/initialized"},{"method":"notifications/cancelled"}])", ""},
      {"empty", "[ ]",
       R"({"error":{"code":-32600,"message":"invalid request: a batch holds at least one message"},"id":null,)"
       R"("jsonrpc":"2.0"})"},
      {"not messages", R"([1, "x", [{"id":1,"method":"ping"}]])",
       "[" + bad_element + "," + bad_element + "," + bad_element + "]"},
      {"a bad id and an unknown method", R"([{"id":{},"method":"ping"},{"id":2,"method":"x"}])",
       std::string("[") + kBadId + R"(,{"error":{"code":-32601,"message":"no method x"},"id":2,"jsonrpc":"2.0"}])"},
      {"ids as written", R"([ {"id":18446744073709551616,"method":"ping"} , {"method":"ping", "id" : 1.50e2}])",
       R"([{"id":18446744073709551616,"jsonrpc":"2.0","result":{}},{"id":1.50e2,"jsonrpc":"2.0","result":{}}])"},
      {"initialize", R"([{"id":4,"method":"initialize","params":{"protocolVersion":"2025-06-18"}}])",
       R"([{"error":{"code":-32600,"message":"invalid request: initialize is sent on its own, not in a batch"},)"
       R"("id":4,"jsonrpc":"2.0"}])"},
  };
  auto server = test_server();
  // All cases share this session on purpose, so a row that disturbed the negotiated version would
  // break the rows after it and the check below.
  auto session = settled(server, "2025-03-26");
  for (const auto& c : cases) EXPECT_EQ(reply(server, c.line, session), c.reply) << c.name;
  EXPECT_EQ(session.protocol, "2025-03-26") << "an initialize in a batch changes nothing";

  // A call inside a batch is handed over with its id, name and arguments, just like a call sent
  // alone, so its answer can be matched to the request.
  auto batch = std::get<Batch>(
      server.read(R"([{"id":5,"method":"tools/call","params":{"name":"x","arguments":{"a":1}}}])", session));
  // Refers into `batch`, which therefore has to outlive the checks below.
  const auto& call = std::get<Call>(batch.entries.at(0));
  EXPECT_EQ(call.id, 5);
  EXPECT_EQ(call.name, "x");
  EXPECT_EQ(call.arguments, Json::parse(R"({"a":1})"));
}

// The refusal concerns the line as a whole: one object with a null id, never an array.
TEST(McpRead, ABatchUnderAnyOtherVersionIsRefusedWithOneError) {
  auto server = test_server();
  // Builds the expected refusal, which names the version the session has settled on.
  auto refused = [](const std::string& version) {
    return R"({"error":{"code":-32600,"message":"invalid request: batches are not supported in protocol version )" +
           version + R"(: send one message per line"},"id":null,"jsonrpc":"2.0"})";
  };
  // The second line holds only a notification and the third a call and a stray 7. All get the same
  // refusal, so the entries play no part and no call reaches the handler.
  const char* batches[] = {R"([{"id":1,"method":"ping"}])", R"([{"method":"notifications/initialized"}])",
                           R"([{"id":2,"method":"tools/call","params":{"name":"t"}}, 7])"};
  Session before;
  // 2025-03-25 and the text with a trailing space are near misses of 2025-03-26: batches depend on
  // an exact match, not on a range of dates.
  for (const std::string version : {"", "2025-06-18", "2024-11-05", "2025-03-25", "2025-03-26 "}) {
    // The entry without a version stands for a session that never saw an initialize; its refusal
    // names `kLatestProtocol` instead.
    auto session = version.empty() ? before : settled(server, version);
    const auto named = version.empty() ? std::string(desktop_kit::mcp::kLatestProtocol) : version;
    for (const char* line : batches) EXPECT_EQ(reply(server, line, session), refused(named)) << version << line;
  }
  // A later initialize settles the session anew.
  auto session = settled(server, "2025-03-26");
  EXPECT_EQ(reply(server, batches[0], session), R"([{"id":1,"jsonrpc":"2.0","result":{}}])");
  // The request for 2026-01-01 settles on 2025-06-18, so the line that was answered just above is
  // now refused under that version.
  server.read(R"({"id":9,"method":"initialize","params":{"protocolVersion":"2026-01-01"}})", session);
  EXPECT_EQ(reply(server, batches[0], session), refused("2025-06-18"));
}

TEST(McpRead, ToolsCallCarriesItsParts) {
  auto server = test_server();
  // Without "params" the line is still a call, with an empty name and null arguments. Turning down
  // such a name is left to whoever handles the call.
  auto call = std::get<Call>(read(server, R"({"id":"q","method":"tools/call"})"));
  EXPECT_EQ(call.id, "q");
  EXPECT_EQ(call.name, "");
  EXPECT_TRUE(call.arguments.is_null());

  call = std::get<Call>(read(
      server, R"({"id":2,"method":"tools/call","params":{"name":"x","arguments":[1],"_meta":{"progressToken":"p"}}})"));
  // Arguments are passed on in the shape they were sent, here an array. The progress token is
  // taken from "_meta" beside them, not from the arguments.
  EXPECT_EQ(call.arguments, Json::array({1}));
  EXPECT_EQ(call.progress, "p");
}

// With the switch on, `read` itself answers a call to a library tool and returns a Reply; other
// names still come out as a Call for the program's handler.
TEST(McpRead, LibrarySwitchAddsItsTextAndToolsAndAnswersItsCallsFirst) {
  testsupport::TempDir library;
  // An empty folder of the test's own serves as the library, so list_media finds nothing and the
  // final check can tell whether a call left a file behind.
  testsupport::ScopedEnv folder("QUELLORY_LIBRARY", library.path().string());
  const auto off = test_server();
  const auto on = test_server(true);
  const char* initialize = R"({"id":1,"method":"initialize"})";
  const char* list = R"({"id":1,"method":"tools/list"})";

  EXPECT_EQ(std::get<Reply>(read(on, initialize)).message["result"]["instructions"],
            "Use the tools. " + std::string(desktop_kit::mcp::LIBRARY_INSTRUCTIONS));
  EXPECT_EQ(std::get<Reply>(read(off, initialize)).message["result"]["instructions"], "Use the tools.");

  auto tools = std::get<Reply>(read(on, list)).message["result"]["tools"];
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t["name"]);
  // The program's own tool comes first and the library's follow in a fixed order, which this
  // comparison pins.
  EXPECT_EQ(names, (std::vector<std::string>{"t", "list_media", "get_media", "calendar", "plan_media", "fulfil_plan",
                                             "set_media_status", "set_media_tags", "set_media_notes", "add_media"}));
  EXPECT_EQ(reply(off, list), R"({"id":1,"jsonrpc":"2.0","result":{"tools":[{"name":"t"}]}})");

  struct Case {
    const char* name;
    // A reference to `on` or `off`, which are declared earlier and so outlive the table.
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
  // Names match exactly: "List_media" goes to the handler even with the library on. plan_media
  // without a title gives a normal result flagged `isError`, not a JSON-RPC error.
  for (const auto& c : cases) {
    auto line = std::string(R"({"id":1,"method":"tools/call","params":{"name":")") + c.name + R"("}})";
    EXPECT_EQ(reply(c.server, line), c.reply) << c.name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(library.path()));  // reading and refusing wrote nothing
}

TEST(McpAnswer, DropsNullMembersKeepsNullElementsAndFlagsErrors) {
  Call call{7, "t", nullptr, nullptr};
  // Members "b" and "c" are null and vanish, while the null at the front of the array stays, since
  // removing it would shift the element after it. What remains is {"a":[null,{"d":"é"}]}, sent as
  // JSON inside a text, hence the escaped quotes.
  auto ok = desktop_kit::mcp::answer(call, Json::parse(R"({"b":null,"a":[null,{"c":null,"d":"é"}]})"));
  EXPECT_EQ(
      ok.line(),
      R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"{\"a\":[null,{\"d\":\"é\"}]}","type":"text"}],"isError":false}})");
  // A tool's failure travels as a result whose text is the message, so the client can show it; the
  // protocol's "error" member is not used.
  auto failed = desktop_kit::mcp::answer(call, std::unexpected<std::string>("project is required"));
  EXPECT_EQ(failed.message["result"]["content"][0]["text"], "project is required");
  EXPECT_EQ(failed.message["result"]["isError"], true);
}

// An id must return with the same characters. 18446744073709551616 is 2^64, one more than an
// unsigned 64-bit integer holds, 1e400 overflows a double, and 1.50e2 would lose its spelling as a
// number. For depth, 511 arrays inside the message object make exactly the 512 levels allowed,
// while 513 arrays make 514.
TEST(McpRead, AnswersWithTheIdAsWrittenAndRefusesWhatTheStrictReaderRefuses) {
  struct Case {
    const char* name;
    std::string line;
    std::string reply;
  } cases[] = {
      {"id past 64 bits", R"({"id":18446744073709551616,"method":"ping"})",
       R"({"id":18446744073709551616,"jsonrpc":"2.0","result":{}})"},
      {"negative id past 64 bits", R"({"method":"x","id":-9223372036854775809})",
       R"({"error":{"code":-32601,"message":"no method x"},"id":-9223372036854775809,"jsonrpc":"2.0"})"},
      {"id with an exponent", R"({"id" : 1.50e2 , "method":"ping"})", R"({"id":1.50e2,"jsonrpc":"2.0","result":{}})"},
      {"id past a double's range", R"({"id":1e400,"method":"ping"})", R"({"id":1e400,"jsonrpc":"2.0","result":{}})"},
      {"negative id past a double's range", R"({"id":-1E+400,"method":"x"})",
       R"({"error":{"code":-32601,"message":"no method x"},"id":-1E+400,"jsonrpc":"2.0"})"},
      {"byte-order mark", "\xEF\xBB\xBF{\"id\":1,\"method\":\"ping\"}", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {"repeated key", R"({"id":1,"id":2,"method":"ping"})",
       R"({"error":{"code":-32700,"message":"not JSON"},"id":null,"jsonrpc":"2.0"})"},
      {"nested too deep", R"({"id":)" + nested(513) + R"(,"method":"ping"})",
       R"({"error":{"code":-32700,"message":"nested too deep: the limit is 512 levels"},"id":null,"jsonrpc":"2.0"})"},
      {"deepest accepted", R"({"method":"ping","id":1,"params":)" + nested(511) + "}",
       R"({"id":1,"jsonrpc":"2.0","result":{}})"},
  };
  auto server = test_server();
  for (const auto& c : cases) EXPECT_EQ(reply(server, c.line), c.reply) << c.name;

  // The spelling of the id must also survive the way through a Call and `answer`, not just the
  // replies `read` makes itself.
  auto call =
      std::get<Call>(read(server, R"({"id":18446744073709551616,"method":"tools/call","params":{"name":"t"}})"));
  EXPECT_EQ(
      desktop_kit::mcp::answer(call, Json(1)).line(),
      R"({"id":18446744073709551616,"jsonrpc":"2.0","result":{"content":[{"text":"1","type":"text"}],"isError":false}})");
}

TEST(McpServe, AnswersAPingAfterEveryHostileLine) {
  // Builds a line of about 6 MB, far below the 64 MiB length limit, so only the limit on the
  // memory of its values can stop it. It holds 2,000,001 small arrays, which pass 128 MiB once
  // each counts for more than about 67 bytes.
  std::string many_arrays = R"({"id":9,"method":"ping","params":[)";
  for (int i = 0; i < 2'000'000; ++i) many_arrays += "[],";
  // The last array has no comma after it, so the line is valid JSON and is refused for its size
  // alone.
  many_arrays += "[]]}";
  const std::string not_json = R"({"error":{"code":-32700,"message":"not JSON"},"id":null,"jsonrpc":"2.0"})";
  const std::string too_deep =
      R"({"error":{"code":-32700,"message":"nested too deep: the limit is 512 levels"},"id":null,"jsonrpc":"2.0"})";
  struct Case {
    const char* name;
    // A `std::string` rather than a C string, because some rows contain a NUL that would cut a C
    // string short.
    std::string line;   // written with a "\n" after it, then the ping
    std::string reply;  // the line written for it, empty for none
  } cases[] = {
      {"NUL after the value", std::string(R"({"id":1,"method":"ping"})") + '\0' + "rest", not_json},
      {"NUL inside a text", std::string(R"({"id":1,"method":"pi)") + '\0' + R"(ng"})", not_json},
      {"CR before LF", "{\"id\":2,\"method\":\"ping\"}\r", R"({"id":2,"jsonrpc":"2.0","result":{}})"},
      {"70,000-deep id", R"({"id":)" + nested(70'000) + R"(,"method":"ping"})", too_deep},
      {"1,000,000-deep arguments",
       R"({"id":4,"method":"tools/call","params":{"name":"t","arguments":)" + nested(1'000'000) + "}}", too_deep},
      {"line over 64 MiB", R"({"id":5,"method":"ping","pad":")" + std::string(64 << 20, 'x') + R"("})",
       R"({"error":{"code":-32700,"message":"line too long: the limit is 64 MiB"},"id":null,"jsonrpc":"2.0"})"},
      {"6 MB of small arrays", many_arrays,
       R"({"error":{"code":-32700,"message":"line too long: its values would take more than 128 MiB"},"id":null,)"
       R"("jsonrpc":"2.0"})"},
      {"id 2^64", R"({"id":18446744073709551616,"method":"ping"})",
       R"({"id":18446744073709551616,"jsonrpc":"2.0","result":{}})"},
      {"byte-order mark", "\xEF\xBB\xBF{\"id\":7,\"method\":\"ping\"}", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {"a call", R"({"id":8,"method":"tools/call","params":{"name":"t"}})",
       R"({"id":8,"jsonrpc":"2.0","result":{"content":[{"text":"{\"called\":\"t\"}","type":"text"}],"isError":false}})"},
  };
  auto server = test_server();
  for (const auto& c : cases) {
    std::string expected = c.reply.empty() ? "" : c.reply + "\n";
    // Each row gets a child of its own. The output must be the row's reply followed by the pong
    // and nothing else, so a line that were split in two or swallowed the ping would show.
    EXPECT_EQ(serve(server, c.line + "\n" + std::string(kPing) + "\n"), expected + std::string(kPong) + "\n") << c.name;
  }
}

TEST(McpServe, AnswersBytesThatAreNotUtf8AsNotJsonAndGoesOnAndAnswersALastLineWithoutANewline) {
  auto server = test_server();
  const std::string pong = std::string(kPong) + "\n";
  const std::string not_json = R"({"error":{"code":-32700,"message":"not JSON"},"id":null,"jsonrpc":"2.0"})"
                               "\n";
  // The end of input ends the last line too, so a request without a newline is still answered.
  EXPECT_EQ(serve(server, std::string(kPing)), pong);
  // Blank lines produce no output, and a carriage return before the newline counts as white space.
  EXPECT_EQ(serve(server, "\n \t\n" + std::string(kPing) + "\r\n"), pong);
  // The byte 0xFF never occurs in UTF-8. The pings on both sides show that only the line holding
  // it is refused.
  EXPECT_EQ(serve(server, std::string(kPing) + "\n{\"id\":1,\"method\":\"\xff\"}\n" + std::string(kPing) + "\n"),
            pong + not_json + pong);
  // A line cut inside a character, an over-long line with a bad byte far past the
  // limit (too long comes first), and a bad last line without a newline.
  EXPECT_EQ(serve(server, "\"\xC3\n" + std::string(kPing) + "\n"), not_json + pong);
  EXPECT_EQ(serve(server, std::string((64 << 20) + 10, ' ') + "\xff\n" + std::string(kPing) + "\n"),
            R"({"error":{"code":-32700,"message":"line too long: the limit is 64 MiB"},"id":null,"jsonrpc":"2.0"})"
            "\n" +
                pong);
  // C0 AF is an overlong form of "/", which UTF-8 forbids although its bit pattern looks like a
  // two-byte character.
  EXPECT_EQ(serve(server, std::string(kPing) + "\n\xC0\xAF"), pong + not_json);
}

TEST(McpServe, AnswersABatchAsOneLineOnceEveryCallInItHasEnded) {
  auto server = test_server();
  // Four lines go in: an initialize that allows batches, a mixed batch, a batch of one
  // notification, and a ping. They must share one input, because the negotiated version lives only
  // as long as the served session.
  const std::string output =
      serve(server, std::string(R"({"id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})") + "\n" +
                        R"([{"id":8,"method":"tools/call","params":{"name":"t"}},{"method":"notifications/x"},)"
                        R"({"id":9,"method":"ping"},{"id":10,"method":"tools/call","params":{"name":"u"}}])" +
                        "\n" + R"([{"method":"notifications/x"}])" + "\n" + std::string(kPing) + "\n");
  std::vector<std::string> lines;
  // Only text ended by a newline counts as a line, so an unfinished last line would be missing
  // from the count below.
  for (std::size_t at = 0, nl; (nl = output.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(output.substr(at, nl - at));
  // Stops the test here, because the checks below index three lines.
  ASSERT_EQ(lines.size(), 3u) << output;
  EXPECT_TRUE(lines[0].starts_with(R"({"id":0,"jsonrpc":"2.0","result":{"capabilities")")) << lines[0];
  // Both calls run through the handler, yet their answers stand in request order around the
  // ping's, all in one line.
  EXPECT_EQ(lines[1],
            R"([{"id":8,"jsonrpc":"2.0","result":{"content":[{"text":"{\"called\":\"t\"}","type":"text"}],)"
            R"("isError":false}},{"id":9,"jsonrpc":"2.0","result":{}},{"id":10,"jsonrpc":"2.0","result":{"content":)"
            R"([{"text":"{\"called\":\"u\"}","type":"text"}],"isError":false}}])");
  EXPECT_EQ(lines[2], kPong) << "a batch of notifications gets no reply";
}

// Requests over a pipe are read by the serving thread when they come at once and
// by the blocking pool when the client is slow; a line may straddle the two.
TEST(McpServe, AnswersLinesThatArriveInPiecesOrTogether) {
  auto server = test_server();
  const std::string call = R"({"id":8,"method":"tools/call","params":{"name":"t"}})";
  const std::string answer =
      R"({"id":8,"jsonrpc":"2.0","result":{"content":[{"text":"{\"called\":\"t\"}","type":"text"}],"isError":false}})";
  // Cuts the request after 20 and 25 bytes, both inside "tools/call", so the server has to join
  // three reads before it has a line.
  EXPECT_EQ(serve_pieces(server, {call.substr(0, 20), call.substr(20, 5), call.substr(25) + "\n"}), answer + "\n");
  // Split inside a two-byte character, then two requests in one write.
  EXPECT_EQ(
      serve_pieces(server, {"{\"id\":\"\xC3", "\xA9\",\"method\":\"ping\"}\n" + std::string(kPing) + "\n" + call}),
      "{\"id\":\"\xC3\xA9\",\"jsonrpc\":\"2.0\",\"result\":{}}\n" + std::string(kPong) + "\n" + answer + "\n");
  // The empty piece makes the server wait before any input. The next write then brings a complete
  // request and a bad line together, and the last ping arrives only after another pause.
  EXPECT_EQ(serve_pieces(server, {"", std::string(kPing) + "\n\xFF\n", std::string(kPing) + "\n"}),
            std::string(kPong) + "\n" + R"({"error":{"code":-32700,"message":"not JSON"},"id":null,"jsonrpc":"2.0"})" +
                "\n" + std::string(kPong) + "\n");
}
