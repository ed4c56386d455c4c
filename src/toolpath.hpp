#pragma once
// The tool search path: a program started from the desktop gets a short PATH
// without the folders of cargo, dx, Homebrew and the user's own tools. At start-up
// the program rebuilds its PATH once from the cargo tool folder, the PATH of the
// user's login shell and the PATH it was started with; every child inherits it.
//
//   toolpath::init();   // once, before the first tool runs (may wait up to 3 s)
//
// Threading: `init` changes the process environment; call it on the main thread
// before any other thread starts. `tool_path` is a pure function.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace toolpath {

// Sets PATH to the composed list (and logs "PATH for tools: {}") when it differs
// from the current PATH. A list that cannot be joined leaves PATH as it was.
void init();

// The folders, in order: `cargo_bin`, the entries of `login_path`, the entries of
// `current_path` (split at ":"). Empty entries are skipped, and so is a folder met
// before (compared by path components: "/a/b/" and "/a//b" are "/a/b"), so each
// folder keeps its first place and its first spelling.
std::vector<std::filesystem::path> tool_path(const std::optional<std::filesystem::path>& cargo_bin,
                                             const std::optional<std::string>& login_path,
                                             const std::string& current_path);

}  // namespace toolpath
