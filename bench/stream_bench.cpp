// Tool output into a job's log: lines per second through stream_command into the
// tool server's log, next to `cat file | tee out` on the same file (the anchor),
// for short lines and for build-like ones (long, some coloured, some blank, some
// not ASCII); then how soon a line shows once the tool wrote it.
//
//   stream_bench [lines]          (default 1000000 short lines, a third as many build-like ones)
//   stream_bench --emit N MS      the measured tool of the delay runs: N lines, MS apart, each
//                                 carrying the time it was written
//
// Runs of the two sides are taken in turn and their medians compared. The aims:
// at least `tee`'s rate on both kinds of line, and the last line in the log
// within 5 ms of being written. Prints a table, and its rows for scripts/bench
// ("ROW\t..." lines).
#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "proc/proc.hpp"
#include "rt/rt.hpp"
#include "stats.hpp"
#include "testsupport/testsupport.hpp"
#include "workspace/jobs.hpp"
#include "workspace/jobs/build.hpp"

namespace {
using bench::median;

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 5;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string short_lines(long count) {
  std::string data;
  for (long i = 0; i < count; ++i) data += "line " + std::to_string(i) + "\n";
  return data;
}

// What a Rust, Gradle or Xcode build prints, about 80 bytes a line on average.
std::string build_lines(long count) {
  static const char* const kinds[] = {
      "   Compiling serde_derive v1.0.{} (/home/dev/.cargo/registry/src/index.crates.io-6f17d22bba15001f/serde)",
      "\x1b[1m\x1b[32m   Compiling\x1b[0m dioxus-core v0.5.{}",
      "> Task :app:compileReleaseKotlin UP-TO-DATE ({} ms)",
      "warning: unused variable: `frame_{}` --> src/components/gallery.rs:212:9",
      "  \xE2\x9C\x93 Built target app_{} (12.3 s)",
      "",
      "e: /home/dev/app/android/app/src/main/java/dev/app/MainActivity.kt: (4{}, 13): deprecated API",
  };
  std::string data;
  for (long i = 0; i < count; ++i) data += fmt::format(fmt::runtime(kinds[i % 7]), i) + "\n";
  return data;
}

// The anchor: `cat file | tee out` with tee's own output thrown away.
double tee_seconds(const std::string& file, const std::string& out) {
  const std::string command = "cat '" + file + "' | tee '" + out + "' > /dev/null";
  const auto t0 = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "tee failed\n");
  return seconds_since(t0);
}

double ours_seconds(rt::Runtime& runtime, const std::string& file, std::size_t& logged) {
  proc::Command command{.program = "cat", .args = {file}};
  workspace::jobs::Log::Shared log;
  const auto t0 = Clock::now();
  auto ended = rt::block_on(runtime, workspace::jobs::build::stream_command(command, "cat", log));
  const double s = seconds_since(t0);
  logged = ended ? log.size() : 0;
  return s;
}

struct Rates {
  double ours, anchor;  // lines per second, medians
  std::size_t logged;
};

Rates rates(rt::Runtime& runtime, const testsupport::TempDir& dir, const std::string& name, const std::string& data,
            long count) {
  const std::string file = (dir / (name + ".txt")).string(), out = (dir / (name + ".out")).string();
  testsupport::write_file(file, data);
  std::vector<double> ours, tee;
  std::size_t logged = 0;
  for (int i = 0; i < kRuns; ++i) {
    ours.push_back(count / ours_seconds(runtime, file, logged));
    tee.push_back(count / tee_seconds(file, out));
  }
  return {median(ours), median(tee), logged};
}

std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);  // the clock steady_clock reads, the same in every process
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

int emit(int count, int gap_ms) {
  for (int i = 0; i < count; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    std::printf("stamp %lld\n", static_cast<long long>(now_ns()));
    std::fflush(stdout);
  }
  return 0;
}

// A tool that prints 10 lines and ends, through stream_command: seconds from
// start to the result.
double ten_lines(rt::Runtime& runtime) {
  proc::Command command{.program = "seq", .args = {"1", "10"}};
  workspace::jobs::Log::Shared log;
  const auto t0 = Clock::now();
  (void)rt::block_on(runtime, workspace::jobs::build::stream_command(command, "seq", log));
  return seconds_since(t0);
}

// The same tool run by the shell on its own (the shell's start included).
double tool_alone(const char* command) {
  const auto t0 = Clock::now();
  if (std::system(command) != 0) std::fprintf(stderr, "%s failed\n", command);
  return seconds_since(t0);
}

