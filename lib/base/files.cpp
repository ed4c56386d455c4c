#include "base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/parallel.hpp"

namespace files {
namespace {

std::string os_error(int e = errno) { return std::strerror(e); }

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

Result<void> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error());
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// ---- Temporary files ---------------------------------------------------------
//
// A write holds an exclusive lock on its temporary file until the rename, so a
// temporary file whose lock another process can take was left by a write that
// died. The lock is taken just after the file is created; a clean-up that slips
// into that gap unlinks the file while it holds the lock, and the write, once it
// has the lock, sees the file has no name any more and starts again with a new one.

constexpr std::size_t kRandomChars = 6;

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// ".{name}.tmp-": the temporary files of one file share it, followed by six letters or digits.
std::string temp_prefix(const fs::path& file) { return "." + file.filename().string() + ".tmp-"; }

bool is_temporary_of(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + kRandomChars && name.starts_with(prefix) &&
         std::ranges::all_of(name.substr(prefix.size()), is_ascii_alnum);
}

std::string random_chars() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out(kRandomChars, ' ');
  for (auto& c : out) c = kAlphabet[::arc4random_uniform(static_cast<std::uint32_t>(kAlphabet.size()))];
  return out;
}

void remove_if_abandoned(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return;
  // Held by a live write, or a file system without locks: leave it.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
  struct stat held {
  }, named{};
  if (::fstat(fd.get(), &held) != 0 || ::lstat(path.c_str(), &named) != 0) return;
  if (!S_ISREG(held.st_mode) || held.st_dev != named.st_dev || held.st_ino != named.st_ino) return;
  ::unlink(path.c_str());
}

// The abandoned temporaries in `dir` of the files whose prefixes are given, found
// in one listing of the folder however many files there are.
void remove_abandoned_of(const fs::path& dir, const std::unordered_set<std::string>& prefixes) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (name.size() <= kRandomChars) continue;
    const std::string prefix(name.substr(0, name.size() - kRandomChars));
    if (prefixes.contains(prefix) && is_temporary_of(name, prefix)) names.emplace_back(name);
  }
  ::closedir(d);
  for (const auto& name : names) remove_if_abandoned(dir / name);
}

}  // namespace

Temporary::Temporary(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
Temporary::Temporary(Temporary&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
Temporary& Temporary::operator=(Temporary&& other) noexcept {
  std::swap(fd_, other.fd_);
  std::swap(path_, other.path_);
  return *this;
}
Temporary::~Temporary() {
  if (fd_ >= 0) ::close(fd_);
}

void remove_abandoned_temporaries(const fs::path& dir, const std::string& prefix) {
  remove_abandoned_of(dir, {prefix});
}

Result<Temporary> create_temporary(const fs::path& dir, const std::string& prefix, mode_t mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path path = dir / (prefix + random_chars());
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
      if (errno == EEXIST) continue;
      return fail(os_error());
    }
    struct stat st {};
    if (::flock(fd.get(), LOCK_EX) == 0 && ::fstat(fd.get(), &st) == 0 && st.st_nlink == 0) continue;
    return Temporary(fd.release(), std::move(path));
  }
  return fail(os_error(EEXIST));
}

namespace {

// ---- What a write replaces -----------------------------------------------------

// What an entry that is not a regular file is.
std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "something other than a file";
}

// Why an entry of this kind is not read: only regular files are.
std::string not_a_file(mode_t mode) { return S_ISDIR(mode) ? os_error(EISDIR) : "is " + kind_of(mode); }

// The file a write of `path` replaces: `path` itself, or for a symbolic link the file
// it names, through further links. A link to nothing yet names the file to create;
// a link to a FIFO, a device or a folder is refused: what it leads to lies outside
// the writer's folder, and is no file to replace (a link to /dev/zero in place of
// a settings file must not make the write replace the device).
Result<fs::path> through_links(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return path;
    if (!S_ISLNK(st.st_mode)) {
      if (hops > 0 && !S_ISREG(st.st_mode)) return fail("links to " + kind_of(st.st_mode) + ", not a file");
      return path;
    }
    std::error_code ec;
    fs::path next = fs::read_symlink(path, ec);
    if (ec) return fail(ec.message());
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return fail(os_error(ELOOP));
}

// The permission bits of an existing regular file, which its replacement keeps; its
// owner may always read it, or the program could not read back what it wrote. A link
// that is replaced has no mode to keep.
std::optional<mode_t> existing_mode(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return (st.st_mode & 0777) | S_IRUSR;
}

