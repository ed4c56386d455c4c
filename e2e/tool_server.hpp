#pragma once
// The real tool server (`dravenholt mcp`) as end-to-end runs and benchmarks drive it:
// a process with pipes on its standard input and output, fed JSON-RPC lines.
//
//   e2e::ToolServer server(e2e::private_env(home), project);
//   server.send(e2e::call(1, "set_version", {{"project", project.string()}, {"bump", "patch"}}));
//   auto answer = server.next_line();   // the answer line, or none after 20 s
//
// Its standard error goes to /dev/null unless `Start` names a file; `Start` can also
// bound its address space. The destructor kills what still runs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// How a server is started besides its environment and working folder.
struct Start {
  fs::path errors = "/dev/null";  // where its standard error goes
  // The most address space it may take (prlimit --as), none for no limit.
  std::optional<std::size_t> memory{};
  // The executable; DRAVENHOLT_BIN, else `dravenholt` from PATH, when empty.
  std::string program{};
};

// `dravenholt mcp` with pipes on its standard input and output.
class ToolServer {
 public:
  // `env`: the whole environment of the server; `cwd`: its working folder.
  ToolServer(const std::map<std::string, std::string>& env, const fs::path& cwd, const Start& start = {}) {
    std::string program = start.program;
    if (program.empty()) {
      const char* bin = std::getenv("DRAVENHOLT_BIN");
      program = bin && *bin ? bin : "dravenholt";
    }
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, start.errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> vars;
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> args;
    if (start.memory) args = {"/usr/bin/prlimit", "--as=" + std::to_string(*start.memory), "--"};
    args.insert(args.end(), {program, "mcp"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
  }
  ~ToolServer() {
    kill();
    if (to_ >= 0) ::close(to_);
    ::close(from_);
  }
  ToolServer(const ToolServer&) = delete;
  ToolServer& operator=(const ToolServer&) = delete;

  void send(const std::string& lines) {
    for (std::string_view rest = lines; !rest.empty();) {
      ssize_t n = ::write(to_, rest.data(), rest.size());
      if (n <= 0) throw std::runtime_error("the server stopped reading");
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void close_input() {
    ::close(to_);
    to_ = -1;
  }

  // The next answer line, or none at the end of the output or after `wait`.
  std::optional<std::string> next_line(std::chrono::milliseconds wait = 20s) {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait();
  }
  // The exit status once the server has ended.
  int wait() {
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  // The exit status, or none when the server is still running after `limit`.
  std::optional<int> wait_for(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (; std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms)) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
};

inline std::string call(int id, const std::string& tool, json arguments) {
  return json{{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "tools/call"},
              {"params", {{"name", tool}, {"arguments", std::move(arguments)}}}}
             .dump() +
         "\n";
}

// A private home with a quick login shell, and nothing else of this process's environment.
inline std::map<std::string, std::string> private_env(const fs::path& home) {
  return {{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}, {"SHELL", "/bin/sh"}, {"LANG", "C.UTF-8"}};
}

}  // namespace e2e
