#pragma once
// Drives the real program's window from a test or benchmark: starts `dravenholt`
// (DRAVENHOLT_BIN, else from PATH) with a private home folder and a control socket
// (DRAVENHOLT_TEST_SOCKET), then sends it one command per line and reads one answer
// per line. Needs an X display (run under `xvfb-run -a`).
//
//   e2e::Window w(home);                         // returns once the socket answers
//   w.wait_for("document.querySelector('.kit-header')");
//   auto size = w.eval("return [innerWidth, innerHeight];");   // "[1020,860]"
//   w.eval("document.querySelector('.picker-open-btn').click();");
//   EXPECT_EQ(w.answer_dialog({project}), "Open existing project folder");
//   w.resize(720, 860);                          // a narrow window
//
// While the control socket is there the program shows no native dialog: each waits
// for `answer_dialog`.
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// An `extra_env` value that removes the variable instead (e.g. to let the update check run).
inline const std::string kUnset = "\x01unset";

// Whether a process of `group` still runs. Exited ones count as gone even before
// they are reaped (orphans wait for init, which may take its time).
inline bool group_running(pid_t group) {
  std::error_code ec;  // called from a destructor: nothing may throw
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream stat(it->path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    // After the command's closing parenthesis: state, parent, process group.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state = 0;
    long parent = 0, pgrp = 0;
    if (rest >> state >> parent >> pgrp && pgrp == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

// One running program and the line-based control connection to it.
class Window {
 public:
  // `extra_env` is set on top of the test environment (e.g. a PATH with fake tools).
  explicit Window(const fs::path& home, const std::map<std::string, std::string>& extra_env = {})
      : socket_path_(home / "control.sock") {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    fs::create_directories(home / ".config");
    fs::create_directories(home / ".local/share");
    fs::create_directories(home / ".cache");
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    env["HOME"] = home.string();
    env["XDG_CONFIG_HOME"] = (home / ".config").string();
    env["XDG_DATA_HOME"] = (home / ".local/share").string();
    env["XDG_CACHE_HOME"] = (home / ".cache").string();
    env["XDG_RUNTIME_DIR"] = (home / "run").string();
    env["DRAVENHOLT_TEST_SOCKET"] = socket_path_.string();
    env["DISABLE_UPDATE_CHECK"] = "1";
    env["DO_NOT_TRACK"] = "1";
    env["NO_AT_BRIDGE"] = "1";
    env["MESA_SHADER_CACHE_DISABLE"] = "true";
    env["GDK_BACKEND"] = "x11";
    env.erase("WAYLAND_DISPLAY");
    env.erase("DBUS_SESSION_BUS_ADDRESS");
    for (const auto& [k, v] : extra_env) {
      if (v == kUnset)
        env.erase(k);
      else
        env[k] = v;
    }
    std::vector<std::string> flat;
    for (auto& [k, v] : env) flat.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : flat) envp.push_back(s.data());
    envp.push_back(nullptr);

    const std::string bin = env_or("DRAVENHOLT_BIN", "dravenholt");
    char* argv[] = {const_cast<char*>(bin.c_str()), nullptr};
    // A process group of its own, so that WebKit's helper processes can be waited for too.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const int spawned = posix_spawnp(&pid_, bin.c_str(), nullptr, &attr, argv, envp.data());
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) throw std::runtime_error("could not start " + bin);
    group_ = pid_;
    connect_control();
  }

  ~Window() {
    if (fd_ >= 0) {
      try {
        send_line("quit");
      } catch (const std::exception&) {
      }
      ::close(fd_);
    }
    if (pid_ > 0 && !wait_exit(10s)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    // WebKit's helper processes outlive the window for a moment and may still write
    // into its home folder: they go before the test removes it.
    const auto end = Clock::now() + 5s;
    while (group_ > 0 && group_running(group_) && Clock::now() < end) std::this_thread::sleep_for(20ms);
    if (group_ > 0 && group_running(group_)) kill(-group_, SIGKILL);
  }

  // The answer's text after "ok " (throws on "err").
  std::string command(const std::string& line) {
    send_line(line);
    std::string answer = read_line();
    if (answer.rfind("ok", 0) == 0) return answer.size() > 3 ? answer.substr(3) : "";
    throw std::runtime_error(line.substr(0, 200) + " -> " + answer);
  }
  // Runs `body` as an async function in the page; its result as JSON.
  std::string eval(const std::string& body) { return command("eval " + body); }
  // Waits until `expr` is truthy in the page.
  // Generous: CI machines run every test at once.
  void wait_for(const std::string& expr, std::chrono::milliseconds timeout = 90s) {
    const auto end = Clock::now() + timeout;
    for (;;) {
      if (eval("return !!(" + expr + ");") == "true") return;
      if (Clock::now() > end) throw std::runtime_error("timed out waiting for " + expr);
      std::this_thread::sleep_for(50ms);
    }
  }
  void snapshot(const fs::path& png) { command("snapshot " + png.string()); }
  // A PNG of the whole page, the parts scrolled out of view included.
  void snapshot_page(const fs::path& png) { command("snapshot_page " + png.string()); }
  // Gives the window an inner size of `width` × `height` and waits until the page has it.
  void resize(int width, int height) {
    command("size " + std::to_string(width) + " " + std::to_string(height));
    wait_for("innerWidth === " + std::to_string(width) + " && innerHeight === " + std::to_string(height), 30s);
  }
  // Answers the native dialog the program has open, or the next one it opens (the
  // program waits up to 60 s for it): with `paths`, or as cancelled when there are
  // none. Gives the dialog's title.
  std::string answer_dialog(const std::vector<fs::path>& paths = {}) {
    std::string line = "dialog cancel";
    if (paths.size() == 1) line = "dialog path " + paths.front().string();
    if (paths.size() > 1) {
      line = "dialog paths [";
      for (std::size_t i = 0; i < paths.size(); ++i) line += (i ? "," : "") + json_string(paths[i].string());
      line += "]";
    }
    const std::string seen = command(line);  // {"kind":"...","title":"..."}
    const std::string key = "\"title\":\"";
    const auto at = seen.find(key);
    if (at == std::string::npos || seen.size() < at + key.size() + 2) throw std::runtime_error("dialog -> " + seen);
    std::string title;
    for (std::size_t i = at + key.size(); i + 2 < seen.size(); ++i) {
      if (seen[i] == '\\') ++i;
      title += seen[i];
    }
    return title;
  }
  // The program's process (the window's own, not WebKit's helpers).
  pid_t pid() const { return pid_; }

  // Whether the program ended with status 0 within `timeout`.
  bool wait_exit(std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  int exit_status() const { return exit_status_; }
  void close_connection() {
    ::close(fd_);
    fd_ = -1;
  }

 private:
  void connect_control() {
    const auto end = Clock::now() + 90s;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path_.c_str(), sizeof(addr.sun_path) - 1);
    while (Clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("the program ended before its window opened");
      }
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        fd_ = fd;
        return;
      }
      ::close(fd);
      std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("no control socket at " + socket_path_.string());
  }
  static std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }
  void send_line(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("control socket closed");
  }
  std::string read_line() {
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      char chunk[4096];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("control socket closed");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  fs::path socket_path_;
  pid_t pid_ = -1;
  pid_t group_ = -1;  // the window's process group, WebKit's helpers in it
  int fd_ = -1;
  int exit_status_ = -1;
  std::string buffer_;
};

// Text for a JavaScript string literal in single quotes.
inline std::string js(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace e2e
