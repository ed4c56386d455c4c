/*
 * Gives tests private folders, temporary environment values, small files and scripts, and a way to
 * run a check under limits. The guards change the process or the disk in their constructors and
 * undo it in their destructors, so nested guards must end in reverse order. Scripts go through the
 * plain file writer and then get their mode. The bounded run forks, limits the child, and turns
 * its exit status and resource usage into a result for the parent.
 */
#include "testsupport/testsupport.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/drv-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs the string's own writable buffer.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // Resolves symlinks, so the stored path is absolute and names the real folder.
  path_ = fs::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable before removing.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // `is_directory` and `permissions` both follow links, so without the symlink test a link could
    // change the mode of a folder outside this one.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // A helper the code under test started and does not wait for (a fake xdg-open,
  // say) may still write into the folder while it goes: then it goes again.
  for (int attempt = 0; attempt < 40; ++attempt) {
    fs::remove_all(path_, ec);
    if (!fs::exists(path_, ec)) return;
    // 40 tries at 25 ms give a helper about one second; after that the folder is left behind
    // without an error.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // `old_` stays empty for an unset variable, which keeps it apart from one set to an empty
  // string, so the destructor knows whether to set or unset.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

// `dir_` is declared before the guards, so it exists when they need its path and is removed after
// they have restored the variables. Only the variables are set here: the subfolders are not
// created.
IsolatedHome::IsolatedHome()
    : home_("HOME", dir_.path().string()),
      config_("XDG_CONFIG_HOME", (dir_.path() / ".config").string()),
      data_("XDG_DATA_HOME", (dir_.path() / ".local/share").string()),
      cache_("XDG_CACHE_HOME", (dir_.path() / ".cache").string()) {}

void write_file(const fs::path& path, const std::string& content) {
  // A bare file name has no parent, and there is then nothing to create.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path write_script(const fs::path& dir, const std::string& name, const std::string& body) {
  auto path = dir / name;
  write_file(path, "#!/bin/sh\n" + body + "\n");
  // Replaces the mode with 0750, whatever the umask left on the new file.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return path;
}

ScopedEnv prepend_path(const fs::path& dir) {
  const char* old = std::getenv("PATH");
  // The guard is built directly in the caller's object, so PATH is restored when that object ends.
  // An unset or empty PATH gets no trailing colon, because an empty entry means the current
  // folder.
  return ScopedEnv("PATH", dir.string() + (old && *old ? std::string(":") + old : ""));
}

unsigned file_mode(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // Keeps the setuid, setgid and sticky bits with the permissions and drops the file type. A
  // failed `stat` gives 0, the same as a file with no bits set.
  return st.st_mode & 07777;
}

bool run_in(const fs::path& dir, const std::string& command) {
  std::string line = "cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

std::string der_from_raw(std::string_view raw) {
  auto integer = [](std::string_view n) {
    while (n.size() > 1 && n[0] == '\0') n.remove_prefix(1);
    std::string v(n);
    // DER integers are signed, so a set top bit needs a zero byte in front to stay positive: 32
    // bytes starting with 0x80 become 33.
    if (static_cast<unsigned char>(v[0]) & 0x80) v.insert(v.begin(), '\0');
    return std::string{'\x02', static_cast<char>(v.size())} + v;
  };
  // Expects 64 bytes, half for each number. Each integer takes at most 2 + 33 bytes, so the body
  // is at most 70 and its length fits the single-byte form, which ends at 127.
  std::string body = integer(raw.substr(0, 32)) + integer(raw.substr(32));
  return std::string{'\x30', static_cast<char>(body.size())} + body;
}

std::string raise_patch(std::string_view version, unsigned by) {
  auto digits = [](std::string_view piece) {
    return !piece.empty() && std::ranges::all_of(piece, [](char c) { return c >= '0' && c <= '9'; });
  };
  const auto first_dot = version.find('.'), last_dot = version.rfind('.');
  unsigned long long patch = 0;
  const bool triple =
      first_dot != last_dot && digits(version.substr(0, first_dot)) &&
      digits(version.substr(first_dot + 1, last_dot - first_dot - 1)) && digits(version.substr(last_dot + 1)) &&
      std::from_chars(version.data() + last_dot + 1, version.data() + version.size(), patch).ec == std::errc{};
  if (!triple) throw std::invalid_argument('"' + std::string(version) + "\" is no major.minor.patch version");
  // For "1.4.9" raised by 1, the prefix up to the last dot is "1.4." and 9 + 1 is appended as
  // "10".
  return std::string(version.substr(0, last_dot + 1)) + std::to_string(patch + by);
}

bool superuser_ignores_permissions() {
  if (::geteuid() != 0) return false;
  const char* list = std::getenv("DRV_UNPRIVILEGED_TESTS");
  // Null when no test is running, in which case nothing is listed.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (list && *list && test) {
    std::error_code ec;
    auto program = fs::read_symlink("/proc/self/exe", ec);
    std::string line = program.string() + "\t" + test->test_suite_name() + "." + test->name() + "\n";
    // One write on a descriptor opened for appending: tests running at once do not mix their lines.
    int fd = ::open(list, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)!::write(fd, line.data(), line.size());
      ::close(fd);
    }
  }
  return true;
}

