/*
 * Builds indented JSON by appending to one string as the calls arrive. The stack `empty_` has a
 * flag for each open container: its depth gives the indent, and its top flag tells whether a comma
 * is due. `after_key_` links a key to the value that follows it. A bad text does not stop the
 * writing; the fault is kept until `finish` returns it in place of the output.
 */
#include "json/writer.hpp"

#include <charconv>

#include "json/json.hpp"

namespace json {

void Writer::open(char bracket) {
  // Comes before the push, because the new container is itself a value of the outer one and needs
  // that one's comma and indent.
  before_value();
  out_ += bracket;
  empty_.push_back(true);
}

void Writer::close(char bracket) {
  bool empty = empty_.back();
  // Popped before the indent is worked out, so the bracket lines up one level further out: closing
  // the inner of two containers indents it by 2 spaces.
  empty_.pop_back();
  if (!empty) {
    out_ += '\n';
    out_.append(2 * empty_.size(), ' ');
  }
  out_ += bracket;
}

void Writer::new_element() {
  if (!empty_.back()) out_ += ',';
  empty_.back() = false;
  out_ += '\n';
  out_.append(2 * empty_.size(), ' ');
}

// A value inside an array starts a new line; after a key it follows on the key's line.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
  } else if (!empty_.empty()) {
    new_element();
  }
}

void Writer::key(std::string_view k) {
  new_element();
  quoted(k);
  out_ += ": ";
  after_key_ = true;
}

void Writer::text(std::string_view s) {
  before_value();
  quoted(s);
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::number(std::uint64_t n) {
  before_value();
  // The largest value, 18446744073709551615, has 20 digits, so the conversion cannot run out of
  // room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void Writer::null() {
  before_value();
  out_ += "null";
}

// Escapes as nlohmann's serializer does: the two-letter escapes, "\u00xx" with
// lower-case digits for the other control characters, UTF-8 left as it is.
void Writer::quoted(std::string_view s) {
  if (error_.empty() && !is_utf8(s)) error_ = "a text is not valid UTF-8";
  out_ += '"';
  const char* run = s.data();
  const char* end = s.data() + s.size();
  for (const char* p = run; p != end; ++p) {
    // With a signed char, the bytes of a character such as é would be negative and be taken for
    // control characters.
    auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Plain bytes since the last escape are copied in one go, and the next run starts after this
    // byte.
    out_.append(run, p);
    run = p + 1;
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default: {
        static constexpr char digits[] = "0123456789abcdef";
        out_ += "\\u00";
        out_ += digits[c >> 4];
        out_ += digits[c & 0xF];
      }
    }
  }
  out_.append(run, end);
  out_ += '"';
}

Result<std::string> Writer::finish() && {
  if (!error_.empty()) return fail(error_);
  return std::move(out_);
}

}  // namespace json
