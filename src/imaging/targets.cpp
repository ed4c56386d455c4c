#include "imaging/targets.hpp"

#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <future>
#include <optional>
#include <system_error>

#include "base/files.hpp"
#include "google_play.hpp"
#include "imaging/codec.hpp"
#include "imaging/png.hpp"
#include "imaging/resample.hpp"
#include "project.hpp"

namespace imaging::targets {

namespace {

// One file to write: which size, where, and under which label.
struct Job {
  const StoreSize* size;
  fs::path folder;
  fs::path file;
  std::string label;
  bool ios;  // an iOS language folder reports its failure without the path
};

bool on(const std::vector<bool>& switches, std::size_t index) { return index < switches.size() && switches[index]; }

std::vector<Job> plan(std::uint64_t index, std::string_view locale, std::string_view play,
                      const project::ExportTargets& t) {
  std::vector<Job> jobs;
  const std::string nn = fmt::format("{:02}", index);
  for (const auto& s : STORE_SIZES) {
    if (s.platform == Platform::Ios && on(t.ios, s.index)) {
      const fs::path folder = t.ios_dir / std::string(locale);
      jobs.push_back({&s, folder, folder / fmt::format("{}-{}.png", s.label, nn),
                      fmt::format("iOS {} [{}] #{}", s.label, locale, index), true});
    }
  }
  const fs::path images = t.android_dir / std::string(play) / "images";
  for (const auto& s : STORE_SIZES) {
    if (s.platform != Platform::Android || !on(t.android, s.index)) continue;
    if (s.index == 0)
      jobs.push_back({&s, images / "phoneScreenshots", images / "phoneScreenshots" / fmt::format("{}.png", nn),
                      fmt::format("{} [{}] #{}", s.label, locale, index), false});
    else if (index == 1)
      jobs.push_back(
          {&s, images, images / "featureGraphic.png", fmt::format("{} [{}] #{}", s.label, locale, index), false});
  }
  for (const auto& s : STORE_SIZES) {
    if (s.platform == Platform::Desktop && on(t.desktop, s.index)) {
      const fs::path folder = t.desktop_dir / std::string(locale);
      jobs.push_back({&s, folder, folder / fmt::format("{}-{}.png", s.id, nn),
                      fmt::format("Desktop {} [{}] #{}", s.label, locale, index), false});
    }
  }
  return jobs;
}

void flatten_pixels(const std::uint8_t* rgba, std::size_t n, std::uint8_t* rgb);

// What every size of one screen shares: the encoder's threads and buffers and
// the resampler's strip buffers. Freed with the screen.
struct Workspace {
  png::Encoder encoder;
  ScratchPool<std::int16_t> mid;
  ScratchPool<std::uint8_t> rgba;
};

// The job's file, made strip by strip while the encoder runs, so a size never
// sits in memory whole: RGB, flattened onto white.
Result<std::string> encode(const Raster& screen, const Job& job, Workspace& ws) {
  const CropPlan p = plan_fill_and_crop(screen.width, screen.height, job.size->width, job.size->height);
  const resample::Lanczos3 resize(screen, p.scaled_width, p.scaled_height, {p.x, p.y, p.width, p.height});
  return ws.encoder.encode(p.width, p.height, 3, [&](std::uint32_t y, std::uint32_t n, std::uint8_t* out) {
    Scratch<std::int16_t> mid = ws.mid.take();
    Scratch<std::uint8_t> rgba = ws.rgba.take();
    std::uint8_t* strip = rgba.get(std::size_t{p.width} * n * 4);
    resize.rows(y, n, strip, mid);
    flatten_pixels(strip, std::size_t{p.width} * n, out);
    ws.rgba.give(std::move(rgba));
    ws.mid.give(std::move(mid));
  });
}

// Makes the job's folder; the error is the call's failure text.
Result<void> make_folder(const Job& job) {
  if (auto made = files::create_dirs(job.folder, 0777); !made) {
    if (job.ios) return fail(fmt::format("Failed to create locale dir: {}", made.error()));
    return fail(fmt::format("Failed to create {}: {}", job.folder.string(), made.error()));
  }
  return {};
}

Result<void> save(const Job& job, const std::string& png) {
  if (auto saved = files::write_atomic(job.file, png); !saved)
    return fail(fmt::format("Failed to save {}: {}", job.file.string(), saved.error()));
  return {};
}

// Writes the jobs' files in order, one encoded at a time (each encoder keeps
// every core busy) while the one before goes to disk, which mostly waits for
// the disk to confirm it. A file's folder is made once the file before is
// safely written, and nothing is made or written after a failure, so the first
// failure in job order is the real one; results in job order.
std::vector<Result<void>> write_all(const Raster& screen, const std::vector<Job>& jobs) {
  std::vector<Result<void>> out(jobs.size(), fail("not written"));
  {
    Workspace ws;
    std::future<Result<void>> writing;  // the file before, going to disk
    std::size_t k = 0;
    for (; k < jobs.size(); ++k) {
      auto png = encode(screen, jobs[k], ws);
      if (writing.valid() && !(out[k - 1] = writing.get())) break;
      if (!png) {
        out[k] = fail(fmt::format("Failed to save {}: {}", jobs[k].file.string(), png.error()));
        break;
      }
      if (!(out[k] = make_folder(jobs[k]))) break;
      writing = std::async(std::launch::async, [&job = jobs[k], bytes = std::move(*png)] { return save(job, bytes); });
    }
    if (writing.valid()) out[k - 1] = writing.get();
  }
  // The encoder's threads freed their buffers into per-thread malloc arenas,
  // which keep the pages; hand them back before the next screen.
  malloc_trim(0);
  return out;
}

// A 256 × 256 table of c × a + (1 − a) × 255 in single precision, truncated.
const std::array<std::uint8_t, 65536>& flatten_table() {
  static const auto table = [] {
    std::array<std::uint8_t, 65536> t{};
    for (int alpha = 0; alpha < 256; ++alpha) {
      const float a = static_cast<float>(alpha) / 255.0f;
      for (int c = 0; c < 256; ++c)
        t[alpha * 256 + c] = static_cast<std::uint8_t>(std::min(255.0f, std::trunc(c * a + (1.0f - a) * 255.0f)));
    }
    return t;
  }();
  return table;
}

}  // namespace

CropPlan plan_fill_and_crop(std::uint32_t w, std::uint32_t h, std::uint32_t width, std::uint32_t height) {
  const double scale = std::max(static_cast<double>(width) / w, static_cast<double>(height) / h);
  const auto nw = static_cast<std::uint32_t>(std::max(1L, std::lround(w * scale)));
  const auto nh = static_cast<std::uint32_t>(std::max(1L, std::lround(h * scale)));
  const std::uint32_t x = std::min(nw, nw > width ? (nw - width) / 2 : 0);
  const std::uint32_t y = std::min(nh, nh > height ? (nh - height) / 2 : 0);
  return {nw, nh, x, y, std::min(width, nw - x), std::min(height, nh - y)};
}

Raster fill_and_crop(const Raster& rgba, std::uint32_t width, std::uint32_t height) {
  const CropPlan p = plan_fill_and_crop(rgba.width, rgba.height, width, height);
  return resample::lanczos3(rgba, p.scaled_width, p.scaled_height, {p.x, p.y, p.width, p.height});
}

namespace {
void flatten_pixels(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  const auto& table = flatten_table();
  for (std::size_t i = 0; i < n; ++i, in += 4, out += 3) {
    if (in[3] == 255) {  // most of a screen: the table gives each channel back as it is
      out[0] = in[0], out[1] = in[1], out[2] = in[2];
      continue;
    }
    const std::uint8_t* row = &table[std::size_t{in[3]} * 256];
    out[0] = row[in[0]], out[1] = row[in[1]], out[2] = row[in[2]];
  }
}
}  // namespace

Raster flatten_alpha_onto_white(const Raster& rgba) {
  Raster rgb(rgba.width, rgba.height, 3);
  flatten_pixels(rgba.px.data(), std::size_t{rgba.width} * rgba.height, rgb.px.data());
  return rgb;
}

Result<std::vector<Output>> write_sizes(const Raster& screen, std::uint64_t index, std::string_view locale,
                                        std::string_view play, const project::ExportTargets& targets) {
  // Both codes become folder names: only the store languages' own codes may.
  if (!google_play::is_store_language(locale) || play != google_play::play_locale(locale))
    return fail(fmt::format("Not a store language: {}", locale));
  const std::vector<Job> jobs = plan(index, locale, play, targets);
  const std::vector<Result<void>> results = write_all(screen, jobs);
  std::vector<Output> written;
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    if (!results[k]) return fail(results[k].error());
    written.emplace_back(jobs[k].label, jobs[k].file);
  }
  return written;
}

}  // namespace imaging::targets

