// Time from starting `dravenholt` to its first painted page: the window is up, the
// root component has rendered the start screen, and the page has drawn two frames
// since. Run under an X server, e.g.
//   xvfb-run -a build/bench/startup_bench [runs] [path/to/dravenholt]
// (DRAVENHOLT_BIN, when set, names the program instead of the one built beside it.)
// A plain timed program: prints each run and the median. Aim: under 1 s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../e2e/driver.hpp"
#include "testsupport/testsupport.hpp"

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // Default: the program built beside this benchmark (build/bench/.. -> build/src/dravenholt).
  const auto built = std::filesystem::absolute(argv[0]).parent_path().parent_path() / "src" / "dravenholt";
  if (argc > 2)
    setenv("DRAVENHOLT_BIN", argv[2], 1);
  else
    setenv("DRAVENHOLT_BIN", built.c_str(), 0);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    testsupport::TempDir home;
    const auto start = e2e::Clock::now();
    e2e::Window w(home.path());
    w.wait_for("document.querySelector('#app .picker-screen')", std::chrono::seconds(30));
    w.eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));");
    const double ms = std::chrono::duration<double, std::milli>(e2e::Clock::now() - start).count();
    times.push_back(ms);
    std::printf("run %d: %.0f ms to the first painted page\n", i + 1, ms);
  }
  std::sort(times.begin(), times.end());
  std::printf("median of %d runs: %.0f ms\n", runs, times[times.size() / 2]);
  return 0;
}
