#pragma once
// The HTTP client: one request, one answer, on libcurl with the system's proxy
// settings (http_proxy, https_proxy, no_proxy) and the system's TLS roots.
//
//   net::Request req{.method = net::Method::Put, .url = url, .body = json};
//   req.headers.push_back({"Authorization", "Bearer " + token});
//   auto answer = co_await net::send_async(std::move(req));
//   if (!answer) co_return fail(answer.error());
//   if (answer->status == 204) ...
//
// Only http and https URLs are sent; redirects are followed (at most 10, http and https only).
// A response is a value for every status code; only a failed exchange (no connection,
// TLS, time-out, a stall, a bad URL or header, a body cut short, a body past its
// caller's limit, an address the caller refuses) is an error text. An upload from a
// file that the connection cut off part-way says so: "The upload of {file} was cut
// off after {N} MB: {reason}".
//
// Bounds: every request takes at most `Request::max_body` body bytes, counted after
// gzip and the other content codings are undone, so neither an endless answer nor a
// small compressed one that inflates without end can exhaust the memory. Callers
// state what they expect (a JSON answer a few MB, an image tens of MB); the default
// suits answers nobody sized. libcurl bounds the headers itself.
// Sensitive headers (see `is_sensitive_header`) are never written to the log, and
// no URL is logged or quoted in an error with its credentials, query or fragment.
//
// Threading: `send` blocks the calling thread and may run on any thread; every call
// uses its own connection. `send_async` runs `send` on the runtime's blocking pool.
//
// Inside a coroutine, build the request in a named variable (or a function) first:
// GCC 12 destroys a braced temporary such as `send_async({.url = u})` twice when it
// stands in a co_await expression.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "rt/rt.hpp"

namespace net {

enum class Method { Get, Post, Put, Patch, Delete };

// "GET", "POST", "PUT", "PATCH" or "DELETE".
std::string_view method_name(Method method);

struct Header {
  std::string name{};
  std::string value{};
  bool operator==(const Header&) const = default;
};
using Headers = std::vector<Header>;

// The most body bytes a request takes when its caller states no limit.
inline constexpr std::size_t kDefaultMaxBody = std::size_t{16} << 20;
// What a web service's JSON answer (a store's, a text-to-image service's) is taken
// to be at most: a page of a list is some hundred kilobytes.
inline constexpr std::size_t kMaxJsonAnswer = std::size_t{8} << 20;

struct Request {
  Method method = Method::Get;
  std::string url{};
  // Sent in this order. A body without a Content-Type header is sent without one.
  Headers headers{};
  // Request body bytes (JSON text, a form, a PNG ...); absent for requests without a body.
  std::optional<std::string> body{};
  // Or a file sent as the body, read from disk as it is sent (for bodies too big to hold).
  std::optional<std::filesystem::path> body_file{};
  // Bounds the whole exchange, from connecting to the last body byte; none = no limit.
  std::optional<std::chrono::milliseconds> timeout{};
  // Ends the exchange once no byte has gone out or come in for this long: a peer that
  // stopped answering, or stopped taking an upload (bytes the system cannot hand on
  // do not count). An exchange that keeps moving is never cut, however long it takes.
  // None = wait for ever. Watched about once a second, so it ends a little later.
  std::optional<std::chrono::milliseconds> stall{};
  // The error a stall ends with; empty: "… nothing sent or received for {} s".
  std::string stall_error{};
  // The most body bytes taken, counted once content codings are undone; past it the
  // exchange ends with an error that names the limit.
  std::size_t max_body = kDefaultMaxBody;
  // When set, every connection (redirects included) is first offered to it with the
  // numeric address about to be reached ("93.184.216.34", "::1"); a refused address
  // is never connected to. Called on the sending thread.
  std::function<bool(std::string_view address)> may_connect{};
};

struct Response {
  std::uint16_t status = 0;
  // Headers of the final answer (after redirects), in the order received.
  Headers headers{};
  // Body bytes as received (content codings such as gzip already undone).
  std::string body{};

  // The first header of that name (names compare without regard to case).
  std::optional<std::string_view> header(std::string_view name) const;
  // The body decoded to UTF-8 by the Content-Type charset and a byte-order mark (see charset.hpp).
  std::string text() const;
};

// Sends the request and waits for the whole answer.
Result<Response> send(const Request& request);

// `send` on the blocking pool of the current runtime.
rt::Task<Result<Response>> send_async(Request request);

// Any name holding "auth", "key", "token", "secret", "password" or "cookie"
// (case-insensitive): Authorization, X-Auth, X-Api-Key, Set-Cookie ...
bool is_sensitive_header(std::string_view name);

// The time an HTTP date names ("Sun, 06 Nov 1994 08:49:37 GMT", or one of the two
// obsolete forms HTTP still allows); none for anything else.
std::optional<std::chrono::system_clock::time_point> http_date(std::string_view text);

// application/x-www-form-urlencoded text of the pairs, in order ("a=1&b=x+y").
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

// `url` with the pairs appended as its form-encoded query ("?" or "&" as needed).
std::string with_query(std::string url, const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace net
