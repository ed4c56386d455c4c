#pragma once
// What a person is shown of an error answer from a service: a 500 may come with a
// whole HTML page of a quarter megabyte, which no error line or job drawer can show.
//
//   auto why = net::reason(answer->text());                 // "502 Bad Gateway"
//   logs::warn("service answered {}: {}", answer->status, net::log_excerpt(answer->text()));
//
// Pure functions, safe on any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace net {

// The most characters `reason` gives, and the most bytes `log_excerpt` keeps.
inline constexpr std::size_t kReasonChars = 200;
inline constexpr std::size_t kLogExcerptBytes = 4096;

// One short line from a body (UTF-8 text): an HTML page's title when it has one,
// else its text without tags; white space (line breaks included) collapsed to
// single blanks; cut after `kReasonChars` characters with "…".
std::string reason(std::string_view body);

// The body's first `kLogExcerptBytes` bytes (cut at a character's start), with
// "… (N bytes in all)" when there was more.
std::string log_excerpt(std::string_view body);

}  // namespace net
