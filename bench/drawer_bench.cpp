// The job drawer open on a long log: the log holds 100,000 lines and a job adds 1,000
// more; the time is the render, diff and patch list of that change on the C++ side (what
// the window's thread does before the page applies it). The anchor, measured in the same
// run, is the first drawing of the 100,000 lines. Prints medians and maxima. Aim: under
// 5 ms per 1,000 added lines, whatever the length of the log.
//
//   build/bench/drawer_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rt/rt.hpp"
#include "settings.hpp"
#include "stats.hpp"
#include "testsupport/testsupport.hpp"
#include "ui/ui.hpp"
#include "workspace/view.hpp"
#include "workspace/ws.hpp"

namespace {
using bench::median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A page that only counts what it is sent.
class CountingPage : public ui::PageChannel {
 public:
  void send_patches(std::string json) override { bytes += json.size(); }
  void eval(std::uint64_t, std::string) override {}
  std::size_t bytes = 0;
};

struct RootProps {
  workspace::ws::Ws ws;
  bool operator==(const RootProps&) const { return true; }
};

ui::Element Root(const RootProps& props) {
  ui::provide_context(props.ws);
  return ui::component<workspace::view::JobDrawer>();
}

std::vector<std::string> lines(int n, int from) {
  std::vector<std::string> out;
  for (int i = from; i < from + n; ++i)
    out.push_back((i % 50 == 0 ? "warning: unused variable " : "   Compiling crate-") + std::to_string(i) + " v0.1." +
                  std::to_string(i % 13) + " (/home/user/project/src/module_" + std::to_string(i) + ".rs)");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  testsupport::IsolatedHome home;
  testsupport::TempDir dir;
  rt::Runtime runtime;
  ui::RootScope scope("bench");
  auto entered = scope.enter();
  ui::Signal<settings::Settings> settings(settings::Settings::defaults());
  const auto ws = workspace::ws::make_ws(dir.path(), settings);
  ws.build_phase.set({workspace::BuildPhase::Running, "build_apk.sh"});
  ws.open_drawer(workspace::JobKind::Build);
  ws.build_log.set(workspace::ws::LogLines(lines(100'000, 0)));

  CountingPage page;
  auto start = Clock::now();
  ui::Renderer renderer(page, ui::component<Root>(RootProps{ws}));
  ui::flush();
  const double first = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

  std::vector<double> times;
  int next = 100'000;
  for (int i = 0; i < runs; ++i) {
    const auto more = lines(1000, next);
    next += 1000;
    start = Clock::now();
    ws.build_log.update([&](workspace::ws::LogLines& log) {
      for (const auto& l : more) log.push_back(l);
    });
    ui::flush();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::printf("anchor, first drawing of 100,000 lines: %.1f ms\n", first);
  std::printf("1,000 more lines on a %d-line log, %d runs: median %.2f ms, max %.2f ms\n", next, runs, median(times),
              *std::max_element(times.begin(), times.end()));
  std::printf("ROW\t1,000 more lines in the job drawer, median\tms\t%.2f\t%.1f\tours < 5\n", median(times), first);
  return 0;
}
