// The build job's hold on the main executor: a 5 ms ticker on the executor records
// how late each tick wakes while a fake in-app release build of a 100 MB bundle runs
// (fake dx and Gradle from src/build_fakes_test_support.hpp; real zip, jarsigner and
// the copy into the project). The longest lateness is the longest stall a window
// would feel. The anchor: the same ticker on an idle executor for as long.
//
//   build_bench [runs] [megabytes]      (default 3 runs of 100 MB)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "build_fakes_test_support.hpp"
#include "rt/rt.hpp"
#include "stats.hpp"
#include "workspace/jobs/build.hpp"

namespace {
using bench::median;
using bench::ms;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Ticks {
  bool stop = false;
  Clock::duration longest{};
  std::string last_line;  // the build's last log line so far
  std::string during;     // … when the longest stall ended
};

// Wakes every 5 ms until told to stop, keeping the longest lateness.
rt::Task<void> ticker(std::shared_ptr<Ticks> ticks) {
  while (!ticks->stop) {
    const auto due = Clock::now() + 5ms;
    co_await rt::sleep(5ms);
    if (Clock::now() - due > ticks->longest) {
      ticks->longest = Clock::now() - due;
      ticks->during = ticks->last_line;
    }
  }
}

rt::Task<Result<void>> stop_after(rt::Task<Result<void>> job, std::shared_ptr<Ticks> ticks) {
  auto ended = co_await std::move(job);
  ticks->stop = true;
  co_return ended;
}

rt::Task<Result<void>> idle_for(Clock::duration d) {
  co_await rt::sleep(d);
  co_return Result<void>{};
}

struct Run {
  Result<void> ended;
  Clock::duration took{};
  double longest_ms = 0;
  std::string during;
};

// Runs the job made by `make` (given a log) under the ticker.
template <class Make>
Run under_ticker(Make make) {
  rt::Runtime runtime;
  auto ticks = std::make_shared<Ticks>();
  workspace::jobs::Log log(workspace::jobs::Log::Callback([ticks](std::string line) { ticks->last_line = line; }));
  rt::spawn(runtime.main(), ticker(ticks));
  const auto t0 = Clock::now();
  Run run;
  run.ended = rt::block_on(runtime, stop_after(make(log), ticks));
  run.took = Clock::now() - t0;
  run.longest_ms = ms(ticks->longest);
  run.during = ticks->during;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  const std::string megabytes = argc > 2 ? argv[2] : "100";
  std::vector<double> build_stalls, idle_stalls, build_secs;
  for (int i = 0; i < runs; ++i) {
    build_fakes::AndroidProject p;
    testsupport::ScopedEnv size("FAKE_GRADLE_MB", megabytes);
    testsupport::write_file(p.project / ".env",
                            "ANDROID_KEYSTORE_PATH=" + p.keystore.string() +
                                "\nANDROID_KEY_ALIAS=upload\nANDROID_KEYSTORE_PASSWORD=upload-pass\n");
    workspace::jobs::BuildInputs in;
    in.dir = p.project;
    in.app_name = "My App";
    in.project_slug = "myapp";
    in.android_bundle_id = "com.acme.app";
    in.version = "1.2.0";
    in.key_alias = "upload";
    in.version_code = 12;
    const Run built = under_ticker(
        [&](workspace::jobs::Log log) { return workspace::jobs::build::build(in, "build_android_release.sh", log); });
    if (!built.ended) {
      std::fprintf(stderr, "the build failed: %s\n", built.ended.error().c_str());
      return 1;
    }
    std::printf("run %d: %.1f s, longest stall %.1f ms after \"%s\"\n", i + 1, ms(built.took) / 1e3, built.longest_ms,
                built.during.c_str());
    build_stalls.push_back(built.longest_ms);
    build_secs.push_back(ms(built.took) / 1e3);
    idle_stalls.push_back(under_ticker([&](workspace::jobs::Log) { return idle_for(built.took); }).longest_ms);
  }
  std::printf("fake in-app release build, %s MB bundle, %d runs (medians)\n", megabytes.c_str(), runs);
  std::printf("build time                      %8.1f s\n", median(build_secs));
  std::printf("longest stall during the build  %8.1f ms   (aim: under 30 ms)\n", median(build_stalls));
  std::printf("longest stall, idle executor    %8.1f ms   (anchor)\n", median(idle_stalls));
  std::printf("ROW\tlongest executor stall during a build\tms\t%.1f\t%.1f\tours < 30\n", median(build_stalls),
              median(idle_stalls));
  return 0;
}
