// Two costs of the store screens, as the window's thread pays them (the page's DOM is
// the test harness's):
// 1. One keystroke in a 4,000-character description of the Store text step on a
//    project of ten languages and fifty releases (a state file of about 57 KB): the input event, the
//    change of the state, its save, the new render and its diff. Median and 99th
//    percentile; the anchor is saving that state alone. Aim: under 16 ms median.
// 2. One render of the Submit step whose `output_paths` lists 100 files, each looked
//    up on disk while rendering (the screen mounted afresh, its diff included).
//    Median; the anchor is the same render with no files listed. Aim: under 5 ms.
//
//   build/bench/store_steps_bench [events]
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
#include "workspace/steps/locales.hpp"
#include "workspace/steps/store/metadata.hpp"
#include "workspace/steps/store/submit.hpp"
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
  s.locales.clear();
  for (const auto& locale : workspace::steps::LOCALES) {
    s.locales.emplace_back(locale.code);
    s.store_texts[std::string(locale.code)] = {std::string(4000, 'd'), std::string(90, 'k'), std::string(150, 'p'),
                                               std::string(400, 'w'), std::string(70, 's')};
  }
  for (int i = 0; i < 50; ++i)
    s.releases.push_back({"2026-01-15 10:00", i % 2 ? "ios" : "android", "1.2." + std::to_string(i),
                          static_cast<std::uint32_t>(i), "Released to internal (draft)"});
  return s;
}

struct RootProps {
  fs::path folder;
  ui::Signal<int> remount;  // a new value mounts the screen afresh
  bool store_text = true;
  bool operator==(const RootProps&) const = default;
};

ui::Element Root(const RootProps& props) {
  auto settings = ui::use_signal(settings::Settings::defaults());
  ui::provide_context(ui::use_hook([&] { return workspace::ws::make_ws(props.folder, settings); }));
  if (props.store_text) return ui::component<workspace::steps::store::MetadataStep>();
  return ui::component<workspace::steps::store::SubmitStep>().with_key(std::to_string(props.remount.get()));
}

// The median of `runs` fresh renders of the Submit step on `state`.
double submit_render(const project::ProjectState& state, int runs) {
  testsupport::TempDir dir;
  project::save_project_state(dir.path(), state);
  ui::Signal<int> remount(0);
  ui::testing::Harness h(ui::component<Root>(RootProps{dir.path(), remount, false}));
  std::vector<double> times;
  for (int i = 1; i <= runs; ++i) {
    const auto start = Clock::now();
    remount.set(i);
    h.settle();
    times.push_back(ms(Clock::now() - start));
  }
  return quantile(times, 0.5);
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

  ui::Signal<int> unused(0);
  std::vector<double> times;
  {
    ui::testing::Harness h(ui::component<Root>(RootProps{dir.path(), unused, true}));
    const auto description = h.find_all(".meta-body textarea").front();
    std::string typed = state.store_texts.at("en-US").description;
    for (int i = 0; i < events; ++i) {
      typed = i % 40 == 39 ? typed.substr(0, 4000) : typed + static_cast<char>('a' + i % 26);
      const auto start = Clock::now();
      h.type(description, typed);
      times.push_back(ms(Clock::now() - start));
    }
    if (project::load_project_state(dir.path()).store_texts.at("en-US").description != typed) {
      std::fprintf(stderr, "the last keystroke was not saved\n");
      return 2;
    }
  }

  auto listed = big_state();
  testsupport::TempDir shots;
  for (int i = 0; i < 100; ++i) {
    const auto file = shots / ("shot-" + std::to_string(i) + ".png");
    testsupport::write_file(file, "png");
    listed.output_paths.emplace_back(
        i % 2 ? "iOS iPhone 6.9\" Display [en-US] " + std::to_string(i) : "Android Phone [en-US] " + std::to_string(i),
        file);
  }
  auto unlisted = listed;
  unlisted.output_paths.clear();
  const double anchor = submit_render(unlisted, 200);
  const double render = submit_render(listed, 200);

  std::printf("state file: %.1f KB\n", static_cast<double>(size) / 1024.0);
  std::printf("anchor, saving that state alone, 100 runs: median %.2f ms\n", quantile(saves, 0.5));
  std::printf("one description keystroke (event, save, render, diff), %d events: median %.2f ms, p99 %.2f ms\n", events,
              quantile(times, 0.5), quantile(times, 0.99));
  std::printf("anchor, Submit step render with no output files, 200 runs: median %.2f ms\n", anchor);
  std::printf("Submit step render with 100 output files checked on disk, 200 runs: median %.2f ms (%.2fx)\n", render,
              render / anchor);
  std::printf("ROW\tone Store text keystroke, median\tms\t%.2f\t%.2f\tours < 16\n", quantile(times, 0.5),
              quantile(saves, 0.5));
  std::printf("ROW\tSubmit step render, 100 files\tms\t%.2f\t%.2f\tours < 5\n", render, anchor);
  return 0;
}
