/*
 * Checks the build-tool doctor's card by mounting it and reading back its text, classes and
 * buttons. The first tests hand the panel canned findings, so they cover the display alone:
 * folding, section order, the count in the summary, a thrown scan and a jump to another step. The
 * later ones open the Build step with fake Javas, and two of them also put shell scripts named
 * `dx` and `rustup` on PATH. Those scripts and the tests talk through marker files in one
 * temporary folder, which lets a test hold a scan or repair midway, release it, and see which
 * result the card keeps.
 */
#include "workspace/steps/prereqs/doctor_card.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "settings.hpp"
#include "testsupport/testsupport.hpp"
#include "workspace/steps/steps_test_support.hpp"
#include "workspace/ws_test_support.hpp"

namespace workspace::steps::prereqs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using doctor::DoctorItem;
using doctor::Fix;
using project::PlatformType;
using steps::testing::FakeJavas;
using steps::testing::named;
using steps::testing::show;
using testsupport::write_file;
using workspace::testing::MountedView;

// ---- The card's display, with the doctor's findings given -----------------------------

std::vector<DoctorItem> all_pass(const fs::path&, PlatformType, std::string_view) {
  // The Java item passes and still carries a repair, which the folding test expects to stay on the
  // row.
  return {{"Tools", "dx matches the project", true, "dx 0.7.1", std::nullopt},
          {"Android", "Java", true, "Java 21.0.2 · System", Fix{Fix::UseJava{"", 21}}}};
}

// Three of the four items fail, and they are given with iOS first, so a list that shows Android
// first proves that the card orders the sections itself.
std::vector<DoctorItem> three_failing(const fs::path&, PlatformType, std::string_view) {
  // Within Android the order NDK, Build tools, Android SDK must survive the grouping.
  return {{"iOS", "Signing identity", false, "None selected", Fix{Fix::GoTo{Step::Accounts}}},
          {"Android", "NDK", false, "Missing", Fix{Fix::OpenAndroidStudio{}}},
          {"Android", "Build tools", false, "Missing", std::nullopt},
          {"Android", "Android SDK", true, "/sdk", std::nullopt}};
}

// As off macOS: iOS cannot be built here, and one thing can be fixed.
std::vector<DoctorItem> ios_needs_mac(const fs::path&, PlatformType, std::string_view) {
  // The trailing `false` on the Xcode item marks it as something that cannot be fixed here; the
  // card shows it as "off" and leaves it out of the count.
  return {{"Tools", "dx matches the project", true, "dx 0.7.1", std::nullopt},
          {"Android", "NDK", false, "Missing", Fix{Fix::OpenAndroidStudio{}}},
          {"iOS", "Xcode", false, "iOS builds need macOS with Xcode", std::nullopt, false}};
}

// The same findings without the NDK, so that nothing fixable is left.
std::vector<DoctorItem> only_ios_needs_mac(const fs::path& f, PlatformType p, std::string_view i) {
  auto items = ios_needs_mac(f, p, i);
  // Index 1 is the NDK item in the list above; reordering that list would remove the wrong one.
  items.erase(items.begin() + 1);
  return items;
}

std::vector<DoctorItem> throwing(const fs::path&, PlatformType, std::string_view) {
  // Thrown inside the scan, so the text has to travel from the blocking pool through the card's
  // task to the summary.
  throw std::runtime_error("rustup crashed");
}

// `Alone` takes a component as its template argument, with no place for props, so each scan is
// bound in a small component of its own.
ui::Element AllPass() { return ui::component<internal::DoctorPanel>(internal::DoctorPanelProps{&all_pass}); }
ui::Element ThreeFailing() { return ui::component<internal::DoctorPanel>(internal::DoctorPanelProps{&three_failing}); }
ui::Element Throwing() { return ui::component<internal::DoctorPanel>(internal::DoctorPanelProps{&throwing}); }
ui::Element IosNeedsMac() { return ui::component<internal::DoctorPanel>(internal::DoctorPanelProps{&ios_needs_mac}); }
ui::Element OnlyIosNeedsMac() {
  return ui::component<internal::DoctorPanel>(internal::DoctorPanelProps{&only_ios_needs_mac});
}