namespace {

// A field of /proc/self/status in kB ("VmSize", "VmRSS"), 0 when absent.
std::size_t status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  // The colon makes the whole field name match, not just its beginning.
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.starts_with(prefix)) return std::strtoull(line.c_str() + prefix.size(), nullptr, 10);
  return 0;
}

}  // namespace

std::string BoundedRun::memory() const {
  char text[96];
  std::snprintf(text, sizeof text, "peak %.1f MB (%.1f MB at start)", peak_mb, start_mb);
  return text;
}

BoundedRun run_bounded(std::size_t budget, const std::function<bool()>& check, unsigned seconds) {
  BoundedRun run;
  run.start_mb = static_cast<double>(status_kb("VmRSS")) / 1024;
  if (!kAddressSpaceLimits) {
    // AddressSanitizer's allocator is not safe to fork while other threads use it.
    run.passed = check();
    run.ended = run.passed ? "passed" : "failed";
    // VmHWM is the peak of the whole process so far, so it can include memory used by earlier
    // tests.
    run.peak_mb = static_cast<double>(status_kb("VmHWM")) / 1024;
    return run;
  }
  // Output still buffered at the fork would be copied into the child and printed twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    run.ended = "could not fork";
    return run;
  }
  if (child == 0) {
    // The limit covers the whole address space, so what is already mapped is added to the budget.
    // With 100000 kB mapped and a budget of 1048576 bytes it is 102400000 + 1048576 = 103448576
    // bytes.
    const rlim_t limit = static_cast<rlim_t>(status_kb("VmSize")) * 1024 + budget;
    const rlimit bound{limit, limit};
    ::setrlimit(RLIMIT_AS, &bound);
    ::alarm(seconds);
    bool ok = false;
    try {
      ok = check();
    } catch (...) {
      // An allocation refused by the limit typically arrives here as std::bad_alloc and counts as
      // a failed check.
      ok = false;
    }
    // `_exit` skips stdio flushing, exit handlers and static destructors, which belong to the
    // parent, so the check's output is flushed by hand.
    std::fflush(nullptr);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  // A signal handled in the parent can interrupt the wait, which is then started again.
  while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  // Linux reports `ru_maxrss` in kB.
  run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024;
  if (WIFEXITED(status)) {
    run.passed = WEXITSTATUS(status) == 0;
    run.ended = run.passed ? "passed" : "failed";
  } else if (WIFSIGNALED(status)) {
    // A check that outlasts the alarm ends here with SIGALRM, as "killed by signal 14" on Linux.
    run.ended = "killed by signal " + std::to_string(WTERMSIG(status));
  }
  return run;
}

}  // namespace testsupport
