#pragma once
// JSON records from outside the program (the maker's manifest and notices, the
// statistics files), read the way the maker's other apps read them: unknown keys
// are skipped, a known key given twice is an error, and a map may repeat a key
// (its last value wins). The strict reader of lib/json refuses every repeated key,
// so it cannot stand in here.
//
//   auto doc = json_record::parse(body);                   // one value, white space around
//   auto f = json_record::fields(*doc, {"id", "text"});   // "duplicate field `id`"
//   auto id = json_record::required_text(*f, "id");        // "missing field `id`"
//
// Pure functions, safe on any thread.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace desktop_kit::json_record {

// One JSON value as written, object members in their order, repeats kept.
struct Value {
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  // Set for a whole number from 0 to 2^64 - 1.
  std::optional<std::uint64_t> whole;
  std::string text;
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;
};

// One JSON value with nothing but white space around it. Invalid UTF-8 and nesting
// deeper than 128 levels are errors.
Result<Value> parse(std::string_view text);

// The members of an object whose keys are in `known`; other keys are skipped.
using Fields = std::map<std::string, const Value*, std::less<>>;
Result<Fields> fields(const Value& object, std::initializer_list<std::string_view> known);

// The text under `key`: "missing field `{key}`" when absent, a type error otherwise.
Result<std::string> required_text(const Fields& f, std::string_view key);
// The text under `key`, none when absent; null is a type error unless `null_is_absent`.
Result<std::optional<std::string>> optional_text(const Fields& f, std::string_view key, bool null_is_absent);

// A text value, else "invalid type: ..., expected a string".
Result<std::string> as_text(const Value& v);

}  // namespace desktop_kit::json_record
