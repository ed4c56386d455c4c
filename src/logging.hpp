#pragma once
// Logging for window mode: human-readable lines on standard output, filtered by the
// level named in SPDLOG_LEVEL (only errors when it is unset or names no level), in
// colour unless NO_COLOR is set to something. The tool server installs none, since its
// standard output carries the protocol.
//
//   logging::init();
//   logs::info("opened {}", folder);      // logs/logs.hpp
#include <string>

namespace logging {

// Installs the program's logger as spdlog's default. Call once, before other threads log.
void init();

// The level an SPDLOG_LEVEL value selects, as spdlog names it ("trace" ... "off");
// "error" for a missing value or one that names no level.
std::string level_for(const char* value);

// Whether the lines may carry colour codes, given NO_COLOR's value.
bool colours_allowed(const char* no_color);

}  // namespace logging
