#pragma once
// Ways to install a Java version: what installers this computer has, the
// install options for a Java major, and running a command in a new terminal
// window (for installs that ask for a password).
//
//   auto options = workspace::java::install_options(workspace::java::running_os(), 21, detect_installers());
//   if (std::holds_alternative<Runner::Terminal>(options[0].runner)) open_in_terminal(options[0].command);
//
// `detect_installers` scans the Java list; `open_in_terminal` starts a program.
// Both block: run them on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace workspace::java {

// Android Studio's download page (it also ships a Java runtime).
inline constexpr std::string_view kAndroidStudioPage = "https://developer.android.com/studio";

// What the computer offers for installing Java. Plain data.
struct Installers {
  std::optional<std::filesystem::path> brew{};  // the Homebrew program
  std::optional<std::string> linux_pm{};        // "apt", "dnf", "pacman" or "zypper"
  bool winget = false;
  bool android_studio = false;  // Android Studio's own runtime is installed
  bool operator==(const Installers&) const = default;
};

// How an install option is carried out.
struct Runner {
  // Run the program directly, streaming its output.
  struct Run {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const Run&) const = default;
  };
  // Run the option's command in a new terminal window (it asks for a password).
  struct Terminal {
    bool operator==(const Terminal&) const = default;
  };
  // Open the web address in the browser.
  struct Open {
    std::string url;
    bool operator==(const Open&) const = default;
  };
  std::variant<Run, Terminal, Open> how;
  bool operator==(const Runner&) const = default;
};

// One way to install a Java version.
struct InstallOption {
  std::string label;
  std::string note;
  std::string command;  // shown to the user; empty when there is nothing to type
  Runner runner;
  bool operator==(const InstallOption&) const = default;
};

// The name of the running system as `install_options` knows it: "macos" or "linux".
std::string_view running_os();

// Looks for Homebrew, a Linux package manager and Android Studio's runtime.
Installers detect_installers();

// The install options for Java `major` on `os` ("macos", "linux", "windows"), in display order.
std::vector<InstallOption> install_options(std::string_view os, std::uint32_t major, const Installers& installers);

// Opens a new terminal window running `command`; waits only for the terminal to
// accept it. Uses Terminal through `osascript` where that exists, else the
// desktop's `x-terminal-emulator`.
Result<void> open_in_terminal(std::string_view command);

namespace internal {

// `detect_installers` with the file-system root and the Android Studio flag given.
Installers detect_installers_under(const std::filesystem::path& root, bool android_studio);

// The AppleScript string body that reads back as `command`.
std::string applescript_escape(std::string_view command);

}  // namespace internal

}  // namespace workspace::java
