/*
 * Types and clicks in the rendered Store text step, then checks both the page and the project
 * state loaded back from disk. The helpers boil the page down to short strings, so one comparison
 * covers presence, order and markers together. Alone mounts the bare step, while MountedView opens
 * a workspace with a folder, which the tests about saving need. Helpers that look up a label throw
 * when it is absent, so a renamed field stops the test with its name.
 */
#include "workspace/steps/store/metadata.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "project.hpp"
#include "text/text.hpp"
#include "workspace/steps/steps_test_support.hpp"
#include "workspace/ws_test_support.hpp"

namespace workspace::steps::store {
namespace {

using project::PlatformType;
using project::ProjectState;
using project::StoreText;
using steps::testing::Alone;
using steps::testing::named;
using steps::testing::show;
using workspace::testing::MountedView;
using Strings = std::vector<std::string>;

// Each field as "{label} {counter}", the counter marked "!" when over its limit.
Strings fields(ui::testing::Harness& h) {
  // With 101 characters of keywords the entry reads "Keywords 101/100!".
  Strings out;
  for (const auto& f : h.find_all(".field-head")) {
    const auto count = f.find(".char-count");
    out.push_back(f.find("label").text() + " " + count.text() + (count.has_class("char-over") ? "!" : ""));
  }
  return out;
}

// The control of the field labelled `label`.
ui::testing::Node control(ui::testing::Harness& h, const std::string& label) {
  // The label must match exactly, and the first field in page order wins.
  for (const auto& f : h.find_all(".settings-field"))
    if (auto l = f.query("label"); l && l->text() == label) {
      // A field holds either a text area or an input, depending on its row count, so the text area
      // is asked for with a query that may come back empty.
      if (auto area = f.query("textarea")) return *area;
      return f.find("input");
    }
  throw std::runtime_error("no field " + label);
}

// Searches the field heads, which only fields with a counter have. "Support URL" has none and
// would throw here.
ui::testing::Node counter(ui::testing::Harness& h, const std::string& label) {
  for (const auto& f : h.find_all(".field-head"))
    if (f.find("label").text() == label) return f.find(".char-count");
  throw std::runtime_error("no counter " + label);
}

// Each tab's name, "*" when active and "+" with the done mark.
Strings tabs(ui::testing::Harness& h) {
  // A language that is both active and done reads "English*+", with the marks in that order.
  Strings out;
  for (const auto& t : h.find_all(".lang-tab"))
    out.push_back(t.find(".lang-tab-name").text() + (t.has_class("lang-tab-active") ? "*" : "") +
                  (t.query(".tab-done svg") ? "+" : ""));
  return out;
}

// The line about the Play title, when shown.
std::optional<ui::testing::Node> play_line(ui::testing::Harness& h) {
  // Many hints share this class, so the line is told apart by its opening words.
  for (const auto& n : h.find_all(".settings-hint"))
    if (n.text().starts_with("The Play title")) return n;
  return std::nullopt;
}

// Takes a string as its unit, so that a letter of two bytes can be repeated whole. A count of 0
// gives an empty string.
std::string repeat(const std::string& unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

// Compares the full list of fields in page order, shared card first, then App Store, then Google
// Play, so an extra or misplaced field fails as surely as a missing one.
TEST(MetadataStep, FieldsAndCardsFollowThePlatform) {
  struct Case {
    PlatformType platform;
    Strings headings;
    Strings fields;
    const char* whats_new_hint;
  };
  const char* play_hint = "App Store release notes, and Play release notes (Play keeps the first 500 characters).";
  const char* plain_hint = "Release notes for this version.";
  for (const auto& c : {
           // Desktop targets neither store, which leaves only the shared card, and that card has
           // no heading.
           Case{PlatformType::Desktop, {}, {"Description 0/4000", "What's new 0/4000"}, plain_hint},
           Case{PlatformType::Ios,
                {"App Store"},
                {"Description 0/4000", "What's new 0/4000", "Keywords 0/100", "Promotional text 0/170"},
                plain_hint},
           Case{PlatformType::Android,
                {"Google Play"},
                {"Description 0/4000", "What's new 0/4000", "Short description 0/80"},
                play_hint},
           Case{PlatformType::IosAndroid,
                {"App Store", "Google Play"},
                {"Description 0/4000", "What's new 0/4000", "Keywords 0/100", "Promotional text 0/170",
                 "Short description 0/80"},
                play_hint},
       }) {
    // The project view never shows a desktop project's Store text step: the screen alone.
    Alone<MetadataStep> alone(named(c.platform));
    auto& h = alone.h();
    EXPECT_EQ(fields(h), c.fields) << project::platform_type_name(c.platform);
    Strings headings;
    for (const auto& n : h.find_all(".card > h2")) headings.push_back(n.text());
    EXPECT_EQ(headings, c.headings);
    EXPECT_EQ(control(h, "Description").tag(), "textarea");
    EXPECT_EQ(control(h, "Description").attr("rows"), "8");
    EXPECT_EQ(control(h, "What's new").attr("rows"), "4");
    // The hint is the last child of the field, after the head and the control, so it is reached
    // through the control's parent.
    EXPECT_EQ(control(h, "What's new").parent()->elements().back().text(), c.whats_new_hint);
    // Asked only where these fields exist, because control() throws for a label the page lacks.
    if (project::targets_ios(c.platform)) {
      EXPECT_EQ(control(h, "Keywords").tag(), "input");
      EXPECT_EQ(control(h, "Promotional text").attr("rows"), "2");
      EXPECT_EQ(control(h, "Support URL").attr("placeholder"), "https://example.com/support");
    }
    EXPECT_EQ(play_line(h).has_value(), project::targets_android(c.platform));
  }
}

// 4000 letters of two bytes each are 8000 bytes, yet they must count as 4000 and stay unflagged;
// one more letter is flagged. This pins down both that characters are counted and that the limit
// itself is still allowed.
TEST(MetadataStep, CountersCountCharactersAndOnlyFlagOverLongText) {
  MountedView view(named(PlatformType::Ios));
  show(view, Step::Metadata);
  auto& h = view.h();
  const std::string e_acute = "\u00E9";  // two bytes in UTF-8
  h.type(control(h, "Description"), repeat(e_acute, 4000));
  EXPECT_EQ(counter(h, "Description").text(), "4000/4000");
  EXPECT_EQ(*counter(h, "Description").attr("class"), "char-count");
  h.type(control(h, "Description"), repeat(e_acute, 4001));
  EXPECT_EQ(counter(h, "Description").text(), "4001/4000");
  EXPECT_EQ(*counter(h, "Description").attr("class"), "char-count char-over");
  // One character past the limit of 100, this time in a single-line input, which must be flagged
  // like the text area.
  h.type(control(h, "Keywords"), repeat("k", 101));
  EXPECT_EQ(*counter(h, "Keywords").attr("class"), "char-count char-over");
  h.type(control(h, "Promotional text"), "  ");
  EXPECT_EQ(counter(h, "Promotional text").text(), "2/170") << "blanks count";
  h.type(control(h, "Support URL"), " https://tide.example/help ");

  // Loads from disk instead of reading the live state, which proves that typing alone saves.
  const auto saved = project::load_project_state(view.folder());
  const auto& en = saved.store_texts.at("en-US");
  EXPECT_EQ(text::decode(en.description).size(), 4001u) << "stored in full";
  EXPECT_EQ(en.keywords.size(), 101u);
  EXPECT_EQ(en.promo_text, "  ");
  EXPECT_EQ(saved.support_url, " https://tide.example/help ") << "stored untrimmed";
}

// French has a description but no short description, so it is done for iOS and not done as soon as
// Android is a target. Hindi has only spaces for a description and Turkish has no entry, so
// neither is done in any case.
TEST(MetadataStep, DoneMarksNeedADescriptionAndOnPlayAShortDescription) {
  struct Case {
    PlatformType platform;
    Strings tabs;
  };
  auto state = named();
  state.locales = {"en-US", "fr-FR", "hi", "tr"};
  state.store_texts["en-US"] = {.description = "Tides", .short_description = "Tide tables"};
  state.store_texts["fr-FR"] = {.description = "Marées"};
  state.store_texts["hi"] = {.description = "   ", .short_description = "x"};
  for (const auto& c : {Case{PlatformType::Ios, {"English*+", "French+", "Hindi", "Turkish"}},
                        Case{PlatformType::Android, {"English*+", "French", "Hindi", "Turkish"}},
                        Case{PlatformType::IosAndroid, {"English*+", "French", "Hindi", "Turkish"}}}) {
    // Only the platform changes between cases, so a different mark can come from nothing else. The
    // view is built after this assignment to start from the new platform.
    state.platform_type = c.platform;
    MountedView view(state);
    show(view, Step::Metadata);
    EXPECT_EQ(tabs(view.h()), c.tabs) << project::platform_type_name(c.platform);
  }
}

TEST(MetadataStep, TabsShareTheSelectedLanguageAndTypingMakesAnEntry) {
  auto state = named(PlatformType::Android);
  state.locales = {"en-US", "fr-FR"};
  MountedView view(state);
  show(view, Step::Metadata);
  auto& h = view.h();
  const auto& ws = view.ws();

  // A language outside the list shows the first one as selected.
  ws.language.set("hi");
  // The signal was set from the test and not by a click, so the page is settled before the tabs
  // are read.
  h.settle();
  EXPECT_EQ(tabs(h), (Strings{"English*", "French"}));

  h.click(h.find_all(".lang-tab")[1]);
  // The click replaces the unlisted "hi" in the shared signal itself.
  EXPECT_EQ(ws.language.peek(), "fr-FR");
  h.type(control(h, "Short description"), "Marées");
  EXPECT_EQ(counter(h, "Short description").text(), "6/80");
  const auto saved = project::load_project_state(view.folder());
  // Compares the whole entry: typing one text makes the entry and leaves its other texts empty.
  EXPECT_EQ(saved.store_texts.at("fr-FR"), (StoreText{.short_description = "Marées"}));
  // English was displayed first, and displaying a language must not make an entry for it.
  EXPECT_FALSE(saved.store_texts.contains("en-US"));

  // With no store languages: no tabs, and the fields edit "en-US".
  ws.update([](ProjectState& s) { s.locales.clear(); });
  h.settle();
  EXPECT_FALSE(h.exists(".lang-tab"));
  h.type(control(h, "Description"), "Tides");
  // The signal still holds "fr-FR" here, yet the text lands under "en-US", because the empty
  // language list decides.
  EXPECT_EQ(project::load_project_state(view.folder()).store_texts.at("en-US").description, "Tides");
  // French text is still stored, but without a first language there is no source to copy from.
  EXPECT_FALSE(h.exists(".lang-tab-bar-right button"));
}

TEST(MetadataStep, CopyFromTheFirstLanguage) {
  struct Case {
    const char* name;
    std::map<std::string, StoreText> texts;
    std::string selected;
    bool offered;
  };
  // Has text in all five fields, so a field left out of the copy would show when whole entries are
  // compared.
  const StoreText english{"Tides", "tide,sea", "New!", "Fixes", "Tide tables"};
  const Case cases[] = {
      {"another language, the first has text", {{"en-US", english}}, "fr-FR", true},
      {"the first language itself", {{"en-US", english}}, "en-US", false},
      {"the first has no entry", {{"fr-FR", english}}, "fr-FR", false},
      {"the first has five empty fields", {{"en-US", StoreText{}}, {"fr-FR", english}}, "fr-FR", false},
      {"only a hidden field of the first", {{"en-US", StoreText{.keywords = "k"}}}, "fr-FR", true},
  };
  for (const auto& c : cases) {
    auto state = named(PlatformType::Android);
    // The project is for Android, so keywords have no field on the page. The last case relies on
    // this to show that hidden text counts too.
    state.locales = {"en-US", "fr-FR"};
    state.store_texts = c.texts;
    MountedView view(state);
    view.ws().language.set(c.selected);
    show(view, Step::Metadata);
    EXPECT_EQ(view.h().exists(".lang-tab-bar-right button"), c.offered) << c.name;
  }

  // French starts with texts of its own, some filled and some empty. A copy that only filled the
  // gaps would keep "Marées" and fail.
  auto state = named(PlatformType::Android);
  state.locales = {"en-US", "fr-FR"};
  state.store_texts = {{"en-US", english}, {"fr-FR", {"Marées", "", "", "Corrections", "Horaires"}}};
  MountedView view(state);
  view.ws().language.set("fr-FR");
  show(view, Step::Metadata);
  auto& h = view.h();
  const auto copy = h.find(".lang-tab-bar-right button");
  EXPECT_EQ(copy.text(), "Copy from English");
  EXPECT_EQ(copy.attr("title"), "Start from the English text, then translate");
  h.click(copy);
  EXPECT_EQ(project::load_project_state(view.folder()).store_texts.at("fr-FR"), english)
      << "all five fields, the keywords Android never shows included";
  // The page must follow the state: the field now shows the copied description.
  EXPECT_EQ(control(h, "Description").value(), "Tides");
}

// The outer spaces decide the outcome. 28 letters make 30 characters and 29 make 31, whereas
// trimmed names would count 28 and 29 and neither would be flagged.
TEST(MetadataStep, PlayTitleLineCountsTheAppNameAsStored) {
  for (const auto& [name, expected] : std::vector<std::pair<std::string, std::string>>{
           {" " + repeat("a", 28) + " ", "settings-hint"}, {" " + repeat("a", 29) + " ", "settings-hint hint-error"}}) {
    auto state = named(PlatformType::Android);
    state.app_name = name;
    MountedView view(state);
    show(view, Step::Metadata);
    const auto line = *play_line(view.h());
    EXPECT_EQ(*line.attr("class"), expected) << name.size();
    // The byte length serves as the expected count because these names are plain ASCII.
    EXPECT_EQ(line.text(), "The Play title is the App Name from the App step (\"" + name + "\", " +
                               std::to_string(name.size()) + "/30).");
  }
}

}  // namespace
}  // namespace workspace::steps::store
