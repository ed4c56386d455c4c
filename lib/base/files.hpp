#pragma once
// Whole-file reads and writes, and folder creation, with the rules every file the
// program reads or writes follows.
//
//   auto toml = files::read(dir / "Dioxus.toml");            // "is a FIFO", "is larger than 8 MB"
//   if (auto r = files::write_atomic(path, text, 0600); !r) warn(r.error());
//   if (auto r = files::create_dirs(keys, 0700); !r) return fail(r.error());
//
// Writes:
// - A file is replaced whole: the bytes go to a temporary file ".{name}.tmp-XXXXXX"
//   beside it, which a rename puts in place, so a reader in another process sees the
//   old file or the new one, never a part of one.
// - A path that is a symbolic link is written through: the file the link names is
//   replaced and the link stays (dotfile managers link `.env` and start-up files).
//   A link to what is no file (a FIFO, a device such as /dev/zero, a folder) is
//   refused: "links to a device, not a file". In a folder shared with others,
//   `Links::replace` puts the file in the link's place.
// - Modes: a mode the caller gives is set exactly, on the temporary file from its
//   creation on, so a secret is never readable by others even for a moment. Without
//   one, an existing file keeps its mode (with read for its owner, so the program
//   can read back what it wrote) and a new file gets 0666 less the umask.
// - A temporary file that a killed write left behind is removed by the next write of
//   the same file (only that file's temporaries, and only those no live write holds).
//
// Folders: a new folder gets its mode from mkdir, so the umask applies; an existing
// folder is never changed.
//
// The process umask is never read or set (it is process-wide, and threads write at
// once): every function here is safe to call from any thread.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace files {

namespace fs = std::filesystem;

// Reads:
// - Only a regular file is read, or a symbolic link to one: a FIFO, a device or a
//   socket is refused at once, never waited on ("is a FIFO"), and a folder gives the
//   system's "Is a directory".
// - Every read has a most-bytes: a file larger than it is refused without reading
//   it ("is larger than 8 MB"), and one that grows past it while it is read is
//   refused as the read passes it, so no file, however large or sparse, is held
//   whole.
// - Other failures give the operating system's reason ("No such file or directory").

// What a text file the program reads may hold at most: project files, lock files,
// `.env`, state and settings files, shell start-up files, property lists, Gradle
// files, keys. Far beyond any of them as a person or a tool writes it.
inline constexpr std::size_t kMaxTextBytes = std::size_t{8} << 20;

// What an image file the program reads may hold at most (a screenshot, a logo);
// the decoder bounds its pixels after that.
inline constexpr std::size_t kMaxImageFileBytes = std::size_t{256} << 20;

// The file's bytes, by the rules above.
Result<std::string> read(const fs::path& path, std::size_t max_bytes = kMaxTextBytes);

// `read`, also giving the status of the file that was opened in `opened` (left
// as it was when nothing could be opened), so the caller knows exactly which file
// its bytes came from.
Result<std::string> read(const fs::path& path, std::size_t max_bytes, struct stat* opened);

// The bytes of a file found by listing a folder, or of one at a name in a folder
// that others write to: `read`, but a symbolic link is not followed either (it
// may lead anywhere): "a symbolic link, not a file".
Result<std::string> read_regular(const fs::path& path, std::size_t max_bytes);

// A read-only descriptor of the regular file at `path` (links followed), for a
// caller that streams the file rather than holding it; the caller closes it.
// Anything else is refused as `read` refuses it, at once.
Result<int> open_regular(const fs::path& path, struct stat* opened = nullptr);

// A size as messages give it: "8 MB", "512 KB" or "1000 bytes".
std::string size_text(std::uint64_t bytes);

// What a write does when its path is a symbolic link.
enum class Links {
  write_through,  // replace the file the link names; the link stays
  replace,        // replace the link itself; the file it named is left alone
};

// Writes `content` whole, by the rules above. The folder that holds the file (the
// link's target's folder for a link written through) must exist.
Result<void> write_atomic(const fs::path& path, std::string_view content, std::optional<mode_t> mode = std::nullopt,
                          Links links = Links::write_through);

// A temporary file that a writer holds: made new in a folder as "{prefix}XXXXXX"
// (six letters or digits) and locked while this handle lives, so that
// `remove_abandoned_temporaries` tells it from one that a killed writer left. Whoever
// holds it renames it into place or unlinks it; the lock goes with the handle.
class [[nodiscard]] Temporary {
 public:
  Temporary(int fd, fs::path path);
  Temporary(Temporary&& other) noexcept;
  Temporary& operator=(Temporary&& other) noexcept;
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary();

  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }

 private:
  int fd_;
  fs::path path_;
};

// A new temporary file in `dir`, created with `mode` less the umask.
Result<Temporary> create_temporary(const fs::path& dir, const std::string& prefix, mode_t mode);

// Removes the files "{prefix}XXXXXX" in `dir` that no live `Temporary` holds: what
// writes killed before their rename left behind.
void remove_abandoned_temporaries(const fs::path& dir, const std::string& prefix);

// One file of `write_atomic_all`: what `write_atomic` takes.
struct Whole {
  fs::path path;
  std::string_view content;
  std::optional<mode_t> mode = std::nullopt;
  Links links = Links::write_through;
};
// Which file of a batch failed, and why.
struct WriteError {
  std::size_t index;
  std::string reason;
};
// Writes many files as `write_atomic` writes each, in order, at the cost of
// about one: their folders' abandoned temporaries are found in one listing, and
// their temporary files go to disk together before each is waited for and
// renamed into place. Stops at the first failure: the files before it are in
// place, none after it.
std::expected<void, WriteError> write_atomic_all(std::span<const Whole> files);

// Creates the folder and its missing parents. New folders are made with `mode` less
// the umask; a private mode (no bits for group and others, 0700 for key folders) is
// set exactly on each folder this call made, whatever the umask. A folder that
// exists, or a link to one, is left as it is; anything else in the way is an error
// with the system's text ("File exists", "Not a directory").
Result<void> create_dirs(const fs::path& dir, mode_t mode = 0777);

// Creates the file `path`, which must not be there yet (nor a link at its name),
// with `mode` set exactly whatever the umask, and writes `content` into it, so a
// private file is never readable by others, not even while it is written. On
// failure nothing is left at `path`; the error is the system's text.
Result<void> write_new(const fs::path& path, std::string_view content, mode_t mode);

// Where a copy of the file `source` goes in `folder` without replacing another file:
// "{name}" (the source's own file name) when nothing is there or that file holds the
// same bytes, else the first of "{stem} (2){ext}", "{stem} (3){ext}" … that is free or
// holds them. Anything but a regular file under a name (a link, a folder) counts as
// taken. Only looks: the caller copies, and must not replace what it finds there.
// The files are compared by reading them, each of them within `max_bytes`.
Result<fs::path> copy_destination(const fs::path& source, const fs::path& folder,
                                  std::size_t max_bytes = kMaxTextBytes);

}  // namespace files
