// One keystroke in the App step's "App Name" field on a project whose state file is
// about 57 KB (ten languages of store text, a hundred releases): the input event, the
// change of the state, its save to disk, the new render of the screen and its diff, as
// the window's thread does them (the page's DOM is the test harness's). Prints the
// median and the 99th percentile over the events, and, as the anchor measured in the
// same run, the median of saving that state alone. Aim: under 16 ms median.
//
//   build/bench/app_step_bench [events]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "project.hpp"
#include "settings.hpp"
#include "stats.hpp"
#include "testsupport/testsupport.hpp"
#include "ui/testing.hpp"
#include "ui/ui.hpp"
#include "workspace/steps/app.hpp"
#include "workspace/steps/locales.hpp"
#include "workspace/ws.hpp"

namespace {
using bench::ms;
using bench::quantile;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

project::ProjectState big_state() {
  auto s = project::ProjectState::with_defaults();
  s.app_name = "Tide";
  s.project_slug = "tide";
  s.ios_bundle_id = s.android_bundle_id = "com.acme.tide";
  s.version = "1.2.0";
  for (const auto& locale : workspace::steps::LOCALES) {
    s.locales.emplace_back(locale.code);
    s.store_texts[std::string(locale.code)] = {std::string(3220, 'd'), std::string(90, 'k'), std::string(150, 'p'),
                                               std::string(400, 'w'), std::string(70, 's')};
  }
  for (int i = 0; i < 100; ++i)
    s.releases.push_back({"2026-01-15 10:00", i % 2 ? "ios" : "android", "1.2." + std::to_string(i),
                          static_cast<std::uint32_t>(i), "Released to internal (draft)"});
  return s;
}

struct RootProps {
  fs::path folder;
  bool operator==(const RootProps&) const = default;
};

ui::Element Root(const RootProps& props) {
  auto settings = ui::use_signal(settings::Settings::defaults());
  ui::provide_context(ui::use_hook([&] { return workspace::ws::make_ws(props.folder, settings); }));
  return ui::component<workspace::steps::AppStep>();
}

}  // namespace

int main(int argc, char** argv) {
  const int events = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  testsupport::IsolatedHome home;
  testsupport::TempDir dir;
  const auto state = big_state();
  project::save_project_state(dir.path(), state);
  const auto size = fs::file_size(project::project_state_path(dir.path()));

  std::vector<double> saves;
  for (int i = 0; i < 100; ++i) {
    const auto start = Clock::now();
    project::save_project_state(dir.path(), state);
    saves.push_back(ms(Clock::now() - start));
  }

  ui::testing::Harness h(ui::component<Root>(RootProps{dir.path()}));
  const auto name_input = h.find_all(".build-config-field input").front();
  std::vector<double> times;
  std::string typed = "Tide";
  for (int i = 0; i < events; ++i) {
    typed = i % 40 == 39 ? "Tide" : typed + static_cast<char>('a' + i % 26);
    const auto start = Clock::now();
    h.type(name_input, typed);
    times.push_back(ms(Clock::now() - start));
  }
  if (project::load_project_state(dir.path()).app_name != typed) {
    std::fprintf(stderr, "the last keystroke was not saved\n");
    return 2;
  }
  std::printf("state file: %.1f KB\n", static_cast<double>(size) / 1024.0);
  std::printf("anchor, saving that state alone, 100 runs: median %.2f ms\n", quantile(saves, 0.5));
  std::printf("one App Name keystroke (event, save, render, diff), %d events: median %.2f ms, p99 %.2f ms\n", events,
              quantile(times, 0.5), quantile(times, 0.99));
  std::printf("ROW\tone App Name keystroke, median\tms\t%.2f\t%.2f\tours < 16\n", quantile(times, 0.5),
              quantile(saves, 0.5));
  return 0;
}
