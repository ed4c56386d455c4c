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

TEST(Log, ABatchReachesEverySinkAsItsLinesInOrder) {
  // "one", "", "  three " packed back to back, as a tool's output arrives.
  const std::string text = "one  three ";
  const std::uint32_t ends[] = {3, 3, 11};
  const std::vector<std::string> want{"one", "", "  three "};

  Log::Shared shared;
  Log(shared).push_lines(text, ends);
  Log(shared).push("four");
  EXPECT_THAT(shared.lines(), ElementsAre("one", "", "  three ", "four"));

  std::vector<std::string> one_by_one;
  Log(Log::Callback([&](std::string line) { one_by_one.push_back(std::move(line)); })).push_lines(text, ends);
  EXPECT_EQ(one_by_one, want);

  std::vector<std::vector<std::string>> batches;
  Log batched = Log::Batches([&](std::string_view t, std::span<const std::uint32_t> e) {
    auto& got = batches.emplace_back();
    for (std::uint32_t from = 0; std::uint32_t end : e) got.emplace_back(t.substr(from, end - from)), from = end;
  });
  batched.push_lines(text, ends);
  batched.push("single");
  EXPECT_THAT(batches, ElementsAre(want, std::vector<std::string>{"single"}));
}
