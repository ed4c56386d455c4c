#include "proc/proc.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/process/v2/posix/vfork_launcher.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/start_dir.hpp>
#include <boost/process/v2/stdio.hpp>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/child_env.hpp"
#include "text/text.hpp"

extern "C" char** environ;

namespace proc {
namespace {

namespace bp = boost::process::v2;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Without a time limit, once the program has exited, output that something it left
// running still writes is read only this long: such a leftover may hold the pipes
// open forever. (With a limit, the limit decides and ends the leftovers too.)
constexpr milliseconds kLingerAfterExit{2000};

std::string os_error(int err) { return std::system_category().message(err); }

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

std::string_view var_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// This process's environment with the command's removals and overrides applied.
std::vector<std::string> child_env(const Command& cmd) {
  auto replaced = [&](std::string_view name) {
    return std::ranges::find(cmd.env_remove, name) != cmd.env_remove.end() ||
           std::ranges::any_of(cmd.env, [&](const auto& kv) { return kv.first == name; });
  };
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e)
    if (!replaced(var_name(*e))) out.emplace_back(*e);
  for (const auto& [name, value] : cmd.env) {
    std::erase_if(out, [&](const std::string& entry) { return var_name(entry) == name; });
    out.push_back(name + "=" + value);
  }
  return out;
}

// The PATH the child will see decides where its program is looked up.
std::string search_path(const std::vector<std::string>& env) {
  for (const auto& entry : env)
    if (var_name(entry) == "PATH") return entry.substr(5);
  return "";
}

Result<std::filesystem::path> find_program(const std::string& program, const std::vector<std::string>& env) {
  if (program.empty()) return fail(os_error(ENOENT));
  if (program.find('/') != std::string::npos) return std::filesystem::path(program);
  int err = ENOENT;
  std::string path_var = search_path(env);
  std::string_view path = path_var;
  while (true) {
    auto colon = path.find(':');
    auto dir = path.substr(0, colon);
    if (!dir.empty()) {
      auto candidate = std::filesystem::path(dir) / program;
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec)) {
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        err = EACCES;
      }
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return fail(os_error(err));
}

// Runs in the child between vfork and exec, sharing our memory: only
// async-signal-safe calls, no allocation. The child gets its own process group, so a
// time limit can end everything it started, and default signal handling whatever this
// process has ignored or blocked.
struct ChildSetup {
  const char* const* envp;
  std::optional<unsigned> umask;

  bp::error_code on_setup(bp::posix::default_launcher& launcher, const bp::filesystem::path&, const char* const*&) {
    launcher.env = envp;
    return {};
  }
  bp::error_code on_exec_setup(bp::posix::default_launcher&, const bp::filesystem::path&, const char* const*&) {
    ::setpgid(0, 0);
    if (umask) ::umask(static_cast<mode_t>(*umask));
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    return {};
  }
  // exec failed (the reason is already in the launcher's shared error code): leave
  // at once, before the launcher's exit() would run our atexit handlers in shared memory.
  template <class... Args>
  void on_exec_error(Args&&...) {
    ::_exit(127);
  }
};

// Blocks every signal on this thread while it lives, so no handler of ours can run
// in a vforked child before it has reset its signal state.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

// Which stream a chunk of output came from.
enum class Stream { Out, Err };

// A started child: its pid (also its process group) and our ends of its pipes.
struct Child {
  pid_t pid = -1;
  Fd in, out, err;
};

// Whether the child's standard error gets a pipe of its own or shares standard output's. One
// pipe keeps the order in which the program wrote its lines, whichever stream each went to.
enum class ErrPipe { Own, Shared };

Result<Child> start(const Command& cmd, ErrPipe err_pipe) {
  ::child_env::wait();  // the login shell's PATH first (base/child_env.hpp)
  auto env = child_env(cmd);
  auto exe = find_program(cmd.program, env);
  if (!exe) return fail(exe.error());
  auto out = make_pipe();
  if (!out) return fail(out.error());
  Result<Pipe> err = Pipe{};
  if (err_pipe == ErrPipe::Own) err = make_pipe();
  if (!err) return fail(err.error());
  auto in = make_pipe();
  if (!in) return fail(in.error());
  // Never hand the child our own standard input: in tool-server mode that is the protocol stream.
  Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_in.open()) return fail(os_error(errno));
  // A bigger pipe means fewer wake-ups for a chatty tool; the default size still works.
  ::fcntl(out->read.get(), F_SETPIPE_SZ, 1 << 20);

