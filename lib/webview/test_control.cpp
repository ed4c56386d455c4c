/*
 * Lets a test driver steer the window over a Unix socket, with one command per line and one reply
 * line each. Each connection gets its own Session, which reads a line, handles it, answers ok or
 * err, and only then reads the next. Commands that need the page or a dialog answer from a
 * callback, the others straight away. The sessions share the host and the command map that the
 * Impl holds.
 */
#include "webview/test_control.hpp"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "json/json.hpp"
#include "webview/webkit_host.hpp"

namespace webview {
namespace {

// A reply ends at its first newline, so text from scripts and errors must not contain one.
std::string one_line(std::string text) {
  for (auto& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

constexpr std::chrono::seconds kDialogWait{60};

// The paths of "dialog cancel", "dialog path <p>" and "dialog paths <JSON array>".
Result<std::vector<std::filesystem::path>> dialog_answer(const std::string& arg) {
  // Only the first space splits, so a path may contain spaces: path /tmp/a b gives /tmp/a b.
  const auto space = arg.find(' ');
  const std::string how = arg.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : arg.substr(space + 1);
  if (how == "cancel" && rest.empty()) return std::vector<std::filesystem::path>{};
  if (how == "path" && !rest.empty()) return std::vector<std::filesystem::path>{rest};
  if (how == "paths") {
    auto list = json::parse(rest);
    // An empty array is refused, since an empty list of paths is how cancel is told.
    if (!list || !list->is_array() || list->empty()) return fail("paths: a JSON array of paths");
    std::vector<std::filesystem::path> paths;
    for (const auto& p : *list) {
      if (!p.is_string()) return fail("paths: a JSON array of paths");
      paths.emplace_back(p.get<std::string>());
    }
    return paths;
  }
  return fail("dialog cancel | path <path> | paths <JSON array>");
}

// The two numbers of "size <w> <h>", each 1 to 10000.
Result<std::pair<int, int>> window_size(const std::string& arg) {
  int width = 0, height = 0, used = 0;
  // %n stores how many characters were read and is not counted in the result. For 800 600 it is 7,
  // the whole argument; 800 600x also stops at 7 but is 8 long, so it is refused.
  if (std::sscanf(arg.c_str(), "%d %d%n", &width, &height, &used) != 2 || used != static_cast<int>(arg.size()) ||
      width < 1 || height < 1 || width > 10000 || height > 10000)
    return fail("size <width> <height>, in logical pixels");
  return std::pair{width, height};
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    // JSON strings cannot hold raw control characters; a blank loses them but keeps the reply on
    // one line.
    if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// One connected driver: reads its lines one after the other and answers each.
struct Session {
  WebKitHost* host;
  const TestControl::Commands* commands;  // the program's own
  GSocketConnection* connection;
  GDataInputStream* input;
  bool closed = false;

  // Takes a reference of its own, because the service's one lasts only for the incoming signal.
  Session(WebKitHost* h, const TestControl::Commands* k, GSocketConnection* c)
      : host(h), commands(k), connection(G_SOCKET_CONNECTION(g_object_ref(c))) {
    input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
  }
  ~Session() {
    g_object_unref(input);
    g_object_unref(connection);
  }

  void answer(const std::string& line) {
    const std::string text = line + "\n";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all(out, text.data(), text.size(), nullptr, nullptr, nullptr);
  }

  // Starts one read and returns. Each handled command must lead here exactly once: without it the
  // driver is not heard again, and twice would leave two reads pending.
  void read_next() {
    g_data_input_stream_read_line_async(
        input, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<Session*>(data);
          gsize length = 0;
          char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
          // Null also covers a read error. The session was made with new and ends here, so nothing
          // may touch it afterwards.
          if (!line) return delete self;  // the driver hung up
          std::string command(line, length);
          g_free(line);
          self->handle(command);
        },
        this);
  }

  void handle(const std::string& line) {
    const auto space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "eval") {
      // The next read waits for the result, so replies keep the order of the commands.
      host->call_async(arg, [this](Result<std::string> r) {
        answer(r ? "ok " + one_line(*r) : "err " + one_line(r.error()));
        read_next();
      });
      return;
    }
    if (verb == "snapshot" || verb == "snapshot_page") {
      const auto region = verb == "snapshot" ? WebKitHost::Region::visible : WebKitHost::Region::page;
      host->snapshot(arg, region, [this](Result<void> r) {
        answer(r ? "ok" : "err " + one_line(r.error()));
        read_next();
      });
      return;
    }
    if (verb == "dialog") {
      auto paths = dialog_answer(arg);
      // A malformed command falls through to the read at the end, while a good one returns and
      // reads on from its callback.
      if (!paths) {
        answer("err " + paths.error());
      } else {
        host->answer_dialog(std::move(*paths), kDialogWait, [this](Result<WebKitHost::DialogSeen> seen) {
          answer(seen ? "ok {\"kind\":" + json_string(seen->kind) + ",\"title\":" + json_string(seen->title) + "}"
                      : "err " + one_line(seen.error()));
          read_next();
        });
        return;
      }
    } else if (verb == "window") {
      auto s = host->window_state();
      answer("ok {\"title\":" + json_string(s.title) + ",\"width\":" + std::to_string(s.width) +
             ",\"height\":" + std::to_string(s.height) + "}");
    } else if (verb == "size") {
      auto size = window_size(arg);
      if (size) host->set_size(size->first, size->second);
      answer(size ? "ok" : "err " + size.error());
    } else if (verb == "quit") {
      // Answered first, so that the reply is written before the window is told to quit.
      answer("ok");
      host->quit();
    } else if (auto own = commands->find(verb); own != commands->end()) {
      // Looked up last, so a built-in verb wins over a program's command of the same name.
      auto done = own->second(arg);
      answer(done ? "ok" : "err " + one_line(done.error()));
    } else {
      answer("err unknown command " + one_line(verb));
    }
    read_next();
  }
};

}  // namespace

struct TestControl::Impl {
  WebKitHost* host;
  Commands commands;
  GSocketService* service = nullptr;
  std::filesystem::path socket;
  // Also runs when start fails to listen, and removes the socket path then too.
  ~Impl() {
    if (service) {
      g_socket_service_stop(service);
      g_socket_listener_close(G_SOCKET_LISTENER(service));
      g_object_unref(service);
    }
    std::error_code ignored;
    std::filesystem::remove(socket, ignored);
  }
};

Result<std::unique_ptr<TestControl>> TestControl::start(WebKitHost& host, const std::filesystem::path& socket,
                                                        Commands commands) {
  std::error_code ignored;
  // A socket file left by an earlier run would make binding fail.
  std::filesystem::remove(socket, ignored);
  auto impl = std::make_unique<Impl>();
  impl->host = &host;
  impl->commands = std::move(commands);
  impl->socket = socket;
  impl->service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(socket.c_str());
  GError* error = nullptr;
  const bool ok = g_socket_listener_add_address(G_SOCKET_LISTENER(impl->service), address, G_SOCKET_TYPE_STREAM,
                                                G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  g_object_unref(address);
  if (!ok) {
    std::string message = error ? error->message : "could not listen";
    if (error) g_error_free(error);
    return fail("test control socket " + socket.string() + ": " + message);
  }
  g_signal_connect(impl->service, "incoming",
                   G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
                     // The Impl keeps its address when its unique_ptr moves into the TestControl,
                     // so the pointer given to the signal still fits.
                     auto* impl = static_cast<Impl*>(data);
                     (new Session(impl->host, &impl->commands, connection))->read_next();
                     return TRUE;
                   }),
                   impl.get());
  g_socket_service_start(impl->service);
  // Comes after listening has succeeded, so a failed start leaves the host's dialogs as they were.
  host.hold_dialogs();
  return std::unique_ptr<TestControl>(new TestControl(std::move(impl)));
}

TestControl::TestControl(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
TestControl::~TestControl() = default;

}  // namespace webview
