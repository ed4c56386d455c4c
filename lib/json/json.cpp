/*
 * Reads JSON text into nlohmann values, cuts raw pieces out of JSON text, and turns values into
 * typed results. parse and parse_message run the same Parser with different limits; its methods
 * share one cursor that moves forward through the text, and the first fault ends the descent
 * because each caller passes the false on. member_text and element_texts find their pieces by
 * scanning for quotes and brackets, and so rely on a text that parse accepts. The decoders and
 * Fields work on finished values, and a nested fault gains its location piece by piece on the way
 * out.
 */
#include "json/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace json {
namespace {

// nlohmann's messages begin with "[json.exception.type_error.316] "; the rest is what a person needs.
std::string without_tag(const char* what) {
  std::string_view s(what);
  if (s.starts_with("[json.exception.")) {
    if (auto end = s.find("] "); end != std::string_view::npos) s.remove_prefix(end + 2);
  }
  return std::string(s);
}

bool json_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// A strict recursive-descent reader of RFC 8259 JSON. It is several times
// faster than nlohmann's own reader (which copies every byte into a token
// buffer) and rejects a key repeated within one object. `V` is nlohmann's
// `ordered_json` (objects in document order) or `json` (objects in key order).
template <class V>
class Parser {
 public:
  // `huge_numbers`: a number too large for a double reads as an infinity instead of failing.
  Parser(std::string_view text, std::size_t max_bytes, bool huge_numbers)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        budget_(max_bytes),
        huge_numbers_(huge_numbers) {}

  // The top-level value starts at depth 0. After it only white space may remain, so "1 2" fails at
  // the "2"; an empty text fails inside value.
  std::expected<V, ParseError> run() {
    V v;
    skip_ws();
    if (!value(v, 0)) return std::unexpected(ParseError{fault_kind_, error_});
    skip_ws();
    if (p_ != end_) {
      fault("unexpected text after the value");
      return std::unexpected(ParseError{fault_kind_, error_});
    }
    return v;
  }

 private:
  // Rough heap cost of one value, measured on glibc: its slot in the parent
  // (with the parent's growth and the copy made when it grows), a container's or
  // a text's own allocation, a member's tree node with its key.
  static constexpr std::size_t kSlotBytes = 48, kContainerBytes = 64, kMemberBytes = 96, kTextBytes = 48;

  bool fault(std::string_view what, Fault kind = Fault::syntax) {
    if (!error_.empty()) return false;
    fault_kind_ = kind;
    int line = 1, column = 1;
    for (const char* q = begin_; q < p_ && q < end_; ++q) {
      if (*q == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    error_ = "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
    error_ += what;
    return false;
  }

  // Counts `bytes` against the budget; false (and a fault) once it is spent.
  bool charge(std::size_t bytes) {
    // Compared before subtracting, as the budget is unsigned and would wrap. Nothing is given back
    // later. With a budget of 200, "[1,2]" spends 48 + 64 on the array and 48 on the first item;
    // the 40 left cannot pay for the second, so the fault is too_big.
    if (bytes <= budget_) {
      budget_ -= bytes;
      return true;
    }
    return fault("the values would take too much memory", Fault::too_big);
  }

  void skip_ws() {
    while (p_ != end_ && json_space(*p_)) ++p_;
  }

  bool literal(std::string_view word) {
    // The length is tested first, so the comparison cannot run past the end. What follows the word
    // is left to the caller: in "truex" the "x" is refused there.
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
      return fault("invalid literal");
    p_ += word.size();
    return true;
  }

  // `depth` counts the containers already open around this value. An array or object gets one
  // more, so 512 nested arrays pass and the 513th is refused before anything inside it is read.
  bool value(V& out, int depth) {
    if (p_ == end_) return fault("unexpected end of text");
    if (!charge(kSlotBytes)) return false;
    switch (*p_) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        std::string s;
        if (!string(s) || !charge(kTextBytes + s.size())) return false;
        out = std::move(s);
        return true;
      }
      case 't':
        out = true;
        return literal("true");
      case 'f':
        out = false;
        return literal("false");
      case 'n':
        out = nullptr;
        return literal("null");
      default:
        // "+1" and ".5" match no case and end as unexpected characters.
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return number(out);
        return fault("unexpected character");
    }
  }

