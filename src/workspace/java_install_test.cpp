/*
 * Checks installer detection, the option lists built from it, and the launching of a terminal
 * window. Detection looks under a temporary folder that stands in for the file-system root, and
 * the option lists come from hand-built `Installers` values, so the results don't depend on the
 * computer running the tests. The terminal tests put a temporary folder first on PATH and place
 * scripts there that write down their arguments, which lets the exact command line be compared.
 */
#include "workspace/java_install.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testsupport/testsupport.hpp"

namespace workspace::java {
namespace {

namespace ts = testsupport;
namespace fs = std::filesystem;

// Keeps the options' order, so one comparison checks the labels, their display order and that
// nothing extra is listed.
std::vector<std::string> labels(const std::vector<InstallOption>& options) {
  std::vector<std::string> out;
  for (const auto& o : options) out.push_back(o.label);
  return out;
}

TEST(JavaInstallers, DetectsTheFirstOfEachKind) {
  ts::TempDir root;
  EXPECT_EQ(internal::detect_installers_under(root.path(), false), Installers{});

  // Both Homebrew places are filled, so the result below shows that `/opt/homebrew` is preferred
  // over `/usr/local`.
  ts::write_file(root / "usr/local/bin/brew", "");
  ts::write_file(root / "opt/homebrew/bin/brew", "");
  ts::write_file(root / "usr/bin/dnf", "");
  ts::write_file(root / "usr/bin/pacman", "");
  fs::create_directories(root / "usr/bin/apt-get");  // a folder is not the program
  const auto in = internal::detect_installers_under(root.path(), true);
  // The root is only where the search happens: the path comes back without the temporary folder in
  // front.
  EXPECT_EQ(in.brew, fs::path("/opt/homebrew/bin/brew"));
  // `apt-get` is a folder and is passed over; of the two real files, `dnf` comes before `pacman`.
  EXPECT_EQ(in.linux_pm, "dnf");
  EXPECT_FALSE(in.winget);
  EXPECT_TRUE(in.android_studio);
}

TEST(JavaInstallers, OptionsPerSystem) {
  Installers mac{.brew = fs::path("/opt/homebrew/bin/brew")};
  auto options = install_options("macos", 21, mac);
  // An assertion rather than an expectation, because the lines below index up to `options[2]`.
  ASSERT_EQ(labels(options),
            (std::vector<std::string>{"Homebrew: openjdk@21", "Eclipse Temurin 21 installer", "Android Studio"}));
  EXPECT_EQ(options[0].command, "brew install openjdk@21");
  EXPECT_EQ(options[0].note, "Installs in a few minutes, no password needed.");
  // The shown command says plain `brew`, but the runner starts the full path that was detected.
  EXPECT_EQ(options[0].runner, (Runner{Runner::Run{"/opt/homebrew/bin/brew", {"install", "openjdk@21"}}}));
  EXPECT_EQ(options[1].command, "");
  EXPECT_EQ(options[1].note, "Download and run the installer from adoptium.net, then scan again.");
  EXPECT_EQ(options[1].runner, (Runner{Runner::Open{"https://adoptium.net/temurin/releases/?version=21&os=mac"}}));
  EXPECT_EQ(options[2].runner, (Runner{Runner::Open{"https://developer.android.com/studio"}}));
  EXPECT_EQ(options[2].note, "Comes with its own Java — and the SDK and NDK Android builds need anyway.");

  // Without Homebrew the first option goes, and with Android Studio's runtime already installed
  // the last one goes too.
  EXPECT_EQ(labels(install_options("macos", 21, Installers{.android_studio = true})),
            (std::vector<std::string>{"Eclipse Temurin 21 installer"}));

  struct Case {
    const char* pm;
    const char* command;
  };
  // Each package manager spells the package for the same major differently: 17 is
  // `openjdk-17-jdk`, `java-17-openjdk-devel` or `jdk17-openjdk`.
  for (auto c : {Case{"apt", "sudo apt-get install -y openjdk-17-jdk"},
                 {"dnf", "sudo dnf install -y java-17-openjdk-devel"},
                 {"pacman", "sudo pacman -S --noconfirm jdk17-openjdk"},
                 {"zypper", "sudo zypper install -y java-17-openjdk-devel"}}) {
    auto on_linux = install_options("linux", 17, Installers{.linux_pm = c.pm, .android_studio = true});
    ASSERT_EQ(on_linux.size(), 2u) << c.pm;
    EXPECT_EQ(on_linux[0].label, std::string(c.pm) + ": OpenJDK 17");
    EXPECT_EQ(on_linux[0].command, c.command);
    EXPECT_EQ(on_linux[0].note, "Asks for your password, so it opens in a terminal.");
    // `Terminal` carries no data of its own, so the command string compared above is the text that
    // has to be run.
    EXPECT_EQ(on_linux[0].runner, Runner{Runner::Terminal{}});
    EXPECT_EQ(on_linux[1].runner, (Runner{Runner::Open{"https://adoptium.net/temurin/releases/?version=17&os=linux"}}));
  }

  auto win = install_options("windows", 21, Installers{.winget = true, .android_studio = true});
  ASSERT_EQ(win.size(), 2u);
  EXPECT_EQ(win[0].label, "winget: Temurin 21");
  EXPECT_EQ(win[0].command, "winget install --id EclipseAdoptium.Temurin.21.JDK -e");
  // The runner passes two agreement flags that the shown command leaves out, so the two are
  // compared separately.
  EXPECT_EQ(win[0].runner, (Runner{Runner::Run{"winget",
                                               {"install", "--id", "EclipseAdoptium.Temurin.21.JDK", "-e",
                                                "--accept-package-agreements", "--accept-source-agreements"}}}));

  // Homebrew means nothing on Linux; an unknown system only gets Android Studio.
  EXPECT_EQ(labels(install_options("linux", 21, mac)),
            (std::vector<std::string>{"Eclipse Temurin 21 installer", "Android Studio"}));
  EXPECT_EQ(labels(install_options("plan9", 21, mac)), (std::vector<std::string>{"Android Studio"}));
}

TEST(JavaTerminal, AppleScriptEscaping) {
  EXPECT_EQ(internal::applescript_escape("a\\\"b"), "a\\\\\\\"b");
  EXPECT_EQ(internal::applescript_escape("plain"), "plain");
}

TEST(JavaTerminal, OsascriptGetsTheEscapedCommand) {
  ts::TempDir dir;
  // Writes one argument per line into a file beside the script, so the number of arguments shows
  // as well as their text.
  ts::write_script(dir.path(), "osascript",
                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"");
  // The temporary folder comes first so that its script is found before a real `osascript`; the
  // system folders stay because the script calls `dirname`.
  ts::ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");
  ASSERT_TRUE(open_in_terminal("echo \"hi\\there\""));
  EXPECT_EQ(ts::read_file(dir / "args"),
            "-e\ntell application \"Terminal\" to activate\n-e\n"
            "tell application \"Terminal\" to do script \"echo \\\"hi\\\\there\\\"\"\n");

  ts::write_script(dir.path(), "osascript", "exit 1");
  EXPECT_EQ(open_in_terminal("x"), std::unexpected(std::string("Terminal didn't open")));
}

TEST(JavaTerminal, DesktopTerminalWhereOsascriptIsMissing) {
  ts::TempDir dir;
  ts::ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");
  // With a real terminal the error below could not occur, and the call would open a window.
  if (fs::exists("/usr/bin/x-terminal-emulator")) GTEST_SKIP() << "this machine has a real terminal";
  EXPECT_EQ(open_in_terminal("x"), std::unexpected(std::string("No terminal program found (x-terminal-emulator)")));

  // The command reaches the terminal as one argument of `sh -c`, unchanged.
  ts::write_script(dir.path(), "x-terminal-emulator",
                   "d=$(dirname \"$0\"); printf '%s\\n' \"$@\" > \"$d/args.tmp\" && mv \"$d/args.tmp\" \"$d/args\"");
  ASSERT_TRUE(open_in_terminal("echo 'a b' \"$HOME\""));
  // The desktop terminal is not waited for, so the file is polled for up to two seconds (100 times
  // 20 ms). The script renames a finished file into place, so a half-written one is never read.
  for (int i = 0; i < 100 && !fs::exists(dir / "args"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // `$HOME` arrives unexpanded. The last argument spans two lines: after the command, `exec`
  // starts the user's shell, which keeps the window open.
  EXPECT_EQ(ts::read_file(dir / "args"), "-e\nsh\n-c\necho 'a b' \"$HOME\"\nexec \"${SHELL:-/bin/sh}\"\n");
}

}  // namespace
}  // namespace workspace::java