// The card as lines: sections as "# name", items as "ok|bad|off name [button] — detail".
std::vector<std::string> listing(ui::testing::Harness& h) {
  // Labels and lists are read in the order they stand in the card, so the result also pins which
  // items come under which section.
  std::vector<std::string> out;
  for (const auto& n : h.find("details.doctor").elements()) {
    if (n.has_class("export-section-label")) out.push_back("# " + n.text());
    if (!n.has_class("check-list")) continue;
    for (const auto& row : n.elements()) {
      const auto fix = row.query(".check-fix");
      // A row with neither `check-ok` nor `check-off` counts as bad.
      const char* mark = row.has_class("check-ok") ? "ok " : row.has_class("check-off") ? "off " : "bad ";
      // The button part appears only for rows with a repair: "ok Java [Use Java 21] — Java 21.0.2
      // · System" against "ok dx matches the project — dx 0.7.1".
      out.push_back(mark + row.find(".check-label").text() + (fix ? " [" + fix->text() + "]" : "") + " \u2014 " +
                    row.find(".check-detail").text());
    }
  }
  return out;
}

TEST(DoctorCard, AllPassingIsFoldedUnderBuildToolsReady) {
  steps::testing::Alone<AllPass> alone(named());
  auto& h = alone.h();
  h.wait_for("details.doctor");
  EXPECT_FALSE(h.find("details.doctor").has_attr("open"));
  EXPECT_EQ(h.find("details.doctor > summary .publish-status").attr("class"), "publish-status publish-success");
  EXPECT_EQ(h.find("details.doctor > summary").text(), "Build tools ready");
  EXPECT_EQ(listing(h), (std::vector<std::string>{"# Tools", "ok dx matches the project \u2014 dx 0.7.1", "# Android",
                                                  "ok Java [Use Java 21] \u2014 Java 21.0.2 · System"}))
      << "a passing item keeps its repair button";
}

TEST(DoctorCard, FailingItemsUnfoldTheCardInSectionOrder) {
  steps::testing::Alone<ThreeFailing> alone(named());
  auto& h = alone.h();
  h.wait_for("details.doctor");
  EXPECT_TRUE(h.find("details.doctor").has_attr("open"));
  // Three of the four findings fail; the passing Android SDK is listed but not counted.
  EXPECT_EQ(h.find("details.doctor > summary").text(), "3 thing(s) to fix before building");
  // Android comes before iOS although the scan gave iOS first, and the "Build tools" row has no
  // brackets because its finding has no repair.
  EXPECT_EQ(listing(h),
            (std::vector<std::string>{"# Android", "bad NDK [Open Android Studio] \u2014 Missing",
                                      "bad Build tools \u2014 Missing", "ok Android SDK \u2014 /sdk", "# iOS",
                                      "bad Signing identity [Accounts \u2192] \u2014 None selected"}));
}

TEST(DoctorCard, WhatCannotBeFixedHereIsShownButNotCounted) {
  {
    // The inner block takes the first card down before the second one is mounted.
    steps::testing::Alone<IosNeedsMac> alone(named());
    auto& h = alone.h();
    h.wait_for("details.doctor");
    // Two items do not pass, but only the NDK can be fixed here, hence 1.
    EXPECT_EQ(h.find("details.doctor > summary").text(), "1 thing(s) to fix before building");
    EXPECT_EQ(listing(h), (std::vector<std::string>{"# Tools", "ok dx matches the project \u2014 dx 0.7.1", "# Android",
                                                    "bad NDK [Open Android Studio] \u2014 Missing", "# iOS",
                                                    "off Xcode \u2014 iOS builds need macOS with Xcode"}));
    EXPECT_FALSE(h.find("li.check-off .check-mark").query("svg")) << "neither the check nor the warning sign";
  }
  // With the NDK gone, the Xcode item is the sole one not passing, and it must not keep the card
  // from being ready.
  steps::testing::Alone<OnlyIosNeedsMac> alone(named());
  auto& h = alone.h();
  h.wait_for("details.doctor");
  EXPECT_EQ(h.find("details.doctor > summary").text(), "Build tools ready");
  EXPECT_FALSE(h.find("details.doctor").has_attr("open")) << "nothing to fix: folded";
}

