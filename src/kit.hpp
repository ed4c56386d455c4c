#pragma once
// The program's side of the shared kit: its identity record and the HTTP
// function through which every kit request leaves the process.
//
//   int main(int argc, char** argv) {
//     desktop_kit::app::init(kit::identity());  // first statement, in both modes
//     ...
//
// `http` keeps no state between calls: each request gets its own client.
#include <optional>

#include "desktop_kit/app.hpp"
#include "desktop_kit/http.hpp"
#include "rt/rt.hpp"

namespace kit {

// id "dravenholt", name "Dravenholt", the version the build gives (DRV_VERSION), statistics folder
// "morrowfane" (the earlier id) and `http` below.
desktop_kit::app::App identity();

// Sends one kit request when awaited: User-Agent first, then the request's headers
// in order, Content-Type "application/json" only with a body; the time-out bounds
// the whole exchange. Gives a response for every status, its body decoded by the
// answer's charset or byte-order mark; none when the exchange or the body read fails,
// or the body is larger than the request's `max_body`.
rt::Task<std::optional<desktop_kit::http::Response>> http(desktop_kit::http::Request request);

}  // namespace kit
