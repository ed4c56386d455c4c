#include "net/fake_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace net::testing {

namespace {
bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

bool matches(std::string_view pattern, std::string_view path) {
  if (pattern.ends_with('*')) return path.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == path;
}
}  // namespace

std::optional<std::string> Recorded::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return h.value;
  return std::nullopt;
}

struct FakeServer::State {
  explicit State(std::unique_ptr<httplib::Server> s, bool https) : owned(std::move(s)), server(*owned), tls(https) {}

  struct Route {
    std::string method, path;
    Handler handler;
  };

  std::unique_ptr<httplib::Server> owned;
  httplib::Server& server;
  bool tls = false;
  std::thread thread;
  int port = 0;

  mutable std::mutex lock;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::vector<Route> routes;
  std::vector<Recorded> received;

  Recorded record(const httplib::Request& req) {
    Recorded r{.method = req.method, .path = req.path, .query = {}, .headers = {}, .body = req.body};
    if (auto q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
    for (const auto& [name, value] : req.headers) {
      // httplib adds these itself; they never came over the wire.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
      r.headers.push_back({name, value});
    }
    return r;
  }

  Handler find(const Recorded& r) const {
    std::lock_guard guard(lock);
    for (auto it = routes.rbegin(); it != routes.rend(); ++it)
      if (it->method == r.method && matches(it->path, r.path)) return it->handler;
    return nullptr;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    Recorded r = record(req);
    {
      std::lock_guard guard(lock);
      received.push_back(r);
    }
    Handler handler = find(r);
    Reply reply = handler ? handler(r) : Reply{.status = 404, .body = "no handler for " + r.method + " " + r.path};
    answer(std::move(reply), res);
  }

  void answer(Reply reply, httplib::Response& res) {
    res.status = reply.status;
    for (const auto& h : reply.headers) res.headers.emplace(h.name, h.value);
    if (reply.endless) {
      auto piece = std::make_shared<std::string>(std::move(reply.body));
      res.set_chunked_content_provider(reply.content_type, [this, piece](std::size_t, httplib::DataSink& sink) {
        {
          std::lock_guard guard(lock);
          if (stopping) return false;
        }
        return sink.write(piece->data(), piece->size());
      });
      return;
    }
    if (!reply.stall_after && !reply.cut_after) {
      if (!reply.content_type.empty()) res.set_header("Content-Type", reply.content_type);
      res.body = std::move(reply.body);
      return;
    }
    auto body = std::make_shared<std::string>(std::move(reply.body));
    const bool stall = reply.stall_after.has_value();
    std::size_t sent = std::min(stall ? *reply.stall_after : *reply.cut_after, body->size());
    res.set_content_provider(body->size(), reply.content_type,
                             [this, body, sent, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0 && sent > 0) sink.write(body->data(), sent);
                               if (stall) {
                                 std::unique_lock guard(lock);
                                 stopping_cv.wait(guard, [&] { return stopping; });
                               }
                               return false;  // drop the connection without the rest
                             });
  }
};

FakeServer::FakeServer() : state_(std::make_unique<State>(std::make_unique<httplib::Server>(), false)) { start(); }

FakeServer::FakeServer(const Tls& tls)
    : state_(std::make_unique<State>(std::make_unique<httplib::SSLServer>(tls.cert_file.c_str(), tls.key_file.c_str()),
                                     true)) {
  if (!state_->server.is_valid()) throw std::runtime_error("fake server: cannot load the certificate");
  start();
}

void FakeServer::start() {
  auto& s = *state_;
  auto handler = [&s](const httplib::Request& req, httplib::Response& res) { s.handle(req, res); };
  s.server.Get(".*", handler);
  s.server.Post(".*", handler);
  s.server.Put(".*", handler);
  s.server.Patch(".*", handler);
  s.server.Delete(".*", handler);
  s.server.Options(".*", handler);
  s.server.set_keep_alive_timeout(1);
  s.port = s.server.bind_to_any_port("127.0.0.1");
  if (s.port <= 0) throw std::runtime_error("fake server: cannot listen on 127.0.0.1");
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  // `stop` is a no-op until the loop runs, so a server dropped at once would never end.
  for (int i = 0; i < 5000 && !s.server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
  {
    std::lock_guard guard(state_->lock);
    state_->stopping = true;
  }
  state_->stopping_cv.notify_all();
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

int FakeServer::port() const { return state_->port; }

std::string FakeServer::url(std::string_view path) const {
  return (state_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(state_->port) + std::string(path);
}

void FakeServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard guard(state_->lock);
  state_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

void FakeServer::on(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path), [reply = std::move(reply)](const Recorded&) { return reply; });
}

std::vector<Recorded> FakeServer::requests() const {
  std::lock_guard guard(state_->lock);
  return state_->received;
}

}  // namespace net::testing
