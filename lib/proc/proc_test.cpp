#include "proc/proc.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

#include "testsupport/testsupport.hpp"

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testsupport::write_script;

namespace {

// A private folder on PATH for fake tools.
struct Tools {
  testsupport::TempDir dir;
  testsupport::ScopedEnv path = testsupport::prepend_path(dir.path());
  void add(const std::string& name, const std::string& body) { write_script(dir.path(), name, body); }
};

// True while a process with the pid written in `file` is alive.
bool alive(const std::filesystem::path& file) {
  auto text = testsupport::read_file(file);
  return !text.empty() && ::kill(std::stoi(text), 0) == 0;
}

// Waits up to a few seconds for `cond`, for effects another process has to show.
template <class F>
bool eventually(F cond) {
  for (int i = 0; i < 500 && !cond(); ++i) std::this_thread::sleep_for(10ms);
  return cond();
}

std::vector<std::string> stream_lines(const proc::Command& cmd, int* code = nullptr) {
  std::vector<std::string> lines;
  auto r = proc::stream(cmd, [&](std::string line) { lines.push_back(std::move(line)); });
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  if (code && r) *code = *r;
  return lines;
}

}  // namespace

TEST(Run, CapturesBothOutputsAndTheExitCodeAndPassesArgumentsVerbatim) {
  Tools tools;
  tools.add("fake", R"(for a in "$@"; do printf '[%s]' "$a"; done; echo; echo oops >&2; exit 3)");
  auto out = proc::run({.program = "fake", .args = {"two words", "", "$HOME", "'q'"}});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "[two words][][$HOME]['q']\n");
  EXPECT_EQ(out->err, "oops\n");
  EXPECT_EQ(out->exit_code, 3);
  EXPECT_FALSE(out->timed_out);
}

TEST(Run, ReportsWhyAProgramCannotStart) {
  Tools tools;
  testsupport::write_file(tools.dir / "noexec", "#!/bin/sh\n");
  tools.add("nointerp", "");
  testsupport::write_file(tools.dir / "nointerp", "#!/no/such/interpreter\necho hi\n");
  struct Case {
    std::string program, error;
  };
  for (const auto& c :
       {Case{"no-such-tool-xyz", "No such file or directory"},
        Case{(tools.dir / "missing").string(), "No such file or directory"}, Case{"noexec", "Permission denied"},
        Case{"", "No such file or directory"}, Case{"nointerp", "No such file or directory"}}) {
    auto out = proc::run({.program = c.program});
    ASSERT_FALSE(out) << c.program;
    EXPECT_EQ(out.error(), c.error) << c.program;
  }
  // A child that failed to exec is reaped, not left behind as a zombie.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(Run, SignalGivesMinusOne) {
  Tools tools;
  tools.add("fake", "kill -TERM $$");
  auto out = proc::run({.program = "fake"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, -1);
  EXPECT_FALSE(out->timed_out);
}

TEST(Run, StandardInputIsTheNullDeviceUnlessDataIsGiven) {
  Tools tools;
  tools.add("fake", "readlink /proc/self/fd/0; cat");
  auto plain = proc::run({.program = "fake"});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->out, "/dev/null\n");

  std::string big(3 << 20, 'x');  // larger than any pipe buffer
  tools.add("count", "wc -c");
  auto fed = proc::run({.program = "count", .stdin_data = big});
  ASSERT_TRUE(fed);
  EXPECT_EQ(std::stoul(fed->out), big.size());

  // A child that never reads its input must not hurt us (no SIGPIPE, no hang).
  tools.add("deaf", "exit 0");
  auto deaf = proc::run({.program = "deaf", .stdin_data = big});
  ASSERT_TRUE(deaf);
  EXPECT_EQ(deaf->exit_code, 0);
}

TEST(Run, EnvironmentAndWorkingFolder) {
  Tools tools;
  testsupport::TempDir work;
  testsupport::ScopedEnv keep("PROC_TEST_KEEP", "kept"), drop("PROC_TEST_DROP", "dropped"),
      over("PROC_TEST_OVER", "old");
  tools.add("fake", R"(pwd; echo "$PROC_TEST_KEEP|${PROC_TEST_DROP-unset}|$PROC_TEST_OVER|$PROC_TEST_NEW")");
  auto out = proc::run({.program = "fake",
                        .cwd = work.path(),
                        .env = {{"PROC_TEST_OVER", "first"}, {"PROC_TEST_NEW", "a=b"}, {"PROC_TEST_OVER", "new"}},
                        .env_remove = {"PROC_TEST_DROP"}});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, std::filesystem::canonical(work.path()).string() + "\nkept|unset|new|a=b\n");
}