TEST(DoctorCard, AScanThatThrowsShowsItsErrorNotReady) {
  steps::testing::Alone<Throwing> alone(named());
  auto& h = alone.h();
  h.wait_for("details.doctor");
  // A failed scan has no findings to count, so the card has to unfold for the error itself and not
  // for failing items.
  EXPECT_TRUE(h.find("details.doctor").has_attr("open"));
  const auto status = h.find("details.doctor > summary .publish-status");
  EXPECT_EQ(status.attr("class"), "publish-status publish-error");
  EXPECT_EQ(status.text(), "Could not check the build tools: rustup crashed");
  // The way to try again must remain when there is no list.
  EXPECT_TRUE(h.exists("details.doctor button:text(Check again)"));
}

TEST(DoctorCard, AGoToRepairOpensItsStepAndLeavesTheStatusAlone) {
  steps::testing::Alone<ThreeFailing> alone(named());
  auto& h = alone.h();
  h.wait_for("details.doctor");
  // This repair is a plain jump: it changes the workspace's step and starts no background work.
  h.click(h.by_text("Accounts \u2192"));
  EXPECT_EQ(alone.ws().step.peek(), Step::Accounts);
  // The new step is shown from its top, so the scroll is the last script run.
  EXPECT_EQ(h.evals().back().script, "window.scrollTo(0, 0);");
  // The status row belongs to background repairs and stays empty after a jump.
  EXPECT_EQ(h.find("details.doctor > .publish-status-row").text(), "");
}

// ---- With the real doctor and fake tools ----------------------------------------------

// A Dioxus project and fakes of `dx` and `rustup` first on PATH. `dx --version` says
// "dioxus 0.7.{n}" on its n-th call and waits for the file "go" on the call named in
// "hold-dx"; `rustup target add` records the targets, waits for "go" while "hold-rustup"
// exists and fails while "fail-rustup" exists.
class FakeTools {
 public:
  // `path_` is built from `dir_`, so `dir_` has to be declared before it; members are initialised
  // in declaration order, whatever the order written here.
  FakeTools() : path_(testsupport::prepend_path(dir_ / "bin")), cargo_("CARGO_HOME", std::nullopt) {
    const std::string d = dir_.path().string();
    // Each run is a new process, so the count lives in the file "dx-calls": a missing file reads
    // as 0 and the first call prints 0.7.1. The number is stored before the wait, so a call made
    // while call 2 is held becomes call 3. "dx-done" is touched after the held call has printed,
    // which tells a test that the old answer is out. The arguments are ignored, so the version
    // equals the scan number only as long as a scan runs `dx` once.
    testsupport::write_script(dir_ / "bin", "dx",
                              "n=$(cat '" + d + "/dx-calls' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" + d +
                                  "/dx-calls'\n"
                                  "if [ \"$(cat '" +
                                  d +
                                  "/hold-dx' 2>/dev/null)\" = \"$n\" ]; then\n"
                                  "  while [ ! -f '" +
                                  d +
                                  "/go' ]; do sleep 0.02; done\n"
                                  "  echo \"dioxus 0.7.$n\"; touch '" +
                                  d +
                                  "/dx-done'; exit 0\n"
                                  "fi\n"
                                  "echo \"dioxus 0.7.$n\"");
    // `target list` prints the file "targets", which is absent at first, so no target counts as
    // installed until `target add` has appended some. The hold is looked at before the failure. A
    // failing add writes two lines to stderr, of which the card is expected to show the last.
    // Other commands exit with 1.
    testsupport::write_script(dir_ / "bin", "rustup",
                              "case \"$1 $2\" in\n"
                              "  'target list') cat '" +
                                  d +
                                  "/targets' 2>/dev/null; exit 0;;\n"
                                  "  'target add') shift 2\n"
                                  "    if [ -f '" +
                                  d + "/hold-rustup' ]; then while [ ! -f '" + d +
                                  "/go' ]; do sleep 0.02; done; fi\n"
                                  "    if [ -f '" +
                                  d +
                                  "/fail-rustup' ]; then echo 'info: syncing' >&2; echo "
                                  "'error: component download failed' >&2; exit 1; fi\n"
                                  "    for t in \"$@\"; do echo \"$t\" >> '" +
                                  d +
                                  "/targets'; done; exit 0;;\n"
                                  "esac\nexit 1");
  }
  fs::path operator/(const std::string& name) const { return dir_ / name; }
  // The marker files work by existing; "hold-dx" alone needs text, the number of the call to hold.
  void touch(const std::string& name, const std::string& text = "") const { write_file(dir_ / name, text); }

