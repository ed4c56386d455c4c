#pragma once
// Strict JSON for the program's own files: reading rejects what a careless
// reader would quietly accept (a key given twice, a value of the wrong type,
// a missing required key, anything but one value), and writing is pretty,
// two-space indented, in the order the fields were put in.
//
//   auto doc = json::parse_object(text);            // Result<json::Value>
//   json::Fields f(*doc);
//   auto name = f.get("app_name", json::as_text, std::string{});
//   auto steps = f.require("inference_steps", json::as_u32);
//   if (!f.ok()) return fail(f.error());
//
// Decoders are plain functions `Result<T>(const json::Value&)`; `list_of`,
// `map_of`, `pair_of` and `nullable` build decoders for containers. Error
// texts name where the fault is, e.g. `releases[3]: missing key "action"`.
// Records written often (the project state) use `json::Writer` (writer.hpp)
// instead of building a `Value` for `dump_pretty`.
// Everything here is a pure function of its arguments and safe on any thread.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace json {

// Objects keep their keys in insertion order, so writers control field order.
using Value = nlohmann::ordered_json;

// Arrays and objects nested deeper than this are refused: deep enough for any
// real document, shallow enough that reading (and anything recursive done with
// what was read) cannot exhaust the stack.
inline constexpr int kMaxDepth = 512;

// One JSON value with nothing but white space around it; a key repeated within
// one object, invalid UTF-8, comments, a byte-order mark, trailing text or
// nesting deeper than `kMaxDepth` are errors. Numbers come out as nlohmann's
// parser makes them: unsigned when whole and not negative, signed when whole
// and negative, floating otherwise; a fraction too small for a double reads as
// 0 (or the nearest subnormal), one too large is an error.
Result<Value> parse(std::string_view text);

// Which rule a refused text broke.
enum class Fault { syntax, too_deep, too_big };
struct ParseError {
  Fault fault;
  std::string text;
};
// `parse` for messages from outside the program, into nlohmann's plain `json`
// (objects in byte order of their keys). Besides the depth limit, the value read
// may take roughly `max_bytes` of memory at most, so that a short text of many
// tiny values cannot exhaust it. A number too large for a double (1e400) is no
// fault in a message: it reads as an infinity, and `member_text` still gives its
// digits (a request's id is echoed as the client wrote it).
std::expected<nlohmann::json, ParseError> parse_message(std::string_view text, std::size_t max_bytes);

// The text of the member `key` of the object that `object_text` holds, exactly
// as written there (e.g. a number's own digits); none when the text is not an
// object or has no such member. For a text that `parse` accepts.
std::optional<std::string_view> member_text(std::string_view object_text, std::string_view key);
// The texts of the elements of the array that `array_text` holds, each exactly as
// written there, in order; none when the text is not an array. For a text that
// `parse` accepts.
std::optional<std::vector<std::string_view>> element_texts(std::string_view array_text);
// As `parse`, and the value must be an object.
Result<Value> parse_object(std::string_view text);

// Two-space indent, ": " between key and value, "[]" and "{}" when empty, no
// newline at the end. Fails when a text in the value is not valid UTF-8.
Result<std::string> dump_pretty(const Value& value);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_utf8(std::string_view text);

// ---- Decoders ------------------------------------------------------------

Result<std::string> as_text(const Value& v);
Result<bool> as_bool(const Value& v);
// A whole number from 0 to 4294967295; fractions (even 28.0) and negatives fail.
Result<std::uint32_t> as_u32(const Value& v);
// A path held as a JSON text.
Result<std::filesystem::path> as_path(const Value& v);

// ---- Looking into values read from elsewhere ------------------------------

// The member `key` of an object; null when `value` is not an object or has no such member.
const Value* member(const Value& value, const char* key);
// The same, when that member is a text; null otherwise.
const std::string* string_member(const Value& value, const char* key);
// The same, when that member is an array; null otherwise.
const Value* array_member(const Value& value, const char* key);

namespace internal {
std::string type_error(const char* wanted, const Value& v);
// Prefixes a nested error with its location: "[2]" or ".en-US" or "key".
std::string located(std::string where, const std::string& inner);
std::string index_mark(std::size_t i);
}  // namespace internal

// The `T` of a decoder returning `Result<T>`.
template <class F>
using decoded_t = typename std::invoke_result_t<F, const Value&>::value_type;

// An array whose every item `item` decodes.
template <class F>
auto list_of(F item) {
  return [item](const Value& v) -> Result<std::vector<decoded_t<F>>> {
    if (!v.is_array()) return fail(internal::type_error("an array", v));
    std::vector<decoded_t<F>> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto r = item(v[i]);
      if (!r) return fail(internal::located(internal::index_mark(i), r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  };
}

// An object used as a map from its keys to values that `item` decodes.
template <class F>
auto map_of(F item) {
  return [item](const Value& v) -> Result<std::map<std::string, decoded_t<F>>> {
    if (!v.is_object()) return fail(internal::type_error("an object", v));
    std::map<std::string, decoded_t<F>> out;
    for (const auto& [key, value] : v.items()) {
      auto r = item(value);
      if (!r) return fail(internal::located("." + key, r.error()));
      out.emplace(key, std::move(*r));
    }
    return out;
  };
}

// An array of exactly two items.
template <class F, class G>
auto pair_of(F first, G second) {
  return [first, second](const Value& v) -> Result<std::pair<decoded_t<F>, decoded_t<G>>> {
    if (!v.is_array() || v.size() != 2) return fail(internal::type_error("an array of two", v));
    auto a = first(v[0]);
    if (!a) return fail(internal::located("[0]", a.error()));
    auto b = second(v[1]);
    if (!b) return fail(internal::located("[1]", b.error()));
    return std::pair{std::move(*a), std::move(*b)};
  };
}

// `null` or a value that `item` decodes.
template <class F>
auto nullable(F item) {
  return [item](const Value& v) -> Result<std::optional<decoded_t<F>>> {
    if (v.is_null()) return std::optional<decoded_t<F>>{};
    auto r = item(v);
    if (!r) return fail(r.error());
    return std::optional<decoded_t<F>>{std::move(*r)};
  };
}

// Reads the fields of one object. Each read gives the decoded value, or the
// fallback when the key is absent; the first fault (a wrong type, a missing
// required key) is kept, later reads still give their fallbacks so the caller
// can finish filling its record and check `ok()` once at the end.
class Fields {
 public:
  // `object` must outlive this reader. A value that is not an object is itself the first fault.
  explicit Fields(const Value& object);

  template <class F, class T = decoded_t<F>>
  T get(std::string_view key, F decode, std::type_identity_t<T> fallback) {
    const Value* v = find(key);
    if (!v) return fallback;
    return take(key, decode(*v), std::move(fallback));
  }

  template <class F, class T = decoded_t<F>>
  T require(std::string_view key, F decode) {
    const Value* v = find(key);
    if (!v) {
      note_missing(key);
      return T{};
    }
    return take(key, decode(*v), T{});
  }

  bool ok() const { return !error_; }
  const std::string& error() const { return *error_; }

 private:
  const Value* find(std::string_view key) const;
  void note_missing(std::string_view key);
  void note(std::string_view key, const std::string& inner);

  template <class T>
  T take(std::string_view key, Result<T> r, T fallback) {
    if (r) return std::move(*r);
    note(key, r.error());
    return fallback;
  }

  const Value& object_;
  std::optional<std::string> error_;
};

}  // namespace json
