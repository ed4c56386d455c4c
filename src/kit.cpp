/*
 * Moves the kit's request piece by piece into a net::Request, awaits it and maps the answer back.
 * A failed exchange ends as a debug log line and an empty result, so the kit never sees the
 * error's text. identity() hands this function to the kit as its way to the network.
 */
#include "kit.hpp"

#include "dravenholt/version.hpp"
#include "logs/logs.hpp"
#include "net/http.hpp"

namespace kit {

desktop_kit::app::App identity() {
  return {.id = "dravenholt", .name = "Dravenholt", .version = DRV_VERSION, .stats_folder = "morrowfane", .http = http};
}

// Taken by value, so the request lives in the coroutine and its strings can be moved out of it.
rt::Task<std::optional<desktop_kit::http::Response>> http(desktop_kit::http::Request request) {
  net::Request out{.method = request.method == desktop_kit::http::Method::Post ? net::Method::Post : net::Method::Get,
                   .url = std::move(request.url),
                   .headers = {},
                   .body = std::move(request.body),
                   .timeout = request.timeout,
                   .max_body = request.max_body};
  out.headers.push_back({"User-Agent", std::move(request.user_agent)});
  for (auto& [name, value] : request.headers) out.headers.push_back({std::string(name), std::move(value)});
  // A body that is present but empty still counts as a body and gets the type.
  if (out.body)
    out.headers.push_back({"Content-Type", "application/json"});
  else if (out.method == net::Method::Post)
    out.body = std::string();  // sent alike, but libcurl would label a POST without a body as a form

  auto answer = co_await net::send_async(std::move(out));
  if (!answer) {
    logs::debug("kit request failed: {}", answer.error());
    co_return std::nullopt;
  }
  desktop_kit::http::Response response{.body = answer->text(), .status = answer->status};
  co_return response;
}

}  // namespace kit