TEST(Run, UmaskIsTheChildsOnly) {
  const mode_t ours = ::umask(022);
  auto masked = proc::run({.program = "sh", .args = {"-c", "umask"}, .umask = 077});
  auto inherited = proc::run({.program = "sh", .args = {"-c", "umask"}});
  EXPECT_EQ(::umask(ours), 022u);
  ASSERT_TRUE(masked && inherited);
  EXPECT_EQ(masked->out, "0077\n");
  EXPECT_EQ(inherited->out, "0022\n");
}

TEST(Run, LooksProgramsUpOnTheCommandsOwnPath) {
  Tools tools;
  testsupport::TempDir other;
  write_script(other.path(), "only-there", "echo found");
  EXPECT_FALSE(proc::run({.program = "only-there"}));
  auto out = proc::run({.program = "only-there", .env = {{"PATH", other.path().string() + ":/usr/bin:/bin"}}});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "found\n");
}

TEST(Which, FindsWhatRunWouldStart) {
  testsupport::TempDir dir;
  write_script(dir.path(), "only-here", "true");
  testsupport::ScopedEnv path("PATH", "/nonexistent:" + dir.path().string());
  EXPECT_EQ(proc::which("only-here"), dir.path() / "only-here");
  EXPECT_EQ(proc::which("/bin/sh"), std::filesystem::path("/bin/sh")) << "a path is taken as it is";
  EXPECT_EQ(proc::which("missing-tool"), fail("No such file or directory"));
  testsupport::write_file(dir.path() / "not-executable", "");
  EXPECT_EQ(proc::which("not-executable"), fail("Permission denied"));
}

TEST(Run, TimeoutKillsTheWholeProcessGroup) {
  Tools tools;
  auto pid_file = tools.dir / "bg.pid";
  tools.add("slow", "sleep 30 & echo $! > '" + pid_file.string() + "'; echo started; sleep 30");
  auto t0 = std::chrono::steady_clock::now();
  auto out = proc::run({.program = "slow", .timeout = 300ms});
  ASSERT_TRUE(out);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_TRUE(out->timed_out);
  EXPECT_EQ(out->exit_code, -1);
  EXPECT_EQ(out->out, "started\n");
  EXPECT_TRUE(eventually([&] { return !alive(pid_file); }));
}

TEST(Run, LimitAlsoBoundsOutputHeldOpenByALeftover) {
  Tools tools;
  auto pid_file = tools.dir / "bg.pid";
  // The program ends at once, but its background child keeps standard output open.
  tools.add("leaver", "sleep 30 & echo $! > '" + pid_file.string() + "'; echo done");
  auto t0 = std::chrono::steady_clock::now();
  auto out = proc::run({.program = "leaver", .timeout = 500ms});
  ASSERT_TRUE(out);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_FALSE(out->timed_out);
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->out, "done\n");
  EXPECT_TRUE(eventually([&] { return !alive(pid_file); }));
}

TEST(Stream, GivesLinesOfBothStreamsAsText) {
  Tools tools;
  tools.add("fake", R"(printf 'one\r\n\n  two  \n'; printf 'bad \377\376 end\n' >&2; printf 'last')");
  int code = -2;
  auto lines = stream_lines({.program = "fake"}, &code);
  EXPECT_EQ(code, 0);
  EXPECT_THAT(lines, ElementsAre("one", "", "  two  ", "bad \xEF\xBF\xBD\xEF\xBF\xBD end", "last"));
}

TEST(Stream, ALineRewrittenWithCarriageReturnsIsWhatATerminalLeavesOnShow) {
  Tools tools;
  // In one write, then state by state across reads (the pauses make each a read of its own),
  // a return that ends one read and the text that overwrites it in the next, and a last line
  // without a line feed.
  tools.add("fake",
            R"(printf 'Downloading 2%%\rDownloading 4%%\rDownloading 100%%\n'; printf 'done\r\r\n\r\r\n';)"
            R"(printf 'Fetch 1%%\r'; sleep 0.2; printf 'Fetch 2%%\r'; sleep 0.2; printf 'Fetch 3%%\r\r'; sleep 0.2;)"
            R"(printf '\r\n'; printf 'old'; sleep 0.2; printf '\r'; sleep 0.2; printf 'new\n';)"
            R"(printf 'caf\303\251\r\303\251t\303\251\n'; printf 'a\rb')");
  EXPECT_THAT(stream_lines({.program = "fake"}),
              ElementsAre("Downloading 100%", "done", "", "Fetch 3%", "new", "\xC3\xA9t\xC3\xA9", "b"));
}

