#pragma once
// A real HTTP server on 127.0.0.1 for tests: it answers from handlers the test
// registers and records every request it receives.
//
//   net::testing::FakeServer server;
//   server.on("GET", "/v1/apps", {.status = 200, .body = R"({"data":[]})", .content_type = "application/json"});
//   server.on("POST", "/upload/*", [](const net::testing::Recorded& r) { return net::testing::Reply{.status = 201}; });
//   call_client(server.url("/v1"));
//   EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer t");
//
// Listens on a free port from construction; stops (and releases stalled answers)
// on destruction. Handlers run on the server's threads and must be thread-safe.
// Built with `Tls` it speaks HTTPS with the given certificate (tests hand the
// certificate to their client, e.g. curl's CURL_CA_BUNDLE).
// A request that matches no handler is answered 404 "no handler for {method} {path}".
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.hpp"

namespace net::testing {

// One request as the server received it.
struct Recorded {
  std::string method{};
  std::string path{};   // decoded, without the query
  std::string query{};  // raw text after "?", empty when there is none
  Headers headers{};    // grouped by name (the server does not keep the wire order across names)
  std::string body{};

  std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body{};
  std::string content_type = "text/plain";
  Headers headers{};
  // Announce the whole body but send only this many bytes, then nothing until the server stops.
  std::optional<std::size_t> stall_after{};
  // Announce the whole body but send only this many bytes, then close the connection.
  std::optional<std::size_t> cut_after{};
  // Announce no length and send `body` again and again until the client hangs up.
  bool endless = false;
};

class FakeServer {
 public:
  using Handler = std::function<Reply(const Recorded&)>;

  // PEM files of the server's certificate and private key.
  struct Tls {
    std::string cert_file;
    std::string key_file;
  };

  FakeServer();
  explicit FakeServer(const Tls& tls);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const;
  // "http://127.0.0.1:{port}" (https with `Tls`) followed by `path`.
  std::string url(std::string_view path = "") const;

  // Answers `method` requests to `path`; a path ending in "*" matches every path with that
  // prefix. A later registration for the same method and path replaces the earlier one.
  void on(std::string method, std::string path, Handler handler);
  void on(std::string method, std::string path, Reply reply);

  // Every request received so far, in order of arrival.
  std::vector<Recorded> requests() const;

 private:
  void start();

  struct State;
  std::unique_ptr<State> state_;
};

// A bare TCP server on 127.0.0.1 for what an HTTP server library does not do to a
// request's body: take it slowly, stop taking it, or drop the connection part-way.
// Each connection runs `serve` on a thread of its own. Stopping (the destructor)
// ends every connection at once and waits for them.
//
//   SocketServer server([](SocketServer::Connection& c) {
//     auto head = c.head();                     // method, path, query, headers
//     c.read(64 * 1024);                        // the first 64 KB of the body …
//     c.reset();                                // … and the connection is cut
//   });
class SocketServer {
 public:
  class Connection {
   public:
    // The request line and headers; the body is left to `read`.
    Recorded head();
    // Up to `n` body bytes, fewer when the peer stops sending or the server stops.
    std::string read(std::size_t n);
    void write(std::string_view bytes);
    // Drops the connection with a reset, as a network that cut it does.
    void reset();
    // Reads nothing more and keeps the connection open until the server stops.
    void hold();

   private:
    friend class SocketServer;
    Connection(int fd, const SocketServer& server) : fd_(fd), server_(server) {}
    bool fill();  // more bytes into `buffer_`; false at the end

    int fd_;
    const SocketServer& server_;
    std::string buffer_;
  };

  // `receive_buffer`: the socket's receive buffer in bytes (0: the system's), small
  // to make an upload that is not read stop soon.
  explicit SocketServer(std::function<void(Connection&)> serve, int receive_buffer = 0);
  ~SocketServer();
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  // "http://127.0.0.1:{port}" followed by `path`.
  std::string url(std::string_view path = "") const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace net::testing
