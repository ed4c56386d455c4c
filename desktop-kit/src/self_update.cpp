/*
 * Updates the running bundle in two halves. While the program lives, install finds the bundle
 * through target, fetches the image, compares digests and has stage_copy put a verified copy
 * beside the old bundle, which stays as it is. A shell script in its own process group then waits
 * for the program to end, swaps the folders by rename and opens the result. The two runs of the
 * program communicate through the record file: install writes the version, the script appends a
 * reason on failure, and last_failure reads both. Tests redirect the executable and the awaited
 * process through one mutex-guarded object.
 */
#include "desktop_kit/self_update.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/child_env.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "crypto/crypto.hpp"
#include "desktop_kit/app.hpp"
#include "desktop_kit/browser.hpp"
#include "proc/proc.hpp"
#include "text/text.hpp"

extern char** environ;

namespace desktop_kit::self_update {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kCannotUpdate = "this copy can't update itself";

// An app's update archive is some tens of megabytes; a download past this is
// not one, and is not read whole to check it.
constexpr std::size_t kMaxUpdateBytes = std::size_t{1} << 30;

// Every path reaches the script as a positional argument and is used quoted, so no
// name can change what the script does.
constexpr std::string_view kSwapScript = R"sh(pid="$1"; staged="$2"; dest="$3"; old="$4"; dir="$5"; record="$6"
i=0
while [ "$i" -lt 300 ] && kill -0 "$pid" 2>/dev/null; do
  sleep 0.2
  i=$((i + 1))
done
aside="$dest.replaced-$$"
moved=no
if [ -e "$dest" ] || [ -L "$dest" ]; then
  mv "$dest" "$aside" && mv "$staged" "$dest" && moved=yes
else
  mv "$staged" "$dest" && moved=yes
fi
if [ "$moved" = yes ]; then
  rm -rf "$aside"
  if [ "$old" != "$dest" ]; then rm -rf "$old"; fi
else
  if [ -e "$aside" ]; then mv "$aside" "$dest"; fi
  rm -rf "$staged"
  echo "the new version couldn't take the old one's place" >> "$record"
fi
rm -rf "$dir"
open "$dest"
)sh";

// Written by the testing setters and read by target and install, which may be on a worker thread,
// so both fields are touched only with the lock held.
struct Overrides {
  std::mutex lock;
  std::optional<fs::path> executable;
  std::optional<pid_t> waited_pid;
};
Overrides& overrides() {
  static Overrides o;
  return o;
}

// The default argument is evaluated at the call, so a bare os_error() must come before anything
// else that could change errno. posix_spawnp returns its error instead, which is why spawn passes
// a number.
std::string os_error(int err = errno) { return std::strerror(err); }

std::optional<fs::path> running_executable() {
  std::error_code ec;
  std::optional<fs::path> injected;
  {
    std::lock_guard guard(overrides().lock);
    injected = overrides().executable;
  }
  // Symbolic links are resolved first, because target judges the bundle by the names of the real
  // parent folders. A path that doesn't exist gives none, and so no update.
  auto exe = fs::canonical(injected ? *injected : fs::path("/proc/self/exe"), ec);
  if (ec) return std::nullopt;
  return exe;
}

pid_t waited_pid() {
  std::lock_guard guard(overrides().lock);
  return overrides().waited_pid.value_or(::getpid());
}

