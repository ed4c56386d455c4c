#include "net/fake_server.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "text/text.hpp"

namespace net::testing {

namespace {
// std::ranges::equal also compares lengths, so a name that is only the beginning of the other does
// not match.
bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

bool matches(std::string_view pattern, std::string_view path) {
  if (pattern.ends_with('*')) return path.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == path;
}
}  // namespace

// Returns the value of the first header with that name, whatever its case; later ones of the same
// name are found only in `headers`.
std::optional<std::string> Recorded::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return h.value;
  return std::nullopt;
}

// Used by the test's thread and by httplib's threads at once. `lock` guards `stopping`, `routes`
// and `received`; `port` and `tls` are set before the listening thread starts and do not change
// afterwards.
struct FakeServer::State {
  explicit State(std::unique_ptr<httplib::Server> s, bool https) : owned(std::move(s)), server(*owned), tls(https) {}

  struct Route {
    std::string method, path;
    Handler handler;
  };

  // Must stay declared before `server`: members are initialized in this order, and `server` refers
  // to the object `owned` holds.
  std::unique_ptr<httplib::Server> owned;
  httplib::Server& server;
  bool tls = false;
  std::thread thread;
  int port = 0;

  // Mutable so that `find`, which is const, can take it.
  mutable std::mutex lock;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::vector<Route> routes;
  std::vector<Recorded> received;

