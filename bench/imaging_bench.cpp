// The manual screenshot run against ImageMagick on the same fixture.
//
//   imaging_bench [runs]     makes the fixture (2 languages × 3 screens of 1290 × 2796,
//                            a desktop project with iOS and Android export on: all
//                            nine sizes), then runs both sides `runs` times (default
//                            3), in turn, under /usr/bin/time -v and prints the medians:
//                            one screen alone (one language, one screen), and the
//                            whole 2 × 3 job
//   imaging_bench --ours DIR [LANGUAGES SCREENS [SCRIPT]]  runs generate_manual_images on DIR
//                            (the measured child), by default on every language and
//                            screen; with SCRIPT (arabic or chinese) one language of
//                            that script, its captions in it, on the first language's sources
//   imaging_bench --fixture DIR  only writes the fixture's sources into DIR
//   imaging_bench --samples DIR  writes one phone screen per script (Latin, Arabic,
//                            Urdu, Hindi, Chinese, emoji) into DIR as SCRIPT.png, to look at
//
// Each side runs as its own process so its peak memory is its own. The aims:
// at least 25 times faster than ImageMagick for one screen and for the whole
// job, at least 8 times less processor time for the job, and at most 130 MiB at
// the peak; one screen captioned in Arabic or Chinese at most 1.3 times the
// time of the same screen captioned in English (the fallback fonts are found
// and opened in that run). Prints a table, and its rows for scripts/bench
// ("ROW\t..." lines).
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>

#include "imaging/codec.hpp"
#include "project.hpp"
#include "rt/rt.hpp"
#include "stats.hpp"
#include "testsupport/testsupport.hpp"
#include "workspace/jobs.hpp"
#include "workspace/jobs/generate.hpp"

namespace fs = std::filesystem;

namespace {
using bench::median;

const char* const kLanguages[] = {"en-US", "fr-FR"};
constexpr int kScreens = 3;

fs::path source_of(const fs::path& dir, const std::string& lang, int n) {
  return dir / "src" / (lang + "-" + std::to_string(n) + ".png");
}

// An app-like screenshot: a light page, a coloured bar, cards with lines of
// "text", and a photo-like noisy gradient, so that neither side gets an
// unrealistically easy image.
imaging::Raster screenshot(unsigned seed) {
  imaging::Raster r(1290, 2796, 4);
  r.fill({245, 246, 248, 255});
  std::mt19937 gen(seed);
  auto rect = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, imaging::Rgba c) {
    for (std::uint32_t y = y0; y < y0 + h && y < r.height; ++y)
      for (std::uint32_t x = x0; x < x0 + w && x < r.width; ++x) {
        auto* p = r.at(x, y);
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
      }
  };
  rect(0, 0, 1290, 260, {static_cast<std::uint8_t>(40 + seed * 20), 90, 200, 255});
  for (std::uint32_t card = 0; card < 6; ++card) {
    const std::uint32_t top = 320 + card * 300;
    rect(60, top, 1170, 260, {255, 255, 255, 255});
    for (std::uint32_t line = 0; line < 4; ++line)
      rect(100, top + 40 + line * 52, 300 + gen() % 700, 28, {60, 64, 72, 255});
  }
  for (std::uint32_t y = 2150; y < 2796; ++y)
    for (std::uint32_t x = 0; x < 1290; ++x) {
      auto* p = r.at(x, y);
      const int n = static_cast<int>(gen() % 24);
      p[0] = static_cast<std::uint8_t>((x * 255 / 1290 + n) % 256);
      p[1] = static_cast<std::uint8_t>(((y - 2150) * 255 / 646 + n) % 256);
      p[2] = static_cast<std::uint8_t>(180 + n);
    }
  return r;
}

// Captions in a script of its own, about as long as the Latin ones, for one language.
struct Script {
  const char* name;
  const char* language;
  const char* title;
  const char* subtitle;
};
constexpr Script kScripts[] = {
    {"arabic", "ar-SA", "عنوان الشاشة", "العنوان الفرعي للشاشة"},
    {"chinese", "zh-Hans", "屏幕标题", "这是屏幕的副标题"},
};

