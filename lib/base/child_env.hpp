#pragma once
// The environment that child processes inherit is finished only after start-up:
// the tool search path takes the PATH of the user's login shell, whose start-up
// files may take a second or more, so it is captured beside the program's own
// start rather than before it. Whatever starts a tool, or reads PATH to find one,
// waits here first.
//
//   child_env::prepare([] { setenv("PATH", composed_path().c_str(), 1); });  // once, at start-up
//   child_env::wait();                                                       // before starting a tool
//
// Threading: `prepare` runs its work on a thread of its own; `wait` may be called
// from any thread and returns at once when nothing is being prepared, or when
// called from that work itself (which starts the login shell). The work is bounded
// (the shell's 3-second limit), and so is every wait.
#include <functional>

namespace child_env {

// Runs `work` on a new thread; `wait` blocks until it has ended. Call it once,
// before any other thread could start a tool.
void prepare(std::function<void()> work);

// Blocks until the work given to `prepare` has ended.
void wait();

}  // namespace child_env
