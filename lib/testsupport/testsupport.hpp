#pragma once
// Helpers shared by the tests: private temporary folders, environment
// overrides that undo themselves, small files and fake tool scripts.
//
//   testsupport::TempDir dir;
//   testsupport::IsolatedHome home;            // HOME and XDG folders in a temp folder
//   auto tool = testsupport::write_script(dir.path(), "xcrun", "echo hi");
//
// Not thread-safe: environment changes are process-wide, use them from the test thread.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

// A fresh folder from mkdtemp, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// Sets (or with nullopt, unsets) one environment variable; restores it on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME into a private
// temporary folder so no test reads or writes the real home folder.
class IsolatedHome {
 public:
  IsolatedHome();
  const fs::path& home() const { return dir_.path(); }
  fs::path config() const { return dir_.path() / ".config"; }
  fs::path data() const { return dir_.path() / ".local/share"; }

 private:
  TempDir dir_;
  ScopedEnv home_, config_, data_, cache_;
};

// Writes `content` to `path`, creating parent folders.
void write_file(const fs::path& path, const std::string& content);
// Reads a whole file; empty when it cannot be read.
std::string read_file(const fs::path& path);
// Writes an executable `#!/bin/sh` script `dir/name` with `body` and returns its path.
fs::path write_script(const fs::path& dir, const std::string& name, const std::string& body);
// Puts `dir` first on PATH for the lifetime of the returned guard.
ScopedEnv prepend_path(const fs::path& dir);
// The permission bits of a file (e.g. 0600).
unsigned file_mode(const fs::path& path);
// Runs a shell command in `dir`, its output dropped; true when it exits with 0.
bool run_in(const fs::path& dir, const std::string& command);
// The DER form `openssl dgst -verify` wants for a P-256 ECDSA signature given as raw r‖s.
std::string der_from_raw(std::string_view raw);
// `version` (major.minor.patch, digits only) with its patch raised by `by`: a version
// newer than the given one, as a test that offers an update needs. Throws
// std::invalid_argument for any other text.
//
//   testsupport::raise_patch("1.4.9", 1)   // "1.4.10"
std::string raise_patch(std::string_view version, unsigned by);

// True when the test runs as the superuser, whom file permissions do not bind, so a
// test of what happens without access must skip:
//
//   if (testsupport::superuser_ignores_permissions()) GTEST_SKIP() << "permissions do not bind the superuser";
//
// The running test is then listed in the file that DRV_UNPRIVILEGED_TESTS names
// (its program and name on one line), so scripts/test runs it again as a plain user.
bool superuser_ignores_permissions();

// Whether a process may run under an address-space limit: AddressSanitizer
// reserves terabytes of shadow memory as it starts, so under it none can.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSpaceLimits = false;
#else
inline constexpr bool kAddressSpaceLimits = true;
#endif

// How a run of `run_bounded` ended.
struct BoundedRun {
  bool passed = false;  // the check returned true within the bounds
  std::string ended;    // "passed", "failed", "killed by signal 9" ...
  double peak_mb = 0;   // the child's peak resident memory
  double start_mb = 0;  // the resident memory it started with (the test program's own)

  // "peak 21.4 MB (17.0 MB at start)", for the test's output.
  std::string memory() const;
};

// Runs `check` in a child process whose address space may grow by at most `budget`
// bytes and which is killed after `seconds`, so that a test of a bound whose bound
// broke fails instead of eating the machine's memory or hanging. Under
// AddressSanitizer, whose shadow memory an address-space limit cannot allow for and
// whose allocator may not be forked while other threads use it, `check` runs in the
// test's own process without either limit (the process's peak is given).
//
//   auto run = testsupport::run_bounded(256 << 20, [&] { return !net::send(request); });
//   EXPECT_TRUE(run.passed) << run.ended;
//   std::cout << "endless answer: " << run.memory() << "\n";
BoundedRun run_bounded(std::size_t budget, const std::function<bool()>& check, unsigned seconds = 120);

}  // namespace testsupport
