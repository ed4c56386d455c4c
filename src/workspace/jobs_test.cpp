#include "workspace/jobs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using workspace::jobs::Log;

TEST(Log, SharedCopiesWriteOneListAndReadersGetACopy) {
  Log::Shared lines;
  Log log = lines;
  Log other = log;
  log.push("first");
  other.push("  kept as is  ");
  log.push("");
  auto snapshot = lines.lines();
  log.push("later");
  EXPECT_THAT(snapshot, ElementsAre("first", "  kept as is  ", ""));
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines.lines().back(), "later");
}

TEST(Log, WrapsAnyLineConsumer) {
  std::vector<std::string> seen;
  Log log = Log::Callback([&](std::string line) { seen.push_back(std::move(line)); });
  log.push("a");
  log.push("b");
  EXPECT_THAT(seen, ElementsAre("a", "b"));
}
