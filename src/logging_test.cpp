/*
 * Checks how the values of the two variables are read, passing them as arguments so that the
 * environment stays untouched.
 */
#include "logging.hpp"

#include <gtest/gtest.h>

namespace logging {
namespace {

TEST(LevelFor, ReadsTheLevelAndFallsBackToErrors) {
  struct Case {
    const char* value;
    const char* level;
  };
  // A null pointer stands for an unset variable. A filter for one module, as in "app=debug", names
  // no level and falls back to "error".
  for (auto c : {Case{nullptr, "error"},
                 {"", "error"},
                 {"info", "info"},
                 {"DEBUG", "debug"},
                 {" trace\n", "trace"},
                 {"warning", "warn"},
                 {"off", "off"},
                 {"verbose", "error"},
                 {"app=debug", "error"}})
    EXPECT_EQ(level_for(c.value), c.level) << (c.value ? c.value : "(unset)");
}

TEST(ColoursAllowed, OnlyANonEmptyNoColorSwitchesThemOff) {
  EXPECT_TRUE(colours_allowed(nullptr));
  EXPECT_TRUE(colours_allowed(""));
  EXPECT_FALSE(colours_allowed("1"));
}

}  // namespace
}  // namespace logging
