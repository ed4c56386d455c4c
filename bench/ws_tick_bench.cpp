// The cost of one refresh of the workspace: `tick` goes up by one and the nine derived
// checks compute again on the calling thread, as they do on the window's thread. The
// project is a git repository with a remote and an upstream, 200 Rust files and a `.env`.
// Prints the median and the largest time of the runs, and, as the anchor measured in the
// same run, the median of `repo_state` alone (its six git processes). Aim: under 50 ms.
//
//   build/bench/ws_tick_bench [runs]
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
#include "workspace/ws.hpp"

namespace {
using bench::median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void git(const fs::path& dir, const std::string& args) {
  const std::string command =
      "GIT_AUTHOR_NAME=B GIT_AUTHOR_EMAIL=b@example.com GIT_COMMITTER_NAME=B GIT_COMMITTER_EMAIL=b@example.com "
      "git -C '" +
      dir.string() + "' " + args + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(2);
  }
}

fs::path make_project(const fs::path& root) {
  const fs::path dir = root / "app";
  for (int i = 0; i < 200; ++i)
    testsupport::write_file(
        dir / "src" / ("module_" + std::to_string(i / 20)) / ("file_" + std::to_string(i) + ".rs"),
        "pub fn f" + std::to_string(i) +
            "() -> &'static str {\n    \"https://play.google.com/store/apps/details?id=com.acme.app\"\n}\n");
  testsupport::write_file(dir / ".env", "GOOGLE_PLAY_JSON_KEY=~/play.json\nANDROID_PACKAGE_NAME=com.acme.app\n");
  testsupport::write_file(dir / ".gitignore", ".env\n");
  auto state = project::ProjectState::with_defaults();
  state.app_name = "App";
  state.project_slug = "app";
  state.ios_bundle_id = state.android_bundle_id = "com.acme.app";
  state.version = "1.0.0";
  project::save_project_state(dir, state);
  fs::create_directories(root / "remote.git");
  git(root / "remote.git", "init -q --bare -b main");
  git(dir, "init -q -b main");
  git(dir, "add -A");
  git(dir, "commit -q -m first");
  git(dir, "remote add origin '" + (root / "remote.git").string() + "'");
  git(dir, "push -q -u origin main");
  return dir;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  testsupport::IsolatedHome home;
  testsupport::TempDir root;
  const fs::path dir = make_project(root.path());

  rt::Runtime runtime;
  ui::RootScope scope("bench");
  auto entered = scope.enter();
  ui::Signal<settings::Settings> settings(settings::Settings::defaults());
  const auto ws = workspace::ws::make_ws(dir, settings);

  std::vector<double> ticks, repo;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    ws.tick.set(ws.tick.peek() + 1);
    ws.creds.peek();
    ws.artifacts.peek();
    ws.is_dioxus.peek();
    ws.signing.peek();
    ws.tracked_secrets.peek();
    ws.repo.peek();
    ws.package_refs.peek();
    ws.backup.peek();
    ws.profile.peek();
    ticks.push_back(ms_since(start));
    ui::flush();

    start = Clock::now();
    (void)workspace::repo::repo_state(dir);
    repo.push_back(ms_since(start));
  }
  std::printf("one tick (nine checks), %d runs: median %.1f ms, max %.1f ms\n", runs, median(ticks),
              *std::max_element(ticks.begin(), ticks.end()));
  std::printf("anchor, repo_state alone: median %.1f ms\n", median(repo));
  std::printf("package references found per tick: %zu\n", ws.package_refs.peek().size());
  std::printf("ROW\tone workspace tick, median\tms\t%.1f\t%.1f\tours < 50\n", median(ticks), median(repo));
  return 0;
}