  Recorded record(const httplib::Request& req) {
    Recorded r{.method = req.method, .path = req.path, .query = {}, .headers = {}, .body = req.body};
    // The query is cut from the request target without decoding, from the first question mark on:
    // "/a?x=1?y" gives "x=1?y". With no question mark it stays empty.
    if (auto q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
    for (const auto& [name, value] : req.headers) {
      // httplib adds these itself; they never came over the wire.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
      r.headers.push_back({name, value});
    }
    return r;
  }

  // Searches from the newest route back, so a later `on` overrides an earlier one for the same
  // path. It returns a copy, which lets the handler run after the lock is released and call `on`
  // or `requests` itself without a deadlock.
  Handler find(const Recorded& r) const {
    std::lock_guard guard(lock);
    for (auto it = routes.rbegin(); it != routes.rend(); ++it)
      if (it->method == r.method && matches(it->path, r.path)) return it->handler;
    return nullptr;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    Recorded r = record(req);
    {
      // Recorded before the handler is looked up, so `requests` also shows requests that match no
      // route and the one now being answered.
      std::lock_guard guard(lock);
      received.push_back(r);
    }
    Handler handler = find(r);
    Reply reply = handler ? handler(r) : Reply{.status = 404, .body = "no handler for " + r.method + " " + r.path};
    answer(std::move(reply), res);
  }

  // Sends the reply in one of three ways: endless chunks, a plain body, or a declared length of
  // which only a part arrives. `endless` is tested first and wins over the other two settings.
  void answer(Reply reply, httplib::Response& res) {
    res.status = reply.status;
    for (const auto& h : reply.headers) res.headers.emplace(h.name, h.value);
    if (reply.endless) {
      // The provider runs after this method has returned, so the body moves into shared storage
      // that the lambda keeps alive.
      auto piece = std::make_shared<std::string>(std::move(reply.body));
      res.set_chunked_content_provider(reply.content_type, [this, piece](std::size_t, httplib::DataSink& sink) {
        {
          // Held only for the look at the flag, not for the write, so a slow client does not keep
          // other requests waiting for the lock.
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
    // `stall_after` wins when both are set. The count is capped at the body's size, so a larger
    // one sends the whole body.
    std::size_t sent = std::min(stall ? *reply.stall_after : *reply.cut_after, body->size());
    // Announces the full length and sends less: with a 10-byte body and `cut_after` 4, the client
    // is told 10, gets 4 and then loses the connection.
    res.set_content_provider(body->size(), reply.content_type,
                             [this, body, sent, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0 && sent > 0) sink.write(body->data(), sent);
                               if (stall) {
                                 // Keeps the connection open and silent until the destructor sets
                                 // `stopping`; waiting on the condition releases the lock for
                                 // other requests.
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
  // Tested before `start`, so that a bad certificate or key shows up as its own error and not as a
  // failure to listen.
  if (!state_->server.is_valid()) throw std::runtime_error("fake server: cannot load the certificate");
  start();
}

// Binds before the thread starts, so the port is known when the constructor returns. The lambdas
// may keep a reference to the state, because it lives on the heap and the destructor joins the
// thread before freeing it. At the end it waits, for about five seconds at most, until the loop
// runs.
void FakeServer::start() {
  auto& s = *state_;
  auto handler = [&s](const httplib::Request& req, httplib::Response& res) { s.handle(req, res); };
  s.server.Get(".*", handler);
  s.server.Post(".*", handler);
  s.server.Put(".*", handler);
  s.server.Patch(".*", handler);
  s.server.Delete(".*", handler);
  s.server.Options(".*", handler);
  // One second, so that an idle kept-alive connection does not hold up the destructor for long.
  s.server.set_keep_alive_timeout(1);
  s.port = s.server.bind_to_any_port("127.0.0.1");
  if (s.port <= 0) throw std::runtime_error("fake server: cannot listen on 127.0.0.1");
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  // `stop` is a no-op until the loop runs, so a server dropped at once would never end.
  for (int i = 0; i < 5000 && !s.server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters: the flag and the wake-up come first, since a stalled or endless reply would
// otherwise keep its worker busy and the join would not return.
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

// The path is appended as it stands, so it should begin with a slash.
std::string FakeServer::url(std::string_view path) const {
  return (state_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(state_->port) + std::string(path);
}

// May be called while the server runs; the lock keeps it apart from a lookup in `find`.
void FakeServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard guard(state_->lock);
  state_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

// The lambda keeps the reply and returns a fresh copy for each request, as `answer` moves the body
// out of the one it gets.
void FakeServer::on(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path), [reply = std::move(reply)](const Recorded&) { return reply; });
}

// A copy taken under the lock, so the caller can go through it while more requests arrive.
std::vector<Recorded> FakeServer::requests() const {
  std::lock_guard guard(state_->lock);
  return state_->received;
}

// `lock` guards `threads` and pairs with `stopped`. `stopping` is atomic because `readable` polls
// it without the lock.
struct SocketServer::State {
  std::function<void(Connection&)> serve;
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping = false;
  std::mutex lock;
  std::condition_variable stopped;
  std::vector<std::thread> threads;
  std::thread acceptor;
};

namespace {

// Waits until `fd` can be read, or the server stops (looked at every 20 ms).
bool readable(int fd, const std::atomic<bool>& stopping) {
  while (!stopping) {
    pollfd p{fd, POLLIN, 0};
    // The 20 ms limit bounds how long a stop goes unnoticed; a timeout returns 0 and goes round
    // again.
    const int n = ::poll(&p, 1, 20);
    // Also true when the peer has hung up or the socket has failed; the recv or accept that
    // follows then finds out.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
  return false;
}

// Turns each %XX into its byte, so "/a%20b" becomes "/a b". A percent sign with fewer than two
// characters after it is copied as it is, and so is a plus sign.
std::string decoded_path(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size()) {
      out += static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

}  // namespace

// Adds what one recv delivers, 16 KiB at most, to the buffer. False means that no more will come:
// the peer closed, the socket failed, the server is stopping or `reset` was called.
bool SocketServer::Connection::fill() {
  if (fd_ < 0 || !readable(fd_, server_.state_->stopping)) return false;
  char chunk[16 * 1024];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// Reads up to the blank line and parses what precedes it; an empty `Recorded` means the connection
// ended first. Bytes received beyond the blank line stay in `buffer_`, where `read` finds the
// start of the body.
Recorded SocketServer::Connection::head() {
  while (buffer_.find("\r\n\r\n") == std::string::npos)
    if (!fill()) return {};
  const auto end = buffer_.find("\r\n\r\n");
  const std::string text = buffer_.substr(0, end);
  buffer_.erase(0, end + 4);
  Recorded r;
  std::size_t line_end = text.find("\r\n");
  const std::string line = text.substr(0, line_end);
  const auto sp1 = line.find(' '), sp2 = line.rfind(' ');
  r.method = line.substr(0, sp1);
  // In "GET /a%20b?x=1 HTTP/1.1" the spaces are at 3 and 14, so the target is the 10 characters
  // from 4 on; it gives the path "/a b" and the query "x=1".
  const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const auto q = target.find('?');
  // Split from the query before decoding, so that an encoded question mark, %3F, stays part of the
  // path.
  r.path = decoded_path(target.substr(0, q));
  if (q != std::string::npos) r.query = target.substr(q + 1);
  // `line_end` stands on the line break before the next header. The last header has no break after
  // it, as the blank line was cut off, so npos ends both that header and the loop.
  while (line_end != std::string::npos) {
    const auto next = text.find("\r\n", line_end + 2);
    const std::string header = text.substr(line_end + 2, next == std::string::npos ? next : next - line_end - 2);
    if (const auto colon = header.find(':'); colon != std::string::npos)
      r.headers.push_back({header.substr(0, colon), std::string(text::trim(header.substr(colon + 1)))});
    line_end = next;
  }
  return r;
}

// Returns exactly `n` bytes, or fewer if the connection ends first, and leaves the surplus in the
// buffer for the next call.
std::string SocketServer::Connection::read(std::size_t n) {
  while (buffer_.size() < n && fill()) {
  }
  std::string out = buffer_.substr(0, n);
  buffer_.erase(0, out.size());
  return out;
}

void SocketServer::Connection::write(std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error return, where SIGPIPE would end the test process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void SocketServer::Connection::reset() {
  // Closing with a zero linger sends a reset, not an orderly end.
  linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd_);
  // Marks the connection as gone: `fill` and `write` then do nothing, and the thread that ran the
  // callback does not close the descriptor a second time.
  fd_ = -1;
}

// Keeps the connection open without sending anything until the server is destroyed. The destructor
// sets the flag under this same lock, so the wake-up cannot slip in between the test and the wait.
void SocketServer::Connection::hold() {
  std::unique_lock guard(server_.state_->lock);
  server_.state_->stopped.wait(guard, [&] { return server_.state_->stopping.load(); });
}

SocketServer::SocketServer(std::function<void(Connection&)> serve, int receive_buffer)
    : state_(std::make_unique<State>()) {
  auto& s = *state_;
  s.serve = std::move(serve);
  s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before listening, so accepted connections start with it (and a window to match).
  if (receive_buffer > 0) ::setsockopt(s.listener, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  // The port stays 0, which makes the system choose a free one; getsockname then tells which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(s.listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(s.listener, 16) != 0 ||
      ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("socket server: cannot listen on 127.0.0.1");
  s.port = ntohs(address.sin_port);
  // Started last, since it uses the listener and the callback right away. Each connection gets a
  // thread of its own, so one that is held or slow does not keep others from being served.
  s.acceptor = std::thread([this, &s] {
    while (readable(s.listener, s.stopping)) {
      const int fd = ::accept4(s.listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard guard(s.lock);
      s.threads.emplace_back([this, &s, fd] {
        Connection connection(fd, *this);
        s.serve(connection);
        if (connection.fd_ >= 0) ::close(connection.fd_);
      });
    }
  });
}

// The acceptor is joined first because it alone adds to `threads`; after that the list can be
// walked without the lock. The callbacks must return once `hold`, `head` or `read` gives up, or
// the join waits for them.
SocketServer::~SocketServer() {
  auto& s = *state_;
  {
    std::lock_guard guard(s.lock);
    s.stopping = true;
  }
  s.stopped.notify_all();
  s.acceptor.join();
  for (auto& thread : s.threads) thread.join();
  ::close(s.listener);
}

std::string SocketServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

}  // namespace net::testing
