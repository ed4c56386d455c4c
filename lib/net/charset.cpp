#include "net/charset.hpp"

namespace net {

std::optional<std::string_view> encoding_for_label(std::string_view) { return std::nullopt; }
std::optional<std::string> charset_of(std::string_view) { return std::nullopt; }
std::string decode_text(std::string_view bytes, std::string_view) { return std::string(bytes); }

}  // namespace net
