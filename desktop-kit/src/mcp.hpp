#pragma once
// The Model Context Protocol layer: JSON-RPC 2.0, one message per line on
// standard input and output. It answers initialize, ping and tools/list itself
// and hands every tools/call to the program's handler.
//
//   desktop_kit::mcp::Server server{"app", "1.0", "How to use it", tools, false};
//   rt::block_on(runtime, server.serve_async(handler));
//
// Threading: one request at a time on the runtime's main executor. Standard input
// is read there when the next request follows at once, else on the blocking pool.
// Nothing but protocol lines is written to stdout.
//
// Batches (a JSON array of messages) belong to protocol 2025-03-26 alone: once a
// client has settled on it, a batch is answered with one array holding the answer
// of each request in it, in order (notifications get none, and a batch of only
// notifications no reply). Under any other version, and before initialize, a
// batch is refused with one -32600 error, so that a client is never left waiting.
//
// Hostile input: a line is bounded (`kMaxLineBytes`), and so are the memory its
// value may take (`kMaxParsedBytes`) and its nesting (json::kMaxDepth); a line past
// a bound, or holding bytes that are not UTF-8, is answered with -32700 and serving
// goes on. An id that is not a string, a number or null is answered with -32600.
// Nothing recursive runs on a value deeper than the bound.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "rt/rt.hpp"

namespace desktop_kit::mcp {

using Json = nlohmann::json;  // objects keep their members in byte order of the keys

// One tools/call request.
struct Call {
  Json id;
  std::string name;
  Json arguments;
  Json progress;
  // A numeric id as the client wrote it (see `Reply`); empty for other ids.
  std::string id_text = {};
};

// One message to write. A numeric id is written back with the client's own
// digits (`id_text`), since a client matches replies by the id it sent and one
// past the 64-bit range would otherwise come back as a rounded double.
struct Reply {
  Json message;
  std::string id_text = {};

  // The message as one line of compact JSON, without the "\n".
  std::string line() const;
};

// A tool's outcome: its JSON value, or an error text shown to the assistant.
using HandlerResult = Result<Json>;
using Handler = std::function<rt::Task<HandlerResult>(Call)>;

extern const std::string_view LIBRARY_INSTRUCTIONS;
inline constexpr std::string_view kLatestProtocol = "2025-06-18";
// The longest line read (without its line break); a longer one is read to its end and dropped.
inline constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;
// Roughly the most memory the value of one line may take once read.
inline constexpr std::size_t kMaxParsedBytes = std::size_t{128} << 20;

struct NoReply {};
// A batch's answers in the order of its requests: replies ready at once and calls
// for the handler, written together as one array.
struct Batch {
  std::vector<std::variant<Reply, Call>> entries;
};
using Outcome = std::variant<NoReply, Reply, Call, Batch>;

// What one client has settled on so far; `serve_async` keeps one for its input.
struct Session {
  // The version the last initialize answered; the latest until then.
  std::string protocol = std::string(kLatestProtocol);
};

struct Server {
  std::string name;
  std::string version;
  std::string instructions;
  std::function<Json()> tools;
  // On: the media library's instructions, tools and calls come first (library/mcp.hpp).
  bool library = false;

  // What to do with one line: nothing, a reply to write, a call for the handler, or a
  // batch of those. An initialize sets the session's protocol version.
  Outcome read(std::string_view line, Session& session) const;
  // Serves standard input until it ends or cannot be read.
  rt::Task<void> serve_async(Handler handler) const;

 private:
  Outcome batch(Json messages, std::string_view text, Session& session) const;
  // One request object, written as `text`.
  Outcome request(Json message, std::string_view text, Session& session, bool in_batch) const;
};

Reply answer(const Call& call, HandlerResult result);
Json result(Json id, Json value);
Json error(Json id, std::int64_t code, std::string message);
// The value with null object members removed at every depth, as compact JSON.
std::string pretty(Json value);
Json without_nulls(const Json& value);
// Writes one compact message line to standard output and flushes; failures are ignored.
void write(const Reply& reply);
// The same for a batch's answers, as one line holding their array.
void write(const std::vector<Reply>& replies);

}  // namespace desktop_kit::mcp

// ---- Registration texts -------------------------------------------------------------

namespace desktop_kit::mcp {

// Where Claude Desktop reads its configuration: in Application Support on macOS, in
// the configuration folder elsewhere. Shown literally ("~" is not expanded).
#ifdef __APPLE__
inline constexpr std::string_view kClaudeDesktopConfig =
    "~/Library/Application Support/Claude/claude_desktop_config.json";
#else
inline constexpr std::string_view kClaudeDesktopConfig = "~/.config/Claude/claude_desktop_config.json";
#endif

// How an assistant registers a tool server: the block for Claude Desktop's
// configuration file and the command lines for Claude Code and Codex.
//
//   auto texts = desktop_kit::mcp::Connect::make("dravenholt");
//   show(texts.json);   // {"mcpServers": {"dravenholt": {"args": ["mcp"], "command": "/usr/bin/dravenholt"}}}
//
// Plain values, built afresh at each render of the connect window.
struct Connect {
  std::string exe;
  std::string json;
  std::string claude;
  std::string codex;
  std::string_view config_path = kClaudeDesktopConfig;

  // The texts for a server `name` started as `exe mcp`. A name or path holding a
  // character a shell treats specially inside double quotes (" $ ` \ !) or a
  // control character is written in single quotes in the command lines.
  static Connect at(std::string_view name, std::string_view exe);
  // `at` with the running program's own executable (invalid UTF-8 as U+FFFD), or
  // with `name` when the system cannot tell it.
  static Connect make(std::string_view name);
};

}  // namespace desktop_kit::mcp
