// The response-body decoder: any bytes under any Content-Type become valid
// UTF-8, and UTF-8 bytes under no charset come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.hpp"
#include "net/charset.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is the Content-Type, the rest the body.
  auto newline = input.find('\n');
  std::string_view content_type = input.substr(0, newline);
  std::string_view body = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  auto text = net::decode_text(body, content_type);
  if (!json::is_utf8(text)) std::abort();
  bool plain = !net::charset_of(content_type) && !body.starts_with("\xEF\xBB\xBF") && !body.starts_with("\xFE\xFF") &&
               !body.starts_with("\xFF\xFE");
  if (plain && json::is_utf8(body) && text != body) std::abort();
  return 0;
}