  std::vector<const char*> envp;
  for (const auto& e : env) envp.push_back(e.c_str());
  envp.push_back(nullptr);

  boost::asio::io_context ctx;
  bp::error_code ec;
  const int err_fd = err_pipe == ErrPipe::Own ? err->write.get() : out->write.get();
  bp::process_stdio stdio{cmd.stdin_data ? in->read.get() : null_in.get(), out->write.get(), err_fd};
  ChildSetup setup{envp.data(), cmd.umask};
  // vfork rather than fork: no copy of our page tables, and no copy-on-write faults
  // afterwards on every page this (possibly large) process touches.
  bp::posix::vfork_launcher launch;
  auto process = [&] {
    SignalsBlocked blocked;
    return cmd.cwd ? launch(ctx.get_executor(), ec, *exe, cmd.args, stdio, setup,
                            bp::process_start_dir(bp::filesystem::path(cmd.cwd->string())))
                   : launch(ctx.get_executor(), ec, *exe, cmd.args, stdio, setup);
  }();
  if (ec) {
    if (launch.pid > 0) ::waitpid(launch.pid, nullptr, 0);  // the child that failed to exec
    return fail(ec.message());
  }
  Child child{process.id(), {}, std::move(out->read), std::move(err->read)};
  process.detach();  // we wait for it ourselves, with a limit when there is one
  if (cmd.stdin_data) {
    child.in = std::move(in->write);
    ::fcntl(child.in.get(), F_SETFL, O_NONBLOCK);
  }
  return child;
}

// True once the child has exited; leaves it unreaped so its process group stays addressable.
bool has_exited(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// The exit code, or -1 for a signal; an error text when waiting fails.
Result<int> reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return fail(os_error(errno));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes to a pipe whose reader is gone raise SIGPIPE; block it on this thread while
// feeding a child and swallow the one a failed write leaves pending.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~SigpipeGuard() {
    sigset_t pending;
    sigpending(&pending);
    timespec zero{};
    if (sigismember(&pending, SIGPIPE)) sigtimedwait(&set_, nullptr, &zero);
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t set_, old_;
};

enum class End { Streams, Deadline };

// Moves data between us and the child until both outputs have ended, the deadline
// passes, or the child has exited and its leftovers kept the pipes open too long.
// `sink` gets every chunk read.
template <class Sink>
End pump(Child& child, const std::string* input, std::optional<Clock::time_point> deadline, Sink&& sink) {
  std::optional<SigpipeGuard> sigpipe;
  if (child.in.open()) sigpipe.emplace();
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
  std::optional<Clock::time_point> exited_at;
  std::size_t written = 0;
  std::vector<char> buf(256 * 1024);
  while (child.out.open() || child.err.open()) {
    auto limit = deadline;
    if (exited_at && !deadline) limit = *exited_at + kLingerAfterExit;
    auto now = Clock::now();
    if (limit && now >= *limit) return deadline ? End::Deadline : End::Streams;

    std::array<pollfd, 4> fds{};
    std::size_t n = 0;
    auto add = [&](const Fd& fd, short events) {
      if (fd.open()) fds[n++] = {fd.get(), events, 0};
    };
    add(child.out, POLLIN);
    add(child.err, POLLIN);
    add(child.in, POLLOUT);
    if (!exited_at) add(pidfd, POLLIN);
    int timeout = -1;
    if (limit) timeout = static_cast<int>(std::chrono::ceil<milliseconds>(*limit - now).count());
    if (!exited_at && !pidfd.open()) timeout = timeout < 0 ? 50 : std::min(timeout, 50);  // no pidfd: look now and then
    if (::poll(fds.data(), n, timeout) < 0 && errno != EINTR) break;

    for (std::size_t i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      int fd = fds[i].fd;
      if (fd == child.out.get() || fd == child.err.get()) {
        auto r = ::read(fd, buf.data(), buf.size());
        if (r > 0)
          sink(fd == child.out.get() ? Stream::Out : Stream::Err, std::string_view(buf.data(), r));
        else if (r == 0 || (errno != EINTR && errno != EAGAIN))
          (fd == child.out.get() ? child.out : child.err).reset();
      } else if (fd == child.in.get()) {
        auto r = ::write(fd, input->data() + written, input->size() - written);
        if (r > 0) written += r;
        if ((r < 0 && errno != EINTR && errno != EAGAIN) || written == input->size()) child.in.reset();
      }
    }
    if (!exited_at &&
        (!pidfd.open() || std::ranges::any_of(fds, [&](auto& p) { return p.fd == pidfd.get() && p.revents; })))
      if (has_exited(child.pid)) exited_at = Clock::now();
  }
  return End::Streams;
}