 private:
  // Declared first so that it outlives the environment settings below, which are destroyed before
  // it.
  testsupport::TempDir dir_;
  testsupport::ScopedEnv path_, cargo_;
};

// The detail shown for an item, by its name.
std::string detail_of(ui::testing::Harness& h, std::string_view name) {
  // The first row with that label wins. Without one the result is "(none)", so this can be polled
  // before a list has arrived.
  for (const auto& row : h.find_all("details.doctor .check-row"))
    if (row.find(".check-label").text() == name) return row.find(".check-detail").text();
  return "(none)";
}

// A mounted Build step for a Dioxus project. The fakes are declared before the view, so they are
// in place when its first scan runs and are still there while the view is torn down.
struct DioxusView {
  FakeJavas javas;
  FakeTools tools;
  std::unique_ptr<MountedView> view;
  // The Java and the project file are written before the step is shown, because showing it starts
  // the first scan.
  explicit DioxusView(const settings::Settings& settings = settings::Settings::defaults()) {
    javas.add("temurin-21", "21.0.2");
    view = std::make_unique<MountedView>(named(PlatformType::IosAndroid), settings);
    write_file(view->folder() / "Dioxus.toml", "[application]\nname = \"tide\"\n");
    show(*view, Step::Build);
  }
  ui::testing::Harness& h() { return view->h(); }
};

TEST(DoctorCard, OnlyTheNewestScansListIsShown) {
  DioxusView v;
  auto& h = v.h();
  // Scan 1 is call 1 of the fake, hence 0.7.1. Waiting for it makes sure that the next call is
  // number 2.
  h.wait_until([&] { return detail_of(h, "dx matches the project") == "dx 0.7.1"; });
  // Set before the click, since the script reads the file as soon as it is called.
  v.tools.touch("hold-dx", "2");
  h.click(h.by_text("Check again"));  // scan 2 waits in dx
  h.advance(100ms);
  EXPECT_EQ(detail_of(h, "dx matches the project"), "dx 0.7.1") << "the shown list stays meanwhile";
  h.click(h.by_text("Check again"));  // scan 3 ends first
  // Call 3 is not held, so its answer arrives while scan 2 is still waiting.
  h.wait_until([&] { return detail_of(h, "dx matches the project") == "dx 0.7.3"; });
  v.tools.touch("go");
  // From here the older scan's `dx` has answered 0.7.2, which the card must not show.
  h.wait_until([&] { return fs::exists(v.tools / "dx-done"); });
  // Leaves time for that late result to reach the card; without it the last check could pass too
  // early.
  h.advance(300ms);
  EXPECT_EQ(detail_of(h, "dx matches the project"), "dx 0.7.3") << "the older scan ended later and was dropped";
}

