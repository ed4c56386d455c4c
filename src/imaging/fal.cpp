#include "imaging/fal.hpp"

#include <fmt/format.h>

#include "json/json.hpp"
#include "logs/logs.hpp"
#include "net/address.hpp"
#include "net/http.hpp"
#include "net/reason.hpp"
#include "workspace/stores.hpp"

namespace imaging {

namespace {

constexpr std::string_view kFramePath = "/fal-ai/flux/dev";
// An answer is a short list of addresses; anything near this size is not one.
constexpr std::size_t kMaxAnswerMemory = std::size_t{16} << 20;
// A frame is a PNG of a few megabytes at the largest store size.
constexpr std::size_t kMaxImageBytes = std::size_t{64} << 20;

net::Request frame_request(const FalService& service, const std::string& key, const std::string& body) {
  net::Request r{.method = net::Method::Post, .url = service.base + std::string(kFramePath)};
  r.headers.push_back({"Authorization", "Key " + key});
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = body;
  r.timeout = service.timeout;
  r.max_body = net::kMaxJsonAnswer;
  return r;
}

// A frame's address comes from the service's answer: it may lead to a public
// address, or to the very host the service is on (a service run on this computer
// or the local network serves its frames itself), and nowhere else on this
// computer or the local network.
std::function<bool(std::string_view)> frame_addresses(const FalService& service) {
  return [host = net::url_host(service.base)](std::string_view address) {
    return net::is_public_address(address) || (host && net::resolves_to(*host, address));
  };
}

// The `images` list of an answer, each element an object with a text `url`.
Result<const nlohmann::json*> images_of(const nlohmann::json& doc) {
  if (!doc.is_object()) return fail("expected an object");
  auto images = doc.find("images");
  if (images == doc.end()) return fail("missing field `images`");
  if (!images->is_array()) return fail("`images`: expected an array");
  for (std::size_t i = 0; i < images->size(); ++i) {
    const auto& image = (*images)[i];
    if (!image.is_object()) return fail(fmt::format("`images[{}]`: expected an object", i));
    auto url = image.find("url");
    if (url == image.end()) return fail(fmt::format("`images[{}]`: missing field `url`", i));
    if (!url->is_string()) return fail(fmt::format("`images[{}].url`: expected a string", i));
  }
  return &*images;
}

}  // namespace

std::string fal_request_body(std::string_view prompt, std::uint32_t width, std::uint32_t height, std::uint32_t steps) {
  json::Value body = json::Value::object();
  body["prompt"] = std::string(prompt);
  body["image_size"] = json::Value::object();
  body["image_size"]["width"] = width;
  body["image_size"]["height"] = height;
  body["num_inference_steps"] = steps;
  body["guidance_scale"] = 3.5;
  body["num_images"] = 1;
  body["output_format"] = "png";
  return body.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

Result<std::string> parse_fal_response(std::string_view body) {
  auto doc = json::parse_message(body, kMaxAnswerMemory);
  if (!doc) return fail(fmt::format("Failed to parse response: {}", doc.error().text));
  auto images = images_of(*doc);
  if (!images) return fail(fmt::format("Failed to parse response: {}", images.error()));
  if ((*images)->empty()) return fail("No images in response");
  return (**images)[0]["url"].get<std::string>();
}

rt::Task<Result<std::string>> call_fal_text_to_image(FalService service, std::string key, std::string prompt,
                                                     std::uint32_t width, std::uint32_t height, std::uint32_t steps) {
  const std::string body = fal_request_body(prompt, width, height, steps);
  net::Request request = frame_request(service, key, body);
  auto answer = co_await net::send_async(std::move(request));
  if (!answer) co_return fail(fmt::format("HTTP request failed: {}", answer.error()));
  if (answer->status < 200 || answer->status > 299) {
    // An error page may be a whole HTML document: one line of it for the person, a few KB for the log.
    const std::string text = answer->text();
    logs::warn("{} answered {}: {}", kFalName, answer->status, net::log_excerpt(text));
    co_return fail(
        fmt::format("API returned {}: {}", workspace::stores::status_text(answer->status), net::reason(text)));
  }
  co_return parse_fal_response(answer->body);
}

rt::Task<Result<std::string>> download_image(FalService service, std::string url) {
  net::Request request{.url = std::move(url)};
  request.timeout = service.download_timeout;
  request.max_body = kMaxImageBytes;
  request.may_connect = frame_addresses(service);
  auto answer = co_await net::send_async(std::move(request));
  if (!answer) co_return fail(fmt::format("Download failed: {}", answer.error()));
  co_return std::move(answer->body);
}

}  // namespace imaging
