/*
 * Drives the step through a mounted project view and checks both what is drawn and what reaches
 * the project folder. Each test prepares a state, opens the step with `OnStep`, then clicks, types
 * or ticks by CSS selector. Stored results are read back from disk, while the phase, the current
 * step and one deliberately short switch list are checked in the live signals. Tables of cases
 * cover the phases, the platform combinations and the accepted colour texts.
 */
#include "workspace/steps/screenshots.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/crypto.hpp"
#include "project.hpp"
#include "testsupport/testsupport.hpp"
#include "workspace/steps/steps_test_support.hpp"
#include "workspace/ws_test_support.hpp"

namespace workspace::steps::screenshots {
namespace {

using project::PlatformType;
using project::ProjectState;
using testing::named;
using testing::show;
using workspace::testing::MountedView;

// Loads from disk, so an expectation on it shows that the change was saved and not merely held in
// memory.
ProjectState saved(const MountedView& view) { return project::load_project_state(view.folder()); }

// The view on the Screenshots step of a project holding `state`.
struct OnStep {
  // Mounted from `state` before the constructor's body moves it to the Screenshots step, so the
  // given project is already loaded when this screen first draws.
  MountedView view;
  explicit OnStep(const ProjectState& state) : view(state) { show(view, Step::Screenshots); }
  ui::testing::Harness& h() { return view.h(); }
  const ws::Ws& ws() const { return view.ws(); }
};

// The one language has a source, so no missing-sources notice appears unless a test adds
// languages.
ProjectState with_sources(PlatformType platform = PlatformType::IosAndroid) {
  auto s = named(platform);
  s.locales = {"en-US"};
  s.locale_sources["en-US"] = {"/shots/a.png"};
  return s;
}

// The cases share one mounted view, so each also checks that the traces of the phase before it are
// gone.
TEST(ScreenshotsStep, ButtonsAndErrorCardFollowThePhase) {
  struct Case {
    AppPhase phase;
    const char* manual;
    const char* ai;
    bool disabled, error;
  };
  // Failed has to stay last: the checks after the loop use the error card it leaves on screen.
  const std::vector<Case> cases{
      {AppPhase::Idle, "Generate Manual", "Generate with AI", false, false},
      {AppPhase::GeneratingAi, "Generate Manual", " Generating AI\u2026", true, false},
      {AppPhase::Generating, " Generating\u2026", "Generate with AI", true, false},
      {AppPhase::Compositing, "Generate Manual", " Generating AI\u2026", true, false},
      {AppPhase::Generated, "Generate Manual", "Generate with AI", false, false},
      {{AppPhase::Failed, "[en-US] Download failed for frame 1: Download failed: x"},
       "Generate Manual",
       "Generate with AI",
       false,
       true},
  };
  OnStep s(with_sources());
  for (const auto& c : cases) {
    s.ws().app_phase.set(c.phase);
    // The phase is set from outside the page, so the redraw has to finish before the buttons are
    // looked up.
    s.h().settle();
    const auto manual = s.h().find(".btn-manual"), ai = s.h().find(".btn-primary.btn-generate");
    EXPECT_EQ(manual.text(), c.manual) << c.phase.kind;
    EXPECT_EQ(ai.text(), c.ai) << c.phase.kind;
    EXPECT_EQ(manual.has_attr("disabled"), c.disabled) << c.phase.kind;
    EXPECT_EQ(ai.has_attr("disabled"), c.disabled) << c.phase.kind;
    // The dark spinner belongs to the manual button alone; the AI button's is expected whenever
    // its busy label is, which covers two phases.
    EXPECT_EQ(manual.query(".spinner-dark").has_value(), c.phase.kind == AppPhase::Generating) << c.phase.kind;
    EXPECT_EQ(ai.query(".spinner").has_value(), std::string(c.ai) == " Generating AI\u2026") << c.phase.kind;
    EXPECT_EQ(s.h().exists(".error-card"), c.error) << c.phase.kind;
  }
  EXPECT_EQ(s.h().find(".error-card[role=alert] p").text(), "[en-US] Download failed for frame 1: Download failed: x");

  // Taken before the click, so the comparison below would catch any field that dismissing had
  // saved.
  const auto before = saved(s.view);
  s.h().click(".btn-dismiss");
  EXPECT_EQ(s.ws().app_phase.peek(), AppPhase(AppPhase::Idle));
  EXPECT_FALSE(s.h().exists(".error-card"));
  EXPECT_EQ(saved(s.view), before) << "dismissing touches no state";
}

// Covers projects that target a platform without exporting it and the reverse, because either is
// enough for a section to appear.
TEST(ScreenshotsStep, ShowsThePlatformSectionsTheProjectTargetsOrExports) {
  struct Case {
    const char* name;
    PlatformType platform;
    bool export_ios, export_android;
    std::vector<std::string> sections;
  };
  const std::vector<Case> cases{
      {"desktop", PlatformType::Desktop, false, false, {"Desktop"}},
      {"desktop exporting iOS", PlatformType::Desktop, true, false, {"Desktop", "iOS"}},
      {"android only, iOS on", PlatformType::Android, true, false, {"iOS", "Android"}},
      {"android only", PlatformType::Android, false, false, {"Android"}},
      {"both, both off", PlatformType::IosAndroid, false, false, {"iOS", "Android"}},
  };
  for (const auto& c : cases) {
    auto state = with_sources(c.platform);
    state.export_ios = c.export_ios;
    state.export_android = c.export_android;
    OnStep s(state);
    std::vector<std::string> sections;
    // Collects the labels in page order, so the comparison also fixes the order Desktop, iOS,
    // Android.
    for (const auto& n : s.h().find_all(".export-section .export-platform-label")) sections.push_back(n.text());
    EXPECT_EQ(sections, c.sections) << c.name;
    // Rows show for the desktop always, for a phone platform while it is exported.
    EXPECT_EQ(s.h().count("#chk-desktop-2"), c.platform == PlatformType::Desktop ? 1u : 0u) << c.name;
    // iOS has four switches and Android two, so indices 3 and 1 are the last rows and their
    // presence shows that the list was drawn to its end.
    EXPECT_EQ(s.h().count("#chk-ios-3"), c.export_ios ? 1u : 0u) << c.name;
    EXPECT_EQ(s.h().count("#chk-android-1"), c.export_android ? 1u : 0u) << c.name;
  }
}

TEST(ScreenshotsStep, SwitchesStoreTheirRowAndHidingAPlatformKeepsItsSwitches) {
  OnStep s(with_sources());
  // Pins row 1 to a known size. Switches are stored by position, so a reordered size table would
  // fail here.
  EXPECT_EQ(s.h().find("label[for=chk-ios-1] .export-target-name").text(), "iPhone 6.7\" Display");
  EXPECT_EQ(s.h().find("label[for=chk-ios-1] .export-target-dim").text(), "1290\u00d72796");
  s.h().check("#chk-ios-1", false);
  s.h().check("#chk-android-0", false);
  // Only index 1 of four changed, and the Android switch went into its own list. The untouched
  // entries show that sizes start switched on.
  EXPECT_EQ(saved(s.view).ios_targets, (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(saved(s.view).android_targets, (std::vector<bool>{false, true}));

  // Unticks the platform itself, not one of its sizes: the rows vanish while the list behind them
  // must survive.
  s.h().check("#chk-ios", false);
  EXPECT_FALSE(saved(s.view).export_ios);
  EXPECT_FALSE(s.h().exists("#chk-ios-0"));
  s.h().check("#chk-ios", true);
  EXPECT_FALSE(s.h().find("#chk-ios-1").checked()) << "the same switches come back";
  EXPECT_TRUE(s.h().find("#chk-ios-0").checked());

  // A list shorter than the table (as only an unnormalised state has) shows the missing
  // rows ticked, and switching them changes nothing.
  s.ws().state.set([&] {
    // Works on a copy of the current state and sets it directly in the signal. One Android switch
    // is left for two rows, so row 1 has none.
    auto st = s.ws().state.peek();
    st.android_targets = {true};
    return st;
  }());
  s.h().settle();
  EXPECT_TRUE(s.h().find("#chk-android-1").checked());
  s.h().check("#chk-android-1", false);
  // Index 1 lies outside the one-entry list, so the setter ignores it and the list keeps its
  // length.
  EXPECT_EQ(s.ws().state.peek().android_targets, std::vector<bool>{true});
}

TEST(ScreenshotsStep, HexFieldStoresOnlyWholeColours) {
  struct Case {
    const char* typed;
    const char* stored;  // the primary colour after typing
  };
  // The first two are accepted, the second gaining its "#". "#12345" is too short and "#12345g"
  // too long; the empty text becomes a lone "#"; "##12345" has the right length but a second "#"
  // where a digit belongs; the last two reach eight characters once the "#" is added.
  for (auto c : {Case{"#12abEF", "#12abEF"},
                 {"A1b2C3", "#A1b2C3"},
                 {"#12345", "#3B82F6"},
                 {"#12345g", "#3B82F6"},
                 {"", "#3B82F6"},
                 {"##12345", "#3B82F6"},
                 {" 123456", "#3B82F6"},
                 {"1234567", "#3B82F6"}}) {
    // A fresh project for each case, so a colour accepted earlier cannot pass for the unchanged
    // one.
    auto state = with_sources();
    state.primary_color = "#3B82F6";
    OnStep s(state);
    s.h().type(s.h().find_all(".hex-input").at(0), c.typed);
    EXPECT_EQ(saved(s.view).primary_color, c.stored) << c.typed;
  }
}

TEST(ScreenshotsStep, ColourSwatchesShowTheColourOfTheirTextField) {
  struct Case {
    const char* primary;
    const char* secondary;
    const char* primary_swatch;
    const char* secondary_swatch;
  };
  // The three cases are readable colours, nothing stored, and a mix: "#12AB9f" comes back in lower
  // case, while "not a colour" falls back to the white placeholder.
  for (const auto& c : {Case{"#3B82F6", "#FFFFFF", "#3b82f6", "#ffffff"}, Case{"", "", "#3b82f6", "#ffffff"},
                        Case{"#12AB9f", "not a colour", "#12ab9f", "#ffffff"}}) {
    auto state = with_sources();
    state.primary_color = c.primary;
    state.secondary_color = c.secondary;
    OnStep s(state);
    // Primary is drawn before secondary, so index 0 is the primary picker. The count is asserted
    // first because the lines below index into the list.
    const auto pickers = s.h().find_all(".color-field input[type=color]");
    ASSERT_EQ(pickers.size(), 2u);
    EXPECT_EQ(pickers[0].value(), c.primary_swatch) << c.primary;
    EXPECT_EQ(pickers[1].value(), c.secondary_swatch) << c.secondary;
    EXPECT_EQ(s.h().find_all(".hex-input").at(0).value(), c.primary) << "the text field shows what is stored";
  }
}

TEST(ScreenshotsStep, ColourFieldsAndThePromptStoreWhatIsEntered) {
  auto state = with_sources();
  state.primary_color = "#3B82F6";
  state.secondary_color = "#FFFFFF";
  OnStep s(state);
  const auto fields = s.h().find_all(".color-field");
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[1].find("label").text(), "Secondary");
  EXPECT_EQ(fields[1].find(".hex-input").attr("placeholder"), "#FFFFFF");
  EXPECT_EQ(fields[1].find(".hex-input").attr("maxlength"), "7");
  // The two fields are filled by different routes, one by its picker and one by its text, so a
  // setter writing to the wrong colour would show.
  s.h().type(fields[1].find("input[type=color]"), "#00ff00");
  s.h().type(fields[0].find(".hex-input"), "abcdef");
  s.h().type(".theme-textarea", "  calm beach ");
  const auto st = saved(s.view);
  EXPECT_EQ(st.secondary_color, "#00ff00");
  EXPECT_EQ(st.primary_color, "#abcdef");
  // The spaces around the prompt survive, as nothing trims it on the way in.
  EXPECT_EQ(st.theme_prompt, "  calm beach ");
  // The field shows the stored colour, so the "#" that was not typed appears in it.
  EXPECT_EQ(s.h().find_all(".hex-input").at(0).value(), "#abcdef");
  EXPECT_EQ(s.h()
                .find(".card-hint:text(Describe the background; fal.ai draws a device frame and your screenshot "
                      "goes inside it.)")
                .tag(),
            "p");
}

TEST(ScreenshotsStep, RecentPromptChipsShortenLongOnesAndFillThePrompt) {
  // The accented letter takes two bytes in UTF-8: this text is 61 bytes but 60 characters, and
  // must stay whole. A count in bytes would shorten it.
  const std::string sixty = "\u00e9" + std::string(59, 'a');
  const std::string sixty_one = "\u00e9" + std::string(60, 'b');
  auto state = with_sources();
  state.theme_history = {sixty, sixty_one};
  OnStep s(state);
  EXPECT_EQ(s.h().find(".theme-history-label").text(), "Recent:");
  const auto chips = s.h().find_all(".theme-chip");
  ASSERT_EQ(chips.size(), 2u);
  EXPECT_EQ(chips[0].text(), sixty);
  // The accented letter and 56 more make the 57 characters kept before the ellipsis.
  EXPECT_EQ(chips[1].text(), "\u00e9" + std::string(56, 'b') + "\u2026");
  EXPECT_EQ(chips[1].attr("title"), sixty_one);
  s.h().click(chips[1]);
  // The stored prompt is the full 61 characters, not the chip's shortened text.
  EXPECT_EQ(saved(s.view).theme_prompt, sixty_one);
  EXPECT_EQ(s.h().find(".theme-textarea").value(), sixty_one);

  OnStep none(with_sources());
  EXPECT_FALSE(none.h().exists(".theme-history"));
}

TEST(ScreenshotsStep, NoticeNamesLanguagesWithoutSourcesAndLeadsToLanguages) {
  auto state = with_sources();
  state.locales = {"en-US", "fr-FR", "de-DE"};
  OnStep s(state);
  // en-US is left out because it has a source. The others follow in the project's order, and de-DE
  // appears as its code.
  EXPECT_EQ(s.h().find(".notice-card p").text(), "No source images yet for: French, de-DE.");
  s.h().click(".notice-card .btn-sm");
  EXPECT_EQ(s.ws().step.peek(), Step::Languages);
  // Moving to another step also scrolls the page to its top.
  EXPECT_EQ(s.h().last_eval("window.scrollTo").script, "window.scrollTo(0, 0);");

  auto none = with_sources();
  // With no languages at all, none can lack sources.
  none.locales.clear();
  OnStep empty(none);
  EXPECT_FALSE(empty.h().exists(".notice-card"));
}

TEST(ScreenshotsStep, ResultsShowPreviewsAndSavedFiles) {
  OnStep empty(with_sources());
  EXPECT_EQ(empty.h().find(".output-empty").text(), "Generated screenshots will appear here.");
  EXPECT_FALSE(empty.h().exists(".saved-files"));

  testsupport::TempDir dir;
  // The file must exist for its time to be read. Its content does not matter, as only the address
  // is checked.
  testsupport::write_file(dir / "one.png", "png bytes");
  // Encodes the whole path, slashes included, in the form the step decodes again to find the file.
  const std::string one = "/localimg/" + crypto::percent_encode((dir / "one.png").string());
  auto state = with_sources();
  state.generated_urls = {one, "/localimg/%2Fb.png"};
  state.output_paths = {{"iOS iPhone 6.7\" Display [en-US] #1", "/p/one.png"}};
  OnStep s(state);
  const auto items = s.h().find_all(".preview-grid .preview-item");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].find(".preview-label").text(), "Screen 2");
  // This address decodes to "/b.png", which is not expected to exist, so it stays without a
  // version.
  EXPECT_EQ(items[1].find("img.preview-img").attr("src"), "/localimg/%2Fb.png");
  // A file that is there is shown under an address that changes when it is written again.
  const auto written = std::filesystem::last_write_time(dir / "one.png").time_since_epoch().count();
  EXPECT_EQ(items[0].find("img.preview-img").attr("src"), fmt::format("{}?v={}", one, written));
  EXPECT_EQ(items[1].find("img.preview-img").attr("alt"), "Generated screenshot 2");
  EXPECT_EQ(s.h().find(".saved-files summary").text(), "1 saved files");
  // The list of saved files starts collapsed.
  EXPECT_FALSE(s.h().find(".saved-files").has_attr("open"));
  EXPECT_EQ(s.h().find(".output-row .output-path").text(), "/p/one.png");
}

TEST(ScreenshotsStep, ButtonsStartTheJobsWhichCheckTheirOwnInputs) {
  auto state = with_sources();
  // Adds a language without sources, which the manual job must refuse by name.
  state.locales = {"en-US", "hi"};
  OnStep s(state);
  s.h().click(".btn-manual");
  EXPECT_EQ(s.h().find(".error-card p").text(), "No images for locale(s): hi. Add images in each language tab.");
  s.h().click(".btn-dismiss");
  // Removing "hi" leaves only a language with a source, so the missing prompt is what the AI job
  // reports.
  s.ws().update([](ProjectState& st) { st.locales = {"en-US"}; });
  s.h().click(".btn-primary.btn-generate");
  EXPECT_EQ(s.h().find(".error-card p").text(), "Please enter a theme prompt for AI generation.");
}

}  // namespace
}  // namespace workspace::steps::screenshots
