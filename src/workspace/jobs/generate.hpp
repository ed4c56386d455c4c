#pragma once
// The two screenshot styles. Manual: every source screenshot of every store
// language becomes a captioned screen on a coloured canvas. AI: a text-to-image
// service draws a device frame for each source screenshot, which is placed into
// the frame's grey screen. Either way each screen is cut to every store size the
// project exports. The manual style is shared by the window and the tool server.
//
//   workspace::jobs::generate::generate_manual(ws);     // the window's "Generate Manual" button
//   workspace::jobs::generate::generate_ai(ws);         // "Generate with AI"
//   auto written = co_await generate_manual_images(dir, state, log, [&](std::string url) { urls.push_back(url); });
//
// Threading: the drivers run on the main executor. The manual driver composes
// two screens at a time on the blocking pool and takes them back in order, so
// its log reads as if they were made one after another; the AI driver composes
// one at a time. The screen work touches neither window signals nor the state file.
// `generate_manual` runs on the window's thread and spawns its job in the project
// view's scope.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "imaging.hpp"
#include "imaging/raster.hpp"
#include "project.hpp"
#include "rt/rt.hpp"
#include "workspace/jobs.hpp"

namespace workspace::ws {
struct Ws;
}

namespace workspace::jobs::generate {

namespace fs = std::filesystem;

// Receives each screen's preview address.
using PreviewSink = std::function<void(std::string)>;

// What one rendered screen wrote, and the percent-encoded path of its preview
// file (the 6.7-inch iPhone file when there is one, else the first written).
struct Rendered {
  std::vector<imaging::Output> written;
  std::optional<std::string> preview;
};

// Composes screen `index` (from 1) of a language from its source file and
// caption, then writes every exported size. Blocking work.
Result<Rendered> render_manual_screen(const fs::path& source, std::uint64_t index, const std::string& title,
                                      const std::string& subtitle, imaging::Rgba colour, bool desktop,
                                      const std::string& locale, const std::string& play,
                                      const project::ExportTargets& targets);

// Composes screen `index` (from 1) of a language from an AI frame's encoded
// bytes and the decoded source screenshot, placed into the frame's grey screen
// (or its middle when there is none), then writes every exported size. Blocking work.
Result<Rendered> render_ai_screen(const std::string& frame, const imaging::Raster& screenshot,
                                  const std::string& locale, const std::string& play,
                                  const project::ExportTargets& targets, std::uint64_t index);

// The two canvas colours of a run: `primary_color` (else #3B82F6), and a valid
// non-empty `secondary_color` (else the primary lightened).
std::pair<imaging::Rgba, imaging::Rgba> canvas_colours(const project::ProjectState& state);

// Renders every screen of every store language in `locales` order and returns
// all written files in order, or the first failure. `log` gets the progress
// lines, `on_preview` one "/localimg/…" address per screen.
rt::Task<Result<std::vector<imaging::Output>>> generate_manual_images(fs::path dir, project::ProjectState state,
                                                                      Log log, PreviewSink on_preview);

// The window's manual screenshot job: fails at once (`app_phase` Failed with
// `missing_sources`'s message) when a store language has no source screenshots;
// otherwise runs `generate_manual_images` into `app_log` with the drawer open on it,
// shows each preview as it comes, and saves the written files when it succeeded.
void generate_manual(const ws::Ws& ws);

// The window's AI screenshot job: fails at once when a store language has no
// source screenshots or the theme prompt is blank; otherwise records the trimmed
// prompt at the front of `theme_history` (saved), then asks the workspace's
// text-to-image service for one frame per screen with the drawer open on
// `app_log`. The files written replace `output_paths` only when every screen succeeded.
void generate_ai(const ws::Ws& ws);

}  // namespace workspace::jobs::generate
