// The job drawer on a long log, in two parts.
//
// 1. The render, diff and patch list of 1,000 more lines on a 100,000-line log, on the C++
//    side (what the window's thread does before the page applies it); the anchor, measured in
//    the same run, is the first drawing of the 100,000 lines. Aim: under 5 ms whatever the
//    length of the log.
// 2. The real window (run under an X server): a project's own build script prints its lines at
//    full speed, on both streams, while the drawer is open on it. Measured:
//    - the longest stall of the window, the largest of: how late a 10 ms timer in the page ran
//      (its thread), how long the window took to answer the driver (its own thread, then the
//      page), and how long the program took from a message of the page to its next patches
//      while the script wrote (the program's thread); beside it, the anchor: the same timer
//      over 2 s with the script waiting, on this machine as loaded as it is;
//    - the longest gap between two changes of the drawer (the pace of its drawings);
//    - the job's wall time, from the script's start to "finished" in the page, against the
//      script's own time with its output going into a pipe alone (the anchor);
//    - the peak memory of the program and of its page's process;
//    - after the run, scrolling the log to its top: the time until the first line is drawn.
//    Aims: 60,000 lines with no stall over 50 ms and a wall time within 1.5 x the script's
//    own; 1,000,000 lines with the window still answering and the program under 300 MB.
// 3. The real window again, on one long line: the script prints a line of 100 KB or 1 MB (a
//    minified bundle, a dump of JSON) and the drawer is open on it. Measured: the longest
//    stall of the window (as in part 2) while the line comes, and then over three rounds of
//    "Hide log" and "Show log", with the time from the click until the line is drawn again.
//    Aim: no stall over 50 ms, as for many lines.
//
//   xvfb-run -a build/bench/drawer_bench [runs of part 1] [path/to/dravenholt] [window runs...]
// A window run is a number of lines ("60000"), or the length of one line in bytes ("1000000B").
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../e2e/driver.hpp"
#include "rt/rt.hpp"
#include "settings.hpp"
#include "stats.hpp"
#include "testsupport/testsupport.hpp"
#include "ui/ui.hpp"
#include "workspace/view.hpp"
#include "workspace/ws.hpp"

namespace {
using bench::median;
using bench::ms;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- Part 1: the C++ side ----------------------------------------------------------------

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

void render_side(int runs) {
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
  const double first = ms(Clock::now() - start);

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
    times.push_back(ms(Clock::now() - start));
  }
  std::printf("anchor, first drawing of 100,000 lines: %.1f ms\n", first);
  std::printf("1,000 more lines on a %d-line log, %d runs: median %.2f ms, max %.2f ms\n", next, runs, median(times),
              *std::max_element(times.begin(), times.end()));
  std::printf("ROW\t1,000 more lines in the job drawer, median\tms\t%.2f\t%.1f\tours < 5\n", median(times), first);

  // A log of one line of a megabyte, drawn anew at each opening of the drawer ("Show log").
  ws.build_log.clear();
  ws.build_log.update([](workspace::ws::LogLines& log) { log.push_back(std::string(1'000'000, 'x')); });
  times.clear();
  for (int i = 0; i < runs; ++i) {
    ws.drawer_open.set(false);
    ui::flush();
    const auto before = page.bytes;
    start = Clock::now();
    ws.drawer_open.set(true);
    ui::flush();
    times.push_back(ms(Clock::now() - start));
    if (i == 0) std::printf("a 1 MB line sends %zu bytes of patches\n", page.bytes - before);
  }
  std::printf("Show log on a 1 MB line, %d runs: median %.2f ms, max %.2f ms\n", runs, median(times),
              *std::max_element(times.begin(), times.end()));
  std::printf("ROW\tShow log on one 1 MB line, the program's side, median\tms\t%.2f\t-\tours < 5\n", median(times));
}

// ---- Part 2: the window ------------------------------------------------------------------

// The build script: says it waits, waits for "gate", stamps its start and end (ns), and prints
// `n` lines in between, one in a hundred on standard error.
std::string script(const fs::path& dir, int n) {
  const std::string d = "'" + dir.string() + "'";
  return "touch " + d + "/waiting\nwhile [ ! -f " + d + "/gate ]; do sleep 0.01; done\n" + "date +%s%N > " + d +
         "/started\n" + "for ((i = 0; i < " + std::to_string(n) +
         "; i++)); do\n"
         "  echo \"   Compiling crate-$i v0.1.$((i % 13)) (/home/user/project/src/module_$i.rs)\"\n"
         "  if ((i % 100 == 99)); then echo \"warning: unused variable in module_$i\" >&2; fi\n"
         "done\n"
         "date +%s%N > " +
         d + "/ended\n";
}

double stamp_ms(const fs::path& file) { return std::stod(testsupport::read_file(file)) / 1e6; }