// Runs `emit` as the tool: gives how long after being written each line reached
// the log, in milliseconds.
std::vector<double> delays(rt::Runtime& runtime, int count, int gap_ms) {
  std::vector<double> late;
  workspace::jobs::Log log =
      workspace::jobs::Log::Batches([&](std::string_view text, std::span<const std::uint32_t> ends) {
        const std::int64_t now = now_ns();
        for (std::uint32_t from = 0; std::uint32_t end : ends) {
          const std::string_view line = text.substr(from, end - from);
          late.push_back((now - std::stoll(std::string(line.substr(6)))) / 1e6);
          from = end;
        }
      });
  proc::Command command{.program = std::filesystem::canonical("/proc/self/exe").string(),
                        .args = {"--emit", std::to_string(count), std::to_string(gap_ms)}};
  (void)rt::block_on(runtime, workspace::jobs::build::stream_command(command, "emit", log));
  return late;
}

void row(const std::string& what, const std::string& ours, const std::string& anchor, const std::string& ratio,
         const char* aim, bool met) {
  std::printf("%-34s %14s %14s %8s  %-22s %s\n", what.c_str(), ours.c_str(), anchor.c_str(), ratio.c_str(), aim,
              met ? "yes" : "NO");
}

std::string mlines(double rate) { return fmt::format("{:.2f} M/s", rate / 1e6); }

// A row for scripts/bench: what, unit, ours, anchor ("-" for none), the aim.
void script_row(const char* what, const char* unit, double ours, std::optional<double> anchor, const char* aim) {
  std::printf("ROW\t%s\t%s\t%.3f\t%s\t%s\n", what, unit, ours, anchor ? fmt::format("{:.3f}", *anchor).c_str() : "-",
              aim);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--emit") return emit(std::atoi(argv[2]), std::atoi(argv[3]));
  const long count = argc > 1 ? std::stol(argv[1]) : 1'000'000;
  testsupport::TempDir dir;
  rt::Runtime runtime;

  const std::string shorts = short_lines(count), builds = build_lines(count / 3);
  const Rates s = rates(runtime, dir, "short", shorts, count);
  const Rates b = rates(runtime, dir, "build", builds, count / 3);

  std::vector<double> late, ten_runs, ten_alone;
  for (int i = 0; i < kRuns; ++i) {
    auto d = delays(runtime, 20, 10);
    late.insert(late.end(), d.begin(), d.end());
    ten_runs.push_back(ten_lines(runtime) * 1e3);
    ten_alone.push_back(tool_alone("seq 1 10 > /dev/null") * 1e3);
  }
  std::sort(late.begin(), late.end());

  std::printf("A build log into the job's log: %ld short lines (%.1f MB), %ld build-like (%.1f MB), medians of %d\n",
              count, shorts.size() / 1e6, count / 3, builds.size() / 1e6, kRuns);
  std::printf("%-34s %14s %14s %8s  %-22s %s\n", "what", "ours", "anchor", "ratio", "aim", "met");
  row("short lines", mlines(s.ours), mlines(s.anchor), fmt::format("{:.2f}", s.ours / s.anchor), ">= cat | tee",
      s.ours >= s.anchor);
  row("build-like lines", mlines(b.ours), mlines(b.anchor), fmt::format("{:.2f}", b.ours / b.anchor), ">= cat | tee",
      b.ours >= b.anchor);
  const double worst = late.back(), p95 = late[late.size() * 95 / 100];
  row("line shown after written, median", fmt::format("{:.2f} ms", median(late)), "-", "-", "", true);
  row("line shown after written, 95th", fmt::format("{:.2f} ms", p95), "-", "-", "<= 5 ms", p95 <= 5);
  row(fmt::format("line shown after written, worst of {}", late.size()), fmt::format("{:.2f} ms", worst), "-", "-",
      "<= 5 ms", worst <= 5);
  const double ten = median(ten_runs), alone = median(ten_alone);
  row("a 10-line run (seq), start to end", fmt::format("{:.1f} ms", ten), fmt::format("{:.1f} ms", alone),
      fmt::format("{:.2f}", ten / alone), "the tool's own time", true);
  const long blank = count / 3 / 7 + (count / 3 % 7 > 5);  // every seventh build-like line, from the sixth
  script_row("logs: short lines", "M lines/s", s.ours / 1e6, s.anchor / 1e6, "ratio >= 1");
  script_row("logs: build-like lines", "M lines/s", b.ours / 1e6, b.anchor / 1e6, "ratio >= 1");
  script_row("logs: line shown after written, median", "ms", median(late), std::nullopt, "-");
  script_row("logs: line shown after written, worst", "ms", worst, std::nullopt, "ours <= 5");
  script_row("logs: 10-line run (anchor: seq alone)", "ms", ten, alone, "-");
  const bool all =
      s.logged == static_cast<std::size_t>(count) && b.logged == static_cast<std::size_t>(count / 3 - blank);
  if (!all) std::printf("lines logged: %zu short, %zu build-like: NOT ALL\n", s.logged, b.logged);
  return all ? 0 : 1;
}
