// Window start: exec to the first painted page, for `dravenholt` (its start screen
// rendered by the root component, then two frames drawn) and, beside it in the same
// run, the anchor: a minimal WebKitGTK window showing an HTML string
// (minimal_window.cpp, two frames drawn). The runs alternate, so both meet the same
// load. Run under an X server:
//   xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" build/bench/startup_bench [runs] [path/to/dravenholt]
// (DRAVENHOLT_BIN, when set, names the program instead of the one built beside it.)
// Prints each run, the medians and a row for scripts/bench ("ROW\t...").
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../e2e/driver.hpp"
#include "stats.hpp"
#include "testsupport/testsupport.hpp"

namespace {
using bench::median;

double ms_since(e2e::Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(e2e::Clock::now() - start).count();
}

// Ours: the window is up, the start screen is there and two frames have been drawn
// since; one evaluation in the page waits for all of it, without polling.
double ours(const std::filesystem::path& home) {
  const auto start = e2e::Clock::now();
  e2e::Window w(home);
  w.eval(
      "await new Promise(r => { const seen = () => document.querySelector('#app .picker-screen') ? "
      "requestAnimationFrame(() => requestAnimationFrame(r)) : requestAnimationFrame(seen); seen(); });");
  return ms_since(start);
}

// The anchor, with the same kind of private home as ours; its "painted" line ends the run.
double anchor(const std::filesystem::path& program, const std::filesystem::path& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const char* set : {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME="})
    std::erase_if(env, [&](const std::string& kv) { return kv.starts_with(set); });
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
  env.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
  env.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
  env.push_back("NO_AT_BRIDGE=1");
  env.push_back("GDK_BACKEND=x11");
  std::vector<char*> envp;
  for (auto& kv : env) envp.push_back(kv.data());
  envp.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) std::exit(2);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  const auto start = e2e::Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) std::exit(2);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char buf[64];
  const ssize_t n = read(out[0], buf, sizeof buf);
  const double ms = ms_since(start);
  close(out[0]);
  waitpid(pid, nullptr, 0);
  if (n <= 0) {
    std::fprintf(stderr, "the minimal window never painted\n");
    std::exit(1);
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const auto here = std::filesystem::absolute(argv[0]).parent_path();
  // Default: the program built beside this benchmark (build/bench/.. -> build/src/dravenholt).
  if (argc > 2)
    setenv("DRAVENHOLT_BIN", argv[2], 1);
  else
    setenv("DRAVENHOLT_BIN", (here.parent_path() / "src" / "dravenholt").c_str(), 0);
  std::vector<double> our_ms, anchor_ms;
  for (int i = 0; i < runs; ++i) {
    testsupport::TempDir a, b;
    our_ms.push_back(ours(a.path()));
    anchor_ms.push_back(anchor(here / "minimal_window", b.path()));
    std::printf("run %d: dravenholt %.0f ms, minimal WebKitGTK window %.0f ms\n", i + 1, our_ms.back(),
                anchor_ms.back());
  }
  std::printf("median of %d runs: dravenholt %.0f ms, minimal WebKitGTK window %.0f ms\n", runs, median(our_ms),
              median(anchor_ms));
  std::printf("ROW\twindow: exec to first painted start screen\tms\t%.1f\t%.1f\tours < 1000\n", median(our_ms),
              median(anchor_ms));
  return 0;
}
