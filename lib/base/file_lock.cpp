#include "base/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>

namespace file_lock {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The longest pause between two tries. A lock is held for one read and one write of a
// small file, a few milliseconds: a waiter looks again well within that.
constexpr auto kLongestPause = std::chrono::microseconds(8000);

std::string waited(milliseconds timeout) {
  if (timeout.count() % 1000 == 0) return std::to_string(timeout.count() / 1000) + " s";
  return std::to_string(timeout.count()) + " ms";
}

// A pause that doubles from 0.25 ms up to `kLongestPause`, each drawn at random from its
// upper half, so that waiters spread out instead of trying again all together.
class Pauses {
 public:
  std::chrono::microseconds next() {
    const auto upper = current_;
    current_ = std::min(current_ * 2, kLongestPause);
    std::uniform_int_distribution<long> draw(upper.count() / 2, upper.count());
    return std::chrono::microseconds(draw(random()));
  }

 private:
  static std::minstd_rand& random() {
    thread_local std::minstd_rand r(static_cast<unsigned>(std::random_device{}()));
    return r;
  }
  std::chrono::microseconds current_{250};
};

}  // namespace

Lock::Lock(Lock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Lock& Lock::operator=(Lock&& other) noexcept {
  std::swap(fd_, other.fd_);
  return *this;
}

Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);  // and with the descriptor, the lock
}

Result<Lock> take(const std::filesystem::path& path, milliseconds timeout) {
  // Never waits on a FIFO at the path; a folder opens like a file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  Lock lock(fd);
  const auto deadline = Clock::now() + timeout;
  Pauses pauses;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(std::strerror(errno));
    const auto now = Clock::now();
    if (now >= deadline) return fail(path.string() + " is locked by another program (waited " + waited(timeout) + ")");
    std::this_thread::sleep_for(std::min<Clock::duration>(pauses.next(), deadline - now));
  }
}

}  // namespace file_lock