// The script alone, its output read through a pipe and dropped: its own time (ms).
double tool_alone(const fs::path& dir) {
  const std::string cmd = "bash '" + (dir / "build_apk.sh").string() + "' 2>&1 | cat > /dev/null";
  if (std::system(cmd.c_str()) != 0) std::exit(2);
  return stamp_ms(dir / "ended") - stamp_ms(dir / "started");
}

std::map<std::string, std::string> status_of(int pid) {
  std::map<std::string, std::string> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (auto colon = line.find(':'); colon != std::string::npos) out[line.substr(0, colon)] = line.substr(colon + 1);
  return out;
}

double peak_mb(int pid) {
  const auto s = status_of(pid);
  auto it = s.find("VmHWM");
  return it == s.end() ? 0 : std::atof(it->second.c_str()) / 1024;
}

// Every process below `root`, by name.
std::vector<std::pair<int, std::string>> descendants(int root) {
  std::map<int, std::vector<int>> children;
  std::map<int, std::string> names;
  if (DIR* d = ::opendir("/proc")) {
    while (auto* e = ::readdir(d)) {
      const int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      auto s = status_of(pid);
      children[std::atoi(s["PPid"].c_str())].push_back(pid);
      const auto& name = s["Name"];
      names[pid] = name.substr(std::min(name.size(), name.find_first_not_of(" \t")));
    }
    ::closedir(d);
  }
  std::vector<std::pair<int, std::string>> out;
  std::vector<int> todo{root};
  while (!todo.empty()) {
    const int p = todo.back();
    todo.pop_back();
    for (int c : children[p]) {
      out.emplace_back(c, names[c]);
      todo.push_back(c);
    }
  }
  return out;
}

struct Figures {
  double idle_stall = 0, page_stall = 0, answer = 0, turn = 0, gap = 0, tool = 0, job = 0, after_tool = 0,
         program_mb = 0, page_mb = 0, to_top = 0;
  int drawings = 0;
};

// In the page: how late a 10 ms timer ran at most; with `p.layout` set, the longest time a patch
// list took to apply and lay out (the page's own work, which a loaded machine stretches less
// than it does the timer); each time from a message of the page (the
// answer that it took in the last drawing) to the program's next patches (its own thread's
// turnaround); the longest gap between two changes of the drawer; how many patch lists came; and
// when the job showed as finished. `drawerProbe.arm()` starts over.
const char* kProbe = R"(
  const p = window.drawerProbe = {stall: 0, gap: 0, done: 0, last: 0};
  let tick = performance.now();
  setInterval(() => { const now = performance.now(); p.stall = Math.max(p.stall, now - tick - 10); tick = now; }, 10);
  p.arm = () => { p.stall = 0; p.gap = 0; p.last = 0; p.turns = []; p.sent = 0; p.drawings = 0; p.laid = 0; };
  p.arm();
  window.drvTransport = (text) => { p.sent = performance.now(); window.webkit.messageHandlers.drv.postMessage(text); };
  const apply = window.drv.apply;
  window.drv.apply = (x) => {
    if (p.sent) p.turns.push([Date.now(), performance.now() - p.sent]);
    p.sent = 0;
    p.drawings++;
    const start = performance.now();
    apply(x);
    if (p.layout) document.body.offsetHeight; /* laid out now, to be timed with the patch */
    p.laid = Math.max(p.laid, performance.now() - start);
  };
  new MutationObserver(() => {
    const now = performance.now();
    if (p.last && !p.done) p.gap = Math.max(p.gap, now - p.last);
    p.last = now;
    const chip = document.querySelector('.drawer-chip-text');
    if (!p.done && chip && chip.textContent.endsWith('finished')) p.done = Date.now();
  }).observe(document.querySelector('.drawer'), {childList: true, subtree: true, characterData: true});
  return true;)";

// An Android project with `script` as its build_apk.sh, the one recent project of `home`.
fs::path write_project(const fs::path& home, const std::string& script) {
  const fs::path project = home / "work/long";
  testsupport::write_file(project / "dravenholt.json",
                          R"({"app_name": "Long", "project_slug": "long", "android_bundle_id": "com.acme.long",)"
                          R"( "platform_type": "android", "version": "1.0.0"})");
  testsupport::write_file(project / "build_apk.sh", script);
  testsupport::write_file(
      home / ".config/morrowfane/settings.json",
      R"({"fal_key": "", "inference_steps": 28, "recent_projects": [")" + project.string() + "\"]}");
  return project;
}