  bool object(V& out, int depth) {
    if (depth > kMaxDepth) return fault("nesting too deep", Fault::too_deep);
    if (!charge(kContainerBytes)) return false;
    ++p_;  // '{'
    out = V::object();
    auto& members = out.template get_ref<typename V::object_t&>();
    skip_ws();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    // An ordered object's members are gathered apart first: its vector holds
    // `pair<const string, V>`, which it copies (nested values whole) each time it grows.
    std::vector<std::pair<std::string, V>> gathered;
    for (;;) {
      // Also reached after a comma, so a trailing one, as in {"a":1,}, is refused here; the empty
      // object has already returned above.
      if (p_ == end_ || *p_ != '"') return fault("expected a key in double quotes");
      std::string key;
      if (!string(key) || !charge(kMemberBytes + key.size())) return false;
      skip_ws();
      if (p_ == end_ || *p_ != ':') return fault("expected ':' after a key");
      ++p_;
      skip_ws();
      // The value is parsed straight into its slot. The pointer stays good because the next member
      // is added only after value has returned, and nested objects gather into vectors of their
      // own.
      V* slot = add_member(members, gathered, std::move(key));
      if (!slot || !value(*slot, depth)) return false;
      skip_ws();
      if (p_ != end_ && *p_ == ',') {
        ++p_;
        skip_ws();
        continue;
      }
      if (p_ != end_ && *p_ == '}') {
        ++p_;
        // Must come before unique_keys, which looks at `members`: for an ordered object that is
        // still empty until now.
        place(members, gathered);
        return unique_keys(members);
      }
      return fault("expected ',' or '}'");
    }
  }

  // The new member's value slot; none (and a fault) for a key the object already has.
  V* add_member(typename V::object_t& members, std::vector<std::pair<std::string, V>>& gathered, std::string key) {
    if constexpr (std::is_same_v<V, Value>) {
      // Gathered without nlohmann's look-up; repeats are found once the object is complete.
      gathered.emplace_back(std::move(key), V());
      return &gathered.back().second;
    } else {
      // A repeated key leaves the map as it was, and `it` then points at the member already there,
      // whose key goes into the message.
      auto [it, added] = members.try_emplace(std::move(key));
      if (added) return &it->second;
      repeated(it->first);
      return nullptr;
    }
  }

  // Moves the gathered members of an ordered object into it, in their order.
  static void place(typename V::object_t& members, std::vector<std::pair<std::string, V>>& gathered) {
    if constexpr (std::is_same_v<V, Value>) {
      // Room for everything at once, so the vector never grows and copies. The qualified
      // emplace_back below is the plain vector's; ordered_map's own emplace would search the
      // earlier keys for each member.
      members.reserve(gathered.size());
      for (auto& [key, value] : gathered) members.Container::emplace_back(std::move(key), std::move(value));
    }
  }

  bool unique_keys(const typename V::object_t& members) {
    if constexpr (!std::is_same_v<V, Value>) {
      return true;
    } else {
      if (members.size() < 2) return true;
      // Sorting views brings equal keys side by side (b, a, b becomes a, b, b) without comparing
      // every pair and without disturbing the document order. The views point into `members`,
      // which must not change meanwhile.
      std::vector<std::string_view> keys;
      keys.reserve(members.size());
      for (const auto& m : members) keys.push_back(m.first);
      std::sort(keys.begin(), keys.end());
      auto it = std::adjacent_find(keys.begin(), keys.end());
      if (it == keys.end()) return true;
      repeated(*it);
      return false;
    }
  }

  void repeated(std::string_view key) {
    // Names the key instead of a position: an ordered object finds the repeat only at its closing
    // brace, far from the key itself. The fault kind stays at its default, syntax.
    if (error_.empty()) error_ = "repeated key \"" + std::string(key) + "\"";
  }