std::string too_large(std::size_t max_bytes) { return "is larger than " + size_text(max_bytes); }

// Opens `path` for reading without waiting (a FIFO with no writer would hold an
// open without O_NONBLOCK for good) and checks it is a regular file. `opened`
// gets the status of what was opened, when something was.
Result<Fd> open_file(const fs::path& path, int flags, struct stat* opened) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags));
  if (!fd)
    return fail(errno == ELOOP && (flags & O_NOFOLLOW) ? std::string("a symbolic link, not a file") : os_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error());
  if (opened) *opened = st;
  if (!S_ISREG(st.st_mode)) return fail(not_a_file(st.st_mode));
  return fd;
}

// The rest of an open regular file, at most `max_bytes` of it: its size says at
// once when it is larger, and a file that grows while it is read is stopped as
// it passes the bound.
Result<std::string> read_open(const Fd& fd, const struct stat& st, std::size_t max_bytes) {
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail(too_large(max_bytes));
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error());
    }
    if (n == 0) return out;
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) return fail(too_large(max_bytes));
    out.append(buf, static_cast<std::size_t>(n));
  }
}

Result<std::string> read_with(const fs::path& path, std::size_t max_bytes, int flags, struct stat* opened) {
  struct stat st {};
  auto fd = open_file(path, flags, &st);
  if (opened && (fd || st.st_mode != 0)) *opened = st;
  if (!fd) return fail(fd.error());
  return read_open(*fd, st, max_bytes);
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
  if (bytes >= (std::uint64_t{1} << 20) && bytes % (std::uint64_t{1} << 20) == 0)
    return std::to_string(bytes >> 20) + " MB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KB";
  return std::to_string(bytes) + " bytes";
}

Result<std::string> read(const fs::path& path, std::size_t max_bytes) { return read_with(path, max_bytes, 0, nullptr); }

Result<std::string> read(const fs::path& path, std::size_t max_bytes, struct stat* opened) {
  return read_with(path, max_bytes, 0, opened);
}

Result<std::string> read_regular(const fs::path& path, std::size_t max_bytes) {
  return read_with(path, max_bytes, O_NOFOLLOW, nullptr);
}

Result<int> open_regular(const fs::path& path, struct stat* opened) {
  auto fd = open_file(path, 0, opened);
  if (!fd) return fail(fd.error());
  return fd->release();
}

Result<void> write_atomic(const fs::path& path, std::string_view content, std::optional<mode_t> mode, Links links) {
  const Whole file{path, content, mode, links};
  if (auto written = write_atomic_all({&file, 1}); !written) return fail(std::move(written.error().reason));
  return {};
}