// Opens the recent project, starts its build_apk.sh from the Build step and puts the probe
// into the page once the drawer is open on it.
void start_build(e2e::Window& w) {
  w.wait_for("document.querySelector('.picker-recent-item')");
  w.eval("document.querySelector('.picker-recent-item').click();");
  w.wait_for("document.querySelector('.ws-step-active')");
  w.eval("Array.from(document.querySelectorAll('.ws-step-label')).find(e => e.textContent === 'Build').click();");
  w.wait_for("document.querySelector('.btn-build-android-secondary')");
  w.eval("document.querySelector('.btn-build-android-secondary').click();");
  w.wait_for("document.querySelector('.drawer-open .drawer-chip-active')");
  std::string probe = kProbe;
  std::ranges::replace(probe, '\n', ' ');  // one command per line
  w.eval(probe);
}

// The anchor of the stalls: the same timer over 2 s with nothing to do, on this machine as
// loaded as it is, once the script waits for its gate; then opens the gate.
double idle_then_go(e2e::Window& w, const fs::path& project) {
  while (!fs::exists(project / "waiting")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  w.eval("window.drawerProbe.arm();");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double idle = std::stod(w.eval("return window.drawerProbe.stall;"));
  w.eval("window.drawerProbe.arm();");
  testsupport::write_file(project / "gate", "");
  return idle;
}

Figures window_run(int n) {
  testsupport::TempDir home;
  const fs::path project = write_project(home.path(), script(home.path() / "work/long", n));

  Figures f;
  {
    testsupport::write_file(project / "gate", "");
    std::vector<double> alone;
    for (int i = 0; i < 3; ++i) alone.push_back(tool_alone(project));
    f.tool = median(alone);
    fs::remove(project / "gate");
    fs::remove(project / "waiting");
  }

  e2e::Window w(home.path(), {{"SHELL", "/bin/bash"}});
  const auto below = descendants(getpid());
  const auto program = std::find_if(below.begin(), below.end(), [](auto& p) { return p.second == "dravenholt"; });
  if (program == below.end()) std::exit(3);
  start_build(w);
  f.idle_stall = idle_then_go(w, project);

  for (;;) {
    const auto t0 = Clock::now();
    const auto done = w.eval("return window.drawerProbe.done;");
    f.answer = std::max(f.answer, ms(Clock::now() - t0));
    if (done != "0") {
      f.job = std::stod(done) - stamp_ms(project / "started");
      f.after_tool = std::stod(done) - stamp_ms(project / "ended");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  f.page_stall = std::stod(w.eval("return window.drawerProbe.stall;"));
  f.gap = std::stod(w.eval("return window.drawerProbe.gap;"));
  // While the script wrote: after it, the job's own end (saving, the project's checks) follows.
  f.turn = std::stod(w.eval("return Math.max(0, ...window.drawerProbe.turns.filter(([at]) => at <= " +
                            std::to_string(static_cast<long long>(stamp_ms(project / "ended"))) +
                            ").map(([, ms]) => ms));"));
  f.drawings = std::stoi(w.eval("return window.drawerProbe.drawings;"));

  // The whole log stays there: its first line is drawn once scrolled to the top.
  const auto t0 = Clock::now();
  w.eval("document.querySelector('.drawer-log').scrollTop = 0;");
  w.wait_for(
      "Array.from(document.querySelectorAll('.drawer-log .log-line')).some(l => l.textContent.includes("
      "'crate-0 '))");
  f.to_top = ms(Clock::now() - t0);

  f.program_mb = peak_mb(program->first);
  for (const auto& [pid, name] : descendants(program->first))
    if (name.starts_with("WebKitWebProces")) f.page_mb = std::max(f.page_mb, peak_mb(pid));
  return f;
}

void report(int n, const Figures& f) {
  std::printf(
      "%d lines: page timer late by at most %.1f ms (idle: %.1f ms), window answered within %.1f ms, program answered "
      "the page within %.1f ms; %d patch lists, longest gap between drawer updates %.1f ms; job %.0f ms against the "
      "script's own %.0f ms (%.2f x), finished %.0f ms after the script ended; peak memory: program %.0f MB, page %.0f "
      "MB; first line drawn %.0f ms after scrolling to the top\n",
      n, f.page_stall, f.idle_stall, f.answer, f.turn, f.drawings, f.gap, f.job, f.tool, f.job / f.tool, f.after_tool,
      f.program_mb, f.page_mb, f.to_top);
  const double stall = std::max({f.page_stall, f.answer, f.turn});
  std::printf("ROW\t%dk lines: longest window stall (anchor: idle)\tms\t%.1f\t%.1f\tours <= 50\n", n / 1000, stall,
              f.idle_stall);
  std::printf("ROW\t%dk lines: job wall time (anchor: script alone)\tms\t%.0f\t%.0f\tratio <= 1.5\n", n / 1000, f.job,
              f.tool);
  std::printf("ROW\t%dk lines: peak memory of the program\tMB\t%.0f\t-\tours < 300\n", n / 1000, f.program_mb);
  std::printf("ROW\t%dk lines: peak memory of its page's process\tMB\t%.0f\t-\t-\n", n / 1000, f.page_mb);
}

// ---- Part 3: one long line ----------------------------------------------------------------

// The build script: waits for "gate", then prints a line of `bytes` characters and "done".
std::string long_line_script(const fs::path& dir, int bytes) {
  const std::string d = "'" + dir.string() + "'";
  return "touch " + d + "/waiting\nwhile [ ! -f " + d + "/gate ]; do sleep 0.01; done\n" + "head -c " +
         std::to_string(bytes) + " /dev/zero | tr '\\0' x\necho\necho done\n";
}

struct LineFigures {
  double idle_stall = 0, build_stall = 0, show_stall = 0, show = 0, build_laid = 0, show_laid = 0;
};

// Runs `eval` on the window, keeping the longest time it took to answer in `answer`.
std::string timed_eval(e2e::Window& w, const std::string& script, double& answer) {
  const auto t0 = Clock::now();
  auto out = w.eval(script);
  answer = std::max(answer, ms(Clock::now() - t0));
  return out;
}

LineFigures long_line_run(int bytes) {
  testsupport::TempDir home;
  const fs::path project = write_project(home.path(), long_line_script(home.path() / "work/long", bytes));
  e2e::Window w(home.path(), {{"SHELL", "/bin/bash"}});
  start_build(w);
  LineFigures f;
  w.eval("window.drawerProbe.layout = true;");
  f.idle_stall = idle_then_go(w, project);
  const std::string drawn =
      "Array.from(document.querySelectorAll('.drawer-log .log-line')).some(l => l.textContent.startsWith('xxx'))";
  double answer = 0;
  while (timed_eval(w, "return window.drawerProbe.done;", answer) == "0")
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  while (timed_eval(w, "return " + drawn + ";", answer) != "true")
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  f.build_stall = std::max(answer, std::stod(w.eval("return window.drawerProbe.stall;")));
  f.build_laid = std::stod(w.eval("return window.drawerProbe.laid;"));

  answer = 0;
  w.eval("window.drawerProbe.arm();");
  const std::string toggle = "document.querySelector('.drawer-toggle').click();";
  for (int round = 0; round < 3; ++round) {
    timed_eval(w, toggle, answer);
    while (timed_eval(w, "return !document.querySelector('.drawer-log');", answer) != "true")
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto t0 = Clock::now();
    timed_eval(w, toggle, answer);
    while (timed_eval(w, "return " + drawn + ";", answer) != "true")
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    f.show = std::max(f.show, ms(Clock::now() - t0));
  }
  f.show_stall = std::max(answer, std::stod(w.eval("return window.drawerProbe.stall;")));
  f.show_laid = std::stod(w.eval("return window.drawerProbe.laid;"));
  return f;
}

void report_line(int bytes, const LineFigures& f) {
  std::printf(
      "a line of %d bytes: longest window stall while it came %.1f ms, over three rounds of Hide and Show log %.1f "
      "ms (idle: %.1f ms); drawn again at most %.0f ms after Show log; longest patch applied and laid out in the "
      "page: %.1f ms while it came, %.1f ms on Show log\n",
      bytes, f.build_stall, f.show_stall, f.idle_stall, f.show, f.build_laid, f.show_laid);
  std::printf("ROW\t%d KB line: longest window stall while it comes (anchor: idle)\tms\t%.1f\t%.1f\tours <= 50\n",
              bytes / 1000, f.build_stall, f.idle_stall);
  std::printf("ROW\t%d KB line: longest window stall on Hide and Show log (anchor: idle)\tms\t%.1f\t%.1f\tours <= 50\n",
              bytes / 1000, f.show_stall, f.idle_stall);
  std::printf("ROW\t%d KB line: longest patch applied and laid out in the page\tms\t%.1f\t-\tours <= 50\n",
              bytes / 1000, std::max(f.build_laid, f.show_laid));
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line at once, also into a pipe
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const auto built = fs::absolute(argv[0]).parent_path().parent_path() / "src" / "dravenholt";
  setenv("DRAVENHOLT_BIN", argc > 2 ? argv[2] : built.c_str(), 1);
  render_side(runs);
  if (!std::getenv("DISPLAY")) {
    std::printf("no X display: the window part needs one (xvfb-run -a)\n");
    return 0;
  }
  std::vector<std::string> runs_of_window(argv + std::min(argc, 3), argv + argc);
  if (runs_of_window.empty()) runs_of_window = {"60000", "1000000", "100000B", "1000000B"};
  for (const auto& run : runs_of_window) {
    const int n = std::atoi(run.c_str());
    if (run.ends_with('B'))
      report_line(n, long_line_run(n));
    else
      report(n, window_run(n));
  }
  return 0;
}