  bool array(V& out, int depth) {
    if (depth > kMaxDepth) return fault("nesting too deep", Fault::too_deep);
    if (!charge(kContainerBytes)) return false;
    ++p_;  // '['
    out = V::array();
    auto& items = out.template get_ref<typename V::array_t&>();
    skip_ws();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      // The item is added as null and then filled in place. `items` does not grow during that
      // call, so the reference holds. After a trailing comma the call meets "]" and faults.
      items.emplace_back();
      if (!value(items.back(), depth)) return false;
      skip_ws();
      if (p_ != end_ && *p_ == ',') {
        ++p_;
        skip_ws();
        continue;
      }
      if (p_ != end_ && *p_ == ']') {
        ++p_;
        return true;
      }
      return fault("expected ',' or ']'");
    }
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads "XXXX" after "\u"; false when it is not four hexadecimal digits.
  bool code_unit(unsigned& out) {
    // The cursor moves only after four good digits, so a fault points at the first of them. "00e9"
    // builds up 0, 0, 14, 14 * 16 + 9 = 233.
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex(p_[i]);
      if (h < 0) return false;
      out = out * 16 + static_cast<unsigned>(h);
    }
    p_ += 4;
    return true;
  }

  static void append_utf8(std::string& s, unsigned cp) {
    // Expects a code point up to 0x10FFFF that is no surrogate; escape makes sure of both. U+20AC
    // takes the three-byte branch: 0xE0 | 2, 0x80 | 2, 0x80 | 0x2C, which is E2 82 AC.
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool escape(std::string& s) {
    ++p_;  // '\\'
    if (p_ == end_) return fault("unfinished escape");
    char c = *p_++;
    switch (c) {
      case '"':
        s += '"';
        return true;
      case '\\':
        s += '\\';
        return true;
      case '/':
        s += '/';
        return true;
      case 'b':
        s += '\b';
        return true;
      case 'f':
        s += '\f';
        return true;
      case 'n':
        s += '\n';
        return true;
      case 'r':
        s += '\r';
        return true;
      case 't':
        s += '\t';
        return true;
      case 'u':
        break;
      default:
        // Steps back so that the reported column is that of the unknown letter.
        --p_;
        return fault("invalid escape");
    }
    unsigned cp = 0;
    if (!code_unit(cp)) return fault("\\u must be followed by four hexadecimal digits");
    // A low half may only be consumed below, right after its high half; met first, it stands for
    // no character.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fault("lone low surrogate");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      unsigned low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fault("high surrogate without its low half");
      p_ += 2;
      if (!code_unit(low) || low < 0xDC00 || low > 0xDFFF) return fault("high surrogate without its low half");
      // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and
      // the largest pair gives exactly 0x10FFFF.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(s, cp);
    return true;
  }

  bool string(std::string& s) {
    ++p_;  // '"'
    for (;;) {
      // Plain ASCII is gathered as a run and appended in one go; the loop stops only at bytes that
      // need a decision.
      const char* run = p_;
      while (p_ != end_) {
        // Where char is signed, a byte from 0x80 up would be negative and pass for a control
        // character without this cast.
        auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      s.append(run, p_);
      if (p_ == end_) return fault("unfinished text");
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!escape(s)) return false;
      } else if (c < 0x20) {
        return fault("control character in a text");
      } else {
        std::size_t len = utf8_sequence(p_, end_);
        if (len == 0) return fault("invalid UTF-8");
        s.append(p_, len);
        p_ += len;
      }
    }
  }