TEST(DoctorCard, RepairsRunInTheBackgroundAndScanAgain) {
  DioxusView v;
  auto& h = v.h();
  // The fake has no "targets" file yet, so the full list of Android targets is missing.
  h.wait_until([&] { return detail_of(h, "Rust Android targets").starts_with("Missing: "); });
  EXPECT_EQ(detail_of(h, "Rust Android targets"),
            "Missing: aarch64-linux-android, armv7-linux-androideabi, x86_64-linux-android, i686-linux-android");

  // A failing repair shows the tool's last error line; the list is looked at again.
  v.tools.touch("fail-rustup");
  // Read before the click: the list looks the same after a failed repair, so a changed call count
  // is the sign that a new scan ran.
  const auto calls = testsupport::read_file(v.tools / "dx-calls");
  h.click(h.find_all("details.doctor .check-fix:text(Install)").front());
  h.wait_until([&] { return h.exists("details.doctor > .publish-status-row .publish-error"); });
  EXPECT_EQ(h.find("details.doctor > .publish-status-row").text(), "error: component download failed");
  h.wait_until([&] { return testsupport::read_file(v.tools / "dx-calls") != calls; });

  // While a repair runs every repair button waits; "Check again" does not.
  fs::remove(v.tools / "fail-rustup");
  // Keeps the fake `rustup` waiting, so the card can be looked at while the repair runs.
  v.tools.touch("hold-rustup");
  h.click(h.find_all("details.doctor .check-fix:text(Install)").front());
  // The button's own label is shown as the running state.
  EXPECT_EQ(h.find("details.doctor > .publish-status-row .publish-running").text(), "Install\u2026");
  for (const auto& b : h.find_all("details.doctor .check-fix")) EXPECT_TRUE(b.has_attr("disabled")) << b.text();
  EXPECT_FALSE(h.find("details.doctor button:text(Check again)").has_attr("disabled"));
  // Releases the fake, which records the targets; the scan after the repair then reads them back
  // as installed.
  v.tools.touch("go");
  h.wait_until([&] { return detail_of(h, "Rust Android targets") == "Installed"; });
  EXPECT_EQ(h.find("details.doctor > .publish-status-row .publish-success").text(),
            "Installed aarch64-linux-android, armv7-linux-androideabi, x86_64-linux-android, i686-linux-android");
}

TEST(DoctorCard, UseJavaGoesBackToTheAutomaticChoice) {
  FakeJavas javas;
  // Java 24 is picked in the settings before the view is mounted, so the first scan finds a picked
  // Java that does not suit the project and offers 21.
  const auto java24 = javas.add("temurin-24", "24.0.1");
  javas.add("temurin-21", "21.0.2");
  auto settings = settings::Settings::defaults();
  settings.java_home = java24.string();
  MountedView view(named(PlatformType::Android), settings);
  show(view, Step::Build);
  auto& h = view.h();
  h.wait_for("details.doctor .check-fix:text(Use Java 21)");
  h.click("details.doctor .check-fix:text(Use Java 21)");
  // Read right after the click with no waiting, so this repair has to finish within it. It empties
  // the choice and does not store the path of Java 21.
  EXPECT_EQ(settings::load_settings().java_home, "");
  EXPECT_EQ(java::chosen(), std::nullopt);
  EXPECT_EQ(h.find("details.doctor > .publish-status-row .publish-success").text(), "Builds now use Java 21");
  // The button goes away only once the following scan has replaced the list.
  h.wait_until([&] { return !h.exists("details.doctor .check-fix:text(Use Java 21)"); });
  EXPECT_EQ(detail_of(h, "Java"), "Java 21.0.2 \u00b7 System \u00b7 works with Gradle 8.10");
}

}  // namespace
}  // namespace workspace::steps::prereqs
