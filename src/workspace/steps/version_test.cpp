/*
 * Drives the Version step's form and checks two sides of each edit: what the screen shows and what
 * `saved` loads back from the project folder. Apart from the platform test, which draws the step
 * alone once per platform, each test mounts a single project view and opens the step in it. The
 * table loops keep typing into that same view, so the state one case leaves behind is where the
 * next one starts.
 */
#include "workspace/steps/version.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "project.hpp"
#include "workspace/steps/steps_test_support.hpp"
#include "workspace/ws_test_support.hpp"

namespace workspace::steps {
namespace {

using project::PlatformType;
using project::ProjectState;
using testing::named;
using testing::show;
using workspace::testing::MountedView;

// Loads the state from the folder on each call, so an assertion passes only when the edit reached
// storage and not just the view's memory.
ProjectState saved(const MountedView& view) { return project::load_project_state(view.folder()); }

// Called again before each read, so the assertions look at the row as it stands after the latest
// input.
ui::testing::Node version_input(ui::testing::Harness& h) { return h.find(".number-row input[placeholder=1.0.0]"); }

// The bump buttons as "label → title".
std::vector<std::string> bumps(ui::testing::Harness& h) {
  std::vector<std::string> out;
  // Each button in the row must have a title, since the attribute is dereferenced directly.
  for (const auto& b : h.find_all(".number-row button")) out.push_back(b.text() + " \u2192 " + *b.attr("title"));
  return out;
}

TEST(VersionStep, ValidVersionsOfferTheirBumpsAndInvalidOnesAreFlagged) {
  struct Case {
    const char* typed;
    std::vector<std::string> bumps;
    bool valid = true;
  };
  // Missing parts count as zero and a bump resets the parts to its right, so "1" gives 1.1.0 for
  // Minor and "1.2.3" gives 2.0.0 for Major. Outer blanks and leading zeros are accepted but do
  // not reach the result. "1.1234567890" is refused for its ten-digit part, while three parts of
  // nine nines are valid and simply leave nothing to offer.
  const Case cases[] = {
      {"1.2", {"Major \u2192 Bump to 2.0.0", "Minor \u2192 Bump to 1.3.0", "Patch \u2192 Bump to 1.2.1"}},
      {"1", {"Major \u2192 Bump to 2.0.0", "Minor \u2192 Bump to 1.1.0", "Patch \u2192 Bump to 1.0.1"}},
      {" 1.2.3 ", {"Major \u2192 Bump to 2.0.0", "Minor \u2192 Bump to 1.3.0", "Patch \u2192 Bump to 1.2.4"}},
      {"01.2", {"Major \u2192 Bump to 2.0.0", "Minor \u2192 Bump to 1.3.0", "Patch \u2192 Bump to 1.2.1"}},
      // A part at nine digits cannot grow: only the bumps that stay a valid version are offered.
      {"999999999.1.1", {"Minor \u2192 Bump to 999999999.2.0", "Patch \u2192 Bump to 999999999.1.2"}},
      {"1.999999999", {"Major \u2192 Bump to 2.0.0", "Patch \u2192 Bump to 1.999999999.1"}},
      {"999999999.999999999.999999999", {}},
      {"", {}, false},
      {"1.x", {}, false},
      {"1.2.3.4", {}, false},
      {"1.1234567890", {}, false},
      {"1..2", {}, false},
  };
  MountedView view(named());
  show(view, Step::Version);
  auto& h = view.h();
  for (const auto& c : cases) {
    h.type(version_input(h), c.typed);
    EXPECT_EQ(saved(view).version, c.typed) << "stored as typed, valid or not";
    EXPECT_EQ(bumps(h), c.bumps) << c.typed;
    const bool valid = c.valid;
    // The input's class and the hint must switch together, so both are compared with the same
    // flag.
    EXPECT_EQ(version_input(h).has_class("input-invalid"), !valid) << c.typed;
    EXPECT_EQ(
        h.exists(".settings-hint.hint-error:text(Use one to three numbers separated by dots, e.g. 1.2 or 1.2.0.)"),
        !valid)
        << c.typed;
  }
}

TEST(VersionStep, ABumpStoresTheTrimmedResult) {
  auto state = named();
  state.version = " 1.2 ";
  MountedView view(state);
  show(view, Step::Version);
  auto& h = view.h();
  EXPECT_EQ(version_input(h).value(), " 1.2 ") << "the blanks show until a bump replaces the text";
  // The blanks are ignored and the missing patch is zero: " 1.2 " becomes 1.3.0. The next bump
  // starts from that stored result and gives 2.0.0.
  h.click(h.by_text("Minor"));
  EXPECT_EQ(saved(view).version, "1.3.0");
  EXPECT_EQ(version_input(h).value(), "1.3.0");
  h.click(h.by_text("Major"));
  EXPECT_EQ(saved(view).version, "2.0.0");
}

TEST(VersionStep, HintAndNumberFieldsFollowThePlatform) {
  struct Case {
    PlatformType platform;
    const char* hint;
    std::vector<std::string> fields;
  };
  // With both platforms the iOS name and field come before the Android ones; the order counts,
  // because the field lists are compared element by element.
  const Case cases[] = {
      {PlatformType::IosAndroid,
       "What users see in the stores. Used as CFBundleShortVersionString and the App Store Connect version, and "
       "Android versionName.",
       {"iOS build (CFBundleVersion)", "Android versionCode"}},
      {PlatformType::Ios,
       "What users see in the stores. Used as CFBundleShortVersionString and the App Store Connect version.",
       {"iOS build (CFBundleVersion)"}},
      {PlatformType::Android, "What users see in the stores. Used as Android versionName.", {"Android versionCode"}},
      {PlatformType::Desktop, "What users see in the stores. Used as .", {}},
  };
  // The project view never shows a desktop project's Version step: the screen alone.
  for (const auto& c : cases) {
    testing::Alone<VersionStep> alone(named(c.platform));
    auto& h = alone.h();
    // Going through the heading's parent keeps the search inside the section that the heading
    // belongs to.
    EXPECT_EQ(h.find("h2:text(Version)").parent()->find(".settings-field > p").text(), c.hint);
    std::vector<std::string> fields;
    for (const auto& l : h.find_all(".build-config-grid .settings-field > label")) fields.push_back(l.text());
    EXPECT_EQ(fields, c.fields);
  }
}

TEST(BuildNumberField, StoresOnlyWholeNumbersFromOne) {
  // The rows depend on their order. Refused input keeps the previous number, so the four rows
  // after "+5" still expect 5. 4294967295 is the largest 32-bit value; one more is refused, as are
  // "1e3" and "12.0", and the final "1" shows that the field still accepts input afterwards.
  struct Case {
    const char* typed;
    std::uint32_t stored;  // what the state holds afterwards (it starts at 7)
  };
  // WebKit's number input reports "" for "+5"; the parser still takes it when it arrives.
  const Case cases[] = {{"8", 8},
                        {" 9 ", 9},
                        {"+5", 5},
                        {"0", 5},
                        {"-3", 5},
                        {"", 5},
                        {"+", 5},
                        {"4294967295", 4294967295},
                        {"4294967296", 4294967295},
                        {"1e3", 4294967295},
                        {"12.0", 4294967295},
                        {"1", 1}};
  MountedView view(named(PlatformType::Ios));
  show(view, Step::Version);
  auto& h = view.h();
  const auto input = [&] { return h.find(".build-config-grid input[type=number]"); };
  EXPECT_EQ(input().value(), "7");
  EXPECT_EQ(input().attr("min"), "1");
  for (const auto& c : cases) {
    h.type(input(), c.typed);
    EXPECT_EQ(saved(view).ios_build_number, c.stored) << "typed \"" << c.typed << "\"";
    EXPECT_EQ(saved(view).android_version_code, 12u) << "the other number is left alone";
  }
}

TEST(VersionStep, TheToggleStoresItsState) {
  MountedView view(named());
  show(view, Step::Version);
  auto& h = view.h();
  const char* box = ".toggle-row input[type=checkbox]";
  EXPECT_TRUE(h.find(box).checked());
  EXPECT_EQ(h.find(".toggle-row span").text(), "Increase the build number after each successful release build");
  // Switched off first because the project starts with it on; switching it back proves that both
  // directions are stored.
  h.check(box, false);
  EXPECT_FALSE(saved(view).auto_increment_build);
  h.check(box, true);
  EXPECT_TRUE(saved(view).auto_increment_build);
}

}  // namespace
}  // namespace workspace::steps
