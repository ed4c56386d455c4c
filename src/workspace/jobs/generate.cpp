#include "workspace/jobs/generate.hpp"

#include <fmt/format.h>

#include <boost/asio/redirect_error.hpp>

#include <algorithm>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/files.hpp"
#include "crypto/crypto.hpp"
#include "google_play.hpp"
#include "imaging/codec.hpp"
#include "imaging/compose.hpp"
#include "imaging/fal.hpp"
#include "imaging/placeholder.hpp"
#include "imaging/prompt.hpp"
#include "imaging/targets.hpp"
#include "imaging/text.hpp"
#include "resources.hpp"
#include "text/text.hpp"
#include "workspace/build_inputs.hpp"
#include "workspace/steps/locales.hpp"
#include "workspace/ws.hpp"

namespace workspace::jobs::generate {

namespace {

constexpr imaging::Rgba kDefaultPrimary{59, 130, 246, 255};  // #3B82F6

// Held while a screen decodes its source and composes its canvas (see `Pending`).
std::mutex composing;

std::optional<std::string> preview_of(const std::vector<imaging::Output>& written) {
  if (written.empty()) return std::nullopt;
  auto it = std::ranges::find_if(written, [](const auto& o) { return o.first.find("6.7") != std::string::npos; });
  const fs::path& file = (it != written.end() ? *it : written.front()).second;
  return crypto::percent_encode(::text::lossy(file.string()));
}

// A screen composed on the blocking pool while the job goes on to start the
// next; the job takes screens back in their order. Work handed to the pool runs
// to its end even when nobody takes its result any more.
class Pending {
 public:
  explicit Pending(rt::Executor main) : done_(main, std::chrono::steady_clock::time_point::max()) {}

  static std::shared_ptr<Pending> start(std::function<Result<Rendered>()> render) {
    auto pending = std::make_shared<Pending>(rt::Runtime::current().main());
    rt::spawn(run(pending, std::move(render)));
    return pending;
  }

  // The screen's result, once it is in.
  rt::Task<Result<Rendered>> result() {
    while (!result_) {
      boost::system::error_code woken;  // the timer never expires; it is cancelled when the result is in
      auto token = boost::asio::redirect_error(boost::asio::use_awaitable, woken);
      co_await done_.async_wait(std::move(token));
    }
    co_return std::move(*result_);
  }

 private:
  static rt::Task<void> run(std::shared_ptr<Pending> self, std::function<Result<Rendered>()> render) {
    Result<Rendered> rendered = fail("");
    try {
      rendered = co_await rt::blocking(std::move(render));
    } catch (const std::exception& e) {
      rendered = fail(fmt::format("Thread panic: {}", e.what()));
    } catch (...) {  // the job waits for this result: it must come in whatever happened
      rendered = fail("Thread panic: unknown error");
    }
    self->result_ = std::move(rendered);
    self->done_.cancel();
  }

  std::optional<Result<Rendered>> result_;
  boost::asio::steady_timer done_;
};

// A started screen and the log lines that go before its own.
struct Started {
  std::string header;  // the language's rule, before its first screen
  std::string line;
  std::shared_ptr<Pending> pending;
};

// How many screens are composed at once: one per core, as far as memory goes.
// Each holds its decoded source, its canvas and an encoder's buffers while it
// runs (some 35 MB at the phone and desktop canvas sizes).
constexpr std::size_t kScreensInMemory = 2;
std::size_t screens_at_once() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kScreensInMemory);
}

