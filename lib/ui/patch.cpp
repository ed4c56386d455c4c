/*
 * Builds a flush's patch list as JSON text. Each operation method writes its name and node id
 * through open(), appends its arguments, and closes its own bracket, while the outer array stays
 * open until take() closes it and empties the writer. Texts go through append_json_quoted, which
 * escapes them and replaces invalid UTF-8 on the way.
 */
#include "ui/patch.hpp"

#include <charconv>
#include <utility>

namespace ui::internal {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
std::size_t utf8_length(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // False past the end, so a sequence cut off by the end of the text counts as invalid.
  auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  // Needs a non-empty `s`; the caller has checked i < s.size().
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  // C0 and C1 could only start overlong forms of ASCII, so they fall through to 0.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;
    // F4 90 would already be U+110000, past the last code point.
    if (c == 0xF4 && b(1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

constexpr char hex[] = "0123456789abcdef";

}  // namespace

void append_json_quoted(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      // Copy the run of plain ASCII in one go: log lines are mostly that.
      std::size_t j = i + 1;
      while (j < s.size()) {
        unsigned char d = static_cast<unsigned char>(s[j]);
        if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
        ++j;
      }
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
      ++i;
      continue;
    }
    std::size_t n = utf8_length(s.substr(i));
    // One bad byte costs one replacement and the scan resumes at the next: C3 28 gives U+FFFD and
    // then a plain `(`.
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no valid sequence
      ++i;
    } else if (n == 3 && s.substr(i, 2) == "\xE2\x80" && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 3;
    } else {
      out.append(s.data() + i, n);
      i += n;
    }
  }
  out += '"';
}

std::string json_quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_json_quoted(out, s);
  return out;
}

void PatchWriter::num(std::uint32_t n) {
  // A 32-bit number has at most 10 digits, so the buffer is always large enough and r.ec needs no
  // check.
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void PatchWriter::str(std::string_view s) {
  out_ += ',';
  append_json_quoted(out_, s);
}

void PatchWriter::open(std::string_view op, std::uint32_t id) {
  // The first operation also opens the outer array: it starts with `[["`, later ones with `,["`.
  out_ += count_++ ? ",[\"" : "[[\"";
  out_ += op;
  out_ += "\",";
  num(id);
}

void PatchWriter::element(std::uint32_t id, std::string_view tag, const char* ns) {
  open("element", id);
  str(tag);
  // A null namespace is still written, so the operation has the same number of fields either way.
  if (ns)
    str(ns);
  else
    out_ += ",null";
  out_ += ']';
}

void PatchWriter::text(std::uint32_t id, std::string_view text) {
  open("text", id);
  str(text);
  out_ += ']';
}

void PatchWriter::set_text(std::uint32_t id, std::string_view text) {
  open("set_text", id);
  str(text);
  out_ += ']';
}

void PatchWriter::attr(std::uint32_t id, std::string_view name, std::string_view value) {
  open("attr", id);
  str(name);
  str(value);
  out_ += ']';
}

void PatchWriter::remove_attr(std::uint32_t id, std::string_view name) {
  open("remove_attr", id);
  str(name);
  out_ += ']';
}

void PatchWriter::text_prop(std::uint32_t id, std::string_view name, std::string_view value,
                            const std::string* expected) {
  open("prop", id);
  str(name);
  str(value);
  // The extra field is present only for a conditional set, so its absence means set without
  // comparing.
  if (expected) str(*expected);
  out_ += ']';
}

void PatchWriter::bool_prop(std::uint32_t id, std::string_view name, bool value, const std::string* expected) {
  open("prop", id);
  str(name);
  out_ += value ? ",true" : ",false";
  // `expected` arrives as text; anything but "true" counts as false.
  if (expected) out_ += *expected == "true" ? ",true" : ",false";
  out_ += ']';
}

void PatchWriter::insert(std::uint32_t parent, std::uint32_t id, std::uint32_t before) {
  open("insert", parent);
  out_ += ',';
  num(id);
  out_ += ',';
  num(before);
  out_ += ']';
}

void PatchWriter::remove(std::uint32_t id) {
  open("remove", id);
  out_ += ']';
}

void PatchWriter::listen(std::uint32_t id, std::string_view event, int flags) {
  open("listen", id);
  str(event);
  out_ += ',';
  num(static_cast<std::uint32_t>(flags));
  out_ += ']';
}

void PatchWriter::unlisten(std::uint32_t id, std::string_view event) {
  open("unlisten", id);
  str(event);
  out_ += ']';
}

std::string PatchWriter::take() {
  // open() has written nothing yet, so there is no outer bracket to close.
  if (count_ == 0) return "[]";
  out_ += ']';
  count_ = 0;
  return std::exchange(out_, {});
}

}  // namespace ui::internal
