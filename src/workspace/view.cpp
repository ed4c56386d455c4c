#include "workspace/view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "icons.hpp"
#include "settings.hpp"
#include "text/text.hpp"
#include "ui/html.hpp"
#include "workspace/accounts.hpp"
#include "workspace/java.hpp"
#include "workspace/steps/app.hpp"
#include "workspace/steps/build.hpp"
#include "workspace/steps/languages.hpp"
#include "workspace/steps/screenshots.hpp"
#include "workspace/steps/store/metadata.hpp"
#include "workspace/steps/store/submit.hpp"
#include "workspace/steps/version.hpp"
#include "workspace/upload_key.hpp"
#include "workspace/verify_packages.hpp"
#include "workspace/ws.hpp"

namespace workspace::view {
namespace {

namespace fs = std::filesystem;
using namespace ui::html;
using ws::Ws;

constexpr const char* kScrollTop = "window.scrollTo(0, 0);";
// After a drawing of a log, which is in the page by the time this runs: brings every log to its
// end at once (a long log's drawing moves its lines away from where it was scrolled), but one
// the user has moved up in since it was last brought there (a scroll the program may not have
// heard of yet); then gives the page a moment before the next drawing. Without the scroll when
// the log is read higher up.
constexpr const char* kScrollLogs =
    "for (const el of document.querySelectorAll('.drawer-log')) "
    "if (!(el.scrollTop < el.drvEnd)) { el.scrollTop = el.scrollHeight; el.drvEnd = el.scrollTop; } "
    "await new Promise((r) => setTimeout(r, 50));";
constexpr const char* kLogTakenIn = "await new Promise((r) => setTimeout(r, 50));";
// Brings the current step's entry into view in the step list, which scrolls by itself: down
// the sidebar of a wide window, sideways along the strip of a narrow one. The page itself
// stays where it is.
constexpr const char* kShowCurrentStep =
    "const step = document.querySelector('.ws-step-active');"
    "for (const box of step ? [step.closest('.ws-nav'), step.closest('.ws-side')] : []) {"
    "  if (!box) continue;"
    "  const at = step.getBoundingClientRect(), frame = box.getBoundingClientRect();"
    "  const left = frame.left + box.clientLeft, top = frame.top + box.clientTop;"
    "  const right = left + box.clientWidth, bottom = top + box.clientHeight;"
    "  if (at.left < left) box.scrollLeft -= left - at.left;"
    "  else if (at.right > right) box.scrollLeft += Math.min(at.right - right, at.left - left);"
    "  if (at.top < top) box.scrollTop -= top - at.top;"
    "  else if (at.bottom > bottom) box.scrollTop += Math.min(at.bottom - bottom, at.top - top);"
    "}";

// ---- The steps' headings and screens ----------------------------------------------------

struct StepText {
  const char* heading;
  const char* blurb;
};

StepText step_text(Step step) {
  switch (step) {
    case Step::App:
      return {"App identity", "Name, identifiers and platforms. They feed the build scripts and the store lookups."};
    case Step::Accounts:
      return {"Accounts & signing",
              "Signing identity and store API keys, checked here so nothing fails halfway through a build or an "
              "upload."};
    case Step::Version:
      return {"Version & build numbers",
              "What this release is called in the stores, and the build numbers the next builds will use."};
    case Step::Build:
      return {"Build",
              "Produce the bundles you ship. Builds run in the background \u2014 you can move on to other steps "
              "meanwhile."};
    case Step::Languages:
      return {"Languages & source screens",
              "Pick the store languages, then add the raw app screenshots and their captions for each one."};
    case Step::Screenshots:
      return {"Screenshots", "Choose the sizes and a style, then generate the store-ready images."};
    case Step::Metadata:
      return {"Store text", "Descriptions, keywords and release notes for each language, sent with the listing."};
    case Step::Submit:
      return {"Submit to stores", "Upload the listing, upload the build, then send it to App Review or a Play track."};
  }
  return {"", ""};
}

ui::Element step_screen(Step step) {
  switch (step) {
    case Step::App:
      return ui::component<steps::AppStep>();
    case Step::Accounts:
      return ui::component<accounts::AccountsStep>();
    case Step::Version:
      return ui::component<steps::VersionStep>();
    case Step::Build:
      return ui::component<steps::BuildStep>();
    case Step::Languages:
      return ui::component<steps::LanguagesStep>();
    case Step::Screenshots:
      return ui::component<steps::screenshots::ScreenshotsStep>();
    case Step::Metadata:
      return ui::component<steps::store::MetadataStep>();
    case Step::Submit:
      return ui::component<steps::store::SubmitStep>();
  }
  return ui::none();
}

// Shows `step` and brings the page back to its top, as every step link does.
void go_to(const Ws& ws, Step step) {
  ws.step.set(step);
  ui::eval(kScrollTop);
}

// The app's name, else the folder's own name (a trailing slash does not hide it).
std::string project_name(const project::ProjectState& state, const fs::path& folder) {
  auto name = text::trim(state.app_name);
  if (!name.empty()) return std::string(name);
  std::string last;
  for (const auto& part : folder.relative_path())
    if (!part.empty()) last = part.string();
  return text::lossy(last);
}

// A state file the window could not read, and what became of it.
std::string unreadable_text(const ws::UnreadableState& broken, const fs::path& file) {
  std::string text = fmt::format("{} could not be read: {}. ", text::lossy(file.string()), broken.reason);
  text += broken.replaced ? "The project as shown here has been saved over it."
                          : "The window keeps the project as shown here, and your next change saves it over that file.";
  if (broken.kept) text += fmt::format(" The file as it was is kept as {}.", text::lossy(broken.kept->string()));
  return text;
}

// What keeps the project from being saved: its folder gone, or the last save failed; and a
// state file that could not be read.
ui::Element save_banners(const Ws& ws, const std::string& path) {
  auto banner = [](std::string message) {
    return div(cls("error-card ws-banner"), role("alert"), icons::icon_alert(), std::move(message));
  };
  const auto& error = ws.save_error.get();
  const auto& broken = ws.unreadable_state.get();
  return ui::fragment(
      ws.folder_missing.get()
          ? banner(fmt::format("This project's folder no longer exists: {}. Changes can't be saved until it is back.",
                               path))
          : ui::none(),
      error.empty() ? ui::none() : banner(error),
      broken ? banner(unreadable_text(*broken, project::project_state_path(ws.dir()))) : ui::none());
}

// ---- Opening a project --------------------------------------------------------------

// Checks the newest AAB, then the newest IPA, on the blocking pool; a run that a newer
// change of the artifacts has overtaken leaves the newer rows alone.
rt::Task<void> verify_packages(Ws ws, Artifacts found, project::ProjectState state, std::string keystore,
                               std::shared_ptr<std::uint64_t> latest, std::uint64_t run) {
  const fs::path dir = ws.dir();
  std::vector<CredCheck> aab_rows;
  if (found.aab) {
    auto check = [&] {
      const auto signing = artifacts::resolve_android_signing(dir, keystore, key_alias(state));
      std::optional<std::string> fingerprint;
      if (signing.keystore && signing.password)
        if (auto fp = signing::upload_key_fingerprint(*signing.keystore, signing.alias, *signing.password))
          fingerprint = std::move(*fp);
      return verify::verify_aab(found.aab->path, state.android_bundle_id, fingerprint);
    };
    try {
      aab_rows = co_await rt::blocking(check);
    } catch (const std::exception&) {
      aab_rows.clear();  // the rows stay empty when the check itself broke
    }
  }
  if (*latest != run) co_return;
  ws.aab_checks.set(std::move(aab_rows));

  std::vector<CredCheck> ipa_rows;
  if (found.ipa) {
    auto check = [&] { return verify::verify_ipa(found.ipa->path, state.ios_bundle_id); };
    try {
      ipa_rows = co_await rt::blocking(check);
    } catch (const std::exception&) {
      ipa_rows.clear();
    }
  }
  if (*latest != run) co_return;
  ws.ipa_checks.set(std::move(ipa_rows));
}

// ---- The job drawer -------------------------------------------------------------------

std::string_view line_class(std::string_view line) {
  const std::string lower = text::to_lower(line);
  auto begins = [&](std::initializer_list<std::string_view> signs) {
    return std::ranges::any_of(signs, [&](std::string_view s) { return line.starts_with(s); });
  };
  if (lower.find("error") != std::string::npos || begins({"\u274C", "\u2717"})) return "log-line log-error";
  if (lower.find("warning") != std::string::npos || begins({"\u26A0"})) return "log-line log-warn";
  if (begins({"\u2705", "\U0001F389"})) return "log-line log-success";
  return "log-line";
}

// Past this many characters a line is drawn cut short, followed by how many more it holds:
// the page lays out every character of a line each time it draws it (a line of a megabyte
// held the window for seconds, and again at each "Show log"), and a few thousand tell what
// a line is about. The log itself keeps the whole line.
constexpr std::size_t kLineChars = 2000;

// The bytes of the first `count` characters of `line` (all of it when it is shorter).
std::size_t first_chars_bytes(std::string_view line, std::size_t count) {
  for (std::size_t i = 0; i < line.size(); ++i)
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80 && count-- == 0) return i;
  return line.size();
}

// One line of a log as drawn: classed by the whole line, cut short past `kLineChars`.
ui::Element log_line(std::string_view line) {
  const auto kind = cls(line_class(line));
  const std::size_t cut = first_chars_bytes(line, kLineChars);
  if (cut == line.size()) return p(kind, std::string(line));
  const auto more = std::ranges::count_if(line.substr(cut), [](unsigned char c) { return (c & 0xC0) != 0x80; });
  return p(kind, std::string(line.substr(0, cut)),
           span(cls("log-more"), fmt::format("\u2026 {} more characters", more)));
}

// Lines are drawn in blocks. Lines are only added to a log, so a block whose range and log are
// unchanged never draws again, and adding lines costs the lines added.
constexpr std::size_t kBlockLines = 32;
// Up to this many lines every line is drawn, wrapped as it comes. A longer log draws only the
// blocks near the part that shows, one row of `kRowPx` per line (the stylesheet's
// `drawer-log-long` rows), between two spacers that keep its whole height: scrolling reaches
// every line, while the page holds a few hundred of them however long the log grows.
constexpr std::size_t kWholeLog = 1000;
constexpr std::size_t kRowPx = 18;
constexpr std::size_t kMarginLines = 48;  // drawn above and below the part that shows

struct LogBlockProps {
  ws::LogSignal log;
  std::uint64_t list = 0;  // the log list's id
  std::size_t begin = 0, end = 0;
  bool operator==(const LogBlockProps&) const = default;
};

ui::Element LogBlock(const LogBlockProps& props) {
  const auto& lines = props.log.peek();
  std::vector<ui::Element> out;
  for (std::size_t i = props.begin; i < std::min(props.end, lines.size()); ++i) out.push_back(log_line(lines[i]));
  return ui::fragment(std::move(out));
}

// Where a log is scrolled to, as its last scroll event told.
struct LogPosition {
  double top = 0, height = 260;
  bool at_end = true;  // its newest lines show, and new ones keep it so
};

// The lines [from, to) of a log of `size` lines drawn at `at`.
std::pair<std::size_t, std::size_t> drawn_lines(std::size_t size, const LogPosition& at) {
  if (size <= kWholeLog) return {0, size};
  const auto rows = static_cast<std::size_t>(at.height) / kRowPx + 1;
  const std::size_t first =
      at.at_end ? size - std::min(size, rows) : std::min(size, static_cast<std::size_t>(at.top) / kRowPx);
  const std::size_t from = first > kMarginLines ? (first - kMarginLines) / kBlockLines * kBlockLines : 0;
  const std::size_t to = std::min(size, (first + rows + kMarginLines) / kBlockLines * kBlockLines + kBlockLines);
  return {from, to};
}

struct LogViewProps {
  ws::LogSignal log;
  bool operator==(const LogViewProps&) const = default;
};

// Paces a log's drawings: once the page has taken in one drawing (and scrolled to the end when
// `follow`), what came meanwhile is drawn. However fast a tool writes, the page gets one drawing
// at a time, and each holds every line that came while the last was on its way.
rt::Task<void> pace(ws::LogSignal log, ui::Signal<std::size_t> drawn, bool follow, std::shared_ptr<bool> pacing) {
  const std::string script = follow ? kScrollLogs : kLogTakenIn;
  const auto taken_in = ui::eval(script);
  co_await taken_in.join();  // a script that failed paces all the same
  *pacing = false;
  if (const auto size = log.peek().size(); size != drawn.peek()) drawn.set(size);
}

// The chosen job's lines. While its end shows, new lines keep it at the end.
ui::Element LogView(const LogViewProps& props) {
  auto position = ui::use_signal(LogPosition{});
  auto drawn = ui::use_signal(props.log.peek().size());                      // lines drawn so far
  auto pacing = ui::use_hook([] { return std::make_shared<bool>(false); });  // a drawing is on its way
  const auto scope = ui::use_hook([] { return ui::current_scope(); });
  ui::use_effect([log = props.log, drawn, pacing] {
    if (const auto size = log.get().size(); !*pacing && size != drawn.peek()) drawn.set(size);
  });
  ui::use_effect([log = props.log, drawn, position, pacing, scope] {
    drawn.get();
    *pacing = true;
    scope.spawn(pace(log, drawn, position.peek().at_end, pacing));
  });
  // At the end once scrolled there, and still after moving down: lines drawn between a scroll
  // to the end and its event do not count as the user leaving the end; moving up does.
  auto scrolled = [position](const ui::Event& e) {
    const LogPosition was = position.peek();
    const bool bottom = e.scroll_top + e.client_height + kRowPx >= e.scroll_height;
    position.set({e.scroll_top, e.client_height, bottom || (was.at_end && e.scroll_top >= was.top)});
  };

  const auto& lines = props.log.peek();
  const std::size_t size = std::min(drawn.get(), lines.size());
  const auto [from, to] = drawn_lines(size, position.get());
  std::vector<ui::Element> blocks;
  for (std::size_t begin = from; begin < to; begin += kBlockLines)
    blocks.push_back(
        ui::component<LogBlock>(LogBlockProps{props.log, lines.id(), begin, std::min(begin + kBlockLines, to)})
            .with_key(std::to_string(begin)));
  if (size <= kWholeLog) return div(cls("log-scroll drawer-log"), on("scroll", scrolled), std::move(blocks));
  auto spacer = [](std::size_t rows) {
    return div(cls("log-spacer"), style(fmt::format("height: {}px", rows * kRowPx)));
  };
  return div(cls("log-scroll drawer-log drawer-log-long"), on("scroll", scrolled), spacer(from), std::move(blocks),
             spacer(size - to));
}

const char* dot_class(const JobState& state) {
  switch (state.kind) {
    case JobState::Running:
      return "drawer-dot dot-run";
    case JobState::Done:
      return "drawer-dot dot-ok";
    default:
      return "drawer-dot dot-err";
  }
}

void chip_click(const Ws& ws, JobKind kind) {
  if (ws.drawer_open.peek() && ws.drawer_kind.peek() == kind) {
    ws.drawer_open.set(false);
    return;
  }
  ws.open_drawer(kind);
}

// The buttons to the steps before and after the one at `at` of `visible`.
ui::Element step_nav(const Ws& ws, const std::vector<Step>& visible, std::size_t at) {
  ui::Element back = ui::none(), forward = ui::none();
  if (at > 0) {
    const Step s = visible[at - 1];
    back =
        button(cls("btn"), on_click([ws, s] { go_to(ws, s); }), icons::icon_chevron_left(), std::string(step_label(s)));
  }
  if (at + 1 < visible.size()) {
    const Step s = visible[at + 1];
    forward = button(cls("btn btn-primary step-nav-next"), on_click([ws, s] { go_to(ws, s); }),
                     fmt::format("Continue to {}", step_label(s)), icons::icon_chevron_right());
  }
  return div(cls("step-nav"), std::move(back), std::move(forward));
}

}  // namespace

