/*
 * Tests the merging of folder lists directly, and the start-up path through the real process
 * environment. The start-up tests set HOME, CARGO_HOME, SHELL and PATH through scoped helpers,
 * call `toolpath::init`, and wait for the background work before they read PATH or the captured
 * log. The last test leaves that wait to `proc::run`, to show that starting a tool waits by
 * itself.
 */
#include "toolpath.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "base/child_env.hpp"
#include "proc/proc.hpp"
#include "testsupport/testsupport.hpp"

using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

std::string joined(const std::vector<std::filesystem::path>& folders) {
  std::string out;
  for (const auto& f : folders) out += (out.empty() ? "" : ":") + f.string();
  return out;
}

// Captures what is logged while it lives.
struct LogCapture {
  // The sink writes into `text` by reference, so the destructor puts the saved logger back before
  // the members are destroyed. Create the capture before `init` and keep it until
  // `child_env::wait` returns, as the line is logged during the background work.
  std::ostringstream text;
  std::shared_ptr<spdlog::logger> saved = spdlog::default_logger();
  LogCapture() {
    auto logger = std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(text));
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(saved); }
};

// An isolated start-up: private home, no CARGO_HOME, a fake login shell whose PATH is `login`.
struct StartUp {
  testsupport::IsolatedHome home;
  testsupport::TempDir tools;
  testsupport::ScopedEnv cargo{"CARGO_HOME", std::nullopt};
  // Optional because their values are only made in the constructor body: the script must first be
  // written into `tools`. Members are destroyed in reverse order, so PATH and SHELL are restored
  // before the script's folder goes.
  std::optional<testsupport::ScopedEnv> shell, path;

  StartUp(const std::optional<std::string>& login, const std::string& current) {
    // The script prints the marker with the PATH directly after it, whatever arguments the shell
    // is called with; without a `login` it fails and prints nothing.
    auto script = login ? "PATH='" + *login + "'; printf '__DESKTOP_KIT_PATH__%s' \"$PATH\"" : std::string("exit 1");
    shell.emplace("SHELL", testsupport::write_script(tools.path(), "login-shell", script).string());
    path.emplace("PATH", current);
  }
  std::string path_now() const { return std::getenv("PATH"); }
};

}  // namespace

TEST(ToolPath, ComposesCargoThenLoginThenCurrentWithoutRepeats) {
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> cargo;
    std::optional<std::string> login;
    std::string current, expected;
  };
  // Expected values keep the first spelling, not the key: with "/usr/bin/" from the login shell
  // and "/usr/bin:/bin/:/bin" as current, "/usr/bin" is dropped as a repeat, "/bin/" is new and
  // "/bin" repeats it, which leaves "/usr/bin/:/bin/".
  for (const auto& c : {
           Case{"cargo first", "/h/.cargo/bin", "/opt/bin:/usr/bin", "/usr/bin:/bin",
                "/h/.cargo/bin:/opt/bin:/usr/bin:/bin"},
           Case{"shared folder at the login shell's place", std::nullopt, "/a:/shared", "/shared:/b", "/a:/shared:/b"},
           Case{"trailing slash is the same folder, first form kept", std::nullopt, "/usr/bin/", "/usr/bin:/bin/:/bin",
                "/usr/bin/:/bin/"},
           Case{"doubled slash and dot are the same folder", std::nullopt, "/a//b", "/a/b:/a/./b/", "/a//b"},
           Case{"empty entries skipped", std::nullopt, ":/a::", ":/b:", "/a:/b"},
           Case{"cargo already on the path", "/c/bin", std::nullopt, "/x:/c/bin/", "/c/bin:/x"},
           Case{"nothing but cargo", "/c/bin", std::nullopt, "", "/c/bin"},
           Case{"nothing at all", std::nullopt, std::nullopt, "", ""},
           Case{"relative folders kept apart", std::nullopt, std::nullopt, "bin:./bin:/bin", "bin:./bin:/bin"},
       })
    EXPECT_EQ(joined(toolpath::tool_path(c.cargo, c.login, c.current)), c.expected) << c.name;
}

TEST(ToolPathInit, PutsTheHomeCargoFolderAndTheLoginPathFirstAndLogsIt) {
  StartUp start("/login/bin:/usr/bin", "/usr/bin:/bin");
  auto cargo_bin = start.home.home() / ".cargo" / "bin";
  std::filesystem::create_directories(cargo_bin);
  LogCapture log;
  toolpath::init();
  // PATH is set on another thread, so neither it nor the log may be read before this returns.
  child_env::wait();
  auto expected = cargo_bin.string() + ":/login/bin:/usr/bin:/bin";
  EXPECT_EQ(start.path_now(), expected);
  EXPECT_THAT(log.text.str(), HasSubstr("PATH for tools: " + expected));
}

