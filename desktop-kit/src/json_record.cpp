/*
 * Turns JSON text into a tree of values and reads records out of it. `parse` feeds the reader's
 * events to a builder, `fields` indexes the wanted members of one object, and the text readers
 * look keys up in that index. The index points into the tree, so the parsed value must stay alive
 * and unchanged while it is used.
 */
#include "desktop_kit/json_record.hpp"

#include <nlohmann/json.hpp>

namespace desktop_kit::json_record {
namespace {

// Counts open containers: the 128th nested one is accepted, the 129th refused. This also bounds
// the recursion when a tree is copied or destroyed.
constexpr std::size_t kMaxDepth = 128;

Value of(Value::Kind kind) {
  Value v;
  v.kind = kind;
  return v;
}

// Builds a `Value` tree from the events of nlohmann's SAX reader, which (unlike its
// DOM reader) lets repeated keys through.
class Builder {
 public:
  using json = nlohmann::json;

  bool null() { return put(Value{}); }
  bool boolean(bool b) {
    Value v = of(Value::Kind::Bool);
    v.boolean = b;
    return put(std::move(v));
  }
  // A negative number keeps its kind but leaves `whole` empty.
  bool number_integer(json::number_integer_t n) {
    Value v = of(Value::Kind::Number);
    if (n >= 0) v.whole = static_cast<std::uint64_t>(n);
    return put(std::move(v));
  }
  bool number_unsigned(json::number_unsigned_t n) {
    Value v = of(Value::Kind::Number);
    v.whole = n;
    return put(std::move(v));
  }
  // Fractions and exponents arrive here, as do integers too large for 64 bits, so even 1.0 or 1e3
  // has no `whole`.
  bool number_float(json::number_float_t, const json::string_t&) { return put(of(Value::Kind::Number)); }
  bool string(json::string_t& s) {
    Value v = of(Value::Kind::String);
    v.text = std::move(s);
    return put(std::move(v));
  }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Value::Kind::Object); }
  // The key waits in the innermost object's slot until its value is complete; a nested container
  // gets a slot of its own and cannot overwrite it.
  bool key(json::string_t& k) {
    keys_.back() = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  std::optional<Value> root;
  const std::string& error() const { return error_; }

 private:
  bool open(Value::Kind kind) {
    if (open_.size() >= kMaxDepth) {
      error_ = "nesting too deep";
      return false;
    }
    open_.push_back(of(kind));
    // Arrays get an unused slot too, which keeps both stacks the same height so that `close` can
    // pop them together.
    keys_.emplace_back();
    return true;
  }
  bool close() {
    // The finished container must leave the stack before `put`, which takes the top as the parent.
    // In {"a":[1]}, the 1 joins the array, "]" stores the array under "a", and "}" makes the
    // object the root.
    Value done = std::move(open_.back());
    open_.pop_back();
    keys_.pop_back();
    return put(std::move(done));
  }
  bool put(Value v) {
    if (open_.empty()) {
      root = std::move(v);
      return true;
    }
    Value& parent = open_.back();
    if (parent.kind == Value::Kind::Object)
      parent.members.emplace_back(std::move(keys_.back()), std::move(v));
    else
      parent.items.push_back(std::move(v));
    return true;
  }

  std::vector<Value> open_;
  std::vector<std::string> keys_;
  std::string error_;
};

std::string_view kind_name(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return "a boolean";
    case Value::Kind::Number:
      return "a number";
    case Value::Kind::String:
      return "a string";
    case Value::Kind::Array:
      return "an array";
    case Value::Kind::Object:
      return "an object";
  }
  return "a value";
}

}  // namespace

Result<Value> parse(std::string_view text) {
  Builder builder;
  bool ok = false;
  try {
    // The final `true` makes anything but white space after the value an error.
    ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!ok || !builder.root) return fail(builder.error().empty() ? "not JSON" : builder.error());
  return std::move(*builder.root);
}

Result<Fields> fields(const Value& object, std::initializer_list<std::string_view> known) {
  if (object.kind != Value::Kind::Object)
    return fail("invalid type: " + std::string(kind_name(object)) + ", expected an object");
  Fields out;
  for (const auto& [key, value] : object.members) {
    bool wanted = false;
    for (auto k : known) wanted = wanted || k == key;
    if (!wanted) continue;
    // The map keeps the first entry and reports the second. A repeated key that is not in `known`
    // was skipped above and raises no error.
    if (!out.emplace(key, &value).second) return fail("duplicate field `" + key + "`");
  }
  return out;
}

Result<std::string> as_text(const Value& v) {
  if (v.kind != Value::Kind::String) return fail("invalid type: " + std::string(kind_name(v)) + ", expected a string");
  return v.text;
}

Result<std::string> required_text(const Fields& f, std::string_view key) {
  auto it = f.find(key);
  if (it == f.end()) return fail("missing field `" + std::string(key) + "`");
  return as_text(*it->second);
}

Result<std::optional<std::string>> optional_text(const Fields& f, std::string_view key, bool null_is_absent) {
  auto it = f.find(key);
  if (it == f.end() || (null_is_absent && it->second->kind == Value::Kind::Null)) return std::optional<std::string>();
  auto t = as_text(*it->second);
  if (!t) return fail(t.error());
  return std::optional<std::string>(std::move(*t));
}

}  // namespace desktop_kit::json_record
