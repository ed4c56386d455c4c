/*
 * Builds the default logger from two environment variables. init() does the reading, while
 * level_for and colours_allowed work on the value passed to them, so they can be tested without
 * changing the environment.
 */
#include "logging.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace logging {

std::string level_for(const char* value) {
  if (!value) return "error";
  std::string name;
  // White space is dropped wherever it stands, so " trace\n" gives "trace". The casts are needed
  // because these functions are undefined for negative char values.
  for (const char* c = value; *c; ++c)
    if (!std::isspace(static_cast<unsigned char>(*c)))
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  if (name == "warning") return "warn";
  if (name == "err") return "error";
  // spdlog's from_str turns an unknown name into "off", which would silence errors too, so such
  // names become "error" here.
  constexpr std::array<std::string_view, 7> known{"trace", "debug", "info", "warn", "error", "critical", "off"};
  return std::ranges::find(known, name) != known.end() ? name : "error";
}

bool colours_allowed(const char* no_color) { return !no_color || !*no_color; }

void init() {
  auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(
      colours_allowed(std::getenv("NO_COLOR")) ? spdlog::color_mode::automatic : spdlog::color_mode::never);
  auto logger = std::make_shared<spdlog::logger>("dravenholt", sink);
  logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%-5l%$ %v");
  logger->set_level(spdlog::level::from_str(level_for(std::getenv("SPDLOG_LEVEL"))));
  spdlog::set_default_logger(std::move(logger));
}

}  // namespace logging