ui::Element JobDrawer() {
  auto ws = ui::use_context<Ws>();
  // The drawer itself draws again only when the chosen log starts or stops being empty: its
  // lines are the log view's.
  auto no_output = ui::use_memo([ws] { return ws.log(ws.drawer_kind.get()).get().empty(); });

  std::vector<std::pair<JobKind, JobState>> listed;
  for (JobKind kind : kJobKinds)
    if (auto state = ws.job_state(kind); state.kind != JobState::Idle) listed.emplace_back(kind, std::move(state));
  const JobKind chosen = ws.drawer_kind.get();
  if (listed.empty()) return ui::none();

  const bool open = ws.drawer_open.get();
  auto chip = [&](const std::pair<JobKind, JobState>& job) {
    const auto& [kind, state] = job;
    return button(ui::key(std::string(job_label(kind))),
                  cls(open && kind == chosen ? "drawer-chip drawer-chip-active" : "drawer-chip"),
                  on_click([ws, kind] { chip_click(ws, kind); }), span(cls(dot_class(state))),
                  strong(std::string(job_label(kind))),
                  span(cls("drawer-chip-text"), state.kind == JobState::Failed ? std::string("Failed") : state.text));
  };
  auto body = [&] {
    const JobState state = ws.job_state(chosen);
    // Keyed by the job, so another job's log starts at its end.
    auto lines =
        ui::fragment(ui::component<LogView>(LogViewProps{ws.log(chosen)}).with_key(std::string(job_label(chosen))));
    return div(cls("drawer-body"),
               state.kind == JobState::Failed ? p(cls("drawer-error"), role("alert"), icons::icon_alert(), state.text)
                                              : ui::none(),
               no_output.get() ? p(cls("output-empty"), "No output yet.") : std::move(lines));
  };
  return section(
      cls(open ? "drawer drawer-open" : "drawer"), aria_label("Jobs"),
      div(cls("drawer-bar"), span(cls("drawer-title"), "Jobs"), div(cls("drawer-chips"), ui::each(listed, chip)),
          button(cls("btn btn-sm drawer-toggle"), on_click([ws] { ws.drawer_open.set(!ws.drawer_open.peek()); }),
                 open ? "Hide log" : "Show log")),
      open ? body() : ui::none());
}