void remove_tree(const fs::path& p) {
  // The error code keeps remove_all from throwing; a failed removal is ignored, and a path that
  // doesn't exist is no error.
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Starts `argv` with standard input and output on the null device and standard error
// on `err_fd` (or the null device); a process group of its own when `own_group`.
Result<pid_t> spawn(const std::vector<std::string>& argv, int err_fd, bool own_group) {
  child_env::wait();
  // These pointers borrow the strings in `argv`, which outlives the call. The list must end with a
  // null pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The duplicate on descriptor 2 doesn't inherit close-on-exec, so a pipe opened with O_CLOEXEC
  // reaches the child as its standard error and under no other number.
  if (err_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 means a new group led by the child, so a signal sent to the app's group, such as
  // Ctrl-C in a terminal, doesn't end the swap script too.
  if (own_group) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(os_error(rc));
  return pid;
}

void drain(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // Ends on end of file, on an error and on a non-blocking pipe that is empty for now. On a
    // blocking pipe it would hang until the writer closes, so download sets O_NONBLOCK before
    // calling it.
    if (n <= 0) return;
    into.append(buffer, static_cast<std::size_t>(n));
  }
}

std::uint64_t size_of(const fs::path& file) {
  std::error_code ec;
  auto n = fs::file_size(file, ec);
  // Zero also stands for a file curl hasn't created yet, so the first reports of a download don't
  // fail.
  return ec ? 0 : n;
}

// "curl: (22) The requested URL returned error: 404" -> "(22) The requested ...".
std::string curl_message(std::string_view err) {
  std::string_view m = text::trim(err);
  while (m.starts_with("curl: ")) m.remove_prefix(6);
  return std::string(m);
}

Result<std::string> digest(const fs::path& file) {
  auto bytes = files::read(file, kMaxUpdateBytes);
  if (!bytes) return fail(bytes.error());
  return crypto::sha256_hex(*bytes);
}

// Runs curl, reporting the file's size every 200 ms.
std::optional<std::string> download(const std::string& url, const fs::path& file, const Progress& progress) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "couldn't start curl: " + os_error();
  const std::string agent = std::string(app::id()) + "/" + std::string(app::version()) + " (update)";
  // --fail turns an HTTP error status into a failed exit instead of saving the error page, and
  // both --proto options keep the first request and its redirects on https. The address follows
  // --url, so it can't be taken for an option.
  auto pid =
      spawn({"curl", "--fail", "--silent", "--show-error", "--location", "--proto", "=https", "--proto-redir", "=https",
             "--retry", "2", "--connect-timeout", "15", "--user-agent", agent, "--output", file.string(), "--url", url},
            pipe_fds[1], false);
  ::close(pipe_fds[1]);
  if (!pid) {
    ::close(pipe_fds[0]);
    return "couldn't start curl: " + pid.error();
  }
  ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  std::string err;
  int status = 0;
  // Polls instead of waiting so that progress can be reported, and empties the pipe on each round:
  // a child blocked on a full pipe would never exit. An interrupted waitpid just leads to another
  // round.
  for (;;) {
    pid_t done = ::waitpid(*pid, &status, WNOHANG);
    if (done == *pid) break;
    if (done < 0 && errno != EINTR) {
      const std::string why = os_error();
      ::close(pipe_fds[0]);
      return why;
    }
    progress(Stage::downloading(size_of(file)));
    drain(pipe_fds[0], err);
    std::this_thread::sleep_for(200ms);
  }
  // Picks up what curl wrote between the last round and its exit, which is usually the error
  // message itself.
  drain(pipe_fds[0], err);
  ::close(pipe_fds[0]);
  // A curl ended by a signal hasn't exited in this sense, so it counts as a failure even if it
  // printed nothing.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  auto message = curl_message(text::lossy(err));
  return message.empty() ? std::string("the download failed") : "the download failed (" + message + ")";
}

// The app on the mounted image, copied beside the running bundle and
// checked against the running bundle's signing team.
Result<Swap> stage_copy(const fs::path& mount, const fs::path& bundle, const std::string& team) {
  std::error_code ec;
  fs::directory_iterator it(mount, ec);
  if (ec) return fail(ec.message());
  std::optional<fs::path> app;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    std::error_code link_ec;
    // A link could lead out of the image, so only a real entry counts, and one whose type can't be
    // read is passed over. The first match wins, in whatever order the folder lists them.
    if (entry.path().extension() == ".app" && !entry.is_symlink(link_ec) && !link_ec) {
      app = entry.path();
      break;
    }
  }
  if (!app || app->filename().empty()) return fail("the disk image holds no app");
  const fs::path folder = bundle.parent_path();
  if (folder.empty()) return fail("the app has no folder");
  // The name comes from the image, so it can differ from the running bundle's; Swap therefore
  // carries `dest` and `old` separately. Staging in the same folder lets the script's mv be a
  // plain rename.
  const fs::path dest = folder / app->filename();
  const fs::path staged = folder / ("." + text::lossy(app->filename().string()) + ".update");
  // Leftovers of an earlier attempt must go first, or old files would be merged into the new copy
  // and upset its signature.
  remove_tree(staged);
  if (auto e = run({"ditto", app->string(), staged.string()}))
    return fail("couldn't copy the new version (" + *e + ")");
  // run gives a text on failure, so a true condition means the check failed. The staged copy is
  // checked rather than the mounted app, because the copy is what gets moved into place.
  if (run({"codesign", "--verify", "--deep", "--strict", staged.string()})) {
    remove_tree(staged);
    return fail("the new version's signature doesn't hold");
  }
  // An empty optional differs from every string, so an unsigned copy is refused here as well.
  if (team_of(staged) != team) {
    remove_tree(staged);
    return fail("the new version is signed by someone else");
  }
  return Swap{staged, dest, bundle};
}

