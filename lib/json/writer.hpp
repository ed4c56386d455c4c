#pragma once
// Writes pretty JSON text straight from a record, without building a value
// first: the same text `json::dump_pretty` gives for the equal value (two-space
// indent, ": " after keys, "[]" and "{}" when empty, no final newline), at a
// fraction of the cost.
//
//   json::Writer w;
//   w.begin_object();
//   w.key("name"), w.text(name);
//   w.key("steps"), w.number(28u);
//   w.end_object();
//   Result<std::string> out = std::move(w).finish();   // fails if a text was not UTF-8
//
// The caller keeps the calls balanced; `finish` does not check the nesting.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace json {

class Writer {
 public:
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // The key of the next value in the current object.
  void key(std::string_view k);

  void text(std::string_view s);
  void boolean(bool b);
  void number(std::uint64_t n);
  void null();

  // The text written, or the first fault (a text that is not valid UTF-8).
  Result<std::string> finish() &&;

 private:
  void open(char bracket);
  void close(char bracket);
  void before_value();
  void new_element();
  void quoted(std::string_view s);

  std::string out_;
  std::vector<bool> empty_;  // per open container: nothing written in it yet
  bool after_key_ = false;
  std::string error_;
};

}  // namespace json
