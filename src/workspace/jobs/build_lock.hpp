#pragma once
// One build per project at a time, across processes: the window and the tool server
// (`dravenholt mcp`) may both be asked to build one project, and a second build would
// delete and regenerate the Android project under the running Gradle.
//
//   auto lock = workspace::jobs::build_lock::acquire(dir, "the Dravenholt window", "build_apk.sh");
//   if (!lock) return fail(lock.error());   // "A build of this project is already running (…)"
//   ... build, raise the build number ...  // the lock goes with `*lock`
//
// The lock is an advisory `flock` on a file named after the project's real path in the
// application-data folder (the project folder itself gets nothing). The kernel drops it
// when its holder goes, so a killed program never leaves a project locked; the file
// itself stays, a few bytes naming the last holder. Its descriptor is closed on exec, so
// a tool the build starts (a Gradle daemon that lives on) never holds it.
//
// Blocking but short (one small file); any thread.
#include <filesystem>
#include <string_view>

#include "base/file_lock.hpp"
#include "base/result.hpp"

namespace workspace::jobs::build_lock {

// A held build lock; released when it goes, its holder's line emptied first.
// Moved, never copied.
class [[nodiscard]] Lock {
 public:
  explicit Lock(int fd) : held_(fd) {}
  Lock(Lock&& other) noexcept = default;
  Lock& operator=(Lock&& other) noexcept = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  ~Lock();

 private:
  file_lock::Lock held_;
};

// Takes the build lock of the project in `folder` for a build of `script` started by
// `who` ("the Dravenholt window"), or refuses at once, without waiting: "A build of this
// project is already running ({script}, started by {who}, process {pid})." naming the
// holder, or the system's reason when the lock file cannot be opened.
Result<Lock> acquire(const std::filesystem::path& folder, std::string_view who, std::string_view script);

// Who starts a build, as the refusal names them.
inline constexpr std::string_view kWindow = "the Dravenholt window";
inline constexpr std::string_view kToolServer = "an assistant through dravenholt mcp";

}  // namespace workspace::jobs::build_lock
