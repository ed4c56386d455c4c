/*
 * Puts a logger that writes to a string stream in place of spdlog's default one, logs through the
 * four level helpers and compares the exact text. An argument that counts its own formattings
 * shows whether a suppressed line was formatted.
 */
#include "logs/logs.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>

namespace {

// Counts how often it is formatted.
struct Counted {
  int* formatted;
};

// The default logger writes bare messages into `out` while it lives.
class Captured {
 public:
  explicit Captured(spdlog::level::level_enum level) : previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_st>(out));
    logger->set_pattern("%l %v");
    logger->set_level(level);
    spdlog::set_default_logger(logger);
  }
  // Without this the default logger would go on writing to a stream that no longer exists.
  ~Captured() { spdlog::set_default_logger(previous_); }
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;

  std::ostringstream out;

 private:
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace

template <>
struct fmt::formatter<Counted> : fmt::formatter<int> {
  // The argument is const, so the count is raised through its pointer. The new count is also what
  // gets printed, hence the "(1)" in the expected text.
  auto format(const Counted& c, format_context& ctx) const { return fmt::formatter<int>::format(++*c.formatted, ctx); }
};

TEST(Logs, WritesAtItsLevelAndFormatsOnlyWhenTheLevelIsOn) {
  int formatted = 0;
  {
    Captured log(spdlog::level::info);
    logs::debug("hidden {}", Counted{&formatted});
    logs::info("{} answered {} ({})", "the store", 404, Counted{&formatted});
    logs::warn("{:>5}|", "ab");
    logs::error("failed: {}", std::string("boom"));
    EXPECT_EQ(log.out.str(), "info the store answered 404 (1)\nwarning    ab|\nerror failed: boom\n");
  }
  // Two lines had a counting argument, but the debug one is below the info level and was dropped
  // unformatted.
  EXPECT_EQ(formatted, 1);
}
