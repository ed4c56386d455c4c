/*
 * Builds the step's page from the project state and the job phase, and turns user input back into
 * project changes. The page function reads both signals once and hands them to one builder per
 * card, which return an empty element when they have nothing to show. Edits go through
 * `Ws::update`, while the generate buttons start jobs that report back through `app_phase`.
 * Handlers copy `ws` and whatever else they need, because they run after the builder has returned.
 * Size rows and their stored switches are paired by position alone.
 */
#include "workspace/steps/screenshots.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "crypto/crypto.hpp"
#include "icons.hpp"
#include "imaging.hpp"
#include "imaging/fal.hpp"
#include "text/text.hpp"
#include "ui/component.hpp"
#include "ui/html.hpp"
#include "workspace/build_inputs.hpp"
#include "workspace/jobs/generate.hpp"
#include "workspace/steps/widgets.hpp"
#include "workspace/ws.hpp"

namespace workspace::steps::screenshots {

using namespace ui::html;
using project::ProjectState;
namespace fs = std::filesystem;

namespace {

// Longer prompts show shortened on their chip; the chip's title keeps the whole text.
constexpr std::size_t kChipChars = 60;
// 57 characters and the one-character ellipsis make 58, so a shortened chip stays within
// kChipChars.
constexpr std::size_t kChipCut = 57;

// Rows keep the order of STORE_SIZES. A row's place in this result is also its index in the
// project's switch list, so reordering the table would hand stored switches to other sizes.
std::vector<imaging::StoreSize> sizes_of(imaging::Platform platform) {
  std::vector<imaging::StoreSize> rows;
  std::ranges::copy_if(imaging::STORE_SIZES, std::back_inserter(rows),
                       [platform](const imaging::StoreSize& s) { return s.platform == platform; });
  return rows;
}

// A switch setter for one of the three lists: it never grows the list.
auto set_in(std::vector<bool> ProjectState::*list) {
  return [list](ProjectState& s, std::size_t index, bool on) {
    // An index past the end is dropped: with a list of one switch, setting index 1 changes
    // nothing.
    if (index < (s.*list).size()) (s.*list)[index] = on;
  };
}

// "#" and six hex digits, the "#" added when the text has none.
std::optional<std::string> typed_colour(const std::string& typed) {
  // The letters keep their case: "A1b2C3" becomes "#A1b2C3". The length is checked after the "#"
  // is added, so "1234567" grows to eight characters and is refused.
  std::string candidate = typed.starts_with('#') ? typed : "#" + typed;
  if (candidate.size() != 7) return std::nullopt;
  // Starts after the leading "#", so the second one in "##12345" fails as a non-digit although the
  // length is right. The cast is needed because isxdigit is undefined for negative char values,
  // which bytes outside ASCII can be.
  if (!std::all_of(candidate.begin() + 1, candidate.end(),
                   [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  return candidate;
}

// The swatch of a colour field shows the colour its text field shows: the stored one,
// or the placeholder when nothing readable is stored (a colour picker given no colour
// would show black). The picker takes "#" and six lower-case hex digits.
std::string swatch(const std::string& stored, std::string_view placeholder_colour) {
  // Text that does not parse, such as an empty string or "not a colour", falls through to the
  // placeholder. Black is left for when neither can be read.
  auto colour = imaging::parse_hex_color(stored);
  if (!colour) colour = imaging::parse_hex_color(placeholder_colour);
  if (!colour) return "#000000";
  // Two padded digits per channel, so a channel value of 5 gives "05" and the result keeps its
  // seven characters.
  return fmt::format("#{:02x}{:02x}{:02x}", colour->r, colour->g, colour->b);
}

// The English names of the store languages without source screenshots, in order.
std::vector<std::string> languages_without_sources(const ProjectState& state) {
  std::vector<std::string> names;
  for (const auto& code : state.locales)
    if (state.sources_for(code).empty()) names.push_back(locale_name(code));
  return names;
}

// Shown while at least one store language lacks sources. A project with no languages has nothing
// missing and gets no notice.
ui::Element missing_notice(const ws::Ws& ws, const ProjectState& state) {
  const auto names = languages_without_sources(state);
  if (names.empty()) return ui::none();
  auto go = [ws] { show_step(ws, Step::Languages); };
  return div(cls("card notice-card"),
             p(icons::icon_alert(), fmt::format("No source images yet for: {}.", fmt::join(names, ", "))),
             button(cls("btn btn-sm"), on_click(go), "Go to Languages"));
}

// A platform's checkbox header ("chk-ios", "chk-android") and its rows while it is on.
ui::Element platform_section(const ws::Ws& ws, std::string_view key, std::string_view name, bool on,
                             bool ProjectState::*flag, std::vector<bool> ProjectState::*list,
                             imaging::Platform platform, const ProjectState& state) {
  // Ties the label to its checkbox. The size rows below use "chk-{key}-{index}", so the ids of
  // header and rows do not collide.
  const std::string box = fmt::format("chk-{}", key);
  auto toggle = [ws, flag](const std::string& value) {
    // The new value arrives as text, and anything but "true" switches the platform off.
    ws.update([&](ProjectState& s) { s.*flag = value == "true"; });
  };
  // Switching a platform off stops drawing its rows but leaves `list` as it is, so switching it on
  // again brings back the same ticks.
  return div(cls("export-section"),
             div(cls("export-section-head"), input(type("checkbox"), id(box), checked(on), on_change(toggle)),
                 label(for_(box), cls(fmt::format("export-platform-label export-{}-label", key)), name)),
             on ? target_checks(ws, key, sizes_of(platform), state.*list, set_in(list)) : ui::none());
}

ui::Element sizes_card(const ws::Ws& ws, const ProjectState& state) {
  const bool desktop = state.platform_type == project::PlatformType::Desktop;
  // A phone platform gets a section when the project targets it or when its export is on. An
  // Android project with iOS export on shows both, and unticking iOS there removes the whole
  // section, since neither condition holds any more. Desktop depends on the project type alone and
  // has no switch of its own.
  const bool ios = project::targets_ios(state.platform_type) || state.export_ios;
  const bool android = project::targets_android(state.platform_type) || state.export_android;
  return div(
      cls("card export-settings-card"), h2("Sizes"),
      div(cls("export-settings-grid"),
          desktop ? div(cls("export-section"), span(cls("export-platform-label"), icons::icon_monitor(), "Desktop"),
                        target_checks(ws, "desktop", sizes_of(imaging::Platform::Desktop), state.desktop_targets,
                                      set_in(&ProjectState::desktop_targets)),
                        p(cls("settings-hint"),
                          "Run your desktop app, take screenshots, and add them in the Languages step."))
                  : ui::none(),
          ios ? platform_section(ws, "ios", "iOS", state.export_ios, &ProjectState::export_ios,
                                 &ProjectState::ios_targets, imaging::Platform::Ios, state)
              : ui::none(),
          android ? platform_section(ws, "android", "Android", state.export_android, &ProjectState::export_android,
                                     &ProjectState::android_targets, imaging::Platform::Android, state)
                  : ui::none()));
}

// The chip text of a remembered prompt: at most 60 characters.
std::string chip_text(const std::string& prompt) {
  // Counts and cuts decoded characters instead of bytes, so an accented letter counts once and the
  // cut cannot split a multi-byte character.
  const std::u32string chars = ::text::decode(prompt);
  if (chars.size() <= kChipChars) return prompt;
  std::string shown;
  for (std::size_t i = 0; i < kChipCut; ++i) ::text::append(shown, chars[i]);
  return shown + "\u2026";
}

ui::Element history(const ws::Ws& ws, const ProjectState& state) {
  if (state.theme_history.empty()) return ui::none();
  std::vector<ui::Element> chips;
  for (const auto& entry : state.theme_history) {
    // Copies the entry, as the handler outlives this loop. A click replaces the prompt with the
    // full text, not the shortened one on the chip.
    auto use = [ws, entry] { ws.update([&](ProjectState& s) { s.theme_prompt = entry; }); };
    chips.push_back(button(cls("theme-chip"), title(entry), on_click(use), chip_text(entry)));
  }
  return div(cls("theme-history"), p(cls("theme-history-label"), "Recent:"), div(cls("theme-chips"), std::move(chips)));
}

ui::Element style_cards(const ws::Ws& ws, const ProjectState& state) {
  auto store_prompt = [ws](std::string typed) {
    // Stores the text exactly as typed, surrounding spaces included.
    ws.update([&](ProjectState& s) { s.theme_prompt = std::move(typed); });
  };
  return div(
      cls("style-cards"),
      div(cls("card"), h2("Manual style"),
          p(cls("hint card-hint"),
            "Captions from the Languages step on your colours. Screens alternate between the two."),
          div(cls("color-inputs"),
              color_field(
                  ws, "Primary", "#3B82F6", [](const ProjectState& s) -> const std::string& { return s.primary_color; },
                  [](ProjectState& s, std::string v) { s.primary_color = std::move(v); }),
              color_field(
                  ws, "Secondary", "#FFFFFF",
                  [](const ProjectState& s) -> const std::string& { return s.secondary_color; },
                  [](ProjectState& s, std::string v) { s.secondary_color = std::move(v); }))),
      div(cls("card"), h2("AI style"),
          p(cls("hint card-hint"),
            fmt::format("Describe the background; {} draws a device frame and your screenshot goes inside it.",
                        imaging::kFalName)),
          textarea(cls("text-input theme-textarea"), rows(3),
                   placeholder("e.g. dark cyberpunk neon interface with glitch effects\u2026"),
                   value(state.theme_prompt), on_input(store_prompt)),
          history(ws, state)));
}

ui::Element generate_row(const ws::Ws& ws, const AppPhase& phase) {
  // Both buttons are disabled while a job runs, but only the one whose job it is shows a spinner.
  // Compositing counts as part of the AI job, so its spinner stays through both phases.
  const bool manual_running = phase.kind == AppPhase::Generating;
  const bool ai_running = phase.kind == AppPhase::GeneratingAi || phase.kind == AppPhase::Compositing;
  auto manual = [ws] { jobs::generate::generate_manual(ws); };
  auto ai = [ws] { jobs::generate::generate_ai(ws); };
  return div(cls("generate-row"),
             button(cls("btn btn-generate btn-manual"), disabled(phase.running()), on_click(manual),
                    manual_running ? ui::fragment(span(cls("spinner spinner-dark")), " Generating\u2026")
                                   : ui::fragment(icons::icon_image(), "Generate Manual")),
             button(cls("btn btn-primary btn-generate"), disabled(phase.running()), on_click(ai),
                    ai_running ? ui::fragment(span(cls("spinner")), " Generating AI\u2026")
                               : ui::fragment(icons::icon_sparkle(), "Generate with AI")));
}

ui::Element error_card(const ws::Ws& ws, const AppPhase& phase) {
  if (phase.kind != AppPhase::Failed) return ui::none();
  // Only the phase is reset. The project is neither changed nor saved by dismissing.
  auto dismiss = [ws] { ws.app_phase.set(AppPhase::Idle); };
  return div(cls("card error-card"), role("alert"), p(icons::icon_alert(), phase.message),
             button(cls("btn btn-dismiss"), on_click(dismiss), "Dismiss"));
}

// The address a preview is shown from. WebKit shows an address already loaded in
// the page from its own memory, whatever the answer's caching headers say, and a
// screen generated again keeps its file name: the file's time in the query (which
// the local image handler ignores) makes every new file a new address.
std::string preview_src(const std::string& url) {
  // Only local image addresses name a file whose time can be read; other addresses are returned
  // unchanged.
  constexpr std::string_view kLocal = "/localimg/";
  if (!url.starts_with(kLocal)) return url;
  std::error_code error;
  // The rest of the address is the percent-encoded file path. The overload taking an error code
  // does not throw, so a missing file yields the plain address instead of breaking the drawing of
  // the page.
  const auto written = fs::last_write_time(crypto::percent_decode(url.substr(kLocal.size())), error);
  if (error) return url;
  return fmt::format("{}?v={}", url, written.time_since_epoch().count());
}

ui::Element results_card(const ProjectState& state) {
  std::vector<ui::Element> previews;
  // Screens are numbered from 1 in list order.
  for (std::size_t i = 0; i < state.generated_urls.size(); ++i)
    previews.push_back(div(cls("preview-item"), p(cls("preview-label"), fmt::format("Screen {}", i + 1)),
                           img(cls("preview-img"), src(preview_src(state.generated_urls[i])),
                               alt(fmt::format("Generated screenshot {}", i + 1)))));
  std::vector<ui::Element> rows;
  for (const auto& [label, path] : state.output_paths)
    rows.push_back(div(cls("output-row"), span(cls("output-label"), label),
                       span(cls("output-path"), ::text::lossy(path.string()))));
  // Previews and saved files are independent: without previews a hint takes their place, and
  // without output paths the collapsible list is left out.
  return div(cls("card"), h2("Results"),
             previews.empty() ? p(cls("output-empty"), "Generated screenshots will appear here.")
                              : div(cls("preview-grid"), std::move(previews)),
             rows.empty()
                 ? ui::none()
                 : details(cls("saved-files"), summary(fmt::format("{} saved files", rows.size())), std::move(rows)));
}

}  // namespace

ui::Element color_field(const ws::Ws& ws, std::string_view label_text, std::string_view placeholder_colour,
                        std::function<const std::string&(const ProjectState&)> read,
                        std::function<void(ProjectState&, std::string)> write) {
  const std::string current = read(ws.state.get());
  // Both handlers keep their own copy of `write`. The picker's value goes in unchecked, as a
  // colour input delivers a complete "#rrggbb".
  auto picked = [ws, write](std::string v) { ws.update([&](ProjectState& s) { write(s, std::move(v)); }); };
  auto typed = [ws, write](const std::string& v) {
    // Runs on each input event, so half-typed text is common. It stores nothing, and the project
    // keeps its last complete colour until the text becomes a whole one.
    if (auto colour = typed_colour(v)) ws.update([&](ProjectState& s) { write(s, *colour); });
  };
  return div(
      cls("color-field"), label(label_text),
      div(cls("color-picker-row"), input(type("color"), value(swatch(current, placeholder_colour)), on_input(picked)),
          input(cls("text-input hex-input"), value(current), placeholder(std::string(placeholder_colour)), maxlength(7),
                on_input(typed))));
}

ui::Element target_checks(const ws::Ws& ws, std::string_view key, const std::vector<imaging::StoreSize>& sizes,
                          std::vector<bool> switches, std::function<void(ProjectState&, std::size_t, bool)> set) {
  std::vector<ui::Element> rows;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string box = fmt::format("chk-{}-{}", key, i);
    // The bounds test must come first, as it keeps `switches[i]` from reading past the end. With
    // one stored switch, row 1 counts as on because 1 >= 1.
    const bool on = i >= switches.size() || switches[i];
    // Captures the row's index by value, since the loop variable is gone by the time the box is
    // changed.
    auto change = [ws, set, i](const std::string& value) {
      ws.update([&](ProjectState& s) { set(s, i, value == "true"); });
    };
    rows.push_back(
        div(cls("export-target-row"), input(type("checkbox"), id(box), checked(on), on_change(change)),
            label(for_(box), cls("export-target-label"), span(cls("export-target-name"), sizes[i].label),
                  span(cls("export-target-dim"), fmt::format("{}\u00d7{}", sizes[i].width, sizes[i].height)))));
  }
  return div(cls("export-targets"), std::move(rows));
}

// Must be drawn below a provider of `ws::Ws`. State and phase are held by reference and used only
// during this drawing; a change to either draws the step again.
ui::Element ScreenshotsStep() {
  auto ws = ui::use_context<ws::Ws>();
  const auto& state = ws.state.get();
  const AppPhase& phase = ws.app_phase.get();
  return div(cls("step"), missing_notice(ws, state), sizes_card(ws, state), style_cards(ws, state),
             generate_row(ws, phase), error_card(ws, phase), results_card(state));
}

}  // namespace workspace::steps::screenshots
