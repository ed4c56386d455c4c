/*
 * Drives the picker and the settings dialog through the whole app component and checks both what
 * the page shows and what lands on disk. A test mounts the app on a harness, acts through
 * selectors, then reads the outcome back from the page, the project record, the settings or the
 * raw files. Folder dialogs are answered from a queue in the recording host: an answer must be
 * queued before the click that opens the dialog, and a click with nothing queued plays a cancelled
 * one. The settings tests build on the same fixture and add only the step that opens the dialog.
 */
#include "picker.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app.hpp"
#include "project.hpp"
#include "settings.hpp"
#include "testsupport/testsupport.hpp"
#include "text/text.hpp"
#include "ui/component.hpp"
#include "ui/testing.hpp"
#include "webview/recording_host.hpp"
#include "window.hpp"

namespace picker {
namespace {

using testsupport::TempDir;
using ui::testing::Harness;

// The window's root with a recording host: the picker as the user sees it, with the
// project view behind it.
class PickerTest : public ::testing::Test {
 protected:
  // `window` holds a plain pointer to a member of this fixture, so the destructor takes it out
  // again before `host` is destroyed.
  PickerTest() { window::set_host(&host); }
  ~PickerTest() override { window::set_host(nullptr); }

  // Each call mounts a new app with an untouched form. The settings under `home` are not renewed,
  // so apps opened in one test share the recent projects.
  std::unique_ptr<Harness> open_app() {
    auto h = std::make_unique<Harness>(ui::component<app::App>());
    h->settle();
    return h;
  }

  // Opens the form and fills it; `parent` is answered to "Choose Folder…".
  void fill(Harness& h, const std::string& name, const std::string& slug, const std::string& bundle,
            const char* platform, std::optional<fs::path> parent) {
    // The button is a toggle that reads "Cancel" while the form is open, so clicking it again
    // would hide the form instead of opening it.
    if (!h.exists(".new-project-panel")) h.click(".picker-new-btn");
    // The inputs are addressed by position: name, slug, bundle id. A reordered form breaks this
    // helper and the tests that use `at(n)`.
    auto inputs = h.find_all(".new-project-panel input");
    h.type(inputs.at(0), name);
    h.type(inputs.at(1), slug);
    h.type(inputs.at(2), bundle);
    // Null leaves the choice as it is, which in a new form is "iOS + Android".
    if (platform) h.click(std::string(".platform-btn:text(") + platform + ")");
    // Without a parent the dialog is not opened at all, so a location chosen earlier would stay.
    if (parent) {
      host.folder_answers.push_back(*parent);
      h.click(".folder-pick-row .btn");
    }
  }

