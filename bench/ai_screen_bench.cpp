// One AI screen beside one manual screen of the same source, every iOS and Android
// size on, and the placeholder search alone on a 1290 × 2796 frame.
//
//   ai_screen_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// The frame is what the service draws: a noisy backdrop, a dark bezel, a grey
// screen with rounded corners. The source is a 1290 × 2796 app-like screenshot.
#include <benchmark/benchmark.h>

#include <random>

#include "imaging/codec.hpp"
#include "imaging/placeholder.hpp"
#include "project.hpp"
#include "testsupport/testsupport.hpp"
#include "workspace/jobs/generate.hpp"

namespace {

namespace fs = std::filesystem;
namespace generate = workspace::jobs::generate;

void rect(imaging::Raster& r, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, imaging::Rgba c) {
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x) std::copy_n(&c.r, 4, r.at(x, y));
}

imaging::Raster frame() {
  imaging::Raster r(1290, 2796, 4);
  std::mt19937 gen(7);
  for (std::uint32_t y = 0; y < r.height; ++y)
    for (std::uint32_t x = 0; x < r.width; ++x) {
      auto* p = r.at(x, y);
      const auto n = static_cast<std::uint8_t>(gen() % 40);
      p[0] = static_cast<std::uint8_t>(20 + n), p[1] = static_cast<std::uint8_t>(x * 120 / 1290 + n),
      p[2] = static_cast<std::uint8_t>(160 + n), p[3] = 255;
    }
  rect(r, 150, 250, 1140, 2550, {12, 12, 14, 255});
  rect(r, 190, 300, 1100, 2500, {128, 128, 128, 255});
  for (auto [x, y] : {std::pair{190u, 300u}, {1060u, 300u}, {190u, 2460u}, {1060u, 2460u}})
    rect(r, x, y, x + 40, y + 40, {12, 12, 14, 255});
  return r;
}

imaging::Raster screenshot() {
  imaging::Raster r(1290, 2796, 4);
  r.fill({245, 246, 248, 255});
  rect(r, 0, 0, 1290, 260, {60, 90, 200, 255});
  for (std::uint32_t card = 0; card < 6; ++card)
    rect(r, 60, 320 + card * 300, 1230, 580 + card * 300, {255, 255, 255, 255});
  return r;
}

struct Fixture {
  testsupport::TempDir dir;
  fs::path source = dir / "shot.png";
  std::string frame_png = *imaging::codec::encode_png(frame());
  imaging::Raster shot = screenshot();
  project::ExportTargets targets;
  Fixture() {
    testsupport::write_file(source, *imaging::codec::encode_png(shot));
    auto state = project::ProjectState::with_defaults();  // iOS and Android, every size on
    targets = project::ExportTargets::for_project(dir / "project", state);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ManualScreen(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto r = generate::render_manual_screen(f.source, 1, "Plan trips", "In seconds", {59, 130, 246, 255}, false,
                                            "en-US", "en-US", f.targets);
    if (!r) state.SkipWithError(r.error().c_str());
  }
}

void BM_AiScreen(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto r = generate::render_ai_screen(f.frame_png, f.shot, "en-US", "en-US", f.targets, 1);
    if (!r) state.SkipWithError(r.error().c_str());
  }
}

void BM_FindPlaceholderRect(benchmark::State& state) {
  const imaging::Raster f = frame();
  for (auto _ : state) benchmark::DoNotOptimize(imaging::find_placeholder_rect(f));
}

BENCHMARK(BM_ManualScreen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AiScreen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindPlaceholderRect)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