struct Finished {
  int exit_code = -1;
  bool timed_out = false;
};

// Reaps the child after `pump`; at the deadline its whole process group is killed first.
Result<Finished> finish(Child& child, End end, std::optional<Clock::time_point> deadline) {
  child.in.reset();
  child.out.reset();
  child.err.reset();
  if (end == End::Streams && deadline) {
    // The outputs ended, but the program may still run: bound the wait as well.
    while (!has_exited(child.pid) && Clock::now() < *deadline) std::this_thread::sleep_for(milliseconds(10));
    if (!has_exited(child.pid)) end = End::Deadline;
  }
  bool ran_out = end == End::Deadline && !has_exited(child.pid);
  if (end == End::Deadline) ::kill(-child.pid, SIGKILL);
  auto code = reap(child.pid);
  if (!code) return fail(code.error());
  return ran_out ? Finished{-1, true} : Finished{*code, false};
}

std::optional<Clock::time_point> deadline_of(const Command& cmd) {
  if (!cmd.timeout) return std::nullopt;
  return Clock::now() + *cmd.timeout;
}

// True when `s` is valid UTF-8: no stray continuation bytes, overlong forms,
// surrogates or code points past U+10FFFF. ASCII goes eight bytes at a time.
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    if (std::uint64_t word; i + 8 <= n && (std::memcpy(&word, p + i, 8), (word & 0x8080808080808080ULL) == 0)) {
      i += 8;
      continue;
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (len == 0 || i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    const unsigned char second = p[i + 1];
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
        (c == 0xF4 && second > 0x8F))
      return false;
    i += len;
  }
  return true;
}

// `lines` with each line that is not valid UTF-8 on its own decoded lossily.
// Nearly always one pass over the read settles it: when the lines together are
// valid and none starts inside a character, each is valid by itself.
void make_text(Lines& lines) {
  if (valid_utf8(lines.text)) {
    const auto starts_inside = [&](std::uint32_t at) {
      return at < lines.text.size() && (static_cast<unsigned char>(lines.text[at]) & 0xC0) == 0x80;
    };
    if (std::ranges::none_of(lines.ends, starts_inside)) return;
  }
  Lines fixed;
  fixed.text.reserve(lines.text.size() + 16);
  for (std::size_t i = 0; i < lines.size(); ++i) fixed.push_back(text::lossy(lines[i]));
  lines = std::move(fixed);
}