TEST(Stream, LinesOfBothStreamsComeInTheOrderTheyWereWritten) {
  Tools tools;
  // While the reader is held up (a busy machine), the tool writes a compiler's error on standard
  // output, the build tool's summary of it on standard error, then more output: all of it waits
  // in the pipes at once.
  tools.add("fake", R"(echo first; sleep 0.2; echo "error: x"; echo FAILURE >&2; echo "warning: y" >&2; seq 1 3)");
  std::vector<std::string> lines;
  auto code = proc::stream({.program = "fake"}, [&](std::string line) {
    if (line == "first") std::this_thread::sleep_for(600ms);
    lines.push_back(std::move(line));
  });
  ASSERT_TRUE(code);
  EXPECT_THAT(lines, ElementsAre("first", "error: x", "FAILURE", "warning: y", "1", "2", "3"));
}

TEST(Stream, ReadsEverythingAfterInvalidTextAndReportsTheExit) {
  Tools tools;
  tools.add("fake", R"(printf '\377\n'; seq 1 100000; echo tail >&2; exit 4)");
  int code = 0;
  auto lines = stream_lines({.program = "fake"}, &code);
  EXPECT_EQ(code, 4);
  ASSERT_EQ(lines.size(), 100002u);
  EXPECT_EQ(lines[0], "\xEF\xBF\xBD");
  EXPECT_EQ(lines[100000], "100000");
  EXPECT_EQ(lines[100001], "tail");
}

TEST(Stream, HandsOverTheLinesOfEachReadAsTextWhereverReadsSplitThem) {
  Tools tools;
  // A character and a line cut across two writes (so two reads), an invalid
  // line between valid non-ASCII ones, and a burst of plain lines.
  tools.add("fake", R"(printf 'caf\303'; sleep 0.2; printf '\251 au lait\nna\303\257ve\n\377 x\n'; )"
                    R"(printf '\342\234\223 ok\r\n'; seq 1 20000)");
  std::vector<std::string> lines;
  std::size_t reads = 0;
  auto code = proc::stream_lines({.program = "fake"}, [&](const proc::Lines& batch) {
    ++reads;
    for (std::size_t i = 0; i < batch.size(); ++i) lines.emplace_back(batch[i]);
  });
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  ASSERT_EQ(lines.size(), 20004u);
  EXPECT_THAT(std::vector(lines.begin(), lines.begin() + 4),
              ElementsAre("caf\xC3\xA9 au lait", "na\xC3\xAFve", "\xEF\xBF\xBD x", "\xE2\x9C\x93 ok"));
  EXPECT_EQ(lines.back(), "20000");
  EXPECT_LT(reads, lines.size() / 10) << "lines come in batches";
}

TEST(Stream, StartAndSignalFailures) {
  Tools tools;
  auto missing = proc::stream({.program = "no-such-tool-xyz"}, [](std::string) {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().stage, proc::StreamError::Stage::Start);
  EXPECT_EQ(missing.error().message, "No such file or directory");

  tools.add("fake", "echo before; kill -KILL $$");
  int code = 0;
  EXPECT_THAT(stream_lines({.program = "fake"}, &code), ElementsAre("before"));
  EXPECT_EQ(code, -1);
}

TEST(Stream, StopsReadingSoonAfterTheProgramEndsWhenALeftoverHoldsItsOutput) {
  Tools tools;
  auto pid_file = tools.dir / "bg.pid";
  tools.add("leaver", "sleep 30 & echo $! > '" + pid_file.string() + "'; echo done; exit 2");
  auto t0 = std::chrono::steady_clock::now();
  int code = 0;
  EXPECT_THAT(stream_lines({.program = "leaver"}, &code), ElementsAre("done"));
  EXPECT_EQ(code, 2);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);
  // Without a time limit nothing is killed: the leftover is the user's business.
  EXPECT_TRUE(alive(pid_file));
  ::kill(std::stoi(testsupport::read_file(pid_file)), SIGKILL);
}
