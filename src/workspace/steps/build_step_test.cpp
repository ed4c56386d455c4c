/*
 * Checks the Build step by setting the signals it reads, redrawing and comparing the page, so that
 * most tests need no real build. `cards` and `buttons` boil the page down to lists of strings,
 * which lets one comparison cover presence, order and state together. Later tests follow links to
 * other steps, and the last three cover `build_checks`, `build_check_row` and `use_java`. The
 * tests that show the step set up `FakeJavas` before the view, so it is in place when the view is
 * made and outlives it.
 */
#include "workspace/steps/build.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "project.hpp"
#include "settings.hpp"
#include "testsupport/testsupport.hpp"
#include "ui/html.hpp"
#include "workspace/host_test_support.hpp"
#include "workspace/steps/steps_test_support.hpp"
#include "workspace/ws_test_support.hpp"

namespace workspace::steps {
namespace {

namespace fs = std::filesystem;
using project::PlatformType;
using project::ProjectState;
using testing::FakeJavas;
using testing::named;
using testing::show;
using testsupport::write_file;
using workspace::testing::MountedView;

// The cards of the screen, by their first heading or their class when they have none.
std::vector<std::string> cards(ui::testing::Harness& h) {
  std::vector<std::string> out;
  for (const auto& c : h.find(".step").elements()) {
    // The holder of the platform cards is opened up and each card inside is listed by its heading;
    // the other children of the step are listed by their class.
    if (c.has_class("platform-cards")) {
      for (const auto& p : c.elements()) out.push_back(p.find("h2").text());
      continue;
    }
    out.push_back(*c.attr("class"));
  }
  return out;
}

// The three build buttons' text and whether each is disabled, in page order.
std::vector<std::string> buttons(ui::testing::Harness& h) {
  std::vector<std::string> out;
  // State is added to the text, so a running APK build reads " Building APK… [disabled] {spinner
  // spinner-dark}". The leading space belongs to the button's own text, which follows the spinner.
  for (const auto& b : h.find_all(".btn-build"))
    out.push_back(b.text() + (b.has_attr("disabled") ? " [disabled]" : "") +
                  (b.query(".spinner") ? " {" + *b.find(".spinner").attr("class") + "}" : ""));
  return out;
}

TEST(BuildStep, ShowsACardPerTargetedPlatform) {
  struct Case {
    PlatformType platform;
    std::vector<std::string> cards;
  };
  const std::string doctor = "card build-status-card", java = "card doctor", status = "card build-status-card";
  for (const auto& c : {Case{PlatformType::IosAndroid, {"iOS", "Android"}}, Case{PlatformType::Ios, {"iOS"}},
                        Case{PlatformType::Android, {"Android"}}}) {
    FakeJavas javas;
    MountedView view(named(c.platform));
    show(view, Step::Build);
    auto got = cards(view.h());
    ASSERT_GE(got.size(), 2u);
    // The doctor, Java and status cards come first, so the platform headings start at the fourth
    // entry.
    EXPECT_EQ(std::vector<std::string>(got.begin() + 3, got.end()), c.cards);
  }
  // The project view never shows a desktop project's Build step: the screen alone.
  FakeJavas javas;
  testing::Alone<BuildStep> alone(named(PlatformType::Desktop));
  // The doctor card reaches its result some time after the first draw, so the list of cards is
  // taken only once that result is on the page.
  alone.h().wait_for(".card.doctor summary .publish-success");
  EXPECT_EQ(cards(alone.h()), (std::vector<std::string>{"card doctor", "card doctor", "card build-status-card"}))
      << "doctor, Java and status cards, no platform card (no failed build: no Java fix)";
}

TEST(BuildStep, ButtonsWhileAScriptRuns) {
  // Pretends the Apple tools are there, so that the IPA button is usable on whatever system runs
  // the test.
  host::test_support::AppleTools mac(true);
  FakeJavas javas;
  MountedView view(named());
  show(view, Step::Build);
  auto& h = view.h();
  EXPECT_EQ(buttons(h),
            (std::vector<std::string>{"Build iOS IPA", "Build AAB (Google Play)", "Build APK (test device)"}));
  EXPECT_EQ(h.find(".btn-build-ios svg.icon").elements().front().attr("d"), "M6 2h12v20H6z");

  // The phase is set by hand, so no script runs; `settle` lets the page catch up before it is
  // read.
  view.ws().build_phase.set({BuildPhase::Running, "build_apk.sh"});
  h.settle();
  EXPECT_EQ(buttons(h), (std::vector<std::string>{"Build iOS IPA [disabled]", "Build AAB (Google Play) [disabled]",
                                                  " Building APK\u2026 [disabled] {spinner spinner-dark}"}));
  EXPECT_EQ(h.find(".build-status-card .publish-running").text(), "Running build_apk.sh\u2026");

  view.ws().build_phase.set({BuildPhase::Running, "build_android_release.sh"});
  h.settle();
  EXPECT_EQ(buttons(h)[1], " Building AAB\u2026 [disabled] {spinner}");

  // The first phase still names a script and the second holds a message. Neither may leave a
  // button disabled or a spinner turning.
  for (BuildPhase phase : {BuildPhase{BuildPhase::Done, "build_apk.sh"}, BuildPhase{BuildPhase::Failed, "boom"}}) {
    view.ws().build_phase.set(phase);
    h.settle();
    EXPECT_EQ(buttons(h),
              (std::vector<std::string>{"Build iOS IPA", "Build AAB (Google Play)", "Build APK (test device)"}));
  }
}

TEST(BuildStep, OffMacosTheIpaButtonStaysDisabledAndSaysWhy) {
  host::test_support::AppleTools linux(false);
  FakeJavas javas;
  MountedView view(named());
  show(view, Step::Build);
  auto& h = view.h();
  EXPECT_EQ(buttons(h), (std::vector<std::string>{"Build iOS IPA [disabled]", "Build AAB (Google Play)",
                                                  "Build APK (test device)"}));
  const auto ios = h.find(".btn-build-ios");
  EXPECT_EQ(ios.parent()->find(".settings-hint").text(), "iOS builds need macOS with Xcode");
  h.click(ios);
  EXPECT_EQ(view.ws().build_phase.peek().kind, BuildPhase::Idle) << "a disabled button starts nothing";

  // A build finished on Android enables the two Android buttons, never the IPA one.
  view.ws().build_phase.set({BuildPhase::Done, "build_apk.sh"});
  h.settle();
  EXPECT_EQ(buttons(h).front(), "Build iOS IPA [disabled]");
}

TEST(BuildStep, ARefusedBuildShowsItsMessageWithoutALogButton) {
  FakeJavas javas;
  auto state = named(PlatformType::Android);
  // Not a valid version, so the click is answered with a refusal through the build phase and no
  // script starts.
  state.version = "1.x";
  MountedView view(state);
  show(view, Step::Build);
  auto& h = view.h();
  // The folder has no Dioxus.toml, so the idle text is the one for a project with its own scripts.
  EXPECT_EQ(h.find(".build-status-card .publish-idle").text(),
            "Ready \u2014 this project brings its own build scripts, so they are run as they are.");
  h.click(".btn-build-android-secondary");
  EXPECT_EQ(h.find(".step > .build-status-card .publish-error").text(),
            "Set a valid version (e.g. 1.2.0) in the Version step.");
  EXPECT_FALSE(h.exists(".step > .build-status-card button:text(Show log)")) << "the refusal wrote no log";
  // A refusal opens the drawer as well, even though there is no log to read.
  EXPECT_TRUE(view.ws().drawer_open.peek());

  // Closed first, so the check at the end can pass only if the click opened the drawer again.
  view.ws().drawer_open.set(false);
  // One line is enough to bring up the log button, although the phase has not changed.
  view.ws().build_log.set(ws::LogLines{"\u274C failed"});
  h.settle();
  h.click(".step > .build-status-card button");  // the drawer has a "Show log" of its own
  EXPECT_TRUE(view.ws().drawer_open.peek());
  EXPECT_EQ(view.ws().drawer_kind.peek(), JobKind::Build);
}

TEST(BuildStep, NextLinesShowTheTrimmedVersionAndLeadToTheVersionStep) {
  FakeJavas javas;
  auto state = named();
  state.version = " 2.1 ";
  MountedView view(state);
  show(view, Step::Build);
  auto& h = view.h();
  std::vector<std::string> lines;
  for (const auto& n : h.find_all(".next-build > span")) lines.push_back(n.text());
  // The iOS card comes first with its build number 7, then Android with its version code 12. Both
  // show the version without its outer spaces.
  EXPECT_EQ(lines, (std::vector<std::string>{"Next: 2.1 (7)", "Next: 2.1 (12)"}));
  // The last of the two buttons is Android's; both cards use the same helper, so either would lead
  // to the Version step.
  h.click(h.find_all(".next-build button").back());
  EXPECT_EQ(view.ws().step.peek(), Step::Version);
  EXPECT_EQ(h.last_eval("window.scrollTo").script, "window.scrollTo(0, 0);");
  // Trimming is for display only: the file keeps the version with its spaces.
  EXPECT_EQ(project::load_project_state(view.folder()).version, " 2.1 ");
}

TEST(BuildStep, BuiltPackageFieldsAndArtifactLines) {
  FakeJavas javas;
  MountedView view(named());
  show(view, Step::Build);
  auto& h = view.h();
  // Reads the page anew at each call, so the same lambda serves before and after every change
  // below.
  const auto labels = [&] {
    std::vector<std::string> out;
    for (const auto& l : h.find_all(".platform-card .build-config-label")) out.push_back(l.text());
    return out;
  };
  EXPECT_EQ(labels(), (std::vector<std::string>{"Built IPA", "Built AAB"})) << "a project with its own scripts";
  std::vector<std::string> none;
  for (const auto& l : h.find_all(".artifact-none")) none.push_back(l.text());
  EXPECT_EQ(none, (std::vector<std::string>{"No IPA built yet", "No AAB built yet", "No APK built yet"}));

  // This file makes the project count as a Dioxus one, and with both paths blank the two path
  // fields then disappear.
  write_file(view.folder() / "Dioxus.toml", "[application]\nname = \"tide\"\n");
  // 1572864 bytes is 1.5 × 1024 × 1024, which the line below shows as "1.5 MB".
  write_file(view.folder() / "tide.apk", std::string(1572864, 'x'));
  // The files were added behind the view's back, so `tick` goes up by one to have the folder
  // looked at again.
  view.ws().tick.set(view.ws().tick.peek() + 1);
  h.settle();
  EXPECT_TRUE(labels().empty()) << "a Dioxus project with blank paths";
  // The APK line follows the AAB line in the last card, so it is the last artifact line on the
  // page.
  const auto apk = h.find_all(".platform-card .artifact-line").back();
  EXPECT_EQ(apk.attr("class"), "artifact-line");
  EXPECT_EQ(apk.text(), "tide.apk \u00b7 1.5 MB \u00b7 just now");
  EXPECT_EQ(apk.attr("title"), (view.folder() / "tide.apk").string());

  // Only the iOS path is set, so only that card's field comes back; each card decides by its own
  // path.
  view.ws().update([](ProjectState& s) { s.ios_artifact_path = "out"; });
  h.settle();
  EXPECT_EQ(labels(), (std::vector<std::string>{"Built IPA"}));
  // A single space counts as blank, so the input that was just typed into is itself taken off the
  // page.
  h.type(h.find(".platform-card .build-config-field input"), " ");
  EXPECT_TRUE(labels().empty()) << "cleared to blank: hidden at the next render";
}

TEST(BuildStep, AnUnusableUploadKeyLeadsToAccounts) {
  FakeJavas javas;
  // With Android as the only target, the first row inside a platform card is the upload key's.
  MountedView view(named(PlatformType::Android));
  show(view, Step::Build);
  auto& h = view.h();
  const auto row = h.find(".platform-card .check-row");
  EXPECT_EQ(row.find(".check-label").text(), "Upload key");
  EXPECT_EQ(row.find(".check-detail").text(), "Not set up yet \u2014 the AAB can't be signed without it");
  h.click(".platform-card .check-fix");
  EXPECT_EQ(view.ws().step.peek(), Step::Accounts);
}

TEST(BuildChecks, FoldedWhenAllPassOpenWithProblems) {
  struct Case {
    std::vector<CredCheck> rows;
    bool shown, open;
    const char* summary;
  };
  const Case cases[] = {
      {{}, false, false, ""},
      {{{"Signer", "upload key", true}, {"Version", "1.2.0", true}},
       true,
       false,
       "Checked: signer, identifiers, version"},
      {{{"Signer", "debug key", false}, {"Version", "1.2.0", true}}, true, true, "1 problem(s) in this build"},
  };
  for (const auto& c : cases) {
    FakeJavas javas;
    MountedView view(named(PlatformType::Android));
    show(view, Step::Build);
    // The rows are set directly on the signal, so no package has to be built and verified for
    // them.
    view.ws().aab_checks.set(c.rows);
    view.h().settle();
    auto& h = view.h();
    // Stops the test here on a mismatch, since the lines below search inside the list and need it
    // to be there.
    ASSERT_EQ(h.exists("details.build-checks"), c.shown) << c.summary;
    if (!c.shown) continue;
    const auto list = h.find("details.build-checks");
    EXPECT_EQ(list.has_attr("open"), c.open);
    EXPECT_EQ(list.find("summary").text(), c.summary);
    EXPECT_EQ(list.find_all(".check-row").size(), c.rows.size());
    // The failing row has no link either, unlike the one-row form tested next.
    EXPECT_FALSE(list.query(".check-fix")) << "no step repairs a built package";
  }
}

TEST(BuildCheckRow, SumsTheRowsUpInOne) {
  struct Case {
    std::vector<CredCheck> rows;
    const char* row_class;
    const char* detail;
  };
  const Case cases[] = {
      {{}, "check-row check-bad", "Checking\u2026"},
      {{{"Signer", "ok", true}, {"Target", "ok", true}},
       "check-row check-ok",
       "Signer, identifiers, version and target all fine"},
      {{{"Signer", "ok", true}, {"Package", "com.a is not com.b", false}, {"Version", "no", false}},
       "check-row check-bad",
       "Package: com.a is not com.b"},
  };
  // No view is mounted here: each case makes its own `Ws` and draws the single row on its own.
  for (const auto& c : cases) {
    testsupport::IsolatedHome home;
    testsupport::TempDir dir;
    ui::RootScope scope;
    // The scope is entered before the signal and the `Ws` are made, and it stays entered until the
    // case ends.
    auto entered = scope.enter();
    ui::Signal<settings::Settings> settings(settings::Settings::defaults());
    const auto ws = ws::make_ws(dir.path(), settings);
    // The row is an `li`, so it is put into a list to be drawn.
    ui::testing::Harness h(ui::html::ul(build_check_row(ws, c.rows)));
    const auto row = h.find("li");
    EXPECT_EQ(row.attr("class"), c.row_class);
    EXPECT_EQ(row.find(".check-label").text(), "Build checks");
    EXPECT_EQ(row.find(".check-detail").text(), c.detail);
    // The link is there whenever the row is bad, and that includes the "Checking…" row, which has
    // no failure to name yet.
    EXPECT_EQ(row.query(".check-fix").has_value(), std::string(c.row_class) == "check-row check-bad");
    if (auto fix = row.query(".check-fix")) {
      EXPECT_EQ(fix->text(), "Build \u2192");
    }
  }
}

TEST(UseJava, StoresTheHomeAsGivenAndBuildsUseItTrimmed) {
  FakeJavas javas;
  const auto home = javas.add("temurin-21", "21.0.2");
  MountedView view(named());
  // The spaces around the path have to stay in the settings, while the Java that is then chosen
  // must still be the one at the clean path.
  use_java(view.ws(), "  " + home.string() + " ");
  EXPECT_EQ(settings::load_settings().java_home, "  " + home.string() + " ");
  ASSERT_TRUE(java::chosen());
  EXPECT_EQ(java::chosen()->home, home);
  // An empty home takes the choice back: the stored value is emptied and no Java counts as chosen
  // any more.
  use_java(view.ws(), "");
  EXPECT_EQ(settings::load_settings().java_home, "");
  EXPECT_EQ(java::chosen(), std::nullopt);
}

}  // namespace
}  // namespace workspace::steps
