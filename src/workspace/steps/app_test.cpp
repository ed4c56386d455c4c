/*
 * Drives the App step through a mounted view and checks the page against what reaches the project
 * folder. Most tests follow one path: build a state with `named()`, mount it, show the step, type
 * or click, then compare the page, the state loaded back from disk and sometimes the files
 * themselves. The tests cover the identity fields, the platform buttons, the card that brings
 * other Android package names into line, the source code card and the app icon. Files written
 * behind the view's back are noticed only once something makes it look again, so several tests
 * raise `tick` before showing the step.
 */
#include "workspace/steps/app.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "crypto/crypto.hpp"
#include "project.hpp"
#include "testsupport/testsupport.hpp"
#include "workspace/host_test_support.hpp"
#include "workspace/steps/steps_test_support.hpp"
#include "workspace/ws_test_support.hpp"

namespace workspace::steps {
namespace {

namespace fs = std::filesystem;
using project::PlatformType;
using project::ProjectState;
using testing::named;
using testing::show;
using testsupport::read_file;
using testsupport::write_file;
using workspace::testing::MountedView;

// The card under the heading `title`.
ui::testing::Node card(ui::testing::Harness& h, std::string_view title) {
  // The heading has to sit directly inside its card, because only one step up is taken; a wrapper
  // around the heading would be returned in place of the card.
  return *h.find("h2:text(" + std::string(title) + ")").parent();
}

// The labels of the identity fields shown, in order.
std::vector<std::string> identity_fields(ui::testing::Harness& h) {
  // Keeps page order, so comparing the result checks which fields are shown and also how they are
  // arranged.
  std::vector<std::string> out;
  for (const auto& n : card(h, "Identity").find_all(".build-config-label")) out.push_back(n.text());
  return out;
}

// The input of a field, by its label.
ui::testing::Node field(ui::testing::Harness& h, std::string_view label) {
  // Searches the whole page and not one card, which is how "Written to" is found although it is
  // not among the identity fields. The label must match exactly, the first match wins, and a
  // missing label ends the test with an exception that names it.
  for (const auto& f : h.find_all(".build-config-field"))
    if (f.find(".build-config-label").text() == label) return f.find("input");
  throw std::runtime_error("no field " + std::string(label));
}

// Loads from the project folder on each call, so a match shows that a change was written out and
// not just held in `view.ws().state`.
ProjectState saved(const MountedView& view) { return project::load_project_state(view.folder()); }

TEST(AppStep, FieldsStoreWhatIsTypedAtOnce) {
  MountedView view(named());
  show(view, Step::App);
  auto& h = view.h();
  EXPECT_EQ(identity_fields(h),
            (std::vector<std::string>{"App Name", "Project Slug", "iOS Bundle ID", "Android Package"}));
  EXPECT_EQ(field(h, "App Name").attr("placeholder"), "Tovik");
  EXPECT_EQ(field(h, "Project Slug").parent()->find(".settings-hint").text(), "Lowercase dx slug, e.g. \"tovik\"");
  // The member pointer lets one loop type into a field and then read the same field from both the
  // live and the saved state.
  struct Case {
    const char* label;
    const char* typed;
    std::string ProjectState::*field;
  };
  // The inputs are awkward on purpose: outer spaces, capitals and an underscore in the slug, and
  // an empty package. None of them may be trimmed, corrected or refused on the way in.
  for (auto c : {Case{"App Name", "  Tide Pro ", &ProjectState::app_name},
                 {"Project Slug", "Tide_Pro", &ProjectState::project_slug},
                 {"iOS Bundle ID", "com.acme.tide.ios ", &ProjectState::ios_bundle_id},
                 {"Android Package", "", &ProjectState::android_bundle_id},
                 {"Written to", "icons/app.png", &ProjectState::logo_dest}}) {
    // The field is looked up by label again for the value check below, so that check reads the
    // input as it stands after the typing.
    h.type(field(h, c.label), c.typed);
    EXPECT_EQ(view.ws().state.peek().*c.field, c.typed) << c.label << ": stored as typed";
    EXPECT_EQ(saved(view).*c.field, c.typed) << c.label << ": saved at once";
    EXPECT_EQ(field(h, c.label).value(), c.typed) << c.label;
  }
  // The name was stored as "  Tide Pro " with its spaces, but the sidebar is expected to show it
  // without them.
  EXPECT_EQ(h.find(".ws-proj-name").text(), "Tide Pro") << "the sidebar follows the name";
}

TEST(AppStep, PlatformButtonsSetTheTypeAndBothExportSwitches) {
  struct Case {
    const char* button;
    PlatformType type;
    bool ios, android;
    std::vector<std::string> fields;
    const char* hint;
  };
  const char* mobile_hint =
      "Decides which bundles you build, which screenshot sizes you export and which stores you submit to.";
  // Desktop turns both export switches off and the last row turns both on again, so the run also
  // covers coming back from a project with no mobile target.
  const Case cases[] = {
      {"iOS", PlatformType::Ios, true, false, {"App Name", "Project Slug", "iOS Bundle ID"}, mobile_hint},
      {"Android", PlatformType::Android, false, true, {"App Name", "Project Slug", "Android Package"}, mobile_hint},
      {"Desktop",
       PlatformType::Desktop,
       false,
       false,
       {"App Name", "Project Slug"},
       "Desktop projects only use the screenshot steps \u2014 there is nothing to sign, build or submit here."},
      {"iOS + Android",
       PlatformType::IosAndroid,
       true,
       true,
       {"App Name", "Project Slug", "iOS Bundle ID", "Android Package"},
       mobile_hint},
  };
  MountedView view(named());
  show(view, Step::App);
  auto& h = view.h();
  // One view serves all the rows, so each click starts from the type, switches and values the
  // previous row left.
  for (const auto& c : cases) {
    h.click(h.by_text(c.button));
    const auto s = saved(view);
    EXPECT_EQ(s.platform_type, c.type) << c.button;
    EXPECT_EQ(s.export_ios, c.ios) << c.button;
    EXPECT_EQ(s.export_android, c.android) << c.button;
    // iOS and Desktop take the Android field off the page, yet the package has to survive for the
    // later rows that show it again.
    EXPECT_EQ(s.android_bundle_id, "com.acme.tide") << c.button << ": a hidden field keeps its value";
    EXPECT_EQ(identity_fields(h), c.fields) << c.button;
    EXPECT_EQ(h.find(".platform-btn-active").text(), c.button);
    EXPECT_EQ(h.count(".platform-btn"), 4u);
    EXPECT_EQ(h.find(".platform-hint").text(), c.hint) << c.button;
    // The card that compares package names comes and goes with the Android target, just as the
    // "Android Package" field does.
    EXPECT_EQ(h.exists("h2:text(Android package across the project)"), c.android) << c.button;
  }
}

// A project whose `.env` and a Rust source still name com.old.app.
std::unique_ptr<MountedView> project_naming_another_package(const std::string& package) {
  auto state = named(PlatformType::Android);
  state.android_bundle_id = package;
  // Held by pointer so the mounted view stays at one address while it passes to the test, which
  // must keep the owner as long as it uses the view.
  auto view = std::make_unique<MountedView>(state);
  write_file(view->folder() / ".env", "ANDROID_PACKAGE_NAME=com.old.app\n");
  write_file(view->folder() / "src/links.rs", "const STORE: &str = \"https://play/details?id=com.old.app\";\n");
  // Both files were written after the view was made, so `tick` goes up by one to have the project
  // read again before the step is shown.
  view->ws().tick.set(view->ws().tick.peek() + 1);
  show(*view, Step::App);
  return view;
}

TEST(IdentifiersCard, RewritesTheOtherPackagesToTheTrimmedOne) {
  // The outer spaces matter here: the package is compared and written in trimmed form, while the
  // field itself has to keep them.
  auto owned = project_naming_another_package("  com.acme.tide ");
  auto& view = *owned;
  auto& h = view.h();
  std::vector<std::string> rows;
  // Takes the failing rows alone. Each detail reads path, line number, then the package found
  // there, and both files hold it on their first line.
  for (const auto& r : card(h, "Android package across the project").find_all(".check-row.check-bad .check-detail"))
    rows.push_back(r.text());
  EXPECT_EQ(rows, (std::vector<std::string>{"src/links.rs:1 \u2014 com.old.app", ".env:1 \u2014 com.old.app"}));
  // The rows carry no link to another step, since the card's own button does the repair.
  EXPECT_FALSE(card(h, "Android package across the project").query(".check-fix")) << "no step repairs these";
  EXPECT_EQ(h.find(".conn-test button").text(), "Use com.acme.tide everywhere");

  // One click covers both files. Only the package inside each line may change; the key, the quotes
  // and the rest of the address have to come through untouched.
  h.click(".conn-test button");
  EXPECT_EQ(read_file(view.folder() / ".env"), "ANDROID_PACKAGE_NAME=com.acme.tide\n");
  EXPECT_EQ(read_file(view.folder() / "src/links.rs"),
            "const STORE: &str = \"https://play/details?id=com.acme.tide\";\n");
  EXPECT_EQ(saved(view).android_bundle_id, "  com.acme.tide ") << "the field keeps what was typed";
  // Nothing is left to fix: the card shows the agreeing row alone, and the fix's
  // status line went with the other body.
  EXPECT_EQ(card(h, "Android package across the project").find(".check-list").text(),
            "Code and .env agreeStore links, data paths and overrides all use com.acme.tide");
  EXPECT_FALSE(h.exists(".conn-test"));
}

TEST(IdentifiersCard, AFileGoneBeforeTheClickShowsTheError) {
  auto owned = project_naming_another_package("com.acme.tide");
  auto& view = *owned;
  auto& h = view.h();
  // Removed after the card has listed it and without raising `tick`, so the button still offers to
  // rewrite a file that no longer exists.
  fs::remove(view.folder() / "src/links.rs");
  h.click(".conn-test button");
  const auto status = h.find(".conn-test .publish-status");
  EXPECT_TRUE(status.has_class("publish-error")) << status.html();
  EXPECT_EQ(status.text(), "No such file or directory") << "the file system's message";
  EXPECT_EQ(card(h, "Android package across the project").find_all(".check-row").size(), 1u)
      << "looked up again: the .env is still listed";
  // One file that can't be rewritten holds back the other as well: `.env` is still there, yet it
  // keeps its old package.
  EXPECT_EQ(read_file(view.folder() / ".env"), "ANDROID_PACKAGE_NAME=com.old.app\n");
}

TEST(IdentifiersCard, ABlankPackageHidesTheCard) {
  // Three spaces trim to nothing, which leaves no package to compare with, so the card stays away
  // although Android is the target and both files name one.
  auto view = project_naming_another_package("   ");
  EXPECT_FALSE(view->h().exists("h2:text(Android package across the project)"));
}

TEST(SourceCard, TellsWhetherTheCodeIsPushed) {
  // Fixes the kind of host, since the wording depends on it: "computer" here, "Mac" in the next
  // test where the tools are present.
  host::test_support::AppleTools linux(false);
  using workspace::testing::git;
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas below can't capture and get the project folder as
    // their argument.
    void (*prepare)(const fs::path&);
    const char* label;
    // Null when only the end of the text can be compared, as in the pushed case.
    const char* summary;
    const char* advice;  // "" when none
  };
  const Case cases[] = {
      {"not a repository", [](const fs::path&) {}, "Not safe from a lost computer",
       "Not a git repository \u2014 nothing backs this code up",
       "Put the project in git and push it to a private repository (GitHub, GitLab\u2026)."},
      {"no remote",
       [](const fs::path& dir) {
         // Naming the branch keeps the repository the same whatever default branch git is set up
         // with on the machine.
         git(dir, {"init", "-q", "-b", "main"});
         git(dir, {"add", "-A"});
         git(dir, {"commit", "-q", "-m", "first"});
       },
       "Not safe from a lost computer", "No remote \u2014 the code exists only on this computer",
       "Add a private remote and push: git remote add origin <url> && git push -u origin HEAD"},
      {"remote without upstream",
       [](const fs::path& dir) {
         git(dir, {"init", "-q", "-b", "main"});
         git(dir, {"add", "-A"});
         git(dir, {"commit", "-q", "-m", "first"});
         // Adding a remote doesn't contact it, so the path need not exist; the case needs a remote
         // that is known but was never pushed to.
         git(dir, {"remote", "add", "origin", "/nowhere/remote.git"});
       },
       "Not safe from a lost computer",
       "/nowhere/remote.git \u00b7 the branch has no upstream \u2014 it has never been pushed \u00b7 last commit "
       "2026-01-15",
       "Push your commits: git push"},
      {"pushed, one file uncommitted",
       [](const fs::path& dir) {
         workspace::testing::push_to_bare_remote(dir);
         // Written after the push, so it is the one file counted as uncommitted; the label still
         // has to say "Pushed".
         write_file(dir / "notes.txt", "draft\n");
       },
       "Pushed", nullptr, ""},
  };
  for (const auto& c : cases) {
    // A new view for each case, so that one case's repository can't affect the next.
    MountedView view(named());
    c.prepare(view.folder());
    view.ws().tick.set(view.ws().tick.peek() + 1);
    show(view, Step::App);
    auto& h = view.h();
    const auto source = card(h, "Source code");
    EXPECT_EQ(source.find(".check-label").text(), c.label) << c.name;
    if (c.summary)
      EXPECT_EQ(source.find(".check-detail").text(), c.summary) << c.name;
    else
      EXPECT_TRUE(
          source.find(".check-detail").text().ends_with(" \u00b7 1 uncommitted file(s) \u00b7 last commit 2026-01-15"))
          << source.find(".check-detail").text();
    const auto advice = source.query("p.settings-hint");
    // A missing advice paragraph counts as "", so the pushed case fails if any advice is shown.
    EXPECT_EQ(advice ? advice->text() : "", c.advice) << c.name;
  }
}

TEST(SourceCard, CheckAgainReadsTheRepositoryAgain) {
  host::test_support::AppleTools mac(true);
  MountedView view(named());
  show(view, Step::App);
  auto& h = view.h();
  EXPECT_EQ(card(h, "Source code").find(".check-label").text(), "Not safe from a lost Mac");
  // `tick` is not raised after the push, so the new label has to come from the click on "Check
  // again".
  workspace::testing::push_to_bare_remote(view.folder());
  h.click(h.by_text("Check again"));
  EXPECT_EQ(card(h, "Source code").find(".check-label").text(), "Pushed");
  EXPECT_EQ(card(h, "Source code").find(".check-row").attr("class"), "check-row check-ok");
}

TEST(AppStep, ChosenIconShowsItsPreviewAndRemovingKeepsWrittenTo) {
  auto state = named();
  state.logo_dest = "assets/icon.png";
  MountedView view(state);
  show(view, Step::App);
  auto& h = view.h();
  // A "Written to" path alone brings up no preview; that takes a chosen image.
  EXPECT_FALSE(h.exists(".logo-preview"));
  const fs::path chosen = view.home() / "My Logo.png";
  write_file(chosen, "png");
  // The answer has to be queued before the click, which is what opens the dialog.
  view.host().open_answers.push_back({chosen});
  h.click(h.by_text("Choose Icon\u2026"));
  h.wait_for(".logo-preview");
  // The saved path is the copy inside the project, under the image's own name, and not the file
  // picked in the home folder. The space in that name makes the encoding below count.
  const fs::path copy = view.folder() / "assets/My Logo.png";
  EXPECT_EQ(saved(view).logo_path, copy);
  EXPECT_EQ(view.host().dialogs.back().title, "Choose App Logo");
  // The whole path is percent-encoded for the address, while the visible text and the tooltip show
  // it plain.
  EXPECT_EQ(h.find(".logo-thumb").attr("src"), "/localimg/" + crypto::percent_encode(copy.string()));
  EXPECT_EQ(h.find(".logo-thumb").attr("alt"), "Icon preview");
  EXPECT_EQ(h.find(".logo-path").text(), copy.string());
  EXPECT_EQ(h.find(".logo-path").attr("title"), copy.string());
  EXPECT_EQ(h.find(".btn-remove").attr("aria-label"), "Remove icon");

  h.click(".btn-remove");
  EXPECT_FALSE(h.exists(".logo-preview"));
  EXPECT_EQ(saved(view).logo_path, std::nullopt);
  EXPECT_EQ(saved(view).logo_dest, "assets/icon.png");
  EXPECT_TRUE(fs::exists(copy)) << "the image file stays";
}

}  // namespace
}  // namespace workspace::steps
