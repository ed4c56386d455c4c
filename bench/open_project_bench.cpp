// From a click on a recent project to the painted project view, in the real window:
// the time in the page from the click until the view is in the page and two frames
// were drawn since. The project is a git repository with a remote. Run under an X
// server:
//   xvfb-run -a build/bench/open_project_bench [runs] [path/to/dravenholt]
// A plain timed program: prints each run and the median (default 10 runs).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../e2e/driver.hpp"
#include "testsupport/testsupport.hpp"

namespace {

void git(const std::filesystem::path& dir, const std::string& args) {
  const std::string command =
      "GIT_AUTHOR_NAME=B GIT_AUTHOR_EMAIL=b@example.com GIT_COMMITTER_NAME=B GIT_COMMITTER_EMAIL=b@example.com "
      "git -C '" +
      dir.string() + "' " + args + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const auto built = std::filesystem::absolute(argv[0]).parent_path().parent_path() / "src" / "dravenholt";
  if (argc > 2)
    setenv("DRAVENHOLT_BIN", argv[2], 1);
  else
    setenv("DRAVENHOLT_BIN", built.c_str(), 0);

  testsupport::TempDir home;
  const auto project = home.path() / "work/tide";
  testsupport::write_file(project / "dravenholt.json",
                          R"({"app_name": "Tide", "project_slug": "tide", "ios_bundle_id": "com.acme.tide",)"
                          R"( "android_bundle_id": "com.acme.tide", "version": "1.0.0"})");
  testsupport::write_file(project / "src/main.rs", "fn main() {}\n");
  std::filesystem::create_directories(home.path() / "work/remote.git");
  git(home.path() / "work/remote.git", "init -q --bare -b main");
  git(project, "init -q -b main");
  git(project, "add -A");
  git(project, "commit -q -m first");
  git(project, "remote add origin '" + (home.path() / "work/remote.git").string() + "'");
  git(project, "push -q -u origin main");
  testsupport::write_file(
      home.path() / ".config/morrowfane/settings.json",
      R"({"fal_key": "", "inference_steps": 28, "recent_projects": [")" + project.string() + "\"]}");

  e2e::Window w(home.path());
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    w.wait_for("document.querySelector('.picker-recent-item')", std::chrono::seconds(30));
    const auto ms = w.eval(
        "const t0 = performance.now();"
        "document.querySelector('.picker-recent-item').click();"
        "await new Promise(r => { const look = () => document.querySelector('.ws .ws-step-active')"
        "  ? requestAnimationFrame(() => requestAnimationFrame(r)) : requestAnimationFrame(look); look(); });"
        "return performance.now() - t0;");
    times.push_back(std::atof(ms.c_str()));
    std::printf("run %d: %.1f ms from the click to the painted view\n", i + 1, times.back());
    w.eval("document.querySelector('.btn-back').click();");
  }
  std::sort(times.begin(), times.end());
  std::printf("median of %d runs: %.1f ms\n", runs, times[times.size() / 2]);
  std::printf("ROW\topen a recent project, click to painted view\tms\t%.1f\t-\t-\n", times[times.size() / 2]);
  return 0;
}
