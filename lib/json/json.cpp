#include "json/json.hpp"

#include <algorithm>
#include <limits>

namespace json {
namespace {

// nlohmann's messages begin with "[json.exception.parse_error.101] "; the rest is what a person needs.
std::string without_tag(const char* what) {
  std::string_view s(what);
  if (s.starts_with("[json.exception.")) {
    if (auto end = s.find("] "); end != std::string_view::npos) s.remove_prefix(end + 2);
  }
  return std::string(s);
}

// Collects each object's keys while the parser runs; a key seen twice in one
// object is remembered and turns the parse into a failure afterwards. The
// per-level lists are kept allocated, so deep or repeated objects cost little.
class RepeatedKeys {
 public:
  bool on_event(int depth, nlohmann::ordered_json::parse_event_t event, const Value& parsed) {
    using E = nlohmann::ordered_json::parse_event_t;
    auto level = static_cast<std::size_t>(depth);
    if (event == E::object_start) {
      if (levels_.size() <= level) levels_.resize(level + 1);
      levels_[level].clear();
    } else if (event == E::key && level > 0) {
      levels_[level - 1].push_back(parsed.get_ref<const std::string&>());
    } else if (event == E::object_end && level < levels_.size()) {
      check(levels_[level]);
    }
    return true;
  }

  const std::optional<std::string>& repeated() const { return repeated_; }

 private:
  void check(std::vector<std::string>& keys) {
    if (repeated_) return;
    std::sort(keys.begin(), keys.end());
    if (auto it = std::adjacent_find(keys.begin(), keys.end()); it != keys.end()) repeated_ = *it;
  }

  std::vector<std::vector<std::string>> levels_;
  std::optional<std::string> repeated_;
};

}  // namespace

Result<Value> parse(std::string_view text) {
  RepeatedKeys keys;
  Value::parser_callback_t cb = [&keys](int depth, Value::parse_event_t event, Value& parsed) {
    return keys.on_event(depth, event, parsed);
  };
  Value v;
  try {
    v = Value::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const nlohmann::ordered_json::exception& e) {
    return fail(without_tag(e.what()));
  }
  if (keys.repeated()) return fail("repeated key \"" + *keys.repeated() + "\"");
  return v;
}

Result<Value> parse_object(std::string_view text) {
  auto v = parse(text);
  if (!v) return v;
  if (!v->is_object()) return fail(internal::type_error("an object", *v));
  return v;
}

Result<std::string> dump_pretty(const Value& value) {
  try {
    return value.dump(2);
  } catch (const nlohmann::ordered_json::exception& e) {
    return fail(without_tag(e.what()));
  }
}

bool is_utf8(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned c = byte(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
      return false;
    }
    if (i + len > text.size()) return false;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return false;
    i += len;
  }
  return true;
}

Result<std::string> as_text(const Value& v) {
  if (!v.is_string()) return fail(internal::type_error("a text", v));
  return v.get<std::string>();
}

Result<bool> as_bool(const Value& v) {
  if (!v.is_boolean()) return fail(internal::type_error("true or false", v));
  return v.get<bool>();
}

Result<std::uint32_t> as_u32(const Value& v) {
  // The parser stores every non-negative whole number as unsigned; a
  // negative one is number_integer and a fraction number_float.
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return fail(internal::type_error("a whole number from 0 to 4294967295", v));
  return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

Result<std::filesystem::path> as_path(const Value& v) {
  if (!v.is_string()) return fail(internal::type_error("a path text", v));
  return std::filesystem::path(v.get_ref<const std::string&>());
}

namespace internal {

std::string type_error(const char* wanted, const Value& v) {
  std::string found = v.is_number() ? v.dump() : v.type_name();
  if (v.is_array()) found = "an array of " + std::to_string(v.size());
  return std::string("expected ") + wanted + ", found " + found;
}

std::string located(std::string where, const std::string& inner) {
  bool nested = !inner.empty() && (inner.front() == '[' || inner.front() == '.');
  return where + (nested ? "" : ": ") + inner;
}

std::string index_mark(std::size_t i) { return "[" + std::to_string(i) + "]"; }

}  // namespace internal

Fields::Fields(const Value& object) : object_(object) {
  if (!object_.is_object()) error_ = internal::type_error("an object", object_);
}

const Value* Fields::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  for (auto it = object_.begin(); it != object_.end(); ++it)
    if (it.key() == key) return &it.value();
  return nullptr;
}

void Fields::note_missing(std::string_view key) {
  if (!error_) error_ = "missing key \"" + std::string(key) + "\"";
}

void Fields::note(std::string_view key, const std::string& inner) {
  if (!error_) error_ = internal::located(std::string(key), inner);
}

}  // namespace json
