/*
 * Runs stream_command on small shell scripts put at the front of PATH and checks the returned
 * result and the lines that reach the log; strip_ansi is tested directly. The helpers block until
 * a tool is done, while the last two tests drive the runtime themselves to watch the job beside
 * another task and after a cancel. Several scripts rely on real sleeps, so their margins are wide.
 */
#include "workspace/jobs/build.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "testsupport/testsupport.hpp"

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::write_script;
using workspace::jobs::Log;
using workspace::jobs::build::strip_ansi;

namespace {

// Must live as long as the tool is needed. Members are destroyed in reverse order, so the path
// change goes before the folder it points to.
struct Tools {
  testsupport::TempDir dir;
  testsupport::ScopedEnv path = testsupport::prepend_path(dir.path());
  void add(const std::string& name, const std::string& body) { write_script(dir.path(), name, body); }
};

// Runs `program` through stream_command with the label "build.sh"; gives the result and the log.
std::pair<Result<void>, std::vector<std::string>> stream(const std::string& program) {
  rt::Runtime runtime;
  Log::Shared lines;
  auto result = rt::block_on(runtime, workspace::jobs::build::stream_command({.program = program}, "build.sh", lines));
  return {result, lines.lines()};
}

// A job that streams the fake tool "tool" into `lines`.
rt::Task<void> stream_into(Log::Shared lines) {
  // A named local stays in the coroutine frame for the whole await.
  proc::Command command{.program = "tool"};
  co_await workspace::jobs::build::stream_command(command, "tool", lines);
}

}  // namespace

TEST(StripAnsi, RemovesEscapeSequences) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  // An escape takes the whole character after it, two bytes for \xC3\xA9; after "[" everything
  // goes up to a final character between @ and ~, or to the end of the text. Spaces stay, since
  // dropping blank lines is left to stream_command. The split literal keeps "7b" from being read
  // as part of the hex escape.
  for (const auto& c : {
           Case{"colour around a word", "\x1b[32mok \x1b[0m", "ok "},
           Case{"plain text", "  plain [text] ~ ", "  plain [text] ~ "},
           Case{"lone escape at the end", "done\x1b", "done"},
           Case{"escape pair",
                "a\x1b"
                "7b\x1b(",
                "ab"},
           Case{"escape with a two-byte character", "a\x1b\xC3\xA9z", "az"},
           Case{"final @ and ~", "x\x1b[2@y\x1b[15~z", "xyz"},
           Case{"unfinished sequence", "keep\x1b[12;3", "keep"},
           Case{"characters inside a sequence", "a\x1b[\xC3\xA9mb", "ab"},
           Case{"only escapes and blanks", "\x1b[1m \x1b[0m ", "  "},
           Case{"empty", "", ""},
       })
    EXPECT_EQ(strip_ansi(c.in), c.out) << c.name;
}

TEST(StreamCommand, LogsCleanedLinesOfBothStreamsAndDropsBlankOnes) {
  Tools tools;
  tools.add(
      "tool",
      R"(printf '\033[32mok \033[0m\n\033[1m  \033[0m\n\n   \n  indented\n'; echo warn >&2; printf 'no newline')");
  auto [result, lines] = stream("tool");
  EXPECT_TRUE(result) << result.error();
  // Lines of standard error are interleaved in arrival order; only check what each stream gave.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(std::vector(lines.begin(), lines.end()),
              ::testing::UnorderedElementsAre("ok ", "  indented", "no newline", "warn"));
  // With the one standard error line gone, the order within standard output can be checked
  // exactly.
  std::erase(lines, "warn");
  EXPECT_THAT(lines, ElementsAre("ok ", "  indented", "no newline"));
}

TEST(StreamCommand, FailureTexts) {
  Tools tools;
  tools.add("exit3", "echo working; exit 3");
  // The shell kills itself, so there is no exit code and -1 is reported.
  tools.add("killed", "kill -KILL $$");
  struct Case {
    std::string program, error;
  };
  for (const auto& c : {Case{"exit3", "build.sh exited with code 3"}, Case{"killed", "build.sh exited with code -1"},
                        Case{"no-such-interpreter", "Could not start build.sh: No such file or directory"}}) {
    auto [result, lines] = stream(c.program);
    ASSERT_FALSE(result) << c.program;
    EXPECT_EQ(result.error(), c.error);
    if (c.program == "no-such-interpreter") {
      EXPECT_THAT(lines, IsEmpty());
    }
  }
}