// Splits the chunks of one stream into lines.
class LineSplitter {
 public:
  // The lines `chunk` completes (the first with what was left of the last
  // chunk) into `out`, replacing what it held.
  void feed(std::string_view chunk, Lines& out) {
    out.clear();
    if (!partial_.empty()) {
      const auto nl = chunk.find('\n');
      if (nl == std::string_view::npos) return keep(chunk);
      partial_.append(chunk.substr(0, nl));
      add(partial_, out);
      partial_.clear();
      chunk.remove_prefix(nl + 1);
    }
    for (const char* nl; (nl = static_cast<const char*>(std::memchr(chunk.data(), '\n', chunk.size())));) {
      add(chunk.substr(0, nl - chunk.data()), out);
      chunk.remove_prefix(nl - chunk.data() + 1);
    }
    keep(chunk);  // after a line feed, or with nothing kept before
    make_text(out);
  }
  // The last line, which needs no line feed, into `out` (replacing what it held).
  void close(Lines& out) {
    out.clear();
    if (!partial_.empty()) add(partial_, out);
    partial_.clear();
    make_text(out);
  }

 private:
  // The line as a terminal leaves it: each carriage return starts it over.
  static void add(std::string_view line, Lines& out) {
    while (line.ends_with('\r')) line.remove_suffix(1);
    if (const auto cr = line.rfind('\r'); cr != std::string_view::npos) line.remove_prefix(cr + 1);
    out.push_back(line);
  }
  // Adds `chunk` to the unfinished line, less what a carriage return in it has already
  // overwritten, so that a progress display that runs for long without ending its line
  // costs only its latest state. Looks at `chunk` alone, however long the line has grown.
  // Returns at the end stay, one for any number: the line may yet end there ("\r\n").
  void keep(std::string_view chunk) {
    const auto text_end = chunk.find_last_not_of('\r');
    if (text_end == std::string_view::npos) {
      if (!chunk.empty() && !partial_.ends_with('\r')) partial_ += '\r';
      return;
    }
    std::string_view text = chunk.substr(0, text_end + 1);
    if (const auto cr = text.rfind('\r'); cr != std::string_view::npos) {
      partial_.clear();
      text.remove_prefix(cr + 1);
    } else if (partial_.ends_with('\r')) {
      partial_.clear();  // the text after the returns that ended what came before
    }
    partial_.append(text);
    if (text_end + 1 < chunk.size()) partial_ += '\r';
  }

  std::string partial_;
};

}  // namespace

Result<Output> run(const Command& cmd) {
  auto child = start(cmd, ErrPipe::Own);
  if (!child) return fail(child.error());
  auto deadline = deadline_of(cmd);
  Output output;
  auto end = pump(*child, cmd.stdin_data ? &*cmd.stdin_data : nullptr, deadline,
                  [&](Stream s, std::string_view data) { (s == Stream::Out ? output.out : output.err).append(data); });
  auto finished = finish(*child, end, deadline);
  if (!finished) return fail(finished.error());
  output.exit_code = finished->exit_code;
  output.timed_out = finished->timed_out;
  return output;
}

Result<std::filesystem::path> which(const std::string& program) {
  ::child_env::wait();
  return find_program(program, child_env(Command{.program = program}));
}

std::expected<int, StreamError> stream_lines(const Command& cmd, const LinesFn& on_lines) {
  auto child = start(cmd, ErrPipe::Shared);
  if (!child) return std::unexpected(StreamError{StreamError::Stage::Start, child.error()});
  auto deadline = deadline_of(cmd);
  LineSplitter output;
  Lines lines;
  auto end = pump(*child, cmd.stdin_data ? &*cmd.stdin_data : nullptr, deadline, [&](Stream, std::string_view data) {
    output.feed(data, lines);
    if (!lines.empty()) on_lines(lines);
  });
  output.close(lines);
  if (!lines.empty()) on_lines(lines);
  auto finished = finish(*child, end, deadline);
  if (!finished) return std::unexpected(StreamError{StreamError::Stage::Wait, finished.error()});
  return finished->exit_code;
}

std::expected<int, StreamError> stream(const Command& cmd, const LineFn& on_line,
                                       const std::function<void()>& on_batch) {
  return stream_lines(cmd, [&](const Lines& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) on_line(std::string(lines[i]));
    if (on_batch) on_batch();
  });
}

}  // namespace proc