  // Declared first, so it is in place before the host and the temporary folder and is torn down
  // after them.
  testsupport::IsolatedHome home;
  webview::RecordingHost host;
  TempDir parent;
};

// One row per outcome of Create. A row with an error expects the picker to stay, the parent folder
// to remain empty and the typed name to be kept; a row without one expects the project view, an
// entry in the recent projects and a saved record.
TEST_F(PickerTest, CreateMakesTheProjectOrNamesWhatIsMissing) {
  struct Case {
    const char* label;
    std::string name, slug, bundle;
    const char* platform;
    bool with_parent;
    std::string error;   // empty: the project opens
    std::string folder;  // the new project's folder name
    // Expected in both the iOS and the Android field of the record; rows with an error leave it
    // empty and never look at it.
    std::string bundle_id;
  };
  // One message covers every slug that is not a plain folder name: climbing out, absolute, ".."
  // and a backslash, which POSIX itself would allow in a name.
  const std::string bad_slug = "Project Slug must be a single folder name.";
  for (const auto& c : {
           // A derived slug is lower-cased and loses spaces and punctuation: "My App" gives
           // "myapp", "Café-Bar 2" gives "cafébar2". A typed slug is only trimmed, so "Tide-App"
           // keeps its capital letters and hyphen, also inside the bundle id. "!!! ---" leaves
           // nothing to derive from and must be an error, not an empty folder name.
           Case{"derived slug and bundle id", "My App", "", "", nullptr, true, "", "myapp", "com.quellory.myapp"},
           {"accented letters stay", "Café-Bar 2", "", "", nullptr, true, "", "cafébar2", "com.quellory.cafébar2"},
           {"typed values are trimmed", "  Tide  ", "  tide_app ", "", "iOS", true, "", "tide_app",
            "com.quellory.tide_app"},
           {"typed bundle id", "Tide", "", " com.acme.tide ", "Android", true, "", "tide", "com.acme.tide"},
           {"typed slug kept as typed", "Tide", "Tide-App", "", nullptr, true, "", "Tide-App", "com.quellory.Tide-App"},
           {"no name", "", "slug", "", nullptr, true, "App Name is required.", "", ""},
           {"blank name", "   ", "slug", "", nullptr, true, "App Name is required.", "", ""},
           {"nothing to derive", "!!! ---", "", "", nullptr, true,
            "Could not derive a slug \u2014 please fill in Project Slug.", "", ""},
           {"slug leaving the parent", "Tide", "../x", "", nullptr, true, bad_slug, "", ""},
           {"absolute slug", "Tide", "/abs", "", nullptr, true, bad_slug, "", ""},
           {"dot dot", "Tide", "..", "", nullptr, true, bad_slug, "", ""},
           {"backslash", "Tide", "a\\b", "", nullptr, true, bad_slug, "", ""},
           {"no parent folder", "Tide", "", "", nullptr, false, "Please choose a parent folder.", "", ""},
       }) {
    SCOPED_TRACE(c.label);
    // A new parent for each row, so the emptiness check below sees only what this row made.
    TempDir where;
    auto h = open_app();
    fill(*h, c.name, c.slug, c.bundle, c.platform, c.with_parent ? std::optional(where.path()) : std::nullopt);
    h->click(".new-project-panel .btn-primary");
    if (!c.error.empty()) {
      EXPECT_EQ(h->find(".new-project-error").text(), c.error);
      EXPECT_TRUE(h->exists(".picker-screen"));
      // A refused Create must not leave a half-made project folder behind.
      EXPECT_TRUE(fs::is_empty(where.path()));
      EXPECT_EQ(h->find_all(".new-project-panel input").at(0).value(), c.name) << "the typed values stay";
      continue;
    }
    const fs::path folder = where / c.folder;
    // An ASSERT, as the checks below would only add noise when the project did not open; the page
    // is printed to show why.
    ASSERT_TRUE(h->exists(".ws")) << h->html();
    // The newest project comes first. Projects of earlier rows are still in the list, so its size
    // is not checked.
    EXPECT_EQ(settings::load_settings().recent_projects.front(), folder);
    auto state = project::load_project_state(folder);
    EXPECT_EQ(state.app_name, std::string(text::trim(c.name)));
    EXPECT_EQ(state.project_slug, c.folder);
    EXPECT_EQ(state.ios_bundle_id, c.bundle_id);
    EXPECT_EQ(state.android_bundle_id, c.bundle_id);
    EXPECT_TRUE(fs::is_regular_file(folder / "Dioxus.toml"));
  }
}

// The two export switches go together: any mobile choice turns both on, so "iOS" alone still
// stores `export_android` as true. Only "Desktop" turns them off.
TEST_F(PickerTest, PlatformDecidesTheExports) {
  struct Case {
    const char* button;
    project::PlatformType platform;
    bool exports;
  };
  // "iOS" is also the beginning of "iOS + Android", so these rows need the selector to match a
  // button's whole label.
  for (const auto& c : {Case{"iOS + Android", project::PlatformType::IosAndroid, true},
                        {"iOS", project::PlatformType::Ios, true},
                        {"Android", project::PlatformType::Android, true},
                        {"Desktop", project::PlatformType::Desktop, false}}) {
    TempDir where;
    auto h = open_app();
    fill(*h, "Tide", "", "", c.button, where.path());
    EXPECT_TRUE(h->find(std::string(".platform-btn:text(") + c.button + ")").has_class("platform-btn-active"));
    // Choosing a platform must also release the one chosen before, including the default.
    EXPECT_EQ(h->count(".platform-btn-active"), 1u);
    h->click(".new-project-panel .btn-primary");
    // No slug is typed, so the folder is the one derived from "Tide".
    auto state = project::load_project_state(where / "tide");
    EXPECT_EQ(state.platform_type, c.platform) << c.button;
    EXPECT_EQ(state.export_ios, c.exports) << c.button;
    EXPECT_EQ(state.export_android, c.exports) << c.button;
  }
}

// The folder already holds a project, which a Create that went ahead would overwrite. Both files
// are compared in full, and the folder must not turn up among the recent projects either.
TEST_F(PickerTest, AnExistingFolderIsLeftAsItWasAndNothingOpens) {
  const fs::path folder = parent / "tide";
  testsupport::write_file(folder / "dravenholt.json", R"({"app_name": "Mine"})");
  testsupport::write_file(folder / "Cargo.toml", "[package]\nname = \"mine\"\n");
  auto h = open_app();
  fill(*h, "Tide", "", "", nullptr, parent.path());
  h->click(".new-project-panel .btn-primary");
  EXPECT_EQ(h->find(".new-project-error").text(), folder.string() + " already exists and is not empty");
  EXPECT_FALSE(h->exists(".ws"));
  EXPECT_EQ(testsupport::read_file(folder / "dravenholt.json"), R"({"app_name": "Mine"})");
  EXPECT_EQ(testsupport::read_file(folder / "Cargo.toml"), "[package]\nname = \"mine\"\n");
  EXPECT_TRUE(settings::load_settings().recent_projects.empty());
}

// A regular file sits where the folder would go. The line with the folder's path still appears
// before Create, and the error comes only with the click and must name the file in the way.
TEST_F(PickerTest, AFileInThePlaceOfTheProjectFolderIsNamedAndKept) {
  const fs::path folder = parent / "tide";
  testsupport::write_file(folder, "notes");
  auto h = open_app();
  fill(*h, "Tide", "", "", nullptr, parent.path());
  EXPECT_EQ(h->find(".new-project-folder").text(), "Creates " + folder.string()) << "shown before Create";
  h->click(".new-project-panel .btn-primary");
  EXPECT_EQ(h->find(".new-project-error").text(),
            "Cannot create the project folder " + folder.string() +
                ": a file of that name is already there. Choose another Project Slug or Location.");
  EXPECT_FALSE(h->exists(".ws"));
  EXPECT_EQ(testsupport::read_file(folder), "notes");

  // The folder shown follows the slug; a slug that is no folder name shows none.
  h->type(h->find_all(".new-project-panel input").at(1), " harbor ");
  // The shown path trims the slug as Create does: " harbor " gives "harbor" under the parent.
  EXPECT_EQ(h->find(".new-project-folder").text(), "Creates " + (parent / "harbor").string());
  h->type(h->find_all(".new-project-panel input").at(1), "../x");
  EXPECT_FALSE(h->exists(".new-project-folder"));
}

// The form's values last as long as the picker screen. The toggle only hides and shows them, while
// opening a project and going back starts with an empty form.
TEST_F(PickerTest, CancelKeepsTheFormAndLeavingThePickerEmptiesIt) {
  auto h = open_app();
  EXPECT_EQ(h->find(".picker-new-btn").text(), "New Project\u2026");
  fill(*h, "Tide", "tide", "", "Desktop", parent.path());
  h->click(".new-project-panel .btn-primary");  // made and opened
  h->click(".btn-back");

  h->click(".picker-new-btn");
  EXPECT_EQ(h->find(".picker-new-btn").text(), "Cancel");
  EXPECT_EQ(h->find_all(".new-project-panel input").at(0).value(), "") << "a new picker starts empty";
  EXPECT_EQ(h->find(".folder-pick-hint").text(), "No folder selected");
  EXPECT_FALSE(h->exists(".new-project-folder")) << "no location, no project folder to show";
  EXPECT_TRUE(h->find(".platform-btn:text(iOS + Android)").has_class("platform-btn-active"));

  // The form is open already, so `fill` types straight into it. With no location Create fails,
  // which leaves an error for the toggle to clear.
  fill(*h, "Harbor", "", "", "iOS", std::nullopt);
  h->click(".new-project-panel .btn-primary");
  EXPECT_TRUE(h->exists(".new-project-error"));
  h->click(".picker-new-btn");  // Cancel
  EXPECT_FALSE(h->exists(".new-project-panel"));
  h->click(".picker-new-btn");
  EXPECT_EQ(h->find_all(".new-project-panel input").at(0).value(), "Harbor");
  EXPECT_TRUE(h->find(".platform-btn:text(iOS)").has_class("platform-btn-active"));
  EXPECT_FALSE(h->exists(".new-project-error")) << "the toggle clears the error";

  // The placeholders follow the name.
  auto inputs = h->find_all(".new-project-panel input");
  // Placeholders show what would be derived from the name: "Harbor" gives "harbor" and
  // "com.quellory.harbor". Without a name the bundle id falls back to a general sample.
  EXPECT_EQ(inputs.at(1).attr("placeholder"), "harbor");
  EXPECT_EQ(inputs.at(2).attr("placeholder"), "com.quellory.harbor");
  h->type(inputs.at(0), "");
  EXPECT_EQ(h->find_all(".new-project-panel input").at(2).attr("placeholder"), "com.company.app");
}

TEST_F(PickerTest, FolderDialogsAndRecentProjects) {
  auto h = open_app();
  EXPECT_FALSE(h->exists(".picker-recents")) << "no section without recent projects";
  h->click(".picker-new-btn");
  h->click(".folder-pick-row .btn");  // cancelled
  // The host records each dialog it is asked for, cancelled ones too, so `back()` is the one this
  // click opened.
  EXPECT_EQ(host.dialogs.back().title, "Choose parent folder for new project");
  EXPECT_EQ(h->find(".folder-pick-hint").text(), "No folder selected");
  host.folder_answers.push_back(parent.path());
  h->click(".folder-pick-row .btn");
  EXPECT_EQ(h->find(".folder-pick-path").text(), parent.path().string());

  h->click(".picker-open-btn");  // cancelled: nothing opens
  EXPECT_EQ(host.dialogs.back().title, "Open existing project folder");
  EXPECT_TRUE(h->exists(".picker-screen"));
  const fs::path gone = parent / "gone";  // not checked: it opens all the same
  host.folder_answers.push_back(gone);
  h->click(".picker-open-btn");
  EXPECT_EQ(h->find(".ws-proj-name").text(), "gone");
  h->click(".btn-back");
  // Opening a folder is enough to list it as recent, even one that does not exist, and clicking
  // the entry opens it again.
  EXPECT_EQ(h->find(".picker-recent-name").text(), "gone");
  EXPECT_EQ(h->find(".picker-recent-path").text(), gone.string());
  h->click(".picker-recent-item");
  EXPECT_EQ(h->find(".ws-proj-name").text(), "gone");

  // A folder given with a trailing "/" is listed under its own name too.
  h->click(".btn-back");
  // `filename()` of a path that ends in "/" is empty, so a name taken straight from this path
  // would be blank.
  host.folder_answers.push_back(parent.path().string() + "/slashed/");
  h->click(".picker-open-btn");
  h->click(".btn-back");
  EXPECT_EQ(h->find_all(".picker-recent-name").front().text(), "slashed");
}

// ---- The settings dialog -----------------------------------------------------------

class SettingsPopupTest : public PickerTest {
 protected:
  std::unique_ptr<Harness> open_dialog() {
    auto h = open_app();
    h->click("button[title=Settings]");
    return h;
  }
  // Loads the settings anew on each call, so the tests see what was stored and not what the dialog
  // holds in memory.
  static settings::Settings saved() { return settings::load_settings(); }
};

// A number is stored while typing only if it lies in 10 to 50; leaving the field clamps one
// outside. Starting from 35, "5" keeps 35 while typing and becomes 10 on leaving. Text that is no
// valid number changes nothing, and the field goes back to 35.
TEST_F(SettingsPopupTest, InferenceStepsAreClampedWhenTheFieldIsLeftAndBadNumbersIgnored) {
  auto h = open_dialog();
  const std::string field = ".settings-popup input[type=number]";
  EXPECT_EQ(h->find(field).value(), "28");
  struct Case {
    const char* typed;
    std::uint32_t while_typing;  // stored while the field is still being typed in
    std::uint32_t left;          // stored once the field is left
  };
  // The parse is for 32 bits without a sign: "4000000000" still fits and is clamped to 50, while
  // "99999999999" does not fit and is ignored. "+7" counts as 7, but a minus, a fraction or a
  // leading space is refused.
  for (const auto& c : {Case{"35", 35, 35},
                        {"5", 35, 10},
                        {"80", 35, 50},
                        {"4000000000", 35, 50},
                        {"10", 10, 10},
                        {"50", 50, 50},
                        {"+7", 35, 10},
                        {"99999999999", 35, 35},
                        {"-20", 35, 35},
                        {"2.5", 35, 35},
                        {"", 35, 35},
                        {" 40", 35, 35}}) {
    // Enter and losing the focus must both count as leaving the field.
    for (const bool enter : {false, true}) {
      // Sets a known stored value first; otherwise an ignored entry would fall back to whatever
      // the round before had left.
      h->type(field, "35");
      h->type(field, c.typed);
      EXPECT_EQ(saved().inference_steps, c.while_typing) << c.typed;
      EXPECT_EQ(h->find(field).value(), c.typed) << "nothing is rewritten while typing";
      if (enter)
        h->press(field, "Enter");
      else
        h->fire(h->find(field), ui::Event{"blur", c.typed, false, ""});
      EXPECT_EQ(saved().inference_steps, c.left) << c.typed << (enter ? " then Enter" : " then left");
      EXPECT_EQ(h->find(field).value(), std::to_string(c.left)) << "the field shows what was stored";
    }
  }
  // "25" is typed through "2", which is not clamped to 10 on the way.
  h->type(field, "2");
  h->type(field, "25");
  h->press(field, "Tab");
  EXPECT_EQ(saved().inference_steps, 25u);
  EXPECT_EQ(h->find(field).value(), "25");
}

// Unlike the new project form, nothing is trimmed here: the space and the line break after "k-1"
// must come back from the store.
TEST_F(SettingsPopupTest, TextFieldsAreSavedExactlyAsTyped) {
  auto h = open_dialog();
  EXPECT_EQ(h->find_all(".settings-popup label").at(0).text(), "fal.ai API Key");
  auto key = h->find(".settings-popup input[type=password]");
  EXPECT_EQ(key.attr("placeholder"), "Enter your fal.ai API key");
  h->type(key, "k-1 \n");
  EXPECT_EQ(saved().fal_key, "k-1 \n");
  h->type(".settings-popup input[placeholder=modern smartphone]", "iPad Pro ");
  EXPECT_EQ(saved().phone_style, "iPad Pro ");
  EXPECT_EQ(h->find(".settings-popup input[placeholder=modern smartphone]").value(), "iPad Pro ");
  const fs::path file = home.config() / "morrowfane/settings.json";
  EXPECT_EQ(h->find(".settings-path .settings-hint").text(), "Config: " + file.string());
  EXPECT_TRUE(fs::is_regular_file(file)) << "written by the first edit";
}

// Each way of closing starts from a newly opened dialog, as the one before has closed it.
TEST_F(SettingsPopupTest, BackdropCloseButtonAndEscapeClose) {
  auto h = open_dialog();
  h->click(".settings-backdrop");
  EXPECT_FALSE(h->exists(".settings-popup"));
  h->click("button[title=Settings]");
  h->click(".settings-popup .modal-close");
  EXPECT_FALSE(h->exists(".settings-popup"));
  h->click("button[title=Settings]");
  EXPECT_TRUE(h->find(".settings-popup").parent() == h->find(".settings-backdrop").parent())
      << "a sibling of the backdrop: clicks inside never reach it";
  // Plays the page's part: answers the last script that mentions `_kitEscape` with "true", which
  // the dialog takes as the Escape key.
  h->send(h->last_eval("_kitEscape").id, "true");
  EXPECT_FALSE(h->exists(".settings-popup"));
}

}  // namespace
}  // namespace picker
