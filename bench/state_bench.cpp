// Load and save of a large project state file: 10 languages with 10 screens
// each, store texts for every language and 100 release records.
//
//   state_bench [--benchmark_filter=Save]
//
// The file lives in a private temporary folder ($TMPDIR, else /tmp); a save's
// time includes the flush to disk, so it depends on that folder's file system.
#include <benchmark/benchmark.h>

#include <string>

#include "project.hpp"
#include "testsupport/testsupport.hpp"

namespace {

// Builds the same state on every call, with no clock or random input, so the five benchmarks work
// on equal data and their times can be compared.
project::ProjectState large_state() {
  auto s = project::ProjectState::with_defaults();
  s.app_name = "Harbor";
  s.project_slug = "harbor";
  s.ios_bundle_id = s.android_bundle_id = "com.example.harbor";
  s.version = "1.4.2";
  // Drops whatever languages the defaults bring, so the list holds just the ten below.
  s.locales.clear();
  const char* langs[] = {"en-US", "de-DE", "fr-FR", "es-ES", "it-IT", "ja", "ko", "pt-BR", "zh-Hans", "nl-NL"};
  for (std::string lang : langs) {
    s.locales.push_back(lang);
    for (int i = 0; i < 10; ++i) {
      s.locale_sources[lang].push_back("/Users/someone/Projects/harbor/shots/" + lang + "/screen-" + std::to_string(i) +
                                       ".png");
      s.locale_texts[lang].push_back({"Title of screen " + std::to_string(i), "A subtitle that says a little more"});
    }
    // About 2,280 characters per language, so nearly 23,000 over the ten.
    s.store_texts[lang] = {std::string(2000, 'd'), "boats,sea,harbour,calm", std::string(150, 'p'),
                           "Bug fixes and improvements.", std::string(80, 's')};
  }
  // Odd entries are iOS and even ones Android; i = 7 gives an ios record, version 1.4.1, number
  // 107, "Uploaded build".
  for (int i = 0; i < 100; ++i)
    s.releases.push_back({"2026-03-01 09:30", i % 2 ? "ios" : "android", "1.4." + std::to_string(i % 3),
                          static_cast<std::uint32_t>(100 + i),
                          i % 2 ? "Uploaded build" : "Released to internal (draft)"});
  return s;
}

// The file is written once before the timed loop, so saving is not counted; its size is reported
// beside the time.
void BM_Load(benchmark::State& st) {
  testsupport::TempDir dir;
  project::save_project_state(dir.path(), large_state());
  for (auto _ : st) benchmark::DoNotOptimize(project::load_project_state(dir.path()));
  st.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(dir / "dravenholt.json"));
}

// The first pass meets an empty folder, later ones the file left by the pass before.
void BM_Save(benchmark::State& st) {
  testsupport::TempDir dir;
  auto s = large_state();
  for (auto _ : st) project::save_project_state(dir.path(), s);
}

// Touches no folder, which separates the cost of serialising from that of BM_Save.
void BM_ToJson(benchmark::State& st) {
  auto s = large_state();
  for (auto _ : st) benchmark::DoNotOptimize(project::project_state_to_json(s));
}

void BM_FromJson(benchmark::State& st) {
  auto text = project::project_state_to_json(large_state()).value();
  for (auto _ : st) benchmark::DoNotOptimize(project::project_state_from_json(text));
}

// Nothing else writes to the folder during the loop, so this times the check on a file this
// process saved itself.
void BM_ChangedElsewhere(benchmark::State& st) {
  testsupport::TempDir dir;
  project::save_project_state(dir.path(), large_state());
  for (auto _ : st) benchmark::DoNotOptimize(project::project_state_changed_elsewhere(dir.path()));
}

BENCHMARK(BM_Load)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Save)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FromJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChangedElsewhere)->Unit(benchmark::kMicrosecond);

}  // namespace

// The filter matches parts of names: "Json" runs both BM_ToJson and BM_FromJson.
BENCHMARK_MAIN();
