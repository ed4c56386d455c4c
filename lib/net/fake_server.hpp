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

}  // namespace net::testing
