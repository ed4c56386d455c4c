#include "desktop_kit/mcp.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>

#include "desktop_kit/library/mcp.hpp"
#include "json/json.hpp"
#include "text/text.hpp"

namespace desktop_kit::mcp {

const std::string_view LIBRARY_INSTRUCTIONS =
    "The media library is shared by Glimmerock, Wendrift and Saltmerrow: every take, recording and post, with its "
    "status (planned, recording, polishing, ready, queued, posted, published), files, tags and the drafts it went "
    "into. list_media searches it, get_media reads one item, calendar gives what is planned, scheduled or done day "
    "by day. plan_media puts an idea on the calendar before anything is made, with its outline or script as notes; "
    "fulfil_plan hands it to the take, recording or post made for it. set_media_status, set_media_tags and "
    "set_media_notes change an item; a post's status is Saltmerrow's own. add_media adds video, audio or picture "
    "files where they are.";

namespace {

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string protocol_version(const Json& params) {
  if (params.is_object()) {
    auto it = params.find("protocolVersion");
    // std::string compares as unsigned bytes, which is the order the protocol dates need.
    if (it != params.end() && it->is_string() && it->get_ref<const std::string&>() <= kLatestProtocol)
      return it->get<std::string>();
  }
  return std::string(kLatestProtocol);
}

// The member's value, or none; nothing is copied, as a member may be large.
const Json* find_member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The member's value moved out of the object; null when absent.
Json take_member(Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? Json(nullptr) : std::move(*it);
}

Call make_call(Json id, Json params, std::string id_text) {
  Call call{std::move(id), "", take_member(params, "arguments"), nullptr, std::move(id_text)};
  if (auto* name = find_member(params, "name"); name && name->is_string()) call.name = name->get<std::string>();
  auto* meta = find_member(params, "_meta");
  if (auto* token = meta ? find_member(*meta, "progressToken") : nullptr) call.progress = *token;
  return call;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

Json line_too_long() { return error(nullptr, -32700, "line too long: the limit is 64 MiB"); }

Json not_json() { return error(nullptr, -32700, "not JSON"); }

// JSON-RPC allows a string, a number or null as an id; anything else cannot be
// matched to a request by the client.
bool valid_id(const Json& id) { return id.is_string() || id.is_number() || id.is_null(); }

// Batches are part of the 2025-03-26 revision alone: the revisions before it never
// had them, and 2025-06-18 took them out again.
constexpr std::string_view kBatchProtocol = "2025-03-26";

Json invalid(std::string_view why) { return error(nullptr, -32600, "invalid request: " + std::string(why)); }

Json unreadable(json::Fault fault) {
  switch (fault) {
    case json::Fault::too_deep:
      return error(nullptr, -32700, "nested too deep: the limit is " + std::to_string(json::kMaxDepth) + " levels");
    case json::Fault::too_big:
      return error(nullptr, -32700, "line too long: its values would take more than 128 MiB");
    case json::Fault::syntax:
      break;
  }
  return not_json();
}

// Checks UTF-8 as the bytes arrive, so that a line read in pieces (or dropped
// piece by piece) is judged whole without being kept.
class Utf8Check {
 public:
  void feed(std::string_view bytes) {
    for (unsigned char c : bytes) {
      if (need_ == 0) {
        start(c);
      } else if (c < lo_ || c > hi_) {
        bad_ = true;
      } else {
        --need_;
        lo_ = 0x80;
        hi_ = 0xBF;
      }
    }
  }
  bool valid() const { return !bad_ && need_ == 0; }

 private:
  // The lead byte `c`: how many continuation bytes follow, and the range of the
  // first one (narrowed against overlong forms, surrogates and code points past U+10FFFF).
  void start(unsigned char c) {
    if (c < 0x80) return;
    if (c >= 0xC2 && c <= 0xDF) {
      need_ = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need_ = 2;
      if (c == 0xE0) lo_ = 0xA0;
      if (c == 0xED) hi_ = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need_ = 3;
      if (c == 0xF0) lo_ = 0x90;
      if (c == 0xF4) hi_ = 0x8F;
    } else {
      bad_ = true;
    }
  }

  int need_ = 0;
  unsigned char lo_ = 0x80, hi_ = 0xBF;
  bool bad_ = false;
};

struct Line {
  std::string text;
  bool too_long = false;  // past kMaxLineBytes: read to its end, `text` dropped
  bool not_utf8 = false;  // holds bytes that are not UTF-8
};

// Standard input's lines through an 8192-byte buffer. Bytes are counted, never
// measured as C strings, so a NUL is just a byte of its line. A line is gathered
// across calls: a call that stops for want of input keeps what it has read.
class LineReader {
 public:
  enum class Got { line, end, later };

  explicit LineReader(int fd) : fd_(fd) {}

  // Reads until a whole line is there (`line`: take it with `take`) or the input
  // ends or fails (`end`). With `patience`, gives `later` instead of waiting
  // longer than that for bytes to arrive; without it, waits as long as it takes.
  Got next(std::optional<int> patience_ms) {
    for (;;) {
      if (pos_ == len_) {
        if (patience_ms && !readable_within(*patience_ms)) return Got::later;
        if (!fill()) return finish(false);
      }
      read_any_ = true;
      std::string_view chunk(buf_ + pos_, len_ - pos_);
      auto newline = chunk.find('\n');
      if (newline != std::string_view::npos) chunk = chunk.substr(0, newline);
      pos_ += chunk.size() + (newline != std::string_view::npos ? 1 : 0);
      utf8_.feed(chunk);
      keep(chunk);
      if (newline != std::string_view::npos) return finish(true);
    }
  }

  // The line `next` found, without its "\n" and then one "\r".
  Line take() {
    Line out = std::move(line_);
    line_ = {};
    if (!out.text.empty() && out.text.back() == '\r') out.text.pop_back();
    return out;
  }

 private:
  // At a line's end or the input's: a line only when something was read and every
  // read worked. A last line without "\n" still counts.
  Got finish(bool newline) {
    const bool whole = !failed_ && (newline || read_any_);
    line_.not_utf8 = !utf8_.valid();
    read_any_ = false;
    utf8_ = {};
    if (!whole) return Got::end;
    return Got::line;
  }

  void keep(std::string_view chunk) {
    if (line_.too_long) return;
    if (line_.text.size() + chunk.size() > kMaxLineBytes) {
      line_.too_long = true;
      std::string().swap(line_.text);
      return;
    }
    line_.text.append(chunk);
  }

  bool readable_within(int ms) const {
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
      int n = ::poll(&p, 1, ms);
      if (n >= 0 || errno != EINTR) return n != 0;  // an error is left for `read` to report
    }
  }

  // Refills the buffer; false at end of input or at a read error.
  bool fill() {
    for (;;) {
      ssize_t n = ::read(fd_, buf_, sizeof buf_);
      if (n > 0) {
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      failed_ = n < 0;
      return false;
    }
  }

  int fd_;
  char buf_[8192];
  std::size_t pos_ = 0, len_ = 0;
  bool failed_ = false;
  Line line_;
  Utf8Check utf8_;
  bool read_any_ = false;
};

// How long the serving thread itself waits for the next request before handing
// the wait to the blocking pool. A client that sends its next request as soon as
// it has the answer is read without two thread switches per request; an idle one
// costs the serving thread this much once.
constexpr int kPatienceMs = 2;

// Removes every null object member, at every depth, in place; array elements stay.
void strip_nulls(Json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end();)
      if (it->is_null())
        it = value.erase(it);
      else
        strip_nulls(*it++);
  } else if (value.is_array()) {
    for (auto& element : value) strip_nulls(element);
  }
}

}  // namespace