// Takes a started screen back: its lines, then the files it wrote and its
// preview, as they would read had the screens been made one at a time.
rt::Task<Result<void>> take_back(Started screen, Log log, PreviewSink on_preview, std::vector<imaging::Output>* all) {
  if (!screen.header.empty()) log.push(screen.header);
  log.push(screen.line);
  auto awaited = screen.pending->result();
  auto rendered = co_await std::move(awaited);
  if (!rendered) co_return fail(rendered.error());
  for (const auto& entry : rendered->written) log.push(fmt::format("Saved: {}", entry.first));
  if (rendered->preview) on_preview("/localimg/" + *rendered->preview);
  std::ranges::move(rendered->written, std::back_inserter(*all));
  co_return Result<void>{};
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
  auto type = imaging::text::Typesetter::open(resources::roboto_bold());
  if (!type) return fail(fmt::format("The built-in font could not be read: {}", type.error()));
  imaging::Raster screen;
  {
    // The source and the canvas side by side are a screen's largest moment:
    // one screen at a time has it, while the others write their sizes.
    const std::lock_guard one_at_a_time(composing);
    auto bytes = files::read(source, files::kMaxImageFileBytes);
    if (!bytes) return fail(fmt::format("Failed to read image {}: {}", index, bytes.error()));
    auto shot = imaging::codec::decode_rgba(*bytes);
    if (!shot) return fail(fmt::format("Failed to decode image {}: {}: {}", index, source.string(), shot.error()));
    bytes = {};
    auto composed = imaging::compose::manual_screen(*type, *shot, title, subtitle, locale, colour, desktop);
    if (!composed)
      return fail(fmt::format("The {} caption of screen {} cannot be drawn: {}", workspace::steps::locale_name(locale),
                              index, composed.error()));
    screen = std::move(*composed);
  }  // the source's pixels are not needed while the sizes are written
  // The composed screen goes to the store sizes as pixels: a PNG round trip in
  // between would give the same pixels at the cost of an encode and a decode.
  auto written = imaging::targets::write_sizes(screen, index, locale, play, targets);
  if (!written) return fail(fmt::format("Resize failed for [{}] screen {}: {}", locale, index, written.error()));
  Rendered out{std::move(*written), std::nullopt};
  out.preview = preview_of(out.written);
  return out;
}

