/*
 * Tests the login-shell functions by pointing SHELL at a script that stands in for the user's
 * shell, so start-up output, failures, delays and leftover processes can be set up per case.
 * FakeShell writes that script into a temporary folder. Some cases use the real /bin/zsh, /bin/sh
 * or a missing shell instead, and parse_vars is tested on plain strings without starting a
 * process.
 */
#include "desktop_kit/shell.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "testsupport/testsupport.hpp"

using namespace std::chrono_literals;
namespace shell = desktop_kit::shell;
using Vars = std::map<std::string, std::string>;

namespace {

// A fake login shell: checks it was started with "-lc", runs `startup` as its
// start-up files would, then the script with /bin/sh.
struct FakeShell {
  testsupport::TempDir dir;
  // Declared after dir, so it is destroyed first, while the script still exists. It is optional
  // because the script's path is known only in the constructor body.
  std::optional<testsupport::ScopedEnv> env;

  explicit FakeShell(const std::string& startup, const std::string& after = "") {
    // `|| exit` passes on the script's own failure status, so `after` runs only when the script
    // succeeded. /bin/sh has its full path because some cases empty PATH.
    auto path = testsupport::write_script(
        dir.path(), "fake-shell", "[ \"$1\" = -lc ] || exit 9\n" + startup + "\n/bin/sh -c \"$2\" || exit\n" + after);
    env.emplace("SHELL", path.string());
  }
  std::filesystem::path file(const std::string& name) const { return dir / name; }
};

using Clock = std::chrono::steady_clock;

}  // namespace

TEST(LoginPath, ReadsThePathAfterTheLastMarker) {
  struct Case {
    const char* name;
    std::string startup;
    std::optional<std::string> path;
  };
  // In the last case the byte 0xFF makes run return "", in which no marker is found.
  for (const auto& c : {
           Case{"greeting first", "echo 'Hello from .zprofile'; PATH=/usr/bin:/bin", "/usr/bin:/bin"},
           Case{"marker twice", "printf '__DESKTOP_KIT_PATH__/wrong\\n'; PATH=/right:/bin", "/right:/bin"},
           Case{"blanks around", "PATH=' /usr/bin:/bin  '", "/usr/bin:/bin"},
           Case{"empty PATH", "PATH=", std::nullopt},
           Case{"blank PATH", "PATH='   '", std::nullopt},
           Case{"not UTF-8", "printf '\\377'", std::nullopt},
       }) {
    FakeShell fake(c.startup);
    EXPECT_EQ(shell::login_path(), c.path) << c.name;
  }
}

TEST(LoginPath, FailingShellsGiveNothing) {
  {
    FakeShell fake("", "exit 1");  // printed the PATH, then failed
    EXPECT_EQ(shell::run("echo hi"), std::nullopt);
    EXPECT_EQ(shell::login_path(), std::nullopt);
  }
  {
    // $$ is the fake shell itself, so it dies by a signal before the script runs.
    FakeShell fake("kill -TERM $$");
    EXPECT_EQ(shell::login_path(), std::nullopt);
  }
  {
    testsupport::ScopedEnv missing("SHELL", "/no/such/shell");
    EXPECT_EQ(shell::login_path(), std::nullopt);
    EXPECT_EQ(shell::login_vars({"HOME"}), Vars{});
  }
}

TEST(LoginShell, EmptyOrUnsetShellMeansZsh) {
  if (!std::filesystem::exists("/bin/zsh")) GTEST_SKIP() << "no /bin/zsh on this machine (scripts/setup installs zsh)";
  testsupport::IsolatedHome home;  // no start-up file of the user's own
  // Expands to "zsh" only where ZSH_VERSION is set and not empty; another shell prints just a
  // newline.
  const std::string which = "echo ${ZSH_VERSION:+zsh}";
  for (auto value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    testsupport::ScopedEnv shell_var("SHELL", value);
    EXPECT_EQ(shell::run(which), "zsh\n") << (value ? "empty" : "unset");
  }
  testsupport::ScopedEnv sh("SHELL", "/bin/sh");
  EXPECT_EQ(shell::run(which), "\n");  // another shell answers otherwise
}