TEST(ToolPathInit, CargoHomeWithoutBinAddsNothingAndAFailingShellIsLeftOut) {
  StartUp start(std::nullopt, "/usr/bin:/bin");
  testsupport::TempDir cargo_home;  // no "bin" inside
  // Overrides the unset CARGO_HOME of `start`; declared later, it is undone first, so the values
  // are restored in the right order.
  testsupport::ScopedEnv cargo("CARGO_HOME", cargo_home.path().string());
  std::filesystem::create_directories(start.home.home() / ".cargo" / "bin");  // not used: CARGO_HOME wins
  LogCapture log;
  toolpath::init();
  child_env::wait();
  EXPECT_EQ(start.path_now(), "/usr/bin:/bin");
  EXPECT_THAT(log.text.str(), IsEmpty());
}

TEST(ToolPathInit, UnchangedOrUnjoinablePathsAreLeftAlone) {
  {
    testsupport::TempDir cargo_home;
    std::filesystem::create_directories(cargo_home / "bin");
    auto cargo_bin = (cargo_home / "bin").string();
    // The current PATH already has the merged order: cargo folder, "/usr/bin" from the login
    // shell, then "/bin". The joined text equals it, so nothing is set or logged.
    StartUp start("/usr/bin", cargo_bin + ":/usr/bin:/bin");
    testsupport::ScopedEnv cargo("CARGO_HOME", cargo_home.path().string());
    LogCapture log;
    toolpath::init();
    child_env::wait();
    EXPECT_EQ(start.path_now(), cargo_bin + ":/usr/bin:/bin");
    EXPECT_THAT(log.text.str(), IsEmpty());
  }
  {
    testsupport::TempDir dir;
    // The ":" in the folder's name makes `join` give up the whole list, so "/login/bin" is not
    // added either.
    auto odd = dir / "a:b";
    std::filesystem::create_directories(odd / "bin");
    StartUp start("/login/bin", "/usr/bin");
    testsupport::ScopedEnv cargo("CARGO_HOME", odd.string());
    LogCapture log;
    toolpath::init();
    child_env::wait();
    EXPECT_EQ(start.path_now(), "/usr/bin");
    EXPECT_THAT(log.text.str(), IsEmpty());
  }
}

TEST(ToolPathInit, EmptyPathAndNoLoginShellGiveJustTheCargoFolder) {
  StartUp start(std::nullopt, "");
  auto cargo_bin = start.home.home() / ".cargo" / "bin";
  std::filesystem::create_directories(cargo_bin);
  LogCapture log;
  toolpath::init();
  child_env::wait();
  // With a single folder there must be no stray ":", since an empty PATH entry would mean the
  // current directory.
  EXPECT_EQ(start.path_now(), cargo_bin.string());
}

// The login shell runs beside the program's start: `init` returns before it has
// answered, and a tool started meanwhile waits for its PATH.
TEST(ToolPathInit, ReturnsAtOnceAndToolsWaitForTheLoginPath) {
  testsupport::IsolatedHome home;
  testsupport::TempDir dir;
  testsupport::ScopedEnv cargo("CARGO_HOME", std::nullopt);
  auto bin = dir / "login-bin";
  std::filesystem::create_directories(bin);
  testsupport::write_script(bin, "only-on-login-path", "echo found");
  // Written out here rather than through `StartUp`, whose script answers without a delay; the half
  // second gives the check after `init` time to see the old PATH.
  testsupport::ScopedEnv shell("SHELL", testsupport::write_script(dir.path(), "slow-login-shell",
                                                                  "sleep 0.5; PATH='" + bin.string() +
                                                                      "'; printf '__DESKTOP_KIT_PATH__%s' \"$PATH\"")
                                            .string());
  testsupport::ScopedEnv path("PATH", "/usr/bin:/bin");
  toolpath::init();
  EXPECT_EQ(std::string(std::getenv("PATH")), "/usr/bin:/bin");  // the shell is still asleep
  // No `child_env::wait` here on purpose: the program lies only in the login folder, so it is
  // found only if `run` itself waits for the new PATH.
  auto out = proc::run(proc::Command{.program = "only-on-login-path"});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "found\n");
  EXPECT_EQ(std::string(std::getenv("PATH")), bin.string() + ":/usr/bin:/bin");
}