namespace {

// Where one file of a batch goes: the file a write replaces, its temporaries'
// folder and prefix, and the mode set exactly (none: 0666 less the umask).
struct Target {
  fs::path file;
  fs::path dir;
  std::string prefix;
  std::optional<mode_t> mode;
};

// A batch's temporary files are written and put on their way to disk this many
// at a time before the first of them is waited for (each holds a descriptor).
constexpr std::size_t kOpenAtOnce = 64;
constexpr std::size_t kSyncThreads = 8;

// The temporary file of `file`, written whole and on its way to disk.
Result<Temporary> stage(const Target& t, std::string_view content) {
  auto tmp = create_temporary(t.dir, t.prefix, t.mode.value_or(0666));
  if (!tmp) return fail(tmp.error());
  auto discard = [&](std::string why) -> Result<Temporary> {
    ::unlink(tmp->path().c_str());
    return fail(std::move(why));
  };
  // Created with the mode less the umask; a mode asked for or kept is set exactly.
  if (t.mode && ::fchmod(tmp->fd(), *t.mode) != 0) return discard(os_error());
  if (auto w = write_all(tmp->fd(), content); !w) return discard(w.error());
#if defined(__linux__)
  // Starts the write-back now, so the files of a batch reach the disk together
  // and the waits below mostly find their work done.
  ::sync_file_range(tmp->fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  return tmp;
}

// Waits until every staged file is on disk: several at once, since the file
// system confirms waits that overlap with one commit, where one after another
// each costs a commit of its own. Gives each file's error number, 0 for none.
std::vector<int> sync_all(const std::vector<Temporary>& staged) {
  std::vector<int> errors(staged.size(), 0);
  parallel::for_each_index(staged.size(), kSyncThreads,
                           [&](std::size_t k) { errors[k] = ::fsync(staged[k].fd()) == 0 ? 0 : errno; });
  return errors;
}

}  // namespace

std::expected<void, WriteError> write_atomic_all(std::span<const Whole> files) {
  // Where each file goes, up to the first that cannot be resolved.
  std::vector<Target> targets;
  std::optional<WriteError> unresolved;
  for (std::size_t k = 0; k < files.size(); ++k) {
    auto file = files[k].links == Links::replace ? Result<fs::path>(files[k].path) : through_links(files[k].path);
    if (!file) {
      unresolved = WriteError{k, file.error()};
      break;
    }
    fs::path dir = file->has_parent_path() ? file->parent_path() : fs::path(".");
    std::string prefix = temp_prefix(*file);
    const std::optional<mode_t> mode = files[k].mode ? files[k].mode : existing_mode(*file);
    targets.push_back({std::move(*file), std::move(dir), std::move(prefix), mode});
  }
  std::map<fs::path, std::unordered_set<std::string>> prefixes;
  for (const auto& t : targets) prefixes[t.dir].insert(t.prefix);
  for (const auto& [dir, of] : prefixes) remove_abandoned_of(dir, of);

  std::optional<WriteError> failed;
  for (std::size_t from = 0; from < targets.size(); from += kOpenAtOnce) {
    const std::size_t to = std::min(targets.size(), from + kOpenAtOnce);
    std::vector<Temporary> staged;
    for (std::size_t k = from; k < to && !failed; ++k) {
      auto tmp = stage(targets[k], files[k].content);
      if (!tmp)
        failed = WriteError{k, tmp.error()};
      else
        staged.push_back(std::move(*tmp));
    }
    // The files staged before a failure are put in place all the same, in order;
    // the lock of each goes with its descriptor, after the rename.
    const std::vector<int> errors = sync_all(staged);
    for (std::size_t k = 0; k < staged.size(); ++k) {
      const int error = errors[k]                                                            ? errors[k]
                        : ::rename(staged[k].path().c_str(), targets[from + k].file.c_str()) ? errno
                                                                                             : 0;
      if (error) {
        for (std::size_t rest = k; rest < staged.size(); ++rest) ::unlink(staged[rest].path().c_str());
        return std::unexpected(WriteError{from + k, os_error(error)});
      }
    }
    if (failed) break;
  }
  if (failed || unresolved) return std::unexpected(std::move(failed ? *failed : *unresolved));
  return {};
}

namespace {
// `below`: the folder is a parent of the one asked for, so a file in its place is
// "Not a directory", as mkdir says for a path through a file.
Result<void> make_dirs(const fs::path& dir, mode_t mode, bool below) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(os_error(below ? ENOTDIR : EEXIST));
  }
  if (auto parent = dir.parent_path(); !parent.empty() && parent != dir)
    if (auto made = make_dirs(parent, mode, true); !made) return made;
  if (::mkdir(dir.c_str(), mode) != 0) {
    // Another thread or process may have made it in the meantime.
    if (errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(os_error());
  }
  // A private folder stays private whatever the umask, and usable by its owner.
  if ((mode & 077) == 0 && ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) != mode)
    ::chmod(dir.c_str(), mode);
  return {};
}
}  // namespace

Result<void> create_dirs(const fs::path& dir, mode_t mode) { return make_dirs(dir, mode, false); }

Result<void> write_new(const fs::path& path, std::string_view content, mode_t mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return fail(os_error());
  // The umask may have taken bits away from the mode asked for at creation.
  Result<void> written = ::fchmod(fd.get(), mode) == 0 ? write_all(fd.get(), content) : fail(os_error());
  if (::close(fd.release()) != 0 && written) written = fail(os_error());
  if (!written) ::unlink(path.c_str());
  return written;
}

Result<fs::path> copy_destination(const fs::path& source, const fs::path& folder, std::size_t max_bytes) {
  // Far more copies of one name than anyone keeps: past that something is wrong.
  constexpr int kMostCopies = 1000;
  if (!source.has_filename()) return fail(os_error(EISDIR));
  auto bytes = read(source, max_bytes);
  if (!bytes) return fail(bytes.error());
  const fs::path name = source.filename();
  for (int n = 1; n <= kMostCopies; ++n) {
    const fs::path candidate =
        folder /
        (n == 1 ? name : fs::path(name.stem().string() + " (" + std::to_string(n) + ")" + name.extension().string()));
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0) {
      if (errno == ENOENT) return candidate;
      return fail(os_error());
    }
    if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) != bytes->size()) continue;
    if (auto there = read(candidate, max_bytes); there && *there == *bytes) return candidate;
  }
  return fail(os_error(EEXIST));
}

}  // namespace files
