/*
 * Splits, trims, converts and parses UTF-8 text held in byte strings. One strict decoder steps
 * through the bytes and underlies validation, decoding, repair and Unicode trimming, while a
 * matching encoder writes code points back. Letter classes and Unicode case mapping come from ICU;
 * the ASCII helpers work on bytes alone. Functions that return string views point into their
 * argument, so the caller must keep that text alive.
 */
#include "text/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <charconv>

namespace text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One decoding step. When `ok` is false, `cp` is U+FFFD and `len` still says how far to advance,
// so loops over broken input move on.
struct Decoded {
  char32_t cp;
  std::size_t len;  // bytes consumed, at least 1
  bool ok;
};

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// Decodes the code point at `i`. An invalid sequence consumes its longest valid
// prefix (at least one byte), which is what makes `lossy` emit one U+FFFD per
// maximal invalid subpart.
Decoded next(std::string_view s, std::size_t i) {
  // The caller must pass an `i` inside the string.
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (in(b0, 0xC2, 0xDF)) {
    need = 1, cp = b0 & 0x1F;
  } else if (in(b0, 0xE0, 0xEF)) {
    need = 2, cp = b0 & 0x0F;
    // A lower second byte would be an overlong form of a code point under U+0800.
    if (b0 == 0xE0) lo = 0xA0;
    // A higher second byte would encode a surrogate, U+D800 to U+DFFF.
    if (b0 == 0xED) hi = 0x9F;
  } else if (in(b0, 0xF0, 0xF4)) {
    need = 3, cp = b0 & 0x07;
    // The same two guards for four bytes: nothing below U+10000 after 0xF0, and nothing above
    // U+10FFFF after 0xF4.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, or a byte that cannot start any sequence.
    return {kReplacement, 1, false};
  }
  std::size_t len = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (i + len >= s.size()) return {kReplacement, len, false};
    auto b = static_cast<unsigned char>(s[i + len]);
    // The offending byte is not consumed, so it is decoded next as a possible start: E2 82 41
    // gives one failure of length 2, then 'A'.
    if (k == 0 ? !in(b, lo, hi) : !in(b, 0x80, 0xBF)) return {kReplacement, len, false};
    // Each continuation byte adds six bits. For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
    ++len;
  }
  return {cp, len, true};
}

// The code point that ends at `end` (exclusive) when it is a valid sequence.
std::optional<Decoded> previous(std::string_view s, std::size_t end) {
  std::size_t start = end;
  // Steps back over continuation bytes to a possible start, at most four bytes, the longest
  // sequence there is.
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  if (start == end) return std::nullopt;
  auto d = next(s, start);
  // The sequence must end exactly at `end`. For 41 80 the step back reaches 'A', which decodes
  // with length 1 and leaves the stray 80 uncovered, so there is no result.
  if (!d.ok || start + d.len != end) return std::nullopt;
  return d;
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string from_icu(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  // One leading plus is accepted; a minus or a space fails the digit test below.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  T value{};
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Catches values too large for T, such as 4294967296 for 32 bits.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    auto lf = s.find('\n');
    auto line = s.substr(0, lf);
    // A carriage return goes only as part of a CRLF; one that ends the text without a line feed
    // stays.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    // A final line feed adds no empty line: "a\n" gives one line, while "a\n\nb" gives three.
    if (lf == std::string_view::npos) break;
    s.remove_prefix(lf + 1);
  }
  return out;
}

std::string join_lines(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\n';
    out += parts[i];
  }
  return out;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    // There is always one piece more than there are separators, so empty input gives one empty
    // piece and "a," gives "a" and an empty one.
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

bool is_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The run of typographic spaces; the zero-width space U+200B falls outside it.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto d = next(s, i);
    // Invalid bytes are not space, so trimming stops there and keeps them.
    if (!d.ok || !is_space(d.cp)) break;
    i += d.len;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    auto d = previous(s, end);
    if (!d || !is_space(d->cp)) break;
    end -= d->len;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view strip(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  // An empty pattern matches at position 0 without consuming anything, so the loop would not end.
  if (from.empty()) return std::string(s);
  std::string out;
  for (;;) {
    auto at = s.find(from);
    out += s.substr(0, at);
    if (at == std::string_view::npos) return out;
    out += to;
    // The search goes on after the match in the input, so inserted text is not searched again:
    // replacing "aa" with "a" in "aaa" gives "aa".
    s.remove_prefix(at + from.size());
  }
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto d = next(s, i);
    if (!d.ok) return false;
    i += d.len;
  }
  return true;
}

std::string first_chars(std::string_view s, std::size_t count) {
  std::string out;
  // Counts code points, not bytes, and turns invalid sequences into U+FFFD on the way.
  const std::u32string chars = decode(s);
  for (std::size_t i = 0; i < chars.size() && i < count; ++i) append(out, chars[i]);
  return out;
}

std::string_view cut_bytes(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // `s[end]` is the first byte to be dropped. If it is a continuation byte, the cut would split a
  // character, so it moves back to that character's start: C3 A9 cut to 1 byte gives an empty
  // view.
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

std::string lossy(std::string_view s) {
  if (valid_utf8(s)) return std::string(s);
  std::string out;
  // Some slack, since a replacement takes three bytes and may stand for a single bad one.
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    auto d = next(s, i);
    if (d.ok)
      out.append(s.substr(i, d.len));
    else
      append(out, kReplacement);
    i += d.len;
  }
  return out;
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    auto d = next(s, i);
    out.push_back(d.cp);
    i += d.len;
  }
  return out;
}

void append(std::string& out, char32_t c) {
  // Surrogates and values above U+10FFFF have no valid UTF-8 form, so what is appended is valid by
  // itself.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC splits into 0x2, 0x02 and 0x2C, giving E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string encode(char32_t c) {
  std::string out;
  append(out, c);
  return out;
}

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_numeric(char32_t c) {
  auto t = u_charType(static_cast<UChar32>(c));
  // Wider than the decimal digits: letter numbers such as Roman numerals and other numbers such as
  // fractions count too.
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string to_lower(std::string_view s) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result the same on every system, without the Turkish rules for i.
  return from_icu(u.toLower(icu::Locale::getRoot()));
}

std::string to_upper(std::string_view s) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // Full case mapping can change the length: "ß" becomes "SS".
  return from_icu(u.toUpper(icu::Locale::getRoot()));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Folding ASCII case keeps the length, so different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) { return parse_unsigned<std::uint32_t>(s); }
std::optional<std::uint64_t> parse_u64(std::string_view s) { return parse_unsigned<std::uint64_t>(s); }

}  // namespace text
