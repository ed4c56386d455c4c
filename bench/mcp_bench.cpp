// Drives the real tool server over a pipe: one session of 1,000 get_project
// calls on a small project, timing each request until its reply line arrives.
// Prints the median and 99th-percentile time and the server's peak memory.
//
//   mcp_bench /path/to/dravenholt
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "project.hpp"
#include "testsupport/testsupport.hpp"

namespace {

constexpr int kCalls = 1000;

struct Child {
  pid_t pid;
  FILE* in;   // the server's standard input
  FILE* out;  // the server's standard output
};

Child start(const char* binary) {
  int to[2], from[2];
  if (pipe(to) != 0 || pipe(from) != 0) std::exit(2);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(to[0], 0);
    dup2(from[1], 1);
    close(to[1]);
    close(from[0]);
    execl(binary, binary, "mcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to[0]);
  close(from[1]);
  return {pid, fdopen(to[1], "w"), fdopen(from[0], "r")};
}

std::string ask(const Child& c, const std::string& line) {
  std::fputs(line.c_str(), c.in);
  std::fputc('\n', c.in);
  std::fflush(c.in);
  char* reply = nullptr;
  std::size_t cap = 0;
  auto n = getline(&reply, &cap, c.out);
  std::string out = n > 0 ? std::string(reply, static_cast<std::size_t>(n)) : "";
  std::free(reply);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mcp_bench <dravenholt>\n");
    return 2;
  }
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

  auto child = start(argv[1]);
  if (ask(child, R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})")
          .empty()) {
    std::fprintf(stderr, "the server did not answer initialize\n");
    return 1;
  }
  auto request =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_project","arguments":{"project":")" +
      dir.path().string() + R"("}}})";
  std::vector<double> ms;
  ms.reserve(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto reply = ask(child, request);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (reply.find(R"("isError":false)") == std::string::npos) {
      std::fprintf(stderr, "unexpected reply: %s\n", reply.c_str());
      return 1;
    }
  }
  std::fclose(child.in);
  int status = 0;
  rusage usage{};
  wait4(child.pid, &status, 0, &usage);
  std::fclose(child.out);

  std::sort(ms.begin(), ms.end());
  std::printf("get_project over %d calls: median %.3f ms, p99 %.3f ms; server peak RSS %.1f MB\n", kCalls,
              ms[ms.size() / 2], ms[ms.size() * 99 / 100], static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
