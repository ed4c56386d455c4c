/*
 * Wraps the identity's HTTP function in three layers: `get_ok` filters the answer of `get`, which
 * calls `send`, where the request is built and awaited.
 */
#include "desktop_kit/http.hpp"

#include "desktop_kit/app.hpp"

namespace desktop_kit::http {

std::string user_agent(std::string_view purpose) {
  std::string agent;
  agent.append(app::id()).append("/").append(app::version());
  agent.append(" (").append(purpose).append(")");
  return agent;
}

// The coroutine owns `url`, `headers` and `body` but holds `purpose` only as a view, so that text
// must outlive the task's use of it.
rt::Task<std::optional<Response>> send(std::string url, std::string_view purpose, std::vector<Header> headers,
                                       std::optional<std::string> body, std::chrono::milliseconds timeout,
                                       Method method) {
  const app::App* identity = app::APP.get();
  // An identity may be set without an HTTP function; that case also ends as none.
  if (!identity || !identity->http) co_return std::nullopt;
  Request request{.url = std::move(url),
                  .user_agent = user_agent(purpose),
                  .headers = std::move(headers),
                  .body = std::move(body),
                  .timeout = timeout,
                  .method = method};
  co_return co_await identity->http(std::move(request));
}

rt::Task<std::optional<Response>> get(std::string url, std::string_view purpose, std::chrono::milliseconds timeout) {
  return send(std::move(url), purpose, {}, std::nullopt, timeout, Method::Get);
}

rt::Task<std::optional<std::string>> get_ok(std::string url, std::string_view purpose,
                                            std::chrono::milliseconds timeout) {
  auto response = co_await get(std::move(url), purpose, timeout);
  // A 204 with no content gives an empty string, while a 304 gives none.
  if (!response || response->status < 200 || response->status > 299) co_return std::nullopt;
  co_return std::move(response->body);
}

}  // namespace desktop_kit::http
