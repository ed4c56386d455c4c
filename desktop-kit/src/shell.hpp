#pragma once
// The user's login shell: runs a short script in it under a time limit and reads
// back what the script printed, for the values the shell's start-up files set up.
//
//   auto path = desktop_kit::shell::login_path();          // e.g. "/opt/homebrew/bin:/usr/bin:/bin"
//   auto vars = desktop_kit::shell::login_vars({"DO_NOT_TRACK"});
//
// The shell is `SHELL` (when set and not empty), else "/bin/zsh", started as
// `SHELL -lc SCRIPT`. Nothing here reports an error: a shell that cannot start,
// fails or outlives the 3-second limit gives no value.
//
// Threading: plain blocking functions with no shared state; call them from any
// thread but never from the main executor (they may take up to 3 s).
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop_kit::shell {

// The shell's standard output when it ended with status 0 within the limit, else
// nothing. Output that is not UTF-8 reads as "". The limit bounds the whole
// capture: when something the shell left running still holds its output open,
// reading stops at the limit and the shell's process group is ended.
std::optional<std::string> run(const std::string& script);

// The login shell's PATH, trimmed; nothing when the shell gives none or an empty one.
std::optional<std::string> login_path();

// The variables among `names` that have a non-empty value in the login shell.
std::map<std::string, std::string> login_vars(const std::vector<std::string>& names);

// Reads "NAME=value" lines of `output` for the given `names` (exact case): both
// sides trimmed, empty values skipped, other lines ignored, the last line wins.
std::map<std::string, std::string> parse_vars(std::string_view output, const std::vector<std::string>& names);

}  // namespace desktop_kit::shell
