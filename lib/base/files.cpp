#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace files {
namespace {
std::string os_error() { return std::strerror(errno); }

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
}  // namespace

Result<std::string> read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::strerror(errno));
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return fail("read error");
  return s.str();
}

Result<void> write_atomic(const fs::path& path, std::string_view content, std::optional<mode_t> mode) {
  auto dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string tmp = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkstemp(tmp.data());  // created 0600
  if (fd < 0) return fail(os_error());
  auto cleanup = [&](std::string why) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(std::move(why));
  };
  mode_t want = 0;
  if (mode) {
    want = *mode;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    want = 0666 & ~mask;
  }
  if (::fchmod(fd, want) != 0) return cleanup(os_error());
  if (auto w = write_all(fd, content); !w) return cleanup(w.error());
  if (::fsync(fd) != 0) return cleanup(os_error());
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return fail(os_error());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    auto why = os_error();
    ::unlink(tmp.c_str());
    return fail(why);
  }
  return {};
}

Result<void> create_dirs(const fs::path& dir, mode_t mode) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir)
    if (auto r = create_dirs(dir.parent_path(), mode); !r) return r;
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return fail(os_error());
  // mkdir applies the umask; the caller asked for exactly this mode.
  if (::chmod(dir.c_str(), mode) != 0) return fail(os_error());
  return {};
}

}  // namespace files
