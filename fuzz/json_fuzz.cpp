// The strict JSON reader against nlohmann's reader: on every text nlohmann
// reads, ours gives the same value or refuses it for one of its own rules (a
// repeated key, nesting past the limit, a byte-order mark); whatever ours
// reads, nlohmann reads alike. The bounded message reader and `member_text`
// must agree with both.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "check.hpp"
#include "json/json.hpp"

namespace {

using fuzz::check;

// True when nlohmann's value has a container nested deeper than `limit`.
bool deeper_than(const nlohmann::ordered_json& v, int limit) {
  if (!v.is_structured()) return false;
  if (limit == 0) return true;
  // Recursion is safe here: a fuzz input of a few kilobytes nests a few thousand levels at most.
  for (const auto& item : v)
    if (deeper_than(item, limit - 1)) return true;
  return false;
}

bool repeated_key(const std::string& error) { return error.starts_with("repeated key"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ours = json::parse(text);
  auto message = json::parse_message(text, std::size_t{1} << 26);
  auto theirs = nlohmann::ordered_json::parse(text, nullptr, false);

  if (ours) {
    check(!theirs.is_discarded(), "nlohmann reads what we read");
    check(*ours == theirs, "the same value as nlohmann's");
    check(ours->dump() == theirs.dump(), "the same number kinds as nlohmann's");
  } else if (!theirs.is_discarded()) {
    // nlohmann takes a repeated key (the last one wins), any depth and a leading
    // byte-order mark, and reads a NUL byte as the end of the text. Which of our
    // refusals comes first may differ between the two readers.
    bool repeated = repeated_key(ours.error()) || (!message && repeated_key(message.error().text));
    bool deep = deeper_than(theirs, json::kMaxDepth);
    bool mark = text.starts_with("\xEF\xBB\xBF"), nul = text.find('\0') != std::string_view::npos;
    check(repeated || deep || mark || nul, "only our own rules refuse what nlohmann reads");
  }
  if (!message && message.error().fault == json::Fault::too_deep && !theirs.is_discarded())
    check(deeper_than(theirs, json::kMaxDepth), "too deep only past the limit");

  // A number past a double's range is the one thing a message may hold that a file may not.
  const bool huge = !ours && ours.error().ends_with("number out of range");
  check(message.has_value() == ours.has_value() || (!message && message.error().fault == json::Fault::too_big) ||
            (message && huge),
        "both readers take the same texts");
  if (message && !huge) {
    check(*message == nlohmann::json::parse(text), "the message reader gives nlohmann's value");
    if (message->is_object())
      for (const auto& [key, value] : message->items()) {
        auto raw = json::member_text(text, key);
        check(raw.has_value(), "member_text finds every member");
        auto again = json::parse_message(*raw, std::size_t{1} << 26);
        check(again && *again == value, "member_text gives the member's text");
      }
  }
  return 0;
}
