// The manual screenshot run against ImageMagick on the same fixture.
//
//   imaging_bench            makes the fixture (2 languages × 5 screens of 1290 × 2796,
//                            a desktop project with iOS and Android export on: all
//                            nine sizes), then times both sides under /usr/bin/time -v
//   imaging_bench --ours DIR runs generate_manual_images on DIR (the measured child)
//   imaging_bench --fixture DIR  only writes the fixture's sources into DIR
//
// Each side runs as its own process so its peak memory is its own.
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
#include "testsupport/testsupport.hpp"
#include "workspace/jobs.hpp"
#include "workspace/jobs/generate.hpp"

namespace fs = std::filesystem;

namespace {

const char* const kLanguages[] = {"en-US", "fr-FR"};
constexpr int kScreens = 5;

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

project::ProjectState fixture_state(const fs::path& dir) {
  project::ProjectState s = project::ProjectState::with_defaults();
  s.platform_type = project::PlatformType::Desktop;
  s.export_ios = s.export_android = true;
  s.locales.assign(std::begin(kLanguages), std::end(kLanguages));
  s.primary_color = "#3B82F6";
  s.secondary_color = "";
  for (const std::string lang : kLanguages)
    for (int n = 1; n <= kScreens; ++n) {
      s.locale_sources[lang].push_back(source_of(dir, lang, n));
      s.locale_texts[lang].push_back(
          {"Screen " + std::to_string(n) + " title", "The subtitle of screen " + std::to_string(n)});
    }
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

int run_ours(const fs::path& dir) {
  rt::Runtime runtime;
  workspace::jobs::Log::Shared log;
  const auto start = std::chrono::steady_clock::now();
  auto written = rt::block_on(
      runtime, workspace::jobs::generate::generate_manual_images(dir, fixture_state(dir), log, [](std::string) {}));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!written) {
    std::cerr << "failed: " << written.error() << "\n";
    return 1;
  }
  std::cout << "files " << written->size() << " seconds " << seconds << "\n";
  return 0;
}

struct Measured {
  double seconds = 0;
  long max_rss_kb = 0;
  bool ok = false;
};

// Runs `command` under /usr/bin/time -v and reads its wall time and peak memory.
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
    if (std::regex_search(line, match, std::regex(R"(Maximum resident set size \(kbytes\): (\d+))")))
      m.max_rss_kb = std::stol(match[1]);
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--ours") return run_ours(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--fixture") return write_fixture(argv[2]), 0;

  testsupport::TempDir dir;
  write_fixture(dir.path());
  const fs::path self = fs::canonical("/proc/self/exe");
  const fs::path script = fs::path(__FILE__).parent_path() / "imaging_magick.sh";

  const Measured ours = measure("'" + self.string() + "' --ours '" + dir.path().string() + "'", dir / "ours.txt");
  const Measured magick = measure("bash '" + script.string() + "' '" + dir.path().string() + "'", dir / "magick.txt");
  const int screens = 2 * kScreens;
  std::printf("%-12s %10s %12s %14s %6s\n", "", "total s", "per screen s", "peak RSS MiB", "ok");
  std::printf("%-12s %10.2f %12.3f %14.1f %6s\n", "dravenholt", ours.seconds, ours.seconds / screens,
              ours.max_rss_kb / 1024.0, ours.ok ? "yes" : "NO");
  std::printf("%-12s %10.2f %12.3f %14.1f %6s\n", "imagemagick", magick.seconds, magick.seconds / screens,
              magick.max_rss_kb / 1024.0, magick.ok ? "yes" : "NO");
  if (ours.seconds > 0 && ours.max_rss_kb > 0)
    std::printf("speed-up %.2fx, memory %.2f of ImageMagick's\n", magick.seconds / ours.seconds,
                static_cast<double>(ours.max_rss_kb) / magick.max_rss_kb);
  return ours.ok && magick.ok ? 0 : 1;
}