namespace imaging {

namespace {

// Removes `target` with its contents when it lies strictly inside `base` once
// links are resolved; errors are ignored.
void remove_inside(const fs::path& base, const fs::path& target) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(base, ec);
  if (ec) return;
  const fs::path real = fs::weakly_canonical(target, ec);
  if (ec || real == root) return;
  auto [r, t] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  if (r != root.end() || t == real.end()) return;
  fs::remove_all(real, ec);
}

}  // namespace

Result<std::vector<Output>> resize_to_targets(std::string_view png, std::uint64_t index, std::string_view locale,
                                              std::string_view play, const project::ExportTargets& targets) {
  auto screen = codec::decode_rgba(png);
  if (!screen) return fail(fmt::format("Failed to decode image: {}", screen.error()));
  return targets::write_sizes(*screen, index, locale, play, targets);
}

void clear_locale_outputs(const project::ExportTargets& targets, std::string_view locale, std::string_view play) {
  if (!google_play::is_store_language(locale) || play != google_play::play_locale(locale)) return;
  if (!targets.android.empty())
    remove_inside(targets.android_dir, targets.android_dir / std::string(play) / "images" / "phoneScreenshots");
  if (!targets.desktop.empty()) remove_inside(targets.desktop_dir, targets.desktop_dir / std::string(locale));
}

}  // namespace imaging