  // Length of the well-formed UTF-8 sequence at `p`, 0 when there is none.
  static std::size_t utf8_sequence(const char* p, const char* end) {
    // The first byte fixes the length of a sequence, so shorter cuts of it are not well-formed and
    // the first length that passes is the right one. The caller has ruled out ASCII.
    for (std::size_t len = 2; len <= 4 && len <= static_cast<std::size_t>(end - p); ++len)
      if (is_utf8(std::string_view(p, len))) return len;
    return 0;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // Checks the JSON grammar first and converts afterwards, because the conversion functions accept
  // forms that JSON forbids, such as leading zeros.
  bool number(V& out) {
    const char* start = p_;
    bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !digit(*p_)) return fault("invalid number");
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && digit(*p_)) return fault("leading zero in a number");
    } else {
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    // Set by spelling, not by value: "1.0" and "1e2" become floating-point numbers.
    bool whole = true;
    if (p_ != end_ && *p_ == '.') {
      whole = false;
      ++p_;
      if (p_ == end_ || !digit(*p_)) return fault("invalid number");
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      whole = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !digit(*p_)) return fault("invalid number");
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    // Like nlohmann: non-negative whole numbers are unsigned, negative ones
    // signed, anything else (or out of range) a floating-point number.
    if (whole) {
      if (negative) {
        std::int64_t i = 0;
        // Out of range is no fault here: the number falls through to the double below. The same
        // holds for unsigned ones, so 18446744073709551616, one above the 64-bit maximum, is read
        // as a double.
        if (std::from_chars(start, p_, i).ec == std::errc()) {
          out = i;
          return true;
        }
      } else {
        std::uint64_t u = 0;
        if (std::from_chars(start, p_, u).ec == std::errc()) {
          out = u;
          return true;
        }
      }
    }
    auto d = to_double(start, p_);
    // The grammar has been checked, so no result here means too large. "-1e400" is then a fault
    // for parse and minus infinity for parse_message.
    if (!d && !huge_numbers_) return fault("number out of range");
    out = d ? *d : (negative ? -HUGE_VAL : HUGE_VAL);
    return true;
  }

  // The nearest double; a number too small for one is 0 (or the nearest
  // subnormal), as JSON allows; one too large for one is none.
  static std::optional<double> to_double(const char* start, const char* end) {
    double d = 0;
    auto r = std::from_chars(start, end, d);
    if (r.ec == std::errc()) return d;
    if (r.ec != std::errc::result_out_of_range) return std::nullopt;
    // from_chars leaves the value alone when out of range; strtod tells underflow
    // (a tiny or zero result) from overflow (infinity).
    d = std::strtod(std::string(start, end).c_str(), nullptr);
    // "1e-400" comes back from strtod as 0 and is kept; "1e400" comes back infinite and is
    // dropped.
    if (!std::isfinite(d)) return std::nullopt;
    return d;
  }

  // The three pointers refer to the caller's text, which must outlive the parser. begin_ is kept
  // for fault positions, and p_ is the next unread byte.
  const char* begin_;
  const char* p_;
  const char* end_;
  std::size_t budget_;
  bool huge_numbers_;
  Fault fault_kind_ = Fault::syntax;
  // Empty until the first fault, and so also the mark that one has happened.
  std::string error_;
};

}  // namespace

Result<Value> parse(std::string_view text) {
  // The largest possible budget amounts to no memory limit, while the depth limit still holds.
  auto v = Parser<Value>(text, std::numeric_limits<std::size_t>::max(), false).run();
  if (!v) return fail(std::move(v.error().text));
  return std::move(*v);
}

std::expected<nlohmann::json, ParseError> parse_message(std::string_view text, std::size_t max_bytes) {
  return Parser<nlohmann::json>(text, max_bytes, true).run();
}

namespace {

constexpr std::size_t kNowhere = std::string_view::npos;

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && json_space(s[i])) ++i;
  return i;
}

// Where the text that opens at `i` with a double quote ends (just past its closing quote).
std::size_t text_end(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return kNowhere;
}

// Where the value that starts at `i` ends, without reading it and without recursion.
std::size_t value_end(std::string_view s, std::size_t i) {
  if (i >= s.size()) return kNowhere;
  if (s[i] == '"') return text_end(s, i);
  // A number or literal has no closing mark, so it runs up to white space, a comma or a closing
  // bracket.
  if (s[i] != '{' && s[i] != '[') {
    while (i < s.size() && !json_space(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
    return i;
  }
  // Braces and brackets share one counter, which suffices because they pair up properly in a text
  // that parse accepts.
  std::size_t depth = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      // Texts are jumped over whole, so brackets inside them do not count: in ["]"] the end is 5,
      // not 3.
      i = text_end(s, i);
      if (i == kNowhere) return kNowhere;
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) return i + 1;
    ++i;
  }
  return kNowhere;
}

}  // namespace

std::optional<std::string_view> member_text(std::string_view s, std::string_view key) {
  std::size_t i = skip_space(s, 0);
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  for (++i;;) {
    i = skip_space(s, i);
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    std::size_t key_end = text_end(s, i);
    if (key_end == kNowhere) return std::nullopt;
    // Keys may be written with escapes; the reader decodes them.
    auto name = parse(s.substr(i, key_end - i));
    i = skip_space(s, key_end);
    if (!name || i >= s.size() || s[i] != ':') return std::nullopt;
    std::size_t start = skip_space(s, i + 1);
    std::size_t end = value_end(s, start);
    if (end == kNowhere) return std::nullopt;
    // A view into `s`, valid only as long as that text lives. For {"id":1e400} and the key "id" it
    // is "1e400", digits that a double could not hold.
    if (name->get_ref<const std::string&>() == key) return s.substr(start, end - start);
    i = skip_space(s, end);
    // The closing brace ends up here as well: the members have run out and the key was not among
    // them.
    if (i >= s.size() || s[i] != ',') return std::nullopt;
    ++i;
  }
}

