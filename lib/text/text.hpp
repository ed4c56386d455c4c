#pragma once
// Plain-text helpers shared by the line-based readers of project files: line
// splitting, trimming, UTF-8 checks and lossy decoding, Unicode character
// classes and lower-casing (through ICU), and strict decimal numbers.
//
//   for (auto line : text::lines(file)) {
//     auto t = text::trim(line);             // Unicode white space
//     if (t.starts_with('#')) continue;
//   }
//
// Everything here is a pure function on its arguments and safe from any thread.
// Views returned point into the argument: keep the argument alive.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// The lines of `s`: a line ends at a line feed; a carriage return right before
// the line feed is dropped; a last line without a line feed still counts, but a
// text ending in a line feed has no empty line after it. "" has no lines,
// "a\n" is {"a"}, "a\n\n" is {"a", ""}, "a\r\nb" is {"a", "b"}.
std::vector<std::string_view> lines(std::string_view s);

// Joins `parts` with "\n" between them (no line feed at the end).
std::string join_lines(const std::vector<std::string>& parts);

// Splits at every `sep`; "" gives {""}, "a." gives {"a", ""}.
std::vector<std::string_view> split(std::string_view s, char sep);

// True for a Unicode White_Space code point (the ASCII blanks, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_space(char32_t c);

// White space removed from both ends (or one end). Invalid UTF-8 bytes are not
// white space and stop the trim.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Only ASCII white space (blank, \t, \n, \v, \f, \r).
std::string_view trim_ascii(std::string_view s);

// Every `c` removed from both ends, as many as there are: strip('""a"', '"') == "a".
std::string_view strip(std::string_view s, char c);

// Every occurrence of `from` replaced by `to` (an empty `from` changes nothing).
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// UTF-8.
bool valid_utf8(std::string_view s);
// Decodes `s`, each maximal invalid subsequence replaced by U+FFFD (the usual
// "lossy" rule, so valid input comes back unchanged).
std::string lossy(std::string_view s);
// The code points of `s` (invalid sequences give U+FFFD, as in `lossy`).
std::u32string decode(std::string_view s);
// One code point as UTF-8 (an invalid one gives U+FFFD).
std::string encode(char32_t c);
void append(std::string& out, char32_t c);
// The first `count` characters (code points) of `s`; invalid bytes count as U+FFFD,
// as in `decode`.
std::string first_chars(std::string_view s, std::size_t count);
// The longest start of `s` of at most `max_bytes` bytes that does not end inside a
// character's bytes.
std::string_view cut_bytes(std::string_view s, std::size_t max_bytes);

// Unicode classes: Alphabetic property; general categories Nd, Nl, No.
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);
inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

// Full Unicode case mapping (root locale, so final sigma and multi-character
// mappings are handled). Invalid UTF-8 is decoded lossily first.
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
// ASCII-only case mapping, for names and hex digits.
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

// Strict decimal numbers: an optional single leading "+", then one or more ASCII
// digits, nothing else, no overflow. Anything else gives nothing.
std::optional<std::uint32_t> parse_u32(std::string_view s);
std::optional<std::uint64_t> parse_u64(std::string_view s);

}  // namespace text
