#include "desktop_kit/mcp.hpp"

#include <csignal>
#include <cstdio>
#include <mutex>

#include "desktop_kit/library/mcp.hpp"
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

Json member_or_null(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? Json(nullptr) : *it;
}

Call make_call(const Json& id, const Json& params) {
  Call call{id, "", member_or_null(params, "arguments"), nullptr};
  if (auto name = member_or_null(params, "name"); name.is_string()) call.name = name.get<std::string>();
  if (auto meta = member_or_null(params, "_meta"); meta.is_object())
    call.progress = member_or_null(meta, "progressToken");
  return call;
}

// A line with its "\n" and then one "\r" removed; none at end of input, at a read
// error, or when the bytes are not UTF-8, which all end serving.
std::optional<std::string> read_line(std::FILE* in) {
  std::string line;
  char buf[8192];
  bool got_any = false;
  while (std::fgets(buf, sizeof buf, in)) {
    got_any = true;
    std::string_view chunk(buf);
    line.append(chunk);
    if (!chunk.empty() && chunk.back() == '\n') break;
  }
  if (std::ferror(in) || !got_any) return std::nullopt;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!text::valid_utf8(line)) return std::nullopt;
  return line;
}

}  // namespace

Json result(Json id, Json value) {
  return Json{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(value)}};
}

Json error(Json id, std::int64_t code, std::string message) {
  return Json{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

Json without_nulls(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (auto& [k, v] : value.items())
      if (!v.is_null()) out[k] = without_nulls(v);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (auto& v : value) out.push_back(without_nulls(v));
    return out;
  }
  return value;
}

std::string pretty(const Json& value) { return dump(without_nulls(value)); }

Json answer(const Call& call, const HandlerResult& outcome) {
  std::string text = outcome ? pretty(*outcome) : outcome.error();
  Json item = {{"type", "text"}, {"text", std::move(text)}};
  return result(call.id, Json{{"content", Json::array({std::move(item)})}, {"isError", !outcome.has_value()}});
}

void write(const Json& message) {
  static std::mutex stdout_lock;
  std::string line = dump(message) + "\n";
  std::lock_guard lock(stdout_lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

Outcome Server::read(std::string_view line) const {
  if (text::trim(line).empty()) return NoReply{};
  Json message = Json::parse(line, nullptr, false);
  if (message.is_discarded()) return error(nullptr, -32700, "not JSON");
  if (!message.is_object() || !message.contains("id")) return NoReply{};

  Json id = message["id"];
  std::string method =
      message.contains("method") && message["method"].is_string() ? message["method"].get<std::string>() : "";
  Json params = member_or_null(message, "params");

  if (method == "ping") return result(id, Json::object());
  if (method == "initialize") {
    std::string text = instructions;
    if (library) text += " " + std::string(LIBRARY_INSTRUCTIONS);
    return result(id, Json{{"protocolVersion", protocol_version(params)},
                           {"capabilities", {{"tools", Json::object()}}},
                           {"serverInfo", {{"name", name}, {"version", version}}},
                           {"instructions", text}});
  }
  if (method == "tools/list") {
    Json list = tools ? tools() : Json::array();
    if (library && list.is_array())
      for (auto& tool : library::mcp::tools()) list.push_back(std::move(tool));
    return result(id, Json{{"tools", std::move(list)}});
  }
  if (method == "tools/call") {
    Call call = make_call(id, params);
    if (library)
      if (auto handled = library::mcp::call(call.name, call.arguments)) return answer(call, *handled);
    return call;
  }
  return error(id, -32601, "no method " + method);
}

rt::Task<void> Server::serve_async(Handler handler) const {
  // An assistant that goes away must not kill us mid-call; failed writes are ignored.
  std::signal(SIGPIPE, SIG_IGN);
  for (;;) {
    auto line = co_await rt::blocking([] { return read_line(stdin); });
    if (!line) co_return;
    auto outcome = read(*line);
    if (auto* reply = std::get_if<Json>(&outcome)) {
      write(*reply);
    } else if (auto* call = std::get_if<Call>(&outcome)) {
      auto handled = co_await handler(*call);
      write(answer(*call, handled));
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
