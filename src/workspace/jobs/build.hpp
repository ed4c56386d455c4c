#pragma once
// The build job: turns the open project into a store package by running one of
// its build scripts ("build_ios_distribution.sh", "build_android_release.sh",
// "build_apk.sh"), or the in-app Android build in place of the program's own
// Android scripts, and streams every output line into the job's log.
//
//   workspace::jobs::build::run_build(ws, "build_apk.sh");          // the Build step's button
//   auto built = co_await build(inputs, "build_apk.sh", lines);      // the tool server, its own log
//
// `run_build` checks the inputs, takes the project's build lock, shows the job in the
// drawer and runs `build` beyond the view's life; after a success it raises the next
// build number.
// `build` never touches the workspace: it reports to its `Log` and gives success
// or the failure text. `stream_command` runs one external tool of a job:
//
//   proc::Command command{.program = "bash", .args = {"build_apk.sh"}, .cwd = dir};
//   auto ended = co_await stream_command(std::move(command), "build_apk.sh", ws.build_log);
//   if (!ended) ws.build_phase.set({BuildPhase::Failed, ended.error()});
//
// Build the command in a named variable: GCC 12 destroys a braced temporary written
// inside a co_await expression twice (`co_await stream_command({.program = ...}, ...)`
// double-frees).
//
// Threading: everything runs on the main executor and never blocks it: file, image,
// Java and Keychain work goes to the blocking pool, and a tool is read on a plain
// thread of its own. A job that goes away mid-run leaves the tool running to its
// natural end.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "proc/proc.hpp"
#include "rt/rt.hpp"
#include "settings_env.hpp"
#include "workspace/build_inputs.hpp"
#include "workspace/jobs.hpp"

namespace workspace {
struct AndroidSigning;
}
namespace workspace::java {
struct Jdk;
}
namespace workspace::ws {
struct Ws;
}

namespace workspace::jobs::build {

// The build environment block: (name, value) pairs, in the order a command sets
// them on top of the inherited environment (a later pair of a name wins). It is the
// contract with the build scripts, the in-app Android build and the user's scripts.
using EnvBlock = std::vector<std::pair<std::string, std::string>>;

// The block of one build: every variable of the project's `.env` files, then what
// the program derives from `inputs` and `signing` for each name not set there
// (DRAVENHOLT=1, APP_NAME … PROVISIONING_PROFILE, the upload key's path, alias and
// password), then, with a Java runtime, JAVA_HOME and a PATH that starts with its
// bin folder, followed by the PATH of `vars`, else `own_path`.
EnvBlock env_block(const BuildInputs& inputs, const settings::EnvMap& vars, const AndroidSigning& signing,
                   const std::optional<java::Jdk>& java, std::string_view own_path);

// The command for a project script: `cmd /C` for ".cmd" and ".bat", `pwsh
// -NoProfile -File` for ".ps1", `bash` for anything else; run in `dir` with CI=1
// and then the block.
proc::Command script_command(const std::filesystem::path& script, const std::filesystem::path& dir,
                             const EnvBlock& block);

// After a successful build of `script`: with automatic increments on and a script
// the program wrote, the Android release raises `android_version_code` and the iOS
// build raises `ios_build_number` by one; anything else changes nothing.
void raise_build_number(project::ProjectState& state, const std::filesystem::path& dir, std::string_view script);

// The job body: the logo as a true PNG, the program's scripts refreshed, the
// environment block, a Java runtime for Android work, then the in-app Android build
// or the script. Every line goes to `log` (the keystore password masked); gives
// success or the failure text.
rt::Task<Result<void>> build(BuildInputs inputs, std::string script, Log log);

// The Build step's starter: refuses at once (the phase Failed with the reason, the
// drawer open on Build) when the inputs are not ready or another program builds the
// project (its build lock, build_lock.hpp); only opens the drawer when this window
// builds the project already. Otherwise starts a fresh log and runs `build` holding
// the lock. The build is not bound to the view: leaving the project leaves it running,
// and when it ends it sets the phase, raises the build number after a success (in the
// view open on the project then, else in its state file) and raises `tick`.
void run_build(const ws::Ws& ws, std::string script);

// Gives a new view `ws` its build signals (phase, log, script): those of the build of
// its project still running in this window, with the drawer opened on it, so a project
// left during a build and opened again shows it and takes its end; otherwise new ones.
// Either way they belong to no view. `make_ws` calls it.
void attach_build(ws::Ws& ws);

// Runs `command` (standard input from /dev/null) and appends every output line
// that is not blank after `strip_ansi` to `sink`, as soon as the lines arrive
// (the job wakes when there are lines, in one batch for all that came together).
// Gives success, or one of "Could not start {label}: {reason}", "{label} exited
// with code {code}" (-1 for a signal) and "wait: {reason}".
rt::Task<Result<void>> stream_command(proc::Command command, std::string label, Log sink);

// `text` without ANSI escape sequences: ESC "[" ... up to a final character in
// "@".."~" is a control sequence; ESC and any other character form a pair; a lone
// ESC at the end, or an unfinished control sequence, is dropped.
std::string strip_ansi(std::string_view text);

}  // namespace workspace::jobs::build