TEST(StreamCommand, AFailingToolsLastErrorLinesReachTheLog) {
  Tools tools;
  // Many lines on both streams right before the exit: nothing may be lost to the end report.
  tools.add("tool", "seq 1 2000; seq 1 2000 | sed 's/^/error /' >&2; echo 'error: final' >&2; exit 1");
  // Losing the tail would depend on timing, so one good run proves little.
  for (int round = 0; round < 5; ++round) {
    auto [result, lines] = stream("tool");
    EXPECT_EQ(result.error(), "build.sh exited with code 1");
    // 2000 plain lines, 2000 error lines and the final one.
    ASSERT_EQ(lines.size(), 4001u);
    EXPECT_EQ(lines.back(), "error: final");
  }
}

TEST(StreamCommand, TextThatIsNotUtf8IsLoggedWithReplacementsAndReadingGoesOn) {
  Tools tools;
  tools.add("tool", R"(printf 'bad \377 byte\n'; seq 1 50000; echo on-stderr >&2; exit 2)");
  auto [result, lines] = stream("tool");
  EXPECT_EQ(result.error(), "build.sh exited with code 2");
  // One bad line, 50000 numbers and one line from standard error: the byte \377, never valid in
  // UTF-8, costs no line.
  EXPECT_EQ(lines.size(), 50002u);
  EXPECT_THAT(lines, ::testing::Contains("bad \xEF\xBF\xBD byte"));
  EXPECT_THAT(lines, ::testing::Contains("50000"));
  EXPECT_THAT(lines, ::testing::Contains("on-stderr"));
}

TEST(StreamCommand, ToolReadsTheNullDeviceNotOurInput) {
  Tools tools;
  // With an inherited input, cat could wait forever or add lines; on the null device it ends at
  // once.
  tools.add("tool", "readlink /proc/self/fd/0; cat");
  auto [result, lines] = stream("tool");
  EXPECT_TRUE(result);
  EXPECT_THAT(lines, ElementsAre("/dev/null"));
}

TEST(StreamCommand, TheJobKeepsRunningOtherTasksWhileTheToolRuns) {
  Tools tools;
  tools.add("tool", "sleep 1; echo finished");
  rt::Runtime runtime;
  Log::Shared lines;
  int ticks = 0;
  bool done = false;
  // Named, so the captures outlive the coroutines.
  auto job = [&]() -> rt::Task<void> {
    proc::Command command{.program = "tool"};  // named: see the note in build.hpp
    auto r = co_await workspace::jobs::build::stream_command(command, "tool", lines);
    EXPECT_TRUE(r);
    done = true;
  };
  auto ticker = [&]() -> rt::Task<void> {
    // Both tasks run on the main executor, so `done` needs no lock. At 10 ms a tick, the tool's
    // one second leaves room for about a hundred.
    while (!done) {
      ++ticks;
      co_await rt::sleep(10ms);
    }
  };
  rt::spawn(runtime.main(), job());
  rt::spawn(runtime.main(), ticker());
  runtime.run_until_idle();
  EXPECT_THAT(lines.lines(), ElementsAre("finished"));
  EXPECT_GT(ticks, 10);  // a blocked main thread would have ticked once or twice
}

TEST(StreamCommand, ADroppedJobLeavesTheToolRunningToItsEnd) {
  Tools tools;
  auto marker = tools.dir / "finished";
  // The second echo comes after the cancel and before the touch: if its output had nowhere to go,
  // the broken pipe would normally end the shell and no marker would appear.
  tools.add("tool", "echo started; sleep 0.5; echo more; touch '" + marker.string() + "'");
  {
    rt::Runtime runtime;
    Log::Shared lines;
    auto job = rt::spawn(runtime.main(), stream_into(lines));
    runtime.run_for(200ms);
    // About 200 ms in, well before the script's half second is over, so the marker cannot be there
    // yet.
    job.cancel();
    runtime.run_until_idle();
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
  // Waits up to 5 seconds, with the runtime already destroyed.
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(std::filesystem::exists(marker));
}
