// The tool server from outside, driven by a raw client (JSON lines over pipes, no
// SDK): `dravenholt mcp` and, beside it in the same run, the anchor, a server on the
// official TypeScript SDK doing a read-and-reply get_project (mcp_sdk_server.mjs).
// For each it measures
//   - its start: exec to the `initialize` answer (median of several starts),
//   - one session of 1,000 get_project calls on a small project: the median and
//     99th-percentile time from writing a request to reading its answer,
//   - that session's peak memory (peak RSS).
// Prints a table, and its rows for scripts/bench ("ROW\t..." lines).
//
//   mcp_bench [--calls N] [--starts N] [path/to/dravenholt]
// (default: the program built beside this benchmark; node from PATH.)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "project.hpp"
#include "stats.hpp"
#include "testsupport/testsupport.hpp"

namespace {
using bench::median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One running server and our ends of its standard input and output.
class Server {
 public:
  explicit Server(const std::vector<std::string>& argv) {
    int to[2], from[2];
    if (pipe(to) != 0 || pipe(from) != 0) std::exit(2);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to[0], 0);
      dup2(from[1], 1);
      for (int fd : {to[0], to[1], from[0], from[1]}) close(fd);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(to[0]);
    close(from[1]);
    in_ = to[1];
    out_ = from[0];
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Writes one line and reads one answer line ("" when the server has gone).
  std::string ask(const std::string& line) {
    std::string request = line + "\n";
    if (write(in_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return "";
    return next_line();
  }
  void tell(const std::string& line) {
    std::string request = line + "\n";
    (void)!write(in_, request.data(), request.size());
  }

  // Closes its input and waits for it; gives its peak memory in MB.
  double finish() {
    close(in_);
    int status = 0;
    rusage usage{};
    wait4(pid_, &status, 0, &usage);
    close(out_);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
  }

 private:
  std::string next_line() {
    for (;;) {
      if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      char chunk[65536];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
};

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
    R"("clientInfo":{"name":"mcp_bench","version":"1"}}})";
const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

struct Figures {
  double start_ms = 0, median_ms = 0, p99_ms = 0, peak_mb = 0;
  bool ok = true;
};

Figures measure(const std::vector<std::string>& argv, const fs::path& project, int calls, int starts) {
  Figures f;
  std::vector<double> start_ms;
  for (int i = 0; i < starts; ++i) {
    const auto t0 = Clock::now();
    Server server(argv);
    const bool answered = !server.ask(kInitialize).empty();
    start_ms.push_back(ms_since(t0));
    server.finish();
    if (!answered) {
      std::fprintf(stderr, "%s did not answer initialize\n", argv[0].c_str());
      f.ok = false;
      return f;
    }
  }
  f.start_ms = median(start_ms);

  const std::string request =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_project","arguments":{"project":")" +
      project.string() + R"("}}})";
  Server server(argv);
  server.ask(kInitialize);
  server.tell(kInitialized);
  std::vector<double> ms;
  ms.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    const auto t0 = Clock::now();
    const auto reply = server.ask(request);
    ms.push_back(ms_since(t0));
    if (reply.find(R"("isError")") != std::string::npos && reply.find(R"("isError":false)") == std::string::npos) {
      std::fprintf(stderr, "unexpected reply: %s\n", reply.substr(0, 300).c_str());
      f.ok = false;
      break;
    }
    if (reply.empty()) {
      std::fprintf(stderr, "%s stopped answering\n", argv[0].c_str());
      f.ok = false;
      break;
    }
  }
  f.peak_mb = server.finish();
  std::sort(ms.begin(), ms.end());
  f.median_ms = ms[ms.size() / 2];
  f.p99_ms = ms[ms.size() * 99 / 100];
  return f;
}

void row(const char* what, const char* unit, double ours, double anchor, const char* aim) {
  std::printf("ROW\t%s\t%s\t%.3f\t%.3f\t%s\n", what, unit, ours, anchor, aim);
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 1000, starts = 15;
  fs::path binary = fs::absolute(argv[0]).parent_path().parent_path() / "src" / "dravenholt";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--calls" && i + 1 < argc)
      calls = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--starts" && i + 1 < argc)
      starts = std::max(1, std::atoi(argv[++i]));
    else
      binary = arg;
  }

  // A small project in a private home: three languages of three screens each.
  testsupport::IsolatedHome home;
  testsupport::TempDir dir;
  auto state = project::ProjectState::with_defaults();
  state.app_name = "Harbor";
  state.project_slug = "harbor";
  state.ios_bundle_id = state.android_bundle_id = "com.acme.harbor";
  state.version = "1.2.0";
  state.locales = {"en-US", "fr-FR", "hi"};
  for (const auto& code : state.locales) {
    state.locale_sources[code] = {dir / "a.png", dir / "b.png", dir / "c.png"};
    state.store_texts[code].description = std::string(2000, 'x');
  }
  project::save_project_state(dir.path(), state);

  const fs::path anchor_script = fs::path(DRV_SOURCE_DIR) / "bench" / "mcp_sdk_server.mjs";
  const auto ours = measure({binary.string(), "mcp"}, dir.path(), calls, starts);
  const auto anchor = measure({"node", anchor_script.string()}, dir.path(), calls, starts);
  if (!ours.ok || !anchor.ok) return 1;

  std::printf("%-40s %12s %12s\n", "", "dravenholt", "TypeScript SDK");
  std::printf("%-40s %12.0f %12.0f\n", "start, exec to initialize answer (ms)", ours.start_ms, anchor.start_ms);
  std::printf("%-40s %12.3f %12.3f\n", "get_project median (ms)", ours.median_ms, anchor.median_ms);
  std::printf("%-40s %12.3f %12.3f\n", "get_project p99 (ms)", ours.p99_ms, anchor.p99_ms);
  std::printf("%-40s %12.1f %12.1f\n", "peak memory (MB)", ours.peak_mb, anchor.peak_mb);
  row("mcp: get_project median", "ms", ours.median_ms, anchor.median_ms, "ours <= 0.14");
  row("mcp: get_project p99", "ms", ours.p99_ms, anchor.p99_ms, "ours <= 1");
  row("mcp: peak memory", "MB", ours.peak_mb, anchor.peak_mb, "ours <= 15");
  row("mcp: start, exec to initialize answer", "ms", ours.start_ms, anchor.start_ms, "ours <= 40");
  return 0;
}
