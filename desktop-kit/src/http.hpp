#pragma once
// The kit's HTTP layer: builds every request of the kit (update manifest, notices,
// usage statistics) and hands it to the HTTP function of the application identity.
// The kit holds no HTTP client of its own.
//
//   auto body = co_await desktop_kit::http::get_ok(url, "notice", std::chrono::seconds(5));
//   if (!body) co_return;  // nothing found this time
//
// Every failure (no identity yet, no connection, time-out, an answer past
// `kMaxBody`) is none; a response is produced for every status code. Nothing here
// blocks a thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rt/rt.hpp"

namespace desktop_kit::http {

enum class Method : std::uint8_t { Get = 0, Post = 1 };

// The most body bytes a kit request takes: its answers (the update manifest, a
// notice, the statistics reply) are small JSON, and a server that sends more than
// this is not the maker's.
inline constexpr std::size_t kMaxBody = std::size_t{1} << 20;

// A header name (static text) and its value.
using Header = std::pair<std::string_view, std::string>;

// One request as handed to the identity's HTTP function.
struct Request {
  std::string url{};
  // "{id}/{version} ({purpose})"
  std::string user_agent{};
  // Sent in list order.
  std::vector<Header> headers{};
  // JSON text; absent for requests without a body.
  std::optional<std::string> body{};
  // Limit for the whole exchange.
  std::chrono::milliseconds timeout{0};
  Method method = Method::Get;
  // The most body bytes taken (after content codings are undone); more is a failure.
  std::size_t max_body = kMaxBody;
};

// The result of an exchange that reached the server, whatever its status.
struct Response {
  std::string body{};
  std::uint16_t status = 0;
  bool operator==(const Response&) const = default;
};

// The user agent of the kit's requests: "{id}/{version} ({purpose})" from the
// application identity (empty id and version while it is unset).
std::string user_agent(std::string_view purpose);

// Builds the request and awaits the identity's HTTP function; none at once,
// without calling anything, while the identity is unset. `purpose` is static text.
rt::Task<std::optional<Response>> send(std::string url, std::string_view purpose, std::vector<Header> headers,
                                       std::optional<std::string> body, std::chrono::milliseconds timeout,
                                       Method method);

// `send` with no headers, no body and GET.
rt::Task<std::optional<Response>> get(std::string url, std::string_view purpose, std::chrono::milliseconds timeout);

// The body of a `get` answered with a status from 200 to 299; none otherwise.
rt::Task<std::optional<std::string>> get_ok(std::string url, std::string_view purpose,
                                            std::chrono::milliseconds timeout);

}  // namespace desktop_kit::http