// The first `languages` languages with their first `screens` screens.
project::ProjectState fixture_state(const fs::path& dir, int languages, int screens) {
  project::ProjectState s = project::ProjectState::with_defaults();
  s.platform_type = project::PlatformType::Desktop;
  s.export_ios = s.export_android = true;
  s.locales.assign(std::begin(kLanguages), std::begin(kLanguages) + languages);
  s.primary_color = "#3B82F6";
  s.secondary_color = "";
  for (const std::string& lang : s.locales)
    for (int n = 1; n <= screens; ++n) {
      s.locale_sources[lang].push_back(source_of(dir, lang, n));
      s.locale_texts[lang].push_back(
          {"Screen " + std::to_string(n) + " title", "The subtitle of screen " + std::to_string(n)});
    }
  return s;
}

// The same screens as the first language's, in one language of `script`.
project::ProjectState script_state(const fs::path& dir, int screens, const Script& script) {
  project::ProjectState s = fixture_state(dir, 1, screens);
  const std::string first = kLanguages[0];
  s.locales = {script.language};
  s.locale_sources = {{script.language, s.locale_sources[first]}};
  s.locale_texts = {{script.language, std::vector<project::Caption>(screens, {script.title, script.subtitle})}};
  return s;
}

void write_fixture(const fs::path& dir) {
  unsigned seed = 0;
  for (const std::string lang : kLanguages)
    for (int n = 1; n <= kScreens; ++n) {
      auto png = imaging::codec::encode_png(screenshot(seed++));
      testsupport::write_file(source_of(dir, lang, n), *png);
    }
}

int run_ours(const fs::path& dir, const project::ProjectState& state) {
  rt::Runtime runtime;
  workspace::jobs::Log::Shared log;
  const auto start = std::chrono::steady_clock::now();
  auto job = workspace::jobs::generate::generate_manual_images(dir, state, log, [](std::string) {});
  auto written = rt::block_on(runtime, std::move(job));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!written) {
    std::cerr << "failed: " << written.error() << "\n";
    return 1;
  }
  std::cout << "files " << written->size() << " seconds " << seconds << "\n";
  return 0;
}

// One phone screen per script, each the 6.7-inch iPhone file (the canvas itself).
int write_samples(const fs::path& out) {
  struct Sample {
    const char* name;
    const char* language;
    project::Caption caption;
  };
  const Sample samples[] = {
      {"latin", "en-US", {"Stay motivated every single day with streaks", "Reminders and friends who cheer you on"}},
      {"arabic", "ar-SA", {"ابق متحمسا كل يوم", "سلاسل وتذكيرات وأصدقاء يشجعونك"}},
      {"urdu", "ur", {"ہر روز پرجوش رہیں", "سلسلے، یاد دہانیاں اور حوصلہ بڑھانے والے دوست"}},
      {"hindi", "hi", {"हर दिन प्रेरित रहें", "लक्ष्य, रिमाइंडर और दोस्त जो आपका उत्साह बढ़ाएँ"}},
      {"chinese", "zh-Hans", {"每天保持动力", "连续打卡、提醒，还有为你加油的朋友们一起坚持每一天"}},
      {"emoji", "en-US", {"Stay on track 💪🔥", "Cheer on friends 🎉 and keep your streak ❤️"}},
  };
  testsupport::TempDir dir;
  testsupport::write_file(source_of(dir.path(), "en-US", 1), *imaging::codec::encode_png(screenshot(0)));
  fs::create_directories(out);
  rt::Runtime runtime;
  for (const Sample& sample : samples) {
    project::ProjectState s = project::ProjectState::with_defaults();
    s.platform_type = project::PlatformType::Ios;
    s.export_android = false;
    s.ios_targets = {false, true, false, false};
    s.locales = {sample.language};
    s.locale_sources[sample.language] = {source_of(dir.path(), "en-US", 1)};
    s.locale_texts[sample.language] = {sample.caption};
    workspace::jobs::Log::Shared log;
    auto written = rt::block_on(
        runtime, workspace::jobs::generate::generate_manual_images(dir.path(), s, log, [](std::string) {}));
    if (!written || written->empty()) {
      std::cerr << sample.name << ": " << (written ? "nothing written" : written.error()) << "\n";
      return 1;
    }
    fs::copy_file(written->front().second, out / (std::string(sample.name) + ".png"),
                  fs::copy_options::overwrite_existing);
  }
  std::cout << "samples in " << out.string() << "\n";
  return 0;
}

