#include "workspace/jobs/build_lock.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "crypto/crypto.hpp"
#include "text/text.hpp"

namespace workspace::jobs::build_lock {

namespace fs = std::filesystem;

namespace {

// More than any holder text this module writes; a longer file is read that far.
constexpr std::size_t kMostHolderBytes = 512;

// One file per project, named after its real path: "~/app", "/home/me/app/" and a
// link to it are one project.
fs::path lock_file(const fs::path& folder) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(folder, ec);
  if (ec) real = fs::absolute(folder, ec).lexically_normal();
  if (!real.has_filename()) real = real.parent_path();
  const fs::path base = paths::data_dir().value_or(paths::temp_dir());
  return base / "dravenholt" / "build-locks" / (crypto::sha256_hex(real.string()) + ".lock");
}

// What the holder wrote about itself; empty in the moment between its lock and its write.
std::string holder_of(int fd) {
  std::array<char, kMostHolderBytes> buffer{};
  const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), 0);
  if (n <= 0) return {};
  return std::string(text::trim(text::lossy(std::string_view(buffer.data(), static_cast<std::size_t>(n)))));
}

std::string refusal(const std::string& holder) {
  if (holder.empty()) return "A build of this project is already running (started by another Dravenholt program).";
  return fmt::format("A build of this project is already running ({}).", holder);
}

}  // namespace

Lock::~Lock() {
  if (held_.fd() >= 0) (void)!::ftruncate(held_.fd(), 0);  // no holder any more; then the lock goes
}

Result<Lock> acquire(const fs::path& folder, std::string_view who, std::string_view script) {
  const fs::path path = lock_file(folder);
  auto cannot = [](const std::string& why) { return fail("Cannot take the project's build lock: " + why); };
  if (auto made = files::create_dirs(path.parent_path(), 0700); !made) return cannot(made.error());
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return cannot(std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int why = errno;
    // Read, never written: the text is the holder's.
    const std::string holder = why == EWOULDBLOCK ? holder_of(fd) : std::string();
    ::close(fd);
    if (why != EWOULDBLOCK) return cannot(std::strerror(why));
    return fail(refusal(holder));
  }
  Lock lock(fd);
  const std::string holder = fmt::format("{}, started by {}, process {}", script, who, ::getpid());
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, holder.data(), holder.size(), 0);
  return lock;
}

}  // namespace workspace::jobs::build_lock