// The record's first line, the version being installed. Gives where it went.
fs::path write_record(const std::string& version, const fs::path& dir, bool& written) {
  written = false;
  if (auto record = record_file()) {
    std::error_code ec;
    fs::create_directories(record->parent_path(), ec);
    if (!ec && files::write_atomic(*record, version + "\n")) {
      written = true;
      return *record;
    }
  }
  // The script still needs somewhere to append its reason. This file goes away with the download
  // folder, so in that case the next start has nothing to report.
  return dir / "result";
}

}  // namespace

// The script polls 300 times at 0.2 seconds, about a minute, and then goes on even if the process
// is still there. It moves the old bundle aside before moving the new one in, since mv onto an
// existing folder would put the bundle inside it, and moves it back if the second step fails.
std::string_view swap_script() { return kSwapScript; }

std::string file_name(std::string_view url) {
  // The query and fragment go first, since either may hold a slash: "App.dmg?from=a/b" must give
  // "App.dmg", not "b".
  url = url.substr(0, url.find_first_of("?#"));
  auto slash = url.rfind('/');
  std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
  // The result becomes a file name inside the download folder. Refusing a leading dot also rules
  // out "." and "..", which would point elsewhere.
  if (last.empty() || last.starts_with('.') || last.find_first_of(":\\") != std::string_view::npos) return "update";
  return std::string(last);
}

std::optional<fs::path> target(std::string_view url) {
  const std::string name = file_name(url);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size() || text::ascii_lower(name.substr(dot + 1)) != "dmg")
    return std::nullopt;
  auto exe = running_executable();
  if (!exe || exe->parent_path().filename() != "MacOS") return std::nullopt;
  // Three steps up from the executable: X.app/Contents/MacOS/X gives MacOS, then Contents, then
  // X.app.
  const fs::path bundle = exe->parent_path().parent_path().parent_path();
  if (bundle.extension() != ".app" || !bundle.has_parent_path() || bundle.parent_path() == bundle) return std::nullopt;
  if (!owned_by_me(bundle, bundle.parent_path())) return std::nullopt;
  return bundle;
}

bool owned_by_me(const fs::path& bundle, const fs::path& folder) {
  // Creating a real file tests what the install needs, including a read-only volume, which
  // permission bits alone wouldn't show.
  const fs::path probe = folder / (".update-probe-" + std::to_string(::getpid()));
  // O_NOFOLLOW: a link planted under the probe's name must not make us truncate its target.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat probe_stat {};
  const bool probed = ::fstat(fd, &probe_stat) == 0;
  ::close(fd);
  ::unlink(probe.c_str());
  struct stat bundle_stat {};
  if (!probed || ::stat(bundle.c_str(), &bundle_stat) != 0) return false;
  // A new file belongs to the user the process acts as, so comparing owners tells whether that
  // user also owns the bundle.
  return probe_stat.st_uid == bundle_stat.st_uid;
}

bool installable(const update_check::UpdateInfo& info) {
  if (info.sha256.empty() || !browser::is_web_url(info.url)) return false;
  if (text::ascii_lower(info.url.substr(0, 8)) != "https://") return false;
  auto bundle = target(info.url);
  // An unsigned copy has nothing to check the download's signature against.
  return bundle && team_of(*bundle);
}

// The result is inverted compared with Result: a value means failure, so callers write `if (auto e
// = run(...))` for the error path.
std::optional<std::string> run(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::string("nothing to run");
  proc::Command command{.program = argv[0], .args = {argv.begin() + 1, argv.end()}};
  auto out = proc::run(command);
  if (!out) return out.error();
  if (out->exit_code == 0) return std::nullopt;
  auto err = std::string(text::trim(text::lossy(out->err)));
  if (!err.empty()) return err;
  return out->exit_code < 0 ? std::string("ended by a signal") : "exit status: " + std::to_string(out->exit_code);
}

std::optional<std::string> team_of(const fs::path& path) {
  proc::Command command{.program = "codesign", .args = {"-d", "--verbose=2", path.string()}};
  auto out = proc::run(command);
  if (!out) return std::nullopt;
  // codesign prints these details on standard error. Its exit status isn't looked at; the first
  // line with the 15-character prefix decides, so "TeamIdentifier=  AB12CD" gives "AB12CD".
  const std::string err = text::lossy(out->err);
  for (auto line : text::lines(err)) {
    if (!line.starts_with("TeamIdentifier=")) continue;
    auto team = text::trim(line.substr(15));
    if (team.empty() || team == "not set") return std::nullopt;
    return std::string(team);
  }
  return std::nullopt;
}

std::optional<std::string> sha256(const fs::path& file) {
  auto d = digest(file);
  return d ? std::optional<std::string>(std::move(*d)) : std::nullopt;
}

