// The strict JSON reader against nlohmann's reader: on every text nlohmann
// reads, ours gives the same value or refuses it for one of its own rules (a
// repeated key, nesting past the limit, a byte-order mark); whatever ours
// reads, nlohmann reads alike. The bounded message reader and `member_text`
// must agree with both.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "json/json.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// True when nlohmann's value has a container nested deeper than `limit`.
bool deeper_than(const nlohmann::ordered_json& v, int limit) {
  if (!v.is_structured()) return false;
  if (limit == 0) return true;
  // Recursion is safe here: a fuzz input of a few kilobytes nests a few thousand levels at most.
  for (const auto& item : v)
    if (deeper_than(item, limit - 1)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ours = json::parse(text);
  auto theirs = nlohmann::ordered_json::parse(text, nullptr, false);

  if (ours) {
    check(!theirs.is_discarded());
    check(*ours == theirs);
    check(ours->dump() == theirs.dump());  // the same number kinds too
  } else if (!theirs.is_discarded()) {
    // nlohmann takes a repeated key (the last one wins), any depth and a leading
    // byte-order mark, and reads a NUL byte as the end of the text.
    bool allowed = ours.error().find("repeated key") != std::string::npos ||
                   ours.error().find("nesting too deep") != std::string::npos || text.starts_with("\xEF\xBB\xBF") ||
                   text.find('\0') != std::string_view::npos;
    check(allowed);
    if (ours.error().find("nesting too deep") != std::string::npos) check(deeper_than(theirs, json::kMaxDepth));
  }

  auto message = json::parse_message(text, std::size_t{1} << 26);
  check(message.has_value() == ours.has_value() || (!message && message.error().fault == json::Fault::too_big));
  if (message) {
    check(*message == nlohmann::json::parse(text));
    if (message->is_object())
      for (const auto& [key, value] : message->items()) {
        auto raw = json::member_text(text, key);
        check(raw.has_value());
        auto again = json::parse_message(*raw, std::size_t{1} << 26);
        check(again && *again == value);
      }
  }
  return 0;
}