ui::Element StepLink(const StepLinkProps& props) {
  auto ws = ui::use_context<Ws>();
  const auto label = std::string(step_label(props.step));
  const StepMark mark = ws.status(props.step);
  auto mark_element = [&] {
    switch (mark) {
      case StepMark::Running:
        return span(cls("ws-step-mark mark-run"), span(cls("spinner spinner-dark")));
      case StepMark::NeedsAttention:
        return span(cls("ws-step-mark mark-attn"), "!");
      case StepMark::Done:
        return span(cls("ws-step-mark mark-done"), icons::icon_check());
      case StepMark::Pending:
        break;
    }
    return span(cls("ws-step-mark"), std::to_string(props.number));
  };
  const char* word = mark == StepMark::Running          ? "running"
                     : mark == StepMark::NeedsAttention ? "needs attention"
                     : mark == StepMark::Done           ? "done"
                                                        : "to do";
  return button(cls(props.active ? "ws-step ws-step-active" : "ws-step"),
                props.active ? std::optional<ui::Attr>(aria("current", "step")) : std::nullopt,
                title(fmt::format("{} \u2014 {}", label, word)), on_click([ws, step = props.step] { go_to(ws, step); }),
                mark_element(), span(cls("ws-step-label"), label));
}

ui::Element ProjectView(const ProjectViewProps& props) {
  auto settings = ui::use_context<ui::Signal<settings::Settings>>();
  const Ws& ws = ui::use_hook([&] { return ws::make_ws(props.folder, settings); });
  ui::use_task([ws] { return ws::poll_state_file(ws); });
  ui::provide_context(ws);
  ui::use_hook([&] {
    if (auto probe = ui::try_use_context<WsProbe>()) probe->made(ws);
    java::set_preferred(settings.peek().java_home);
    return 0;
  });
  auto latest = ui::use_hook([] { return std::make_shared<std::uint64_t>(0); });
  ui::use_effect([ws, latest] {
    const Artifacts found = ws.artifacts.get();  // the one input: the rest is read as it is now
    ws.spawn(verify_packages(ws, found, ws.state.peek(), ws.settings.peek().android_keystore_path, latest, ++*latest));
  });
  ui::use_hook([&] {
    ws.step.set(ws::first_unfinished_step(ws));
    return 0;
  });
  ui::use_effect([ws] {
    ws.step.get();
    ui::eval(kShowCurrentStep);
  });

  const auto& state = ws.state.get();
  const auto visible = visible_steps(state.platform_type != project::PlatformType::Desktop);
  const Step requested = ws.step.get();
  const Step shown = std::ranges::find(visible, requested) != visible.end() ? requested : Step::App;
  const auto at = static_cast<std::size_t>(std::ranges::find(visible, shown) - visible.begin());
  const std::string path = text::lossy(props.folder.string());
  const StepText words = step_text(shown);

  std::vector<ui::Element> links;
  for (std::size_t i = 0; i < visible.size(); ++i) {
    const Step step = visible[i];
    if (i == 0 || step_group(step) != step_group(visible[i - 1]))
      links.push_back(
          p(ui::key(fmt::format("group-{}", step_group(step))), cls("ws-group-label"), std::string(step_group(step))));
    links.push_back(
        ui::component<StepLink>(StepLinkProps{i + 1, step, step == shown}).with_key(std::string(step_label(step))));
  }
  auto close = [cb = props.on_close] { cb(); };
  return div(cls("ws"),
             nav(cls("ws-side"), aria_label("Project steps"),
                 div(cls("ws-side-head"),
                     button(cls("btn btn-icon btn-back"), title("Back to projects"), aria_label("Back to projects"),
                            on_click(close), icons::icon_chevron_left()),
                     div(cls("ws-proj"), p(cls("ws-proj-name"), project_name(state, props.folder)),
                         p(cls("ws-proj-path"), title(path), "\u200E" + path))),
                 div(cls("ws-nav"), std::move(links))),
             main(cls("ws-main"),
                  div(cls("ws-content"), save_banners(ws, path),
                      header(cls("step-head"),
                             p(cls("step-eyebrow"),
                               fmt::format("Step {} of {} \u00b7 {}", at + 1, visible.size(), step_group(shown))),
                             h1(words.heading), p(cls("step-blurb"), words.blurb)),
                      step_screen(shown), step_nav(ws, visible, at)),
                  ui::component<JobDrawer>()));
}

}  // namespace workspace::view
