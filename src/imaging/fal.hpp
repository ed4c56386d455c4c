#pragma once
// The text-to-image service that draws the AI style's device frames, and the
// download of the image it returns.
//
//   imaging::FalService fal;                        // the real service; tests use 127.0.0.1
//   auto url = co_await imaging::call_fal_text_to_image(fal, key, prompt, 1290, 2796, 28);
//   auto png = co_await imaging::download_image(fal, *url);
//
// Every call makes one request of its own; both run the exchange on the
// runtime's blocking pool and resume on the caller's executor.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "rt/rt.hpp"

namespace imaging {

// The service's name as the user sees it (the missing-key message, the AI
// card's hint, the settings dialog).
inline constexpr std::string_view kFalName = "fal.ai";
// Its HTTPS origin for direct runs.
inline constexpr std::string_view kFalOrigin = "https://fal.run";

// Where the service is and how long its answers may take: a service that never
// answers must not keep a job running until the project closes.
struct FalService {
  std::string base = std::string(kFalOrigin);
  std::chrono::milliseconds timeout = std::chrono::minutes(5);
  std::chrono::milliseconds download_timeout = std::chrono::minutes(2);
  bool operator==(const FalService&) const = default;
};

// The compact JSON request for one frame, members in the service's order.
std::string fal_request_body(std::string_view prompt, std::uint32_t width, std::uint32_t height, std::uint32_t steps);

// The first image's address of a service answer; fails on a missing or
// mistyped `images` or `url`, on text after the JSON, and with "No images in
// response" on an empty list.
Result<std::string> parse_fal_response(std::string_view body);

// Asks the service for one frame of `width` × `height` pixels; the first
// image's address, or "HTTP request failed: {}", "API returned {}: {}" (with a
// one-line reason; the log keeps a few KB of the body), "Failed to parse
// response: {}" or "No images in response". An answer past 8 MB is refused.
rt::Task<Result<std::string>> call_fal_text_to_image(FalService service, std::string key, std::string prompt,
                                                     std::uint32_t width, std::uint32_t height, std::uint32_t steps);

// The body at `url` (http or https only), whatever its status, within the
// service's download time-out and 64 MB; fails with "Download failed: {}". Only a
// public address, or one of the host the service is on, is fetched from: an
// address the service names cannot reach into this computer or its network.
rt::Task<Result<std::string>> download_image(FalService service, std::string url);

}  // namespace imaging
