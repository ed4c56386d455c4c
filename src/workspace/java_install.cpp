/*
 * Works out which ways of getting a Java can be offered on an operating system, and opens a
 * terminal for a command that needs one. Package managers are looked for at fixed paths and
 * Android Studio among the installed runtimes; install_options turns the findings into a list with
 * the package manager first, then the Temurin download, then Android Studio. The Linux commands
 * use sudo, so their option asks for a terminal, which open_in_terminal reaches through
 * AppleScript or through x-terminal-emulator.
 */
#include "workspace/java_install.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "base/child_env.hpp"
#include "proc/proc.hpp"
#include "text/text.hpp"
#include "workspace/java.hpp"

namespace workspace::java {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemurinHost = "adoptium.net";

bool regular_file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Whether `name` is an executable file in a folder of PATH.
bool on_path(std::string_view name) {
  child_env::wait();
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  for (auto dir : text::split(path, ':')) {
    if (dir.empty()) continue;
    const auto candidate = fs::path(dir) / name;
    // access also accepts a folder with the execute bit set, hence the test for a regular file
    // first.
    if (regular_file_exists(candidate) && ::access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::optional<InstallOption> package_manager_option(std::string_view os, std::uint32_t major, const Installers& in) {
  if (os == "macos" && in.brew) {
    // The command text says plain brew, while the runner starts the binary by the full path that
    // was found, so it doesn't depend on brew being in PATH.
    const auto formula = fmt::format("openjdk@{}", major);
    return InstallOption{fmt::format("Homebrew: {}", formula), "Installs in a few minutes, no password needed.",
                         fmt::format("brew install {}", formula),
                         Runner{Runner::Run{in.brew->string(), {"install", formula}}}};
  }
  if (os == "linux" && in.linux_pm) {
    const auto& pm = *in.linux_pm;
    std::string command;
    if (pm == "apt") command = fmt::format("sudo apt-get install -y openjdk-{}-jdk", major);
    if (pm == "dnf") command = fmt::format("sudo dnf install -y java-{}-openjdk-devel", major);
    if (pm == "pacman") command = fmt::format("sudo pacman -S --noconfirm jdk{}-openjdk", major);
    if (pm == "zypper") command = fmt::format("sudo zypper install -y java-{}-openjdk-devel", major);
    if (command.empty()) return std::nullopt;
    return InstallOption{fmt::format("{}: OpenJDK {}", pm, major), "Asks for your password, so it opens in a terminal.",
                         std::move(command), Runner{Runner::Terminal{}}};
  }
  if (os == "windows" && in.winget) {
    const auto id = fmt::format("EclipseAdoptium.Temurin.{}.JDK", major);
    // Only the run arguments accept the agreements; the command text leaves those two flags out.
    return InstallOption{
        fmt::format("winget: Temurin {}", major), "Windows may ask to allow the installer.",
        fmt::format("winget install --id {} -e", id),
        Runner{Runner::Run{
            "winget", {"install", "--id", id, "-e", "--accept-package-agreements", "--accept-source-agreements"}}}};
  }
  return std::nullopt;
}

std::optional<std::string_view> temurin_os(std::string_view os) {
  if (os == "macos") return "mac";
  if (os == "linux") return "linux";
  if (os == "windows") return "windows";
  return std::nullopt;
}

Result<void> open_with_osascript(std::string_view command) {
  proc::Command cmd{.program = "osascript",
                    .args = {"-e", "tell application \"Terminal\" to activate", "-e",
                             fmt::format("tell application \"Terminal\" to do script \"{}\"",
                                         internal::applescript_escape(command))}};
  auto ran = proc::run(cmd);
  if (!ran) return fail(ran.error());
  if (ran->exit_code != 0) return fail("Terminal didn't open");
  return {};
}

// The desktop's terminal, left running on its own with a shell after the
// command, as Terminal does; the command reaches it as one argument, unquoted.
Result<void> open_with_terminal_emulator(std::string_view command) {
  // Must match the exit code written in the script below.
  constexpr int kNoTerminal = 127;
  // "sh" becomes $0 and the command $1, which keeps the command out of the script text. Starting
  // the emulator in the background with its streams redirected lets /bin/sh exit at once, so the
  // exit status tells whether the emulator was found, not how the command went. The newline before
  // exec opens the shell even when the command fails.
  proc::Command cmd{.program = "/bin/sh",
                    .args = {"-c",
                             "command -v x-terminal-emulator >/dev/null 2>&1 || exit 127\n"
                             "x-terminal-emulator -e sh -c \"$1\" </dev/null >/dev/null 2>&1 &",
                             "sh", fmt::format("{}\nexec \"${{SHELL:-/bin/sh}}\"", command)}};
  auto ran = proc::run(cmd);
  if (!ran) return fail(ran.error());
  if (ran->exit_code == kNoTerminal) return fail("No terminal program found (x-terminal-emulator)");
  if (ran->exit_code != 0) return fail("Terminal didn't open");
  return {};
}

}  // namespace

// Every platform but Apple's counts as linux. The words must match those compared in
// package_manager_option and temurin_os.
std::string_view running_os() {
#ifdef __APPLE__
  return "macos";
#else
  return "linux";
#endif
}

Installers internal::detect_installers_under(const fs::path& root, bool android_studio) {
  Installers in;
  // The paths have no leading slash because joining an absolute path would discard the root. The
  // stored path starts at "/" whatever the root, so a test tree still yields
  // "/opt/homebrew/bin/brew".
  for (const char* brew : {"opt/homebrew/bin/brew", "usr/local/bin/brew", "home/linuxbrew/.linuxbrew/bin/brew"}) {
    if (regular_file_exists(root / brew)) {
      in.brew = fs::path("/") / brew;
      break;
    }
  }
  const std::pair<const char*, const char*> managers[] = {
      {"usr/bin/apt-get", "apt"}, {"usr/bin/dnf", "dnf"}, {"usr/bin/pacman", "pacman"}, {"usr/bin/zypper", "zypper"}};
  for (const auto& [file, name] : managers) {
    if (regular_file_exists(root / file)) {
      in.linux_pm = name;
      break;
    }
  }
  in.android_studio = android_studio;
  return in;
}

Installers detect_installers() {
  // installed() scans when no list is cached, so this call can block on child processes.
  const auto list = installed();
  const bool studio = std::ranges::any_of(list, [](const Jdk& j) { return j.source == "Android Studio"; });
  return internal::detect_installers_under("/", studio);
}

std::vector<InstallOption> install_options(std::string_view os, std::uint32_t major, const Installers& installers) {
  std::vector<InstallOption> out;
  if (auto pm = package_manager_option(os, major, installers)) out.push_back(std::move(*pm));
  // A system that temurin_os doesn't know gets no installer entry; "macos" becomes "mac" in the
  // address.
  if (auto word = temurin_os(os)) {
    out.push_back({fmt::format("Eclipse Temurin {} installer", major),
                   fmt::format("Download and run the installer from {}, then scan again.", kTemurinHost), "",
                   Runner{Runner::Open{
                       fmt::format("https://{}/temurin/releases/?version={}&os={}", kTemurinHost, major, *word)}}});
  }
  if (!installers.android_studio) {
    out.push_back({"Android Studio", "Comes with its own Java — and the SDK and NDK Android builds need anyway.", "",
                   Runner{Runner::Open{std::string(kAndroidStudioPage)}}});
  }
  return out;
}

std::string internal::applescript_escape(std::string_view command) {
  // Backslashes go first. The other way round, the backslash just added before a quote would
  // itself be doubled, and the bare quote would end the AppleScript string.
  return text::replace_all(text::replace_all(command, "\\", "\\\\"), "\"", "\\\"");
}

Result<void> open_in_terminal(std::string_view command) {
  // The choice rests on finding osascript in PATH, not on running_os.
  if (on_path("osascript")) return open_with_osascript(command);
  return open_with_terminal_emulator(command);
}

}  // namespace workspace::java
