#pragma once
// Log lines with arguments, written to spdlog's default logger but formatted by fmt's
// compiled library: spdlog formats inside its own templates, which compiles fmt's
// whole formatting engine (about three seconds of compile time) into every file that
// logs with arguments. As with spdlog, a line is formatted only when its level is on.
//
//   logs::warn("{} answered {}", service, status);
//
// Thread-safe as the default logger is. Lines without arguments go to spdlog directly.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace logs {

template <class... Args>
void write(spdlog::level::level_enum level, fmt::format_string<Args...> format, const Args&... args) {
  if (spdlog::should_log(level)) spdlog::log(level, fmt::vformat(format, fmt::make_format_args(args...)));
}

template <class... Args>
void debug(fmt::format_string<Args...> format, const Args&... args) {
  write(spdlog::level::debug, format, args...);
}
template <class... Args>
void info(fmt::format_string<Args...> format, const Args&... args) {
  write(spdlog::level::info, format, args...);
}
template <class... Args>
void warn(fmt::format_string<Args...> format, const Args&... args) {
  write(spdlog::level::warn, format, args...);
}
template <class... Args>
void error(fmt::format_string<Args...> format, const Args&... args) {
  write(spdlog::level::err, format, args...);
}

}  // namespace logs
