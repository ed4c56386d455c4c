/*
 * Drives the Languages step as a user would, by clicking and typing in a mounted view, and checks
 * the result in three places: the rendered elements, the selected-language signal and the project
 * state loaded back from the folder. The helpers at the top turn tabs and picker items into short
 * strings, so that one comparison covers text, order and styling together. Expected values depend
 * on the order of the LOCALES table and on each test's starting project.
 */
#include "workspace/steps/languages.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "project.hpp"
#include "workspace/steps/locales.hpp"
#include "workspace/steps/steps_test_support.hpp"
#include "workspace/ws_test_support.hpp"

namespace workspace::steps {
namespace {

namespace fs = std::filesystem;
using project::Caption;
using project::ProjectState;
using testing::named;
using testing::show;
using workspace::testing::MountedView;
using Captions = std::vector<Caption>;
using Paths = std::vector<fs::path>;

// Each tab as "{name} {badge}", with "*" when active, "[x]" with a remove button, and
// "(0)" for an empty badge.
std::vector<std::string> tabs(ui::testing::Harness& h) {
  // For example, a removable French tab without images reads "French 0(0) [x]": the first 0 is the
  // badge's text, while "(0)" comes from its empty-badge class.
  std::vector<std::string> out;
  for (const auto& t : h.find_all(".lang-tab")) {
    const auto badge = t.find(".tab-badge");
    out.push_back(t.find(".lang-tab-name").text() + " " + badge.text() +
                  (badge.has_class("tab-badge-empty") ? "(0)" : "") + (t.has_class("lang-tab-active") ? "*" : "") +
                  (t.query(".lang-tab-remove") ? " [x]" : ""));
  }
  return out;
}

// The picker's items as "{name} {code}".
std::vector<std::string> picker_items(ui::testing::Harness& h) {
  // Keeps the order on screen, so comparisons also check that the picker follows the table.
  std::vector<std::string> out;
  for (const auto& i : h.find_all(".lang-picker-item"))
    out.push_back(i.find(".lang-picker-name").text() + " " + i.find(".lang-picker-code").text());
  return out;
}

// Throws when nothing matches, so a missing item stops the test here with its code in the message.
ui::testing::Node picker_item(ui::testing::Harness& h, const std::string& code) {
  for (const auto& i : h.find_all(".lang-picker-item"))
    if (i.find(".lang-picker-code").text() == code) return i;
  throw std::runtime_error("no picker item " + code);
}

// Searches by the displayed name, not the code: "French" for fr-FR, but "xx-YY" for a code the
// table lacks.
ui::testing::Node tab_of(ui::testing::Harness& h, const std::string& name) {
  for (const auto& t : h.find_all(".lang-tab"))
    if (t.find(".lang-tab-name").text() == name) return t;
  throw std::runtime_error("no tab " + name);
}

// English has two images but only one caption, which covers the padding case; the other two
// languages have no images, and xx-YY is not in the table.
ProjectState three_languages() {
  auto s = named();
  s.locales = {"en-US", "fr-FR", "xx-YY"};
  s.locale_sources["en-US"] = {"/shots/a.png", "/shots/b c.png"};
  s.locale_texts["en-US"] = {{"Welcome", "Start here"}};
  return s;
}

TEST(LanguagesStep, TabsBadgesAndTheSelectedLanguagesSources) {
  MountedView view(three_languages());
  show(view, Step::Languages);
  auto& h = view.h();
  EXPECT_EQ(tabs(h), (std::vector<std::string>{"English 2*", "French 0(0) [x]", "xx-YY 0(0) [x]"}))
      << "a code outside the table shows as itself";
  // Index 0 is French although English is the first tab, because the English tab has no remove
  // button.
  EXPECT_EQ(h.find_all(".lang-tab-remove")[0].attr("aria-label"), "Remove French");
  EXPECT_EQ(h.find_all(".lang-tab-remove")[0].attr("title"), "Remove language");
  EXPECT_EQ(h.find(".lang-tab-images-hint").text(), "Images here belong to English only.");

  // Two items; the second has no caption pair and shows empty inputs.
  const auto items = h.find_all(".source-item");
  ASSERT_EQ(items.size(), 2u);
  // The slashes and the space are both encoded, so the whole path travels as a single segment.
  EXPECT_EQ(items[1].find(".source-thumb").attr("src"), "/localimg/%2Fshots%2Fb%20c.png");
  EXPECT_EQ(items[1].find(".source-thumb").attr("alt"), "Source screenshot 2");
  EXPECT_EQ(items[1].find(".source-index").text(), "2.");
  EXPECT_EQ(items[1].find(".source-path").attr("title"), "/shots/b c.png");
  EXPECT_EQ(items[0].find_all(".manual-inputs input")[0].value(), "Welcome");
  EXPECT_EQ(items[0].find_all(".manual-inputs input")[1].value(), "Start here");
  EXPECT_EQ(items[1].find_all(".manual-inputs input")[0].value(), "");
  EXPECT_EQ(items[1].find(".btn-remove").attr("aria-label"), "Remove image 2");

  // A language without images shows the prompt in place of the list, with the raw code as its
  // name.
  h.click(tab_of(h, "xx-YY"));
  EXPECT_EQ(view.ws().language.peek(), "xx-YY");
  EXPECT_EQ(h.find(".source-empty").text(),
            "Add the raw app screenshots for xx-YY to get started. Titles and descriptions become the captions on "
            "manual screenshots.");

  // A language outside the list (an outside edit) gives no active tab; the hint follows it.
  view.ws().language.set("hi");
  // The signal was set directly, not through a click, so the view has to settle before it is read.
  h.settle();
  EXPECT_FALSE(h.exists(".lang-tab-active"));
  EXPECT_EQ(h.find(".lang-tab-images-hint").text(), "Images here belong to Hindi only.");
}

TEST(LanguagesStep, RemovingALanguageKeepsItsImagesForLater) {
  // French starts with an image and half a caption, so its return can be told apart from a freshly
  // added, empty language.
  auto start = three_languages();
  start.locale_sources["fr-FR"] = {"/shots/fr.png"};
  start.locale_texts["fr-FR"] = {{"Bienvenue", ""}};
  MountedView view(start);
  show(view, Step::Languages);
  auto& h = view.h();
  const auto& ws = view.ws();

  // Removing another language keeps the selection; the click never reaches that tab.
  h.click(tab_of(h, "xx-YY").find(".lang-tab-remove"));
  EXPECT_EQ(ws.language.peek(), "en-US");
  EXPECT_EQ(tabs(h), (std::vector<std::string>{"English 2*", "French 1 [x]"}));

  // Removing the selected language selects the first one left.
  h.click(tab_of(h, "French"));
  // French was selected by the click before, so this removal also has to move the selection.
  h.click(tab_of(h, "French").find(".lang-tab-remove"));
  EXPECT_EQ(ws.language.peek(), "en-US");
  // Loaded from the folder, not read from memory, which shows that the change was also saved.
  auto saved = project::load_project_state(view.folder());
  EXPECT_EQ(saved.locales, (std::vector<std::string>{"en-US"}));
  EXPECT_EQ(saved.locale, "en-US");
  // The images are still stored under fr-FR although the language has left the list.
  EXPECT_EQ(saved.sources_for("fr-FR"), (Paths{"/shots/fr.png"}));

  // Added again, French brings its image and caption back.
  h.click(".lang-tab-add");
  // This goes through the same add path as a new language; only the kept map entries make the
  // result differ.
  h.click(picker_item(h, "fr-FR"));
  EXPECT_EQ(ws.language.peek(), "fr-FR");
  EXPECT_FALSE(h.exists(".lang-picker-dropdown"));
  EXPECT_EQ(h.find_all(".source-item .manual-inputs input")[0].value(), "Bienvenue");
  saved = project::load_project_state(view.folder());
  // French returns at the end of the list, since adding appends.
  EXPECT_EQ(saved.locales, (std::vector<std::string>{"en-US", "fr-FR"}));
  EXPECT_EQ(saved.sources_for("fr-FR"), (Paths{"/shots/fr.png"}));
}

TEST(LanguagesStep, PickerOffersTheLanguagesNotAddedYet) {
  MountedView view(three_languages());
  show(view, Step::Languages);
  auto& h = view.h();
  EXPECT_FALSE(h.exists(".lang-picker-dropdown"));
  h.click(".lang-tab-add");
  EXPECT_EQ(*h.find(".lang-tab-add").attr("class"), "lang-tab-add lang-tab-add-open");
  // Ten table entries less English and French leave eight. The project's third language, xx-YY, is
  // not in the table and so hides nothing.
  EXPECT_EQ(picker_items(h),
            (std::vector<std::string>{"Arabic ar-SA", "Hindi hi", "Indonesian id", "Malay ms", "Albanian sq",
                                      "Turkish tr", "Urdu ur", "Chinese (Simplified) zh-Hans"}));
  EXPECT_FALSE(h.exists(".lang-picker-empty"));
  h.click(".lang-picker-backdrop");
  EXPECT_FALSE(h.exists(".lang-picker-dropdown"));
  EXPECT_EQ(*h.find(".lang-tab-add").attr("class"), "lang-tab-add");

  // A tab click closes the picker too.
  h.click(".lang-tab-add");
  h.click(tab_of(h, "French"));
  EXPECT_FALSE(h.exists(".lang-picker-dropdown"));

  // Adding a new language gives it empty lists in the file.
  h.click(".lang-tab-add");
  // Item 1 is Hindi: the picker starts with Arabic, and English and French are skipped.
  h.click(h.find_all(".lang-picker-item")[1]);
  const auto saved = project::load_project_state(view.folder());
  EXPECT_EQ(saved.locales.back(), "hi");
  // contains tells an empty entry from a missing one, which a check of the list's size could not.
  EXPECT_TRUE(saved.locale_sources.contains("hi"));
  EXPECT_TRUE(saved.locale_texts.contains("hi"));
  EXPECT_EQ(view.ws().language.peek(), "hi");

  // The note follows what is left to add, not the number of languages: a code the
  // table lacks counts for nothing.
  struct Case {
    const char* name;
    std::vector<std::string> extra;  // codes besides the table's
    std::size_t left_out;            // table codes not in the project, from the end
    std::size_t items;
  };
  // The middle case is the telling one: nine table codes and one foreign code make ten languages,
  // as many as the table holds, yet one is still left to add.
  for (const auto& c : {Case{"all ten", {}, 0, 0},
                        {"nine and a foreign code", {"xx-XX"}, 1, 1},
                        {"all ten and a foreign code", {"xx-XX"}, 0, 0}}) {
    SCOPED_TRACE(c.name);
    view.ws().update([&](ProjectState& s) {
      s.locales.clear();
      // Written as a sum because size minus left_out is less obvious with unsigned values. With
      // left_out at 1, i runs from 0 to 8 and the last entry, zh-Hans, stays out.
      for (std::size_t i = 0; i + c.left_out < LOCALES.size(); ++i) s.locales.emplace_back(LOCALES[i].code);
      s.locales.insert(s.locales.end(), c.extra.begin(), c.extra.end());
    });
    h.settle();
    // The plus button toggles, and the picker stays open from one case to the next, so a second
    // click would close it.
    if (!h.exists(".lang-picker-dropdown")) h.click(".lang-tab-add");
    EXPECT_EQ(picker_items(h).size(), c.items);
    EXPECT_EQ(h.exists(".lang-picker-empty"), c.items == 0);
    if (c.items == 0) {
      EXPECT_EQ(h.find(".lang-picker-empty").text(), "All languages added");
    }
  }
}

// Follows one project through a chain of edits, so each expectation builds on the state left by
// the steps before it.
TEST(LanguagesStep, CaptionEditsPadTheListAndMirrorTheFirstLanguageIntoTheLegacyList) {
  auto start = named();
  start.locales = {"en-US", "fr-FR"};
  start.locale_sources["en-US"] = {"/e1.png", "/e2.png", "/e3.png"};
  start.locale_sources["fr-FR"] = {"/f1.png", "/f2.png", "/f3.png", "/f4.png", "/f5.png"};
  start.locale_texts["en-US"] = {{"one", "1"}, {"two", "2"}, {"three", "3"}};
  // Two legacy entries against three English captions: index 1 lies inside the legacy list and
  // index 2 beyond it.
  start.manual_texts = {{"m1", ""}, {"m2", ""}};
  MountedView view(start);
  show(view, Step::Languages);
  auto& h = view.h();
  // Finds the input afresh on each call, because edits and removals can redraw the list.
  auto title = [&](std::size_t i) { return h.find_all(".source-item")[i].find_all(".manual-inputs input")[0]; };
  auto subtitle = [&](std::size_t i) { return h.find_all(".source-item")[i].find_all(".manual-inputs input")[1]; };
  // Loads the project again each time, so every check sees what the latest edit wrote.
  auto saved = [&] { return project::load_project_state(view.folder()); };

  // The first language within the legacy list's length, then beyond it.
  h.type(title(1), " Two ");
  // Index 2 is past the end of the two legacy entries, so only the English caption changes.
  h.type(subtitle(2), "Three!");
  // The spaces around "Two" survive: the text is stored as typed.
  EXPECT_EQ(saved().texts_for("en-US"), (Captions{{"one", "1"}, {" Two ", "2"}, {"three", "Three!"}}));
  EXPECT_EQ(saved().manual_texts, (Captions{{"m1", ""}, {" Two ", ""}})) << "never lengthened";

  // Another language (its captions padded to its five images when the project loaded):
  // the legacy list stays.
  h.click(tab_of(h, "French"));
  h.type(title(2), "Trois");
  EXPECT_EQ(saved().texts_for("fr-FR"), (Captions{{"", ""}, {"", ""}, {"Trois", ""}, {"", ""}, {"", ""}}));
  EXPECT_EQ(saved().manual_texts, (Captions{{"m1", ""}, {" Two ", ""}}));

  // Removing French image 2 of 5 moves its later captions up, takes legacy element 2
  // whatever the language, and leaves English alone.
  h.type(title(3), "Quatre");
  // Item 1 is the second image. "Trois" at index 2 and "Quatre" at index 3 should each move up by
  // one.
  h.click(h.find_all(".source-item")[1].find(".btn-remove"));
  const auto after = saved();
  EXPECT_EQ(after.sources_for("fr-FR"), (Paths{"/f1.png", "/f3.png", "/f4.png", "/f5.png"}));
  EXPECT_EQ(after.texts_for("fr-FR"), (Captions{{"", ""}, {"Trois", ""}, {"Quatre", ""}, {"", ""}}));
  // The legacy list loses its index 1, the " Two " copied there from English, although the image
  // removed was French.
  EXPECT_EQ(after.manual_texts, (Captions{{"m1", ""}}));
  EXPECT_EQ(after.texts_for("en-US"), (Captions{{"one", "1"}, {" Two ", "2"}, {"three", "Three!"}}));
  EXPECT_EQ(title(1).value(), "Trois") << "the caption moved up with its image";
}

TEST(LanguagesStep, AddImagesGoesToTheSelectedLanguageAndSkipsListedPaths) {
  auto start = three_languages();
  MountedView view(start);
  show(view, Step::Languages);
  auto& h = view.h();
  h.click(tab_of(h, "French"));
  // The answer is queued before the click, so it is ready when the button asks the host for files.
  view.host().open_answers.push_back({"/shots/x.png", "/shots/y.png"});
  h.click("button:text(Add Images…)");
  // The images arrive some time after the click, so the test waits for the rows and not just for
  // the click to finish.
  h.wait_until([&] { return h.count(".source-item") == 2; });
  EXPECT_EQ(tabs(h)[1], "French 2* [x]");
  EXPECT_EQ(h.find_all(".source-thumb")[0].attr("src"), "/localimg/%2Fshots%2Fx.png");

  // y.png is already listed and z.png is new, so the two images become three, not four.
  view.host().open_answers.push_back({"/shots/y.png", "/shots/z.png"});
  h.click("button:text(Add Images…)");
  h.wait_until([&] { return h.count(".source-item") == 3; });
  const auto saved = project::load_project_state(view.folder());
  EXPECT_EQ(saved.sources_for("fr-FR"), (Paths{"/shots/x.png", "/shots/y.png", "/shots/z.png"}));
  // The caption list has grown along with the images, one entry for each.
  EXPECT_EQ(saved.texts_for("fr-FR").size(), 3u);
  EXPECT_EQ(saved.sources_for("en-US"), start.locale_sources["en-US"]);

  h.click("button:text(Add Images…)");  // cancelled: the host has no answer left
  h.settle();
  // Compares the whole project state, so a cancelled choice may not change any part of it.
  EXPECT_EQ(project::load_project_state(view.folder()), saved);
}

}  // namespace
}  // namespace workspace::steps
