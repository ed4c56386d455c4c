#pragma once
// An exclusive lock shared by every process of the user, for files that several
// programs read, change and write back: taken before the file is read for a save and
// held until the new file is renamed into place, so that no save is made from a copy
// that another save has overtaken.
//
//   auto lock = file_lock::take(file.parent_path(), std::chrono::seconds(5));
//   if (!lock) return fail(lock.error());   // "… is locked by another program (waited 5 s)"
//   ... read the file as it is now, change it, files::write_atomic(file, text) ...
//   // the lock goes with `*lock`
//
// The lock is an advisory `flock` on the path given, which may be a folder: callers
// lock the folder that holds their files, since a save replaces the file itself with
// a new one (a lock on it would go with the old file) and a folder needs no lock file
// of its own beside the user's files. Every process that changes the files must lock
// the same path. The kernel drops the lock when its holder ends, so a killed program
// never leaves it taken.
//
// A lock excludes every other taking of the same path, in this process too: taking a
// lock one already holds waits out the timeout and fails, so never nest two takings
// of one path. Blocking for at most the timeout; any thread.
#include <chrono>
#include <filesystem>

#include "base/result.hpp"

namespace file_lock {

// A held lock; released when it goes. Moved, never copied.
class [[nodiscard]] Lock {
 public:
  explicit Lock(int fd) : fd_(fd) {}
  Lock(Lock&& other) noexcept;
  Lock& operator=(Lock&& other) noexcept;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  ~Lock();

  // The open file that holds the lock; -1 once moved from.
  int fd() const { return fd_; }

 private:
  int fd_;
};

// How long the program's saves wait for a lock: far longer than any save holds one, and
// short enough that the one who asked hears of a lock that stays taken.
inline constexpr std::chrono::seconds kSaveWait{5};

// Takes the exclusive lock on `path` (an existing file or folder), waiting until it is
// free for at most `timeout`. Fails with "{path} is locked by another program (waited
// {timeout})" when it stays taken, or with the system's reason when `path` cannot be
// opened ("No such file or directory").
Result<Lock> take(const std::filesystem::path& path, std::chrono::milliseconds timeout);

}  // namespace file_lock
