// One render of the Accounts step of an iOS and Android project as "Check everything
// again" causes it on the window's thread: the click, the workspace checks computed
// again, every card rendered (the upload key card lists the keys folder, the
// lost-computer card reads .env and parses the Google key) and the diff. The keys
// folder holds 1,000 files and GOOGLE_PLAY_JSON_KEY names a key in it. Work the cards
// hand to the blocking pool is counted only where it ends within the harness's settle.
// Prints the median and the 99th percentile, and, as the anchor measured in the same
// run, the same click with an empty keys folder and no key. Aim: under 16 ms median.
//
//   build/bench/accounts_bench [renders]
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
#include "workspace/accounts.hpp"
#include "workspace/ws.hpp"

namespace {
using bench::ms;
using bench::quantile;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct RootProps {
  fs::path folder;
  bool operator==(const RootProps&) const = default;
};

ui::Element Root(const RootProps& props) {
  auto settings = ui::use_signal(settings::load_settings());
  ui::provide_context(ui::use_hook([&] { return workspace::ws::make_ws(props.folder, settings); }));
  return ui::component<workspace::accounts::AccountsStep>();
}

// The times of `renders` clicks of "Check everything again" on the project in `folder`.
std::vector<double> refreshes(const fs::path& folder, int renders) {
  ui::testing::Harness h(ui::component<Root>(RootProps{folder}));
  h.advance(std::chrono::milliseconds(200));  // the first discovery runs end
  std::vector<double> times;
  for (int i = 0; i < renders; ++i) {
    const auto start = Clock::now();
    h.click("button:text(Check everything again)");
    times.push_back(ms(Clock::now() - start));
  }
  return times;
}

// A service-account key as Google's console writes it (the key itself is not read here).
std::string play_key() {
  return R"({"type": "service_account", "project_id": "tide-project", "private_key_id": "0123456789abcdef0123",)"
         R"( "client_email": "release@tide-project.iam.gserviceaccount.com",)"
         R"( "private_key": "-----BEGIN PRIVATE KEY-----\n)" +
         std::string(1600, 'A') + R"(\n-----END PRIVATE KEY-----\n"})";
}

}  // namespace

int main(int argc, char** argv) {
  const int renders = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  testsupport::IsolatedHome home;
  testsupport::ScopedEnv no_key("GOOGLE_PLAY_JSON_KEY", std::nullopt);
  testsupport::TempDir dir;
  auto state = project::ProjectState::with_defaults();
  state.app_name = "Tide";
  state.project_slug = "tide";
  state.ios_bundle_id = state.android_bundle_id = "com.acme.tide";
  state.platform_type = project::PlatformType::IosAndroid;
  const auto plain = dir / "plain";
  const auto full = dir / "full";
  for (const auto& folder : {plain, full}) {
    fs::create_directories(folder);
    project::save_project_state(folder, state);
  }
  const auto anchor = refreshes(plain, renders);

  const auto keys = home.home() / "keys";
  for (int i = 0; i < 1000; ++i)
    testsupport::write_file(keys / ("file-" + std::to_string(i) + (i % 10 ? ".txt" : ".jks")), "x");
  testsupport::write_file(keys / "play.json", play_key());
  testsupport::write_file(full / ".env", "GOOGLE_PLAY_JSON_KEY=" + (keys / "play.json").string() + "\n");
  const auto times = refreshes(full, renders);

  std::printf("anchor, the same click with an empty keys folder and no key, %d renders: median %.2f ms, p99 %.2f ms\n",
              renders, quantile(anchor, 0.5), quantile(anchor, 0.99));
  std::printf(
      "one Accounts render (1,000 files in the keys folder, GOOGLE_PLAY_JSON_KEY set), %d renders: median "
      "%.2f ms, p99 %.2f ms\n",
      renders, quantile(times, 0.5), quantile(times, 0.99));
  return 0;
}
