#include "workspace/jobs/generate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "base/files.hpp"
#include "crypto/crypto.hpp"
#include "google_play.hpp"
#include "imaging/codec.hpp"
#include "imaging/compose.hpp"
#include "imaging/targets.hpp"
#include "imaging/text.hpp"
#include "resources.hpp"
#include "text/text.hpp"
#include "workspace/build_inputs.hpp"
#include "workspace/ws.hpp"

// GCC 12 reports Asio's coroutine frame allocator as a mismatched new/delete
// pair; the pair is Asio's own and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace workspace::jobs::generate {

namespace {

constexpr imaging::Rgba kDefaultPrimary{59, 130, 246, 255};  // #3B82F6

std::optional<std::string> preview_of(const std::vector<imaging::Output>& written) {
  if (written.empty()) return std::nullopt;
  auto it = std::ranges::find_if(written, [](const auto& o) { return o.first.find("6.7") != std::string::npos; });
  const fs::path& file = (it != written.end() ? *it : written.front()).second;
  return crypto::percent_encode(::text::lossy(file.string()));
}

}  // namespace

std::pair<imaging::Rgba, imaging::Rgba> canvas_colours(const project::ProjectState& state) {
  const imaging::Rgba primary = imaging::parse_hex_color(state.primary_color).value_or(kDefaultPrimary);
  std::optional<imaging::Rgba> secondary;
  if (!state.secondary_color.empty()) secondary = imaging::parse_hex_color(state.secondary_color);
  return {primary, secondary.value_or(imaging::compose::lighten(primary))};
}

Result<Rendered> render_manual_screen(const fs::path& source, std::uint64_t index, const std::string& title,
                                      const std::string& subtitle, imaging::Rgba colour, bool desktop,
                                      const std::string& locale, const std::string& play,
                                      const project::ExportTargets& targets) {
  auto font = imaging::text::Font::parse(resources::roboto_bold());
  if (!font) return fail(fmt::format("The built-in font could not be read: {}", font.error()));
  auto bytes = files::read(source);
  if (!bytes) return fail(fmt::format("Failed to read image {}: {}", index, bytes.error()));
  auto shot = imaging::codec::decode_rgba(*bytes);
  if (!shot) return fail(fmt::format("Failed to decode image {}: {}", index, shot.error()));
  bytes = {};
  const imaging::Raster screen = imaging::compose::manual_screen(*font, *shot, title, subtitle, colour, desktop);
  shot = {};  // the source's pixels are not needed while the sizes are written
  // The composed screen goes to the store sizes as pixels: a PNG round trip in
  // between would give the same pixels at the cost of an encode and a decode.
  auto written = imaging::targets::write_sizes(screen, index, locale, play, targets);
  if (!written) return fail(fmt::format("Resize failed for [{}] screen {}: {}", locale, index, written.error()));
  Rendered out{std::move(*written), std::nullopt};
  out.preview = preview_of(out.written);
  return out;
}

rt::Task<Result<std::vector<imaging::Output>>> generate_manual_images(fs::path dir, project::ProjectState state,
                                                                      Log log, PreviewSink on_preview) {
  if (auto missing = missing_sources(state)) co_return fail(*missing);
  // Language codes become folder names, and folders are deleted by them: only
  // the store languages' own codes are taken.
  for (const auto& code : state.locales)
    if (!google_play::is_store_language(code)) co_return fail(fmt::format("Not a store language: {}", code));

  const auto targets = project::ExportTargets::for_project(dir, state);
  const bool desktop = state.platform_type == project::PlatformType::Desktop;
  const auto [primary, secondary] = canvas_colours(state);
  std::vector<imaging::Output> all;
  for (const std::string& locale : state.locales) {
    const auto sources = state.sources_for(locale);
    const auto captions = state.texts_for(locale);
    const std::string play = google_play::play_locale(locale);
    imaging::clear_locale_outputs(targets, locale, play);
    log.push(fmt::format("\u2500\u2500\u2500 Generating locale: {} ({} image(s)) \u2500\u2500\u2500", locale,
                         sources.size()));
    for (std::size_t i = 1; i <= sources.size(); ++i) {
      log.push(fmt::format("[{}] Processing image {}/{}\u2026", locale, i, sources.size()));
      project::Caption caption = i <= captions.size() ? captions[i - 1] : project::Caption{};
      const imaging::Rgba colour = i % 2 == 1 ? primary : secondary;
      // A named task: GCC 12 destroys a lambda temporary inside a co_await twice.
      const fs::path& source = sources[i - 1];
      auto render = [&] {
        return render_manual_screen(source, i, caption.first, caption.second, colour, desktop, locale, play, targets);
      };
      Result<Rendered> rendered = fail("");
      try {
        rendered = co_await rt::blocking(render);
      } catch (const std::exception& e) {
        co_return fail(fmt::format("Thread panic: {}", e.what()));
      }
      if (!rendered) co_return fail(rendered.error());
      for (const auto& entry : rendered->written) log.push(fmt::format("Saved: {}", entry.first));
      if (rendered->preview) on_preview("/localimg/" + *rendered->preview);
      std::ranges::move(rendered->written, std::back_inserter(all));
    }
  }
  log.push(fmt::format("Done! Manual screenshots generated for {} locale(s).", state.locales.size()));
  co_return all;
}

namespace {

// The window's manual screenshot job. Its previews show while it runs (kept in
// memory); the written files and their previews are saved once it succeeded.
rt::Task<void> manual_job(ws::Ws ws) {
  ws.app_phase.set(AppPhase::Generating);
  ws.app_log.clear();
  ws.open_drawer(JobKind::Screenshots);
  ws.state.update([](project::ProjectState& s) {
    s.generated_urls.clear();
    s.output_paths.clear();
  });
  auto previews = std::make_shared<std::vector<std::string>>();
  PreviewSink on_preview = [state = ws.state, previews](std::string url) {
    previews->push_back(url);
    state.update([&](project::ProjectState& s) { s.generated_urls.push_back(std::move(url)); });
  };
  auto run = generate_manual_images(ws.dir(), ws.state.peek(), ws.app_log, std::move(on_preview));
  auto written = co_await std::move(run);
  if (!written) {
    ws.app_phase.set({AppPhase::Failed, written.error()});
    co_return;
  }
  ws.update([&](project::ProjectState& s) {
    s.output_paths = std::move(*written);
    s.generated_urls = *previews;
  });
  ws.app_phase.set(AppPhase::Generated);
}

}  // namespace

void generate_manual(const ws::Ws& ws) {
  if (auto missing = missing_sources(ws.state.peek())) {
    ws.app_phase.set({AppPhase::Failed, *missing});
    return;
  }
  ws.spawn(manual_job(ws));
}

}  // namespace workspace::jobs::generate