struct Measured {
  double seconds = 0;      // wall
  double cpu_seconds = 0;  // user and system
  long max_rss_kb = 0;
  bool ok = false;
};

// Runs `command` under /usr/bin/time -v and reads its wall and processor time and
// its peak memory.
Measured measure(const std::string& command, const fs::path& report) {
  const std::string full = "/usr/bin/time -v -o '" + report.string() + "' " + command + " > /dev/null";
  Measured m;
  m.ok = std::system(full.c_str()) == 0;
  std::ifstream in(report);
  std::string line;
  std::smatch match;
  while (std::getline(in, line)) {
    if (std::regex_search(line, match, std::regex(R"(Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+))")))
      m.seconds = std::stod(match[1].str().empty() ? "0" : match[1].str()) * 3600 + std::stod(match[2]) * 60 +
                  std::stod(match[3]);
    if (std::regex_search(line, match, std::regex(R"((User|System) time \(seconds\): ([\d.]+))")))
      m.cpu_seconds += std::stod(match[2]);
    if (std::regex_search(line, match, std::regex(R"(Maximum resident set size \(kbytes\): (\d+))")))
      m.max_rss_kb = std::stol(match[1]);
  }
  return m;
}

// The medians of several runs of one side.
struct Medians {
  double seconds, cpu_seconds, max_rss_mib;
};
Medians medians(const std::vector<Measured>& runs) {
  std::vector<double> wall, cpu, rss;
  for (const auto& m : runs) {
    wall.push_back(m.seconds);
    cpu.push_back(m.cpu_seconds);
    rss.push_back(m.max_rss_kb / 1024.0);
  }
  return {median(wall), median(cpu), median(rss)};
}

// Where the ImageMagick script is: beside this file, whose name the compiler may
// have recorded relative to the build folder (the executable's folder's parent).
fs::path magick_script() {
  const fs::path here = fs::path(__FILE__).parent_path();
  if (here.is_absolute()) return here / "imaging_magick.sh";
  return fs::canonical("/proc/self/exe").parent_path().parent_path() / here / "imaging_magick.sh";
}

void row(const char* what, const std::string& ours, const std::string& anchor, double ratio, const char* aim,
         bool met) {
  std::printf("%-24s %12s %12s %8.2f  %-18s %s\n", what, ours.c_str(), anchor.c_str(), ratio, aim, met ? "yes" : "NO");
}

