#pragma once
// The program's error convention: a value, or a plain-text message for the user.
//
//   Result<int> parse(std::string_view s);
//   if (auto r = parse("12"); !r) show(r.error());
#include <expected>
#include <string>

template <class T>
using Result = std::expected<T, std::string>;

// Shorthand for the failing side: `return fail("No such file");`
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}