Result<Rendered> render_ai_screen(const std::string& frame, const imaging::Raster& screenshot,
                                  const std::string& locale, const std::string& play,
                                  const project::ExportTargets& targets, std::uint64_t index) {
  std::unique_lock one_at_a_time(composing);
  auto canvas = imaging::codec::decode_rgba(frame);
  if (!canvas) return fail(fmt::format("[{}] Failed to decode frame {}: {}", locale, index, canvas.error()));
  // The frame is used at the size it arrived in, whatever size was asked for.
  const auto rect = imaging::find_placeholder_rect(*canvas).value_or(imaging::centred_fallback(*canvas));
  imaging::composite_screenshot(*canvas, screenshot, rect);
  one_at_a_time.unlock();
  // Pixels straight to the sizes: a PNG round trip would give the same pixels.
  auto written = imaging::targets::write_sizes(*canvas, index, locale, play, targets);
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
  std::deque<Started> running;  // oldest first
  std::set<std::string> folders;
  for (const std::string& locale : state.locales) {
    const auto sources = state.sources_for(locale);
    const auto captions = state.texts_for(locale);
    const std::string play = google_play::play_locale(locale);
    // A language's folders are cleared before its first screen; when a code comes
    // round again, the screens already written there go first, as one at a time would.
    const bool locale_again = !folders.insert(locale).second;
    const bool again = !folders.insert(play).second || locale_again;
    for (; again && !running.empty(); running.pop_front()) {
      auto next = take_back(std::move(running.front()), log, on_preview, &all);
      if (auto taken = co_await std::move(next); !taken) co_return fail(taken.error());
    }
    imaging::clear_locale_outputs(targets, locale, play);
    for (std::size_t i = 1; i <= sources.size(); ++i) {
      for (; running.size() >= screens_at_once(); running.pop_front()) {
        auto next = take_back(std::move(running.front()), log, on_preview, &all);
        if (auto taken = co_await std::move(next); !taken) co_return fail(taken.error());
      }
      Started screen;
      if (i == 1)
        screen.header = fmt::format("\u2500\u2500\u2500 Generating locale: {} ({} image(s)) \u2500\u2500\u2500", locale,
                                    sources.size());
      screen.line = fmt::format("[{}] Processing image {}/{}\u2026", locale, i, sources.size());
      const project::Caption caption = i <= captions.size() ? captions[i - 1] : project::Caption{};
      const imaging::Rgba colour = i % 2 == 1 ? primary : secondary;
      screen.pending = Pending::start([source = sources[i - 1], i, caption, colour, desktop, locale, play, targets] {
        return render_manual_screen(source, i, caption.first, caption.second, colour, desktop, locale, play, targets);
      });
      running.push_back(std::move(screen));
    }
  }
  for (; !running.empty(); running.pop_front()) {
    auto next = take_back(std::move(running.front()), log, on_preview, &all);
    if (auto taken = co_await std::move(next); !taken) co_return fail(taken.error());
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
  // The recorded files stay until the run succeeded: a failed run must not
  // leave an empty list for the next save to write.
  ws.state.update([](project::ProjectState& s) { s.generated_urls.clear(); });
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

namespace {

constexpr std::size_t kHistoryLength = 20;
constexpr std::string_view kLaptop = "modern laptop computer";

// What the AI job works from, copied when it starts.
struct AiRun {
  std::string prompt;  // as stored, untrimmed
  std::vector<std::string> locales;
  std::map<std::string, std::vector<fs::path>> sources;
  project::ExportTargets targets;
  bool desktop = false;
  std::string key;
  std::string phone_style;
  std::uint32_t steps = 0;
  imaging::FalService fal;
};

// `work` on the blocking pool; an exception escaping it becomes "Thread panic: {}".
template <class T>
rt::Task<Result<T>> on_pool(std::function<Result<T>()> work) {
  try {
    co_return co_await rt::blocking(std::move(work));
  } catch (const std::exception& e) {
    co_return fail(fmt::format("Thread panic: {}", e.what()));
  }
}

Result<imaging::Raster> read_source(const fs::path& file, const std::string& locale, std::size_t index) {
  auto bytes = files::read(file, files::kMaxImageFileBytes);
  if (!bytes) return fail(fmt::format("[{}] Failed to read image {}: {}", locale, index, bytes.error()));
  auto shot = imaging::codec::decode_rgba(*bytes);
  if (!shot)
    return fail(fmt::format("[{}] Failed to decode image {}: {}: {}", locale, index, file.string(), shot.error()));
  return shot;
}

// The AI screenshot job. Previews show as screens finish (in memory); the
// written files and previews are saved once every screen succeeded.
rt::Task<void> ai_job(ws::Ws ws, AiRun run) {
  ws.app_phase.set(AppPhase::GeneratingAi);
  ws.app_log.clear();
  ws.open_drawer(JobKind::Screenshots);
  ws.state.update([](project::ProjectState& s) { s.generated_urls.clear(); });
  auto failed = [&ws](std::string message) { ws.app_phase.set({AppPhase::Failed, std::move(message)}); };
  if (run.key.empty()) {
    failed(fmt::format("No {} API key set. Add it in Settings (gear icon in the sidebar).", imaging::kFalName));
    co_return;
  }
  // Language codes become folder names, and folders are deleted by them.
  for (const auto& code : run.locales)
    if (!google_play::is_store_language(code)) co_return failed(fmt::format("Not a store language: {}", code));

  const std::uint32_t width = run.desktop ? 1920 : 1290, height = run.desktop ? 1200 : 2796;
  const std::string device = run.desktop ? std::string(kLaptop) : run.phone_style;
  jobs::Log log = ws.app_log;
  std::vector<imaging::Output> all;
  std::vector<std::string> previews;
  for (const std::string& locale : run.locales) {
    const std::vector<fs::path>& sources = run.sources[locale];
    const std::size_t n = sources.size();
    const std::string play = google_play::play_locale(locale);
    imaging::clear_locale_outputs(run.targets, locale, play);
    log.push(fmt::format("\u2500\u2500\u2500 AI generating locale: {} ({} image(s)) \u2500\u2500\u2500", locale, n));
    for (std::size_t i = 1; i <= n; ++i) {
      const fs::path& source = sources[i - 1];
      log.push(fmt::format("[{}] Reading image {}/{}: {}", locale, i, n, ::text::lossy(source.filename().string())));
      std::function<Result<imaging::Raster>()> read = [source, locale, i] { return read_source(source, locale, i); };
      auto shot = co_await on_pool(std::move(read));
      if (!shot) co_return failed(shot.error());

      const std::string prompt = imaging::build_prompt(run.prompt, device, i, n);
      log.push(fmt::format("[{}] Generating frame {}/{} via FLUX\u2026", locale, i, n));
      auto url = co_await imaging::call_fal_text_to_image(run.fal, run.key, prompt, width, height, run.steps);
      if (!url) co_return failed(fmt::format("[{}] Frame generation failed for screen {}: {}", locale, i, url.error()));
      log.push(fmt::format("Got frame {}", i));
      log.push(fmt::format("[{}] Downloading frame {}\u2026", locale, i));
      auto frame = co_await imaging::download_image(run.fal, *url);
      if (!frame) co_return failed(fmt::format("[{}] Download failed for frame {}: {}", locale, i, frame.error()));

      ws.app_phase.set(AppPhase::Compositing);
      log.push(fmt::format("[{}] Compositing screenshot {}\u2026", locale, i));
      auto frame_bytes = std::make_shared<std::string>(std::move(*frame));
      auto pixels = std::make_shared<imaging::Raster>(std::move(*shot));
      std::function<Result<Rendered>()> render = [frame_bytes, pixels, locale, play, targets = run.targets, i] {
        return render_ai_screen(*frame_bytes, *pixels, locale, play, targets, i);
      };
      auto rendered = co_await on_pool(std::move(render));
      if (!rendered) co_return failed(rendered.error());
      for (const auto& entry : rendered->written) log.push(fmt::format("Saved: {}", entry.first));
      if (rendered->preview) {
        previews.push_back("/localimg/" + *rendered->preview);
        ws.state.update([&](project::ProjectState& s) { s.generated_urls.push_back(previews.back()); });
      }
      std::ranges::move(rendered->written, std::back_inserter(all));
      ws.app_phase.set(AppPhase::GeneratingAi);
    }
  }
  ws.update([&](project::ProjectState& s) {
    s.output_paths = std::move(all);
    s.generated_urls = std::move(previews);
  });
  log.push(fmt::format("Done! AI screenshots generated for {} locale(s).", run.locales.size()));
  ws.app_phase.set(AppPhase::Generated);
}

// Puts `prompt` at the front of the history, once, keeping the newest entries.
void remember_prompt(std::vector<std::string>& history, const std::string& prompt) {
  std::erase(history, prompt);
  history.insert(history.begin(), prompt);
  if (history.size() > kHistoryLength) history.resize(kHistoryLength);
}

}  // namespace

void generate_ai(const ws::Ws& ws) {
  const project::ProjectState state = ws.state.peek();
  if (auto missing = missing_sources(state)) {
    ws.app_phase.set({AppPhase::Failed, *missing});
    return;
  }
  const std::string trimmed(::text::trim(state.theme_prompt));
  if (trimmed.empty()) {
    ws.app_phase.set({AppPhase::Failed, "Please enter a theme prompt for AI generation."});
    return;
  }
  ws.update([&](project::ProjectState& s) { remember_prompt(s.theme_history, trimmed); });

  AiRun run;
  run.prompt = state.theme_prompt;
  run.locales = state.locales;
  for (const auto& locale : state.locales) run.sources[locale] = state.sources_for(locale);
  run.targets = project::ExportTargets::for_project(ws.dir(), state);
  run.desktop = state.platform_type == project::PlatformType::Desktop;
  const settings::Settings& settings = ws.settings.peek();
  run.key = settings.fal_key;
  run.phone_style = settings.phone_style;
  run.steps = settings.inference_steps;
  run.fal = ws.services.fal;
  ws.spawn(ai_job(ws, std::move(run)));
}

}  // namespace workspace::jobs::generate
