#pragma once
// Installs a newer version in place of the running app bundle: downloads the disk
// image with `curl`, checks its published SHA-256, mounts it with `hdiutil`, copies
// the app next to the running one under a hidden name with `ditto`, checks that the
// copy is signed by the running app's team with `codesign`, then starts a small
// `/bin/sh` script that waits for this process to end, swaps the bundles and opens
// the new one. A swap that fails after the program quit is read at the next start
// from the update record ("quellory/updates/{id}.txt" in the configuration folder).
//
//   if (installable(info)) {
//     auto done = install(info, [&](Stage s) { channel.put(s); });   // blocks: worker thread
//     if (done) std::_Exit(0);                                        // the script waits for us
//   }
//
// Only a signed app bundle updates itself; on Linux the program is no bundle, so
// `target` finds none and `installable` is false (the banner offers the download).
// Threading: `installable` and `install` block (files, child processes): call them
// on the blocking pool. `install` calls `progress` on its own thread.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "desktop_kit/update_check.hpp"

namespace desktop_kit::self_update {

namespace fs = std::filesystem;

// The progress of one installation.
struct Stage {
  enum class Kind : std::uint8_t { Downloading, Checking, Installing };
  Kind kind = Kind::Downloading;
  std::uint64_t bytes = 0;  // written so far, while downloading

  static Stage downloading(std::uint64_t bytes) { return {Kind::Downloading, bytes}; }
  static Stage checking() { return {Kind::Checking, 0}; }
  static Stage installing() { return {Kind::Installing, 0}; }
  bool operator==(const Stage&) const = default;
};

using Progress = std::function<void(Stage)>;

// The prepared replacement: the verified copy, where it goes, and the running bundle.
struct Swap {
  fs::path staged;
  fs::path dest;
  fs::path old;
};

// True when `info` has a digest, an https address of a disk image, and the running
// copy is a bundle of its user, signed by a team, that can be replaced in place.
bool installable(const update_check::UpdateInfo& info);

// Downloads, verifies and stages the update, writes the update record and starts
// the swap script; the caller must then end the process promptly. An error text
// when anything fails, with the running program untouched.
Result<void> install(const update_check::UpdateInfo& info, const Progress& progress);

// Why the last update did not take effect, when the version it tried is still newer
// than the running one. Deletes the update record: call it once per run.
std::optional<std::string> last_failure();

// The download's file name: the last piece of the address's path, or "update" when
// that is empty, begins with "." or holds ":" or "\".
std::string file_name(std::string_view url);
// The running bundle that an update from `url` (a .dmg) would replace.
std::optional<fs::path> target(std::string_view url);
// True when this user can create files in `folder` and owns `bundle`.
bool owned_by_me(const fs::path& bundle, const fs::path& folder);
std::optional<fs::path> record_file();
// The signing team `codesign` reports for `path`; none when unsigned or unknown.
std::optional<std::string> team_of(const fs::path& path);
// Runs a command (first item: the program); none when it exits with status 0, else
// its trimmed error output, or the exit status, or why it could not start.
std::optional<std::string> run(const std::vector<std::string>& argv);
// The file's SHA-256 as 64 lower-case hex digits; none when it cannot be read.
std::optional<std::string> sha256(const fs::path& file);

// The script that `install` starts: `sh -c SCRIPT sh pid staged dest old dir record`.
std::string_view swap_script();

namespace testing {
// The running executable's path as `target` sees it (nullopt: the real one).
void set_executable(std::optional<fs::path> path);
// The process the swap script waits for (nullopt: this one).
void set_waited_pid(std::optional<pid_t> pid);
}  // namespace testing

}  // namespace desktop_kit::self_update
