// The readers of the stores' answers on any answer: a status on the first line,
// the body after it. Whatever a store (or whatever answers in its place) sends,
// reading it never crashes, and a failed answer is never taken for a good one (a
// 2xx answer may still fail: one nested past the reader's limit is refused).
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "workspace/stores.hpp"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  unsigned status = 0;
  auto [end, ec] = std::from_chars(input.data(), input.data() + newline, status);
  if (ec != std::errc() || end != input.data() + newline || status < 100 || status > 599) return 0;

  net::Response answer;
  answer.status = static_cast<std::uint16_t>(status);
  answer.headers = {{"Content-Type", "application/json"}};
  answer.body = std::string(input.substr(newline + 1));

  auto read = workspace::stores::json_answer(answer);
  check(!read.has_value() || (status >= 200 && status <= 299), "only a 2xx answer is a value");
  auto decoded = workspace::stores::decode_body(answer);
  if (decoded) (void)workspace::stores::compact(*decoded);
  return 0;
}
