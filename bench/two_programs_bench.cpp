// The window and two tool servers editing one project at once, as real processes, every
// write logged (e2e/two_programs.hpp): for a minute in a tight loop (each program's next
// edit as soon as the last is done), then for a minute at a person's and an assistant's
// pace (8 edits/s in the window, 2 calls/s per server). For each run: the writes saved,
// those lost to a write of another field, and the reads of the file during the run that
// were not a whole record. Then the time of one tool-server edit (set_app, one server
// alone), ours against the anchor: a build of the program from before saves merged
// (DRAVENHOLT_BEFORE, or --before), which also runs the tight loop for its figures.
// Needs an X display (scripts/bench runs it under xvfb-run).
//
//   two_programs_bench [--seconds N] [--edits N] [--before path/to/dravenholt] [path/to/dravenholt]
// (default: the program built beside this benchmark.)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../e2e/two_programs.hpp"
#include "project.hpp"
#include "stats.hpp"
#include "testsupport/testsupport.hpp"

namespace {

namespace fs = std::filesystem;
namespace tp = e2e::two_programs;
using Clock = std::chrono::steady_clock;

// The figures of one run on a fresh project in a fresh home.
tp::Figures contend(const std::string& program, std::chrono::seconds length, bool paced) {
  testsupport::TempDir home, project;
  project::save_project_state(project.path(), tp::start_state());
  tp::Options o;
  o.program = program;
  o.length = length;
  o.servers = 2;
  o.window = true;
  o.read_pause = std::chrono::milliseconds(paced ? 20 : 5);  // well over 1,000 reads a minute either way
  if (paced) {
    o.server_pause = std::chrono::milliseconds(500);
    o.window_pause = std::chrono::milliseconds(125);
  }
  ::setenv("DRAVENHOLT_BIN", program.c_str(), 1);  // the window's program
  return tp::run(o, home.path(), project.path());
}

void report(const char* name, const tp::Figures& f) {
  std::printf("%-34s %7d saved, %5d lost, %4d refused; %6d reads, %d not whole; call median %.1f ms\n", name, f.writes,
              f.lost, f.refused, f.reads, f.unreadable, f.call_ms.empty() ? 0.0 : bench::median(f.call_ms));
  for (const auto& d : f.details) std::printf("    %s\n", d.c_str());
}

// The median time of one set_app call, request to answer, of one server alone.
double edit_ms(const std::string& program, int edits) {
  testsupport::TempDir home, project;
  project::save_project_state(project.path(), tp::start_state());
  e2e::ToolServer server(e2e::private_env(home.path()), project.path(), {.program = program});
  std::vector<double> ms;
  for (int i = 1; i <= edits; ++i) {
    const auto start = Clock::now();
    server.send(e2e::call(i, "set_app", {{"project", project.path().string()}, {"support_url", std::to_string(i)}}));
    const auto answer = server.next_line();
    if (!answer || answer->find(R"("isError":true)") != std::string::npos) {
      std::fprintf(stderr, "%s: %s\n", program.c_str(), answer ? answer->c_str() : "no answer");
      return -1;
    }
    if (i > 5) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());  // warm
  }
  server.close_input();
  server.wait();
  return bench::median(ms);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60, edits = 300;
  const char* before_env = std::getenv("DRAVENHOLT_BEFORE");
  std::string before = before_env ? before_env : "";
  std::string ours = (fs::absolute(argv[0]).parent_path().parent_path() / "src" / "dravenholt").string();
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
      seconds = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--edits") && i + 1 < argc)
      edits = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--before") && i + 1 < argc)
      before = argv[++i];
    else
      ours = argv[i];
  }
  const std::chrono::seconds length(seconds);

  const auto tight = contend(ours, length, false);
  report("ours, tight loop", tight);
  const auto paced = contend(ours, length, true);
  report("ours, a person's and an assistant's pace", paced);
  std::optional<tp::Figures> tight_before;
  if (!before.empty()) {
    tight_before = contend(before, length, false);
    report("before, tight loop", *tight_before);
  }

  // Ours and the anchor in turns, so that a change of the machine's load falls on both.
  // The first of two runs in a row pays more of the disk's write-back of what ran before
  // it, so the order changes every round (ours, before; before, ours; ...).
  std::vector<double> ours_ms, before_ms;
  for (int round = 0; round < 8; ++round) {
    const bool ours_first = round % 2 == 0 || before.empty();
    for (int turn = 0; turn < 2; ++turn) {
      const bool is_ours = (turn == 0) == ours_first;
      if (!is_ours && before.empty()) continue;
      if (const double ms = edit_ms(is_ours ? ours : before, edits); ms > 0)
        (is_ours ? ours_ms : before_ms).push_back(ms);
    }
  }
  const double ours_edit = bench::median(ours_ms);
  std::printf("one tool-server edit (median of %d calls, median of %zu rounds): ours %.2f ms", edits, ours_ms.size(),
              ours_edit);
  if (!before_ms.empty()) std::printf(", before %.2f ms", bench::median(before_ms));
  std::printf("\n");

  auto anchor = [&](auto value) { return tight_before ? std::to_string(value(*tight_before)) : std::string("-"); };
  std::printf("ROW\ttwo programs, tight loop %d s: writes saved\twrites\t%d\t%s\t-\n", seconds, tight.writes,
              anchor([](const tp::Figures& f) { return f.writes; }).c_str());
  std::printf("ROW\ttwo programs, tight loop: writes lost\twrites\t%d\t%s\tours <= 0\n", tight.lost,
              anchor([](const tp::Figures& f) { return f.lost; }).c_str());
  std::printf("ROW\ttwo programs, tight loop: reads not whole\treads\t%d\t-\tours <= 0\n", tight.unreadable);
  std::printf("ROW\ttwo programs, tight loop: reads\treads\t%d\t-\tours >= 1000\n", tight.reads);
  std::printf("ROW\ttwo programs, paced %d s: writes saved\twrites\t%d\t-\t-\n", seconds, paced.writes);
  std::printf("ROW\ttwo programs, paced: writes lost\twrites\t%d\t-\tours <= 0\n", paced.lost);
  std::printf("ROW\ttwo programs, paced: reads not whole\treads\t%d\t-\tours <= 0\n", paced.unreadable);
  std::printf("ROW\ttwo programs, paced: reads\treads\t%d\t-\tours >= 1000\n", paced.reads);
  std::printf("ROW\tone tool-server edit (set_app)\tms\t%.2f\t%s\tratio <= 1.5\n", ours_edit,
              before_ms.empty() ? "-" : std::to_string(bench::median(before_ms)).c_str());
  return 0;
}
