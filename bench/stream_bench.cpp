// Tool output streaming: lines per second from a child into a job log through
// stream_command, next to `cat` of the same data into /dev/null (the speed of
// the tool alone) and the bare pipe read by proc::stream (the speed of reading).
//
//   stream_bench [lines]      (default 1000000)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "proc/proc.hpp"
#include "rt/rt.hpp"
#include "testsupport/testsupport.hpp"
#include "workspace/jobs.hpp"
#include "workspace/jobs/build.hpp"

extern "C" char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Best of a few runs, in seconds.
double best_of(int runs, const std::function<void()>& once) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    once();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

// `cat file > /dev/null`, started directly.
void cat_to_null(const std::string& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"cat", file.c_str(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "cat", &actions, nullptr, const_cast<char**>(argv), environ) == 0) waitpid(pid, nullptr, 0);
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

int main(int argc, char** argv) {
  long count = argc > 1 ? std::stol(argv[1]) : 1000000;
  testsupport::TempDir dir;
  auto file = (dir / "lines.txt").string();
  std::string data;
  for (long i = 0; i < count; ++i) data += "line " + std::to_string(i) + "\n";
  testsupport::write_file(file, data);
  std::printf("%ld lines, %.1f MB\n", count, data.size() / 1e6);

  constexpr int runs = 5;
  double cat = best_of(runs, [&] { cat_to_null(file); });

  proc::Command command{.program = "cat", .args = {file}};
  long read_lines = 0;
  double pipe = best_of(runs, [&] {
    read_lines = 0;
    (void)proc::stream(command, [&](proc::Stream, std::string) { ++read_lines; });
  });

  rt::Runtime runtime;
  std::size_t logged = 0;
  double stream = best_of(runs, [&] {
    workspace::jobs::Log::Shared log;
    auto ended = rt::block_on(runtime, workspace::jobs::build::stream_command(command, "cat", log));
    logged = ended ? log.size() : 0;
  });

  auto rate = [&](double s) { return count / s / 1e6; };
  std::printf("cat > /dev/null           %8.1f ms  %7.2f M lines/s\n", cat * 1e3, rate(cat));
  std::printf("proc::stream, no sink     %8.1f ms  %7.2f M lines/s  (%ld lines)\n", pipe * 1e3, rate(pipe), read_lines);
  std::printf("stream_command -> Shared  %8.1f ms  %7.2f M lines/s  (%zu lines)\n", stream * 1e3, rate(stream), logged);
  std::printf("stream_command / cat      %8.2f\n", cat / stream);
  return logged == static_cast<std::size_t>(count) ? 0 : 1;
}