std::optional<std::vector<std::string_view>> element_texts(std::string_view s) {
  std::size_t i = skip_space(s, 0);
  if (i >= s.size() || s[i] != '[') return std::nullopt;
  std::vector<std::string_view> out;
  i = skip_space(s, i + 1);
  // An empty array gives an empty list, as distinct from no result for a text that is not an
  // array.
  if (i < s.size() && s[i] == ']') return out;
  for (;;) {
    std::size_t end = value_end(s, i);
    if (end == kNowhere) return std::nullopt;
    // Texts keep their quotes and escapes, so an element can be given to parse again.
    out.push_back(s.substr(i, end - i));
    i = skip_space(s, end);
    if (i < s.size() && s[i] == ']') return out;
    if (i >= s.size() || s[i] != ',') return std::nullopt;
    i = skip_space(s, i + 1);
  }
}

Result<Value> parse_object(std::string_view text) {
  auto v = parse(text);
  if (!v) return v;
  if (!v->is_object()) return fail(internal::type_error("an object", *v));
  return v;
}

Result<std::string> dump_pretty(const Value& value) {
  try {
    // nlohmann's dump throws on invalid UTF-8; the catch turns that into an ordinary failed
    // result.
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
      // Refuses a stray continuation byte, C0 and C1 (which could only begin overlong forms) and
      // anything from F5 up.
      return false;
    }
    // Must precede the reads of the following bytes, which would otherwise run past the end of a
    // cut-off sequence.
    if (i + len > text.size()) return false;
    // The narrowed range does its work here: ED A0 80 would be the surrogate U+D800, and A0 is
    // above the limit 9F set for ED. Later bytes need only the general range.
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

// Goes by how the number is stored, so a Value built in code from a signed int is refused even
// when it is positive.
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

const Value* member(const Value& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  // Points into `value`, so it is good only while that value lives and is not changed.
  return it == value.end() ? nullptr : &*it;
}

const std::string* string_member(const Value& value, const char* key) {
  const Value* m = member(value, key);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

const Value* array_member(const Value& value, const char* key) {
  const Value* m = member(value, key);
  return m && m->is_array() ? m : nullptr;
}

namespace internal {

std::string type_error(const char* wanted, const Value& v) {
  // Numbers are shown by value and arrays by length; a text is named only by its type, which keeps
  // its content out of the message.
  std::string found = v.is_number() ? v.dump() : v.type_name();
  if (v.is_array()) found = "an array of " + std::to_string(v.size());
  return std::string("expected ") + wanted + ", found " + found;
}

std::string located(std::string where, const std::string& inner) {
  // An inner error that begins with a location is joined without a colon. `missing key "action"`
  // becomes `[3]: missing key "action"` and then `releases[3]: missing key "action"`.
  bool nested = !inner.empty() && (inner.front() == '[' || inner.front() == '.');
  return where + (nested ? "" : ": ") + inner;
}

std::string index_mark(std::size_t i) { return "[" + std::to_string(i) + "]"; }

}  // namespace internal

Fields::Fields(const Value& object) : object_(object) {
  if (!object_.is_object()) error_ = internal::type_error("an object", object_);
}

const Value* Fields::find(std::string_view key) const {
  // With a value that is no object, reads find nothing and give their fallbacks, while the error
  // from the constructor stays.
  if (!object_.is_object()) return nullptr;
  for (auto it = object_.begin(); it != object_.end(); ++it)
    if (it.key() == key) return &it.value();
  return nullptr;
}

void Fields::note_missing(std::string_view key) {
  // Later faults are dropped, so the error reported is the first in the order of the caller's
  // reads, not in document order.
  if (!error_) error_ = "missing key \"" + std::string(key) + "\"";
}

void Fields::note(std::string_view key, const std::string& inner) {
  if (!error_) error_ = internal::located(std::string(key), inner);
}

}  // namespace json
