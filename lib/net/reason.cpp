#include "net/reason.hpp"

#include "text/text.hpp"

namespace net {
namespace {

// The text between <title> and </title>, none when the page has no title.
std::string_view title_of(std::string_view body, std::string_view lower) {
  auto open = lower.find("<title");
  if (open == std::string_view::npos) return {};
  auto start = lower.find('>', open);
  auto end = start == std::string_view::npos ? start : lower.find("</title", start);
  if (end == std::string_view::npos) return {};
  return body.substr(start + 1, end - start - 1);
}

// The text with tags left out: what lies between '<' and '>' is dropped.
std::string without_tags(std::string_view body) {
  std::string out;
  bool in_tag = false;
  for (char c : body) {
    if (c == '<') in_tag = true;
    if (!in_tag) out += c;
    if (c == '>') in_tag = false;
  }
  return out;
}

// Runs of white space (any, line breaks included) as single blanks, none at the ends.
std::string one_line(std::string_view s) {
  std::string out;
  bool blank = false;
  for (char32_t c : text::decode(s)) {
    if (text::is_space(c) || c < 0x20 || c == 0x7f) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    text::append(out, c);
  }
  return out;
}

}  // namespace

std::string reason(std::string_view body) {
  // Only the start of a page can hold its title or a first sentence worth showing.
  body = text::cut_bytes(body, 64 * 1024);
  const std::string lower = text::ascii_lower(body);
  const bool html = lower.find("<html") != std::string::npos || lower.find("<!doctype") != std::string::npos;
  std::string_view title = html ? title_of(body, lower) : std::string_view();
  std::string line = one_line(html ? without_tags(title.empty() ? body : title) : std::string(body));
  const std::u32string chars = text::decode(line);
  if (chars.size() <= kReasonChars) return line;
  std::string cut;
  for (std::size_t i = 0; i < kReasonChars; ++i) text::append(cut, chars[i]);
  return cut + "…";
}

std::string log_excerpt(std::string_view body) {
  if (body.size() <= kLogExcerptBytes) return std::string(body);
  return std::string(text::cut_bytes(body, kLogExcerptBytes)) + "… (" + std::to_string(body.size()) +
         " bytes in all)";
}

}  // namespace net
