#include "warn.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "text/file.hpp"
#include "text/text.hpp"

namespace warn {

void print(std::string_view message) {
  std::string line = "[Dravenholt] ⚠️  ";
  line.append(message);
  line.push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

namespace {

void escape_byte(std::string& out, unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", c);
  out += buf;
}

void escape_control(std::string& out, unsigned char c) {
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\0':
      out += "\\0";
      return;
    default: {
      char buf[10];
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    }
  }
}

// Length of the valid UTF-8 sequence at the start of `s`, 0 when it is not one.
std::size_t utf8_len(std::string_view s) {
  for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len)
    if (text::valid_utf8(s.substr(0, len))) return len;
  return 0;
}

}  // namespace

std::string quoted(const std::filesystem::path& path) {
  std::string_view s = path.native();
  std::string out = "\"";
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s.front());
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      s.remove_prefix(1);
    } else if (c < 0x20 || c == 0x7f) {
      escape_control(out, c);
      s.remove_prefix(1);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      s.remove_prefix(1);
    } else if (auto len = utf8_len(s)) {
      out.append(s.substr(0, len));
      s.remove_prefix(len);
    } else {
      escape_byte(out, c);
      s.remove_prefix(1);
    }
  }
  return out + "\"";
}

std::string text_or_empty(const std::filesystem::path& path) {
  auto content = text::read_utf8(path);
  if (content) return std::move(*content);
  unreadable(path, content.error());
  return {};
}

void unreadable(const std::filesystem::path& path, std::string_view why) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) print(quoted(path) + " could not be read: " + std::string(why));
}

}  // namespace warn