// A row for scripts/bench: what, unit, ours, anchor ("-" for none), the aim.
void script_row(const char* what, const char* unit, double ours, double anchor, const char* aim) {
  std::printf("ROW\t%s\t%s\t%.3f\t%s\t%s\n", what, unit, ours, anchor > 0 ? fmt::format("{:.3f}", anchor).c_str() : "-",
              aim);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--ours")
    return run_ours(argv[2], fixture_state(argv[2], std::size(kLanguages), kScreens));
  if (argc == 5 && std::string(argv[1]) == "--ours")
    return run_ours(argv[2], fixture_state(argv[2], std::atoi(argv[3]), std::atoi(argv[4])));
  if (argc == 6 && std::string(argv[1]) == "--ours") {
    for (const Script& script : kScripts)
      if (argv[5] == std::string(script.name))
        return run_ours(argv[2], script_state(argv[2], std::atoi(argv[4]), script));
    std::cerr << "no script " << argv[5] << "\n";
    return 1;
  }
  if (argc == 3 && std::string(argv[1]) == "--fixture") return write_fixture(argv[2]), 0;
  if (argc == 3 && std::string(argv[1]) == "--samples") return write_samples(argv[2]);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

  testsupport::TempDir dir;
  write_fixture(dir.path());
  const fs::path self = fs::canonical("/proc/self/exe");
  const std::string script = magick_script().string();
  const std::string ours = "'" + self.string() + "' --ours '" + dir.path().string() + "'";
  const std::string magick = "bash '" + script + "' '" + dir.path().string() + "'";

  std::vector<Measured> ours_one, magick_one, ours_job, magick_job;
  std::vector<std::vector<Measured>> ours_scripts(std::size(kScripts));
  bool ok = true;
  for (int i = 0; i < runs; ++i) {  // in turn, so both sides see the same load
    ours_one.push_back(measure(ours + " 1 1", dir / "ours.txt"));
    for (std::size_t k = 0; k < std::size(kScripts); ++k) {
      ours_scripts[k].push_back(measure(ours + " 1 1 " + kScripts[k].name, dir / "ours.txt"));
      ok = ok && ours_scripts[k].back().ok;
    }
    magick_one.push_back(measure(magick + " 1 1", dir / "magick.txt"));
    ours_job.push_back(measure(ours, dir / "ours.txt"));
    magick_job.push_back(measure(magick, dir / "magick.txt"));
    for (const auto* side : {&ours_one, &magick_one, &ours_job, &magick_job}) ok = ok && side->back().ok;
  }
  const Medians o1 = medians(ours_one), m1 = medians(magick_one), o = medians(ours_job), m = medians(magick_job);
  auto secs = [](double s) { return fmt::format("{:.3f} s", s); };
  auto mib = [](double v) { return fmt::format("{:.0f} MiB", v); };
  std::printf("One screen in all nine store sizes alone, and the 2 languages x %d screens job: medians of %d runs%s\n",
              kScreens, runs, ok ? "" : " (A RUN FAILED)");
  std::printf("%-24s %12s %12s %8s  %-18s %s\n", "what", "ours", "anchor", "ratio", "aim", "met");
  const double one = m1.seconds / o1.seconds, speed = m.seconds / o.seconds, cpu = m.cpu_seconds / o.cpu_seconds;
  row("one screen, wall", secs(o1.seconds), secs(m1.seconds), one, ">= 25x faster", one >= 25);
  row("job, wall", secs(o.seconds), secs(m.seconds), speed, ">= 25x faster", speed >= 25);
  row("job, processor time", secs(o.cpu_seconds), secs(m.cpu_seconds), cpu, ">= 8x less", cpu >= 8);
  row("job, peak memory", mib(o.max_rss_mib), mib(m.max_rss_mib), o.max_rss_mib / m.max_rss_mib, "<= 130 MiB",
      o.max_rss_mib <= 130);
  std::vector<Medians> scripts;
  for (std::size_t k = 0; k < std::size(kScripts); ++k) {
    scripts.push_back(medians(ours_scripts[k]));
    const double cost = scripts[k].seconds / o1.seconds;
    row(fmt::format("one screen, {} caption", kScripts[k].name).c_str(), secs(scripts[k].seconds), secs(o1.seconds),
        cost, "<= 1.3x English", cost <= 1.3);
  }
  script_row("screens: one screen, nine sizes, wall", "s", o1.seconds, m1.seconds, "ratio <= 0.04");
  script_row("screens: 2x3 job, wall", "s", o.seconds, m.seconds, "ratio <= 0.04");
  script_row("screens: 2x3 job, CPU", "s", o.cpu_seconds, m.cpu_seconds, "ratio <= 0.125");
  script_row("screens: peak memory, 2x3 screens", "MiB", o.max_rss_mib, m.max_rss_mib, "ours <= 130");
  for (std::size_t k = 0; k < std::size(kScripts); ++k)
    script_row(fmt::format("screens: one screen, {} caption, wall", kScripts[k].name).c_str(), "s", scripts[k].seconds,
               o1.seconds, "ratio <= 1.3");
  return ok ? 0 : 1;
}