Json result(Json id, Json value) {
  return Json{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(value)}};
}

Json error(Json id, std::int64_t code, std::string message) {
  return Json{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

Json without_nulls(const Json& value) {
  Json out = value;
  strip_nulls(out);
  return out;
}

std::string pretty(Json value) {
  strip_nulls(value);
  return dump(value);
}

std::string Reply::line() const {
  if (id_text.empty() || !message.is_object()) return dump(message);
  // The members in key order as `dump` writes them, the id with the client's digits.
  std::string out = "{";
  for (const auto& [key, value] : message.items()) {
    if (out.size() > 1) out += ',';
    out += dump(Json(key)) + ':' + (key == "id" ? id_text : dump(value));
  }
  return out + '}';
}

Reply answer(const Call& call, HandlerResult outcome) {
  const bool failed = !outcome.has_value();
  std::string text = failed ? std::move(outcome.error()) : pretty(std::move(*outcome));
  Json item = {{"type", "text"}, {"text", std::move(text)}};
  return {result(call.id, Json{{"content", Json::array({std::move(item)})}, {"isError", failed}}), call.id_text};
}

namespace {

void write_line(std::string line) {
  static std::mutex stdout_lock;
  line += '\n';
  std::lock_guard lock(stdout_lock);
  // Straight to the descriptor, whole: nothing else writes standard output here.
  std::fflush(stdout);
  for (std::string_view rest = line; !rest.empty();) {
    ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void write(const Reply& reply) { write_line(reply.line()); }

void write(const std::vector<Reply>& replies) {
  std::string line = "[";
  for (const auto& reply : replies) {
    if (line.size() > 1) line += ',';
    line += reply.line();
  }
  write_line(line + ']');
}

Outcome Server::read(std::string_view line, Session& session) const {
  if (text::trim(line).empty()) return NoReply{};
  if (line.size() > kMaxLineBytes) return Reply{line_too_long()};
  if (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
  auto parsed = json::parse_message(line, kMaxParsedBytes);
  if (!parsed) return Reply{unreadable(parsed.error().fault)};
  if (parsed->is_array()) return batch(std::move(*parsed), line, session);
  // A lone value is no message; one with no id is a notification, which has no answer.
  if (!parsed->is_object()) return Reply{invalid("a message is a JSON object")};
  if (!parsed->contains("id")) return NoReply{};
  return request(std::move(*parsed), line, session, false);
}

Outcome Server::batch(Json messages, std::string_view text, Session& session) const {
  if (messages.empty()) return Reply{invalid("a batch holds at least one message")};
  if (session.protocol != kBatchProtocol)
    return Reply{
        invalid("batches are not supported in protocol version " + session.protocol + ": send one message per line")};
  // The parsed array came from this very text, so it holds as many elements.
  const auto texts = json::element_texts(text).value_or(std::vector<std::string_view>{});
  Batch out;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    Json& message = messages[i];
    if (!message.is_object()) {
      out.entries.emplace_back(Reply{invalid("a batch holds message objects")});
      continue;
    }
    if (!message.contains("id")) continue;  // a notification: nothing to answer
    auto outcome = request(std::move(message), i < texts.size() ? texts[i] : std::string_view(), session, true);
    if (auto* reply = std::get_if<Reply>(&outcome)) out.entries.emplace_back(std::move(*reply));
    if (auto* call = std::get_if<Call>(&outcome)) out.entries.emplace_back(std::move(*call));
  }
  if (out.entries.empty()) return NoReply{};
  return out;
}

Outcome Server::request(Json message, std::string_view text, Session& session, bool in_batch) const {
  Json id = take_member(message, "id");
  if (!valid_id(id)) return Reply{invalid("an id is a string, a number or null")};
  std::string id_text = id.is_number() ? std::string(json::member_text(text, "id").value_or("")) : "";
  auto reply = [&](Json value) { return Reply{result(std::move(id), std::move(value)), std::move(id_text)}; };
  auto* method_member = find_member(message, "method");
  std::string method = method_member && method_member->is_string() ? method_member->get<std::string>() : "";
  Json params = take_member(message, "params");

  if (method == "ping") return reply(Json::object());
  if (method == "initialize") {
    // The version is settled before anything else is sent, so never in a batch.
    if (in_batch)
      return Reply{error(std::move(id), -32600, "invalid request: initialize is sent on its own, not in a batch"),
                   std::move(id_text)};
    std::string text = instructions;
    if (library) text += " " + std::string(LIBRARY_INSTRUCTIONS);
    session.protocol = protocol_version(params);
    return reply(Json{{"protocolVersion", session.protocol},
                      {"capabilities", {{"tools", Json::object()}}},
                      {"serverInfo", {{"name", name}, {"version", version}}},
                      {"instructions", text}});
  }
  if (method == "tools/list") {
    Json list = tools ? tools() : Json::array();
    if (library && list.is_array())
      for (auto& tool : library::mcp::tools()) list.push_back(std::move(tool));
    return reply(Json{{"tools", std::move(list)}});
  }
  if (method == "tools/call") {
    Call call = make_call(std::move(id), std::move(params), std::move(id_text));
    if (library)
      if (auto handled = library::mcp::call(call.name, call.arguments)) return answer(call, std::move(*handled));
    return call;
  }
  return Reply{error(std::move(id), -32601, "no method " + method), std::move(id_text)};
}

rt::Task<void> Server::serve_async(Handler handler) const {
  // An assistant that goes away must not kill us mid-call; failed writes are ignored.
  std::signal(SIGPIPE, SIG_IGN);
  LineReader reader(STDIN_FILENO);
  Session session;
  // Named, not written inside the co_await (GCC 12); the reader outlives every read.
  auto wait_for_line = [&reader] { return reader.next(std::nullopt); };
  for (;;) {
    auto got = reader.next(kPatienceMs);
    if (got == LineReader::Got::later) got = co_await rt::blocking(wait_for_line);
    if (got == LineReader::Got::end) co_return;
    auto line = reader.take();
    if (line.too_long) {
      write(Reply{line_too_long()});
      continue;
    }
    // A line is judged on its own: bytes that are not UTF-8 lose that line, not the session.
    if (line.not_utf8) {
      write(Reply{not_json()});
      continue;
    }
    auto outcome = read(line.text, session);
    if (auto* reply = std::get_if<Reply>(&outcome)) {
      write(*reply);
    } else if (auto* call = std::get_if<Call>(&outcome)) {
      auto handled = co_await handler(*call);
      write(answer(*call, std::move(handled)));
    } else if (auto* several = std::get_if<Batch>(&outcome)) {
      // One request at a time, as always; the batch's answer goes out once all are in.
      std::vector<Reply> replies;
      for (auto& entry : several->entries) {
        if (auto* reply = std::get_if<Reply>(&entry)) {
          replies.push_back(std::move(*reply));
          continue;
        }
        const Call& batched = std::get<Call>(entry);
        auto handled = co_await handler(batched);
        replies.push_back(answer(batched, std::move(handled)));
      }
      write(replies);
    }
  }
}

}  // namespace desktop_kit::mcp

// ---- Registration texts -------------------------------------------------------------

#include <filesystem>

namespace desktop_kit::mcp {
namespace {

bool shell_special(std::string_view s) {
  for (unsigned char c : s)
    if (c == '"' || c == '$' || c == '`' || c == '\\' || c == '!' || c < 0x20 || c == 0x7f) return true;
  return false;
}

// POSIX single quotes: nothing inside is special, and a quote is written '\''.
std::string single_quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string name_arg(std::string_view name) { return shell_special(name) ? single_quoted(name) : std::string(name); }
std::string exe_arg(std::string_view exe) {
  return shell_special(exe) ? single_quoted(exe) : "\"" + std::string(exe) + "\"";
}

}  // namespace

Connect Connect::at(std::string_view name, std::string_view exe) {
  nlohmann::ordered_json server = nlohmann::ordered_json::object();
  server["args"] = nlohmann::ordered_json::array({"mcp"});
  server["command"] = std::string(exe);
  nlohmann::ordered_json servers = nlohmann::ordered_json::object();
  servers[std::string(name)] = std::move(server);
  nlohmann::ordered_json block = nlohmann::ordered_json::object();
  block["mcpServers"] = std::move(servers);
  Connect out;
  out.exe = std::string(exe);
  out.json = block.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  out.claude = "claude mcp add " + name_arg(name) + " --scope user -- " + exe_arg(exe) + " mcp";
  out.codex = "codex mcp add " + name_arg(name) + " -- " + exe_arg(exe) + " mcp";
  return out;
}

Connect Connect::make(std::string_view name) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return at(name, name);
  return at(name, text::lossy(exe.native()));
}

}  // namespace desktop_kit::mcp
