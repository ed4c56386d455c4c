#pragma once
// The JAVA_HOME block in the user's login-shell start-up file: which file,
// the block itself, writing and removing it, what the file already says about
// JAVA_HOME, and a proof by running a new login shell.
//
//   auto target = workspace::shellenv::detect_target();
//   if (auto msg = workspace::shellenv::apply(target, jdk.home.string())) show(*msg);
//
// The Java folder is written single-quoted (fish: with fish's escapes), and a
// folder name with control characters is refused, so no name can run a command
// at login. The functions keep no state; `prove` starts a shell and blocks, the
// others read or write one small file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace workspace::shellenv {

inline constexpr std::string_view kBeginMarker = "# >>> Morrowfane JAVA_HOME >>>";
inline constexpr std::string_view kEndMarker = "# <<< Morrowfane JAVA_HOME <<<";

// The start-up file that receives the block.
struct Target {
  std::filesystem::path path;  // the file a new terminal window reads; its status is shown
  bool fish = false;           // the program's own fish file: fish syntax, deleted on removal
  // Further files that get the same block, so a login shell sees it too: on
  // Linux bash's login file, since terminal windows there start bash without
  // login, reading ~/.bashrc only.
  std::vector<std::filesystem::path> also{};
  bool operator==(const Target&) const = default;

  // The files' paths as display text ("~/.bashrc and ~/.profile" spelled out).
  std::string describe() const;
};

// What the start-up files say about JAVA_HOME.
struct Status {
  std::optional<std::string> ours;  // the value in the program's block
  std::vector<std::size_t> others;  // line numbers (from 1) outside the block that set JAVA_HOME
  // The same for each of the target's further files that has such lines, in their order.
  std::vector<std::pair<std::filesystem::path, std::vector<std::size_t>>> others_also{};
  bool operator==(const Status&) const = default;
};

// The file for the shell named by SHELL (fish, bash, else zsh) in the home folder.
// For bash on Linux: ~/.bashrc, and the first of ~/.bash_profile, ~/.bash_login
// that exists, else ~/.profile (which Debian's login shells read).
Target detect_target();

// The four-line block for `home`; an error when the folder name holds a control character.
Result<std::string> block(bool fish, std::string_view home);

// The text without the program's blocks (and the blank lines right before each).
// A block is a begin marker and the first end marker below it with no other begin
// marker between: a begin marker whose end line is gone pairs with nothing, and
// it and the lines after it are kept. Kept lines are given back byte for byte
// (a carriage return before a line feed included), each ending in a line feed.
std::string remove_block(std::string_view text);

// Writes the block into the target's files (one backup of each old text first)
// and gives the message.
Result<std::string> apply(const Target& target, std::string_view home);

// Takes the block out of the target's files again (the fish file is deleted; a
// further file that is gone is left gone) and gives the message.
Result<std::string> remove(const Target& target);

// What the target's main file says about JAVA_HOME (nothing when it cannot be
// read), and the lines of its further files that set it.
Status status(const Target& target);

// Runs a new login shell and reports its JAVA_HOME, its `java -version` and,
// with a Gradle project folder, the Java Gradle runs on: (label, value) rows.
std::vector<std::pair<std::string, std::string>> prove(const Target& target,
                                                       const std::optional<std::filesystem::path>& gradle_dir);

}  // namespace workspace::shellenv