TEST(LoginShell, SlowStartupIsKilledAtTheLimit) {
  FakeShell fake("sleep 5");
  auto t0 = Clock::now();
  EXPECT_EQ(shell::login_path(), std::nullopt);
  auto took = Clock::now() - t0;
  // Waiting for the sleep to end would take 5 s and break the upper bound; the lower bound shows
  // that the shell was not given up early.
  EXPECT_GE(took, 2500ms);
  EXPECT_LT(took, 4500ms);
}

TEST(LoginShell, ABackgroundProcessHoldingTheOutputDoesNotHoldTheCapture) {
  auto pid_file = std::filesystem::temp_directory_path() / ("shell-test-bg-" + std::to_string(getpid()));
  // The background sleep inherits the standard output and keeps it open after the shell exits; $!
  // is its process id.
  FakeShell fake("sleep 30 & echo $! > '" + pid_file.string() + "'; PATH=/usr/bin:/bin");
  auto t0 = Clock::now();
  EXPECT_EQ(shell::login_path(), "/usr/bin:/bin");  // the shell itself succeeded in time
  EXPECT_LT(Clock::now() - t0, 10s);
  // The leftover was ended with the shell's process group.
  auto pid = std::stoi(testsupport::read_file(pid_file));
  bool gone = false;
  // Signal 0 only tests whether the process exists. The loop allows up to 500 waits of 10 ms,
  // about 5 s, for it to disappear.
  for (int i = 0; i < 500 && !gone; ++i, std::this_thread::sleep_for(10ms)) gone = ::kill(pid, 0) != 0;
  EXPECT_TRUE(gone);
  std::filesystem::remove(pid_file);
}

TEST(LoginVars, ReadsTheNamedVariablesFromTheShell) {
  // The value " 1 " comes back trimmed; an empty and an unset variable both print "NAME=" and are
  // left out.
  FakeShell fake(
      "DO_NOT_TRACK=' 1 '; QUELLORY_NO_TELEMETRY=; export DO_NOT_TRACK QUELLORY_NO_TELEMETRY; unset APP_NO_TELEMETRY; "
      "echo Welcome=friend");
  EXPECT_EQ(shell::login_vars({"DO_NOT_TRACK", "QUELLORY_NO_TELEMETRY", "APP_NO_TELEMETRY"}),
            (Vars{{"DO_NOT_TRACK", "1"}}));
  EXPECT_EQ(shell::login_vars({}), Vars{});
  // Names no shell variable can have are never put into the script.
  EXPECT_EQ(shell::login_vars({"X'; touch hacked; '"}), Vars{});
  EXPECT_FALSE(std::filesystem::exists("hacked"));
}

TEST(ParseVars, ReadsOnlyTheNamedNonEmptyValues) {
  struct Case {
    const char* name;
    std::string output;
    std::vector<std::string> names;
    Vars vars;
  };
  // "greeting named" shows that parse_vars matches by name alone: a start-up line counts when its
  // name was asked for.
  for (const auto& c : {
           Case{"unset", "DO_NOT_TRACK=\n", {"DO_NOT_TRACK"}, {}},
           Case{"blanks around", "DO_NOT_TRACK= 1 \n", {"DO_NOT_TRACK"}, {{"DO_NOT_TRACK", "1"}}},
           Case{"value with =", "DO_NOT_TRACK=a=b", {"DO_NOT_TRACK"}, {{"DO_NOT_TRACK", "a=b"}}},
           Case{"lower case name", "do_not_track=1\n", {"DO_NOT_TRACK"}, {}},
           Case{"last wins", "DO_NOT_TRACK=1\nDO_NOT_TRACK=2\n", {"DO_NOT_TRACK"}, {{"DO_NOT_TRACK", "2"}}},
           Case{"greeting ignored", "Welcome=friend\nDO_NOT_TRACK=1\r\n", {"DO_NOT_TRACK"}, {{"DO_NOT_TRACK", "1"}}},
           Case{"greeting named", "Welcome=friend\n", {"Welcome"}, {{"Welcome", "friend"}}},
           Case{"no =", "DO_NOT_TRACK\n\n", {"DO_NOT_TRACK"}, {}},
           Case{"blanks around the name", " DO_NOT_TRACK =yes", {"DO_NOT_TRACK"}, {{"DO_NOT_TRACK", "yes"}}},
       })
    EXPECT_EQ(shell::parse_vars(c.output, c.names), c.vars) << c.name;
}