std::optional<fs::path> record_file() {
  if (!app::APP.get()) return std::nullopt;
  auto config = paths::config_dir();
  if (!config) return std::nullopt;
  return *config / "quellory" / "updates" / (std::string(app::id()) + ".txt");
}

std::optional<std::string> last_failure() {
  auto path = record_file();
  if (!path) return std::nullopt;
  auto content = files::read(*path);
  if (!content || !text::valid_utf8(*content)) return std::nullopt;
  std::error_code ec;
  // Removed before it is judged, so the record of an update that worked is used up too. One that
  // can't be read or isn't UTF-8 stays.
  fs::remove(*path, ec);
  std::vector<std::string_view> filled;
  for (auto line : text::lines(*content))
    if (auto t = text::trim(line); !t.empty()) filled.push_back(t);
  // If the recorded version is no longer newer than the running one, the update took effect.
  // Otherwise a lone version line means the script never reported, and a second line is its
  // reason.
  if (filled.empty() || !update_check::is_newer(filled[0], app::version())) return std::nullopt;
  if (filled.size() < 2) return std::string("the update didn't finish after the app quit");
  return std::string(filled[1]);
}

Result<void> install(const update_check::UpdateInfo& info, const Progress& progress) {
  auto bundle = target(info.url);
  if (!bundle) return fail(std::string(kCannotUpdate));
  auto team = team_of(*bundle);
  if (!team) return fail(std::string(kCannotUpdate));
  if (!app::APP.get()) return fail("the app isn't named");

  // A private folder whose name the manifest cannot choose.
  std::string dir_text = (paths::temp_dir() / (std::string(app::id()) + "-update-XXXXXX")).string();
  // mkdtemp replaces the X's in place and creates the folder for this user only, so `dir_text`
  // holds the real name afterwards.
  if (!::mkdtemp(dir_text.data())) return fail("couldn't make " + dir_text + ": " + os_error());
  const fs::path dir = dir_text;
  auto failed = [&](std::string why) {
    remove_tree(dir);
    return fail(std::move(why));
  };

  const fs::path file = dir / file_name(info.url);
  progress(Stage::downloading(0));
  if (auto e = download(info.url, file, progress)) return failed(*e);

  progress(Stage::checking());
  auto downloaded = digest(file);
  if (!downloaded) return failed("couldn't read the download: " + downloaded.error());
  const auto published = text::trim(info.sha256);
  if (published.empty() || !text::ascii_iequals(published, *downloaded))
    return failed("the download doesn't match the published digest");

  const fs::path mount = dir / "mount";
  std::error_code ec;
  fs::create_directories(mount, ec);
  if (ec) return failed(ec.message());
  if (auto e = run({"hdiutil", "attach", "-nobrowse", "-readonly", "-noautoopen", "-quiet", "-mountpoint",
                    mount.string(), file.string()}))
    return failed("couldn't open the disk image (" + *e + ")");
  // The result is looked at only after the detach: `failed` deletes the folder, and the image is
  // still mounted inside it until then.
  auto swap = stage_copy(mount, *bundle, *team);
  (void)run({"hdiutil", "detach", "-quiet", "-force", mount.string()});
  fs::remove(file, ec);
  if (!swap) return failed(swap.error());

  progress(Stage::installing());
  bool record_written = false;
  // Written only once the copy is staged, so earlier failures reach the caller and aren't reported
  // again at the next start.
  const fs::path record = write_record(info.version, dir, record_written);
  // The second "sh" fills $0, so the process number is $1 and the rest follow in the script's
  // order.
  auto script = spawn({"/bin/sh", "-c", std::string(kSwapScript), "sh", std::to_string(waited_pid()),
                       swap->staged.string(), swap->dest.string(), swap->old.string(), dir.string(), record.string()},
                      -1, true);
  if (!script) {
    // With no script to use them, the staged copy and the record are taken back; a record left
    // here would later read as an unfinished update.
    remove_tree(swap->staged);
    if (record_written) fs::remove(record, ec);
    return fail("couldn't start the install (" + script.error() + ")");
  }
  // Reaped when it ends, should this process still be there (it normally is not).
  std::thread([pid = *script] { ::waitpid(pid, nullptr, 0); }).detach();
  // Success means only that the script has started. It waits for this process, so the swap is
  // still to come.
  return {};
}

namespace testing {
void set_executable(std::optional<fs::path> path) {
  std::lock_guard guard(overrides().lock);
  overrides().executable = std::move(path);
}
void set_waited_pid(std::optional<pid_t> pid) {
  std::lock_guard guard(overrides().lock);
  overrides().waited_pid = pid;
}
}  // namespace testing

}  // namespace desktop_kit::self_update
