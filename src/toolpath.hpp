#pragma once
// The tool search path: a program started from the desktop gets a short PATH
// without the folders of cargo, dx, Homebrew and the user's own tools. At start-up
// the program rebuilds its PATH once from the cargo tool folder, the PATH of the
// user's login shell and the PATH it was started with; every child inherits it.
//
//   toolpath::init();   // once, at start-up; returns at once
//
// Threading: the login shell (up to 3 s) runs beside the program's start, on a
// thread of its own (base/child_env.hpp): the window opens and the tool server
// answers meanwhile, and whatever starts a tool waits until PATH is set. Call
// `init` on the main thread before any other thread starts. `tool_path` is a pure
// function.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace toolpath {

// Starts composing the list; PATH is set to it (and "PATH for tools: {}" logged)
// when it differs from the PATH the program was started with. A list that cannot
// be joined leaves PATH as it was.
void init();

// The folders, in order: `cargo_bin`, the entries of `login_path`, the entries of
// `current_path` (split at ":"). Empty entries are skipped, and so is a folder met
// before (compared by path components: "/a/b/" and "/a//b" are "/a/b"), so each
// folder keeps its first place and its first spelling.
std::vector<std::filesystem::path> tool_path(const std::optional<std::filesystem::path>& cargo_bin,
                                             const std::optional<std::string>& login_path,
                                             const std::string& current_path);

}  // namespace toolpath
