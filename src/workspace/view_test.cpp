/*
 * These tests mount a project view on a folder, drive it with clicks, scroll events and direct
 * changes to the workspace, and compare the page that results. They cover the sidebar and step
 * page, the verification of packages found in the folder, and the job drawer with its log. A
 * change made straight to the workspace or to a log reaches the page only once the harness has
 * run, so such changes are followed by a settle, a wait, an advance or a hand-driven poll before
 * the page is read. Values are read from the workspace with `peek`, and the scripts and patches
 * the harness records show what the page was told to do.
 */
#include "workspace/view.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/testsupport.hpp"
#include "workspace/java.hpp"
#include "workspace/ws.hpp"
#include "workspace/ws_test_support.hpp"

namespace workspace::view {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using project::PlatformType;
using project::ProjectState;
using testing::MountedView;

// The name, slug and both store identifiers are filled in, so tests differ only by platform. A
// test that wants a flaw overwrites the field afterwards, as with the blank name or the version
// "1.x".
ProjectState named(PlatformType platform) {
  auto s = ProjectState::with_defaults();
  s.app_name = "Tide";
  s.project_slug = "tide";
  s.ios_bundle_id = s.android_bundle_id = "com.acme.tide";
  s.platform_type = platform;
  return s;
}

// The sidebar as "group:" lines and step labels, in page order.
std::vector<std::string> sidebar(ui::testing::Harness& h) {
  // Group labels and step links are siblings in one flat list, so a single pass keeps their order
  // and a step listed under the wrong group shows up in the comparison.
  std::vector<std::string> out;
  for (const auto& n : h.find(".ws-nav").elements())
    out.push_back(n.has_class("ws-group-label") ? "group:" + n.text() : n.find(".ws-step-label").text());
  return out;
}

// The sidebar entry of a step, by its label.
ui::testing::Node step_link(ui::testing::Harness& h, std::string_view label) {
  // The first entry whose label matches exactly wins. A label that is not in the sidebar throws
  // with its name, so a lookup of a hidden step ends the test instead of clicking something else.
  for (const auto& n : h.find_all(".ws-step"))
    if (n.find(".ws-step-label").text() == label) return n;
  throw std::runtime_error("no step " + std::string(label));
}

// The drawer chip of a job, by its label.
ui::testing::Node chip_of(ui::testing::Harness& h, std::string_view label) {
  // The job's name is the chip's `strong` text; its state text sits in another element and plays
  // no part in the match. A job without a chip throws.
  for (const auto& n : h.find_all(".drawer-chip"))
    if (n.find("strong").text() == label) return n;
  throw std::runtime_error("no chip " + std::string(label));
}

// Both neighbour links are `.btn`, and only the forward one also carries `step-nav-next`, so the
// one without it is the way back. Empty on the first step.
std::string previous_label(ui::testing::Harness& h) {
  for (const auto& n : h.find_all(".step-nav .btn"))
    if (!n.has_class("step-nav-next")) return n.text();
  return "";
}

// Empty when there is no forward link, which is what the walk's last row expects.
std::string next_label(ui::testing::Harness& h) {
  auto next = h.query(".step-nav-next");
  return next ? next->text() : "";
}

TEST(ProjectView, MobileProjectsWalkEightStepsInFourGroups) {
  MountedView view(named(PlatformType::IosAndroid));
  auto& h = view.h();
  EXPECT_EQ(sidebar(h), (std::vector<std::string>{"group:Setup", "App", "Accounts", "group:Build", "Version", "Build",
                                                  "group:Store listing", "Languages", "Screenshots", "Store text",
                                                  "group:Release", "Submit"}));
  // The walk below counts its clicks from App, so a view that opens on another step stops the test
  // here.
  ASSERT_EQ(view.ws().step.peek(), Step::App) << "not a repository: App needs attention";
  EXPECT_EQ(h.find(".step-eyebrow").text(), "Step 1 of 8 \u00b7 Setup");
  EXPECT_EQ(h.find(".step-head h1").text(), "App identity");
  EXPECT_EQ(h.find(".step-blurb").text(),
            "Name, identifiers and platforms. They feed the build scripts and the store lookups.");
  EXPECT_TRUE(h.exists(".ws-content > .step h2:text(Identity)")) << "the App step's own screen";
  EXPECT_EQ(h.count(".step-nav .btn"), 1u) << "no previous step on the first";
  EXPECT_EQ(next_label(h), "Continue to Accounts");

  // What the page shows after one more click on the forward link. `previous` is the neighbour's
  // bare label, while `next` holds the link's whole text, "Continue to" included.
  struct Walk {
    Step step;
    const char* eyebrow;
    const char* heading;
    const char* previous;
    const char* next;
  };
  for (const auto& w :
       {Walk{Step::Accounts, "Step 2 of 8 \u00b7 Setup", "Accounts & signing", "App", "Continue to Version"},
        {Step::Version, "Step 3 of 8 \u00b7 Build", "Version & build numbers", "Accounts", "Continue to Build"},
        {Step::Build, "Step 4 of 8 \u00b7 Build", "Build", "Version", "Continue to Languages"},
        {Step::Languages, "Step 5 of 8 \u00b7 Store listing", "Languages & source screens", "Build",
         "Continue to Screenshots"},
        {Step::Screenshots, "Step 6 of 8 \u00b7 Store listing", "Screenshots", "Languages", "Continue to Store text"},
        {Step::Metadata, "Step 7 of 8 \u00b7 Store listing", "Store text", "Screenshots", "Continue to Submit"},
        {Step::Submit, "Step 8 of 8 \u00b7 Release", "Submit to stores", "Store text", ""}}) {
    // Each row is reached from the one before it, so the rows must stay in step order: the first
    // click leaves App for Accounts, the seventh arrives at Submit.
    h.click(".step-nav-next");
    EXPECT_EQ(view.ws().step.peek(), w.step);
    EXPECT_EQ(h.find(".step-eyebrow").text(), w.eyebrow);
    EXPECT_EQ(h.find(".step-head h1").text(), w.heading);
    EXPECT_EQ(previous_label(h), w.previous);
    EXPECT_EQ(next_label(h), w.next);
    EXPECT_EQ(h.find(".ws-step-active .ws-step-label").text(), step_label(w.step));
    EXPECT_EQ(h.find(".ws-step-active").attr("aria-current"), "step");
    // Counted over the whole page, so an entry that kept the attribute after losing its place
    // would be caught.
    EXPECT_EQ(h.count("[aria-current]"), 1u);
    EXPECT_TRUE(h.exists(".ws-content > .step")) << step_label(w.step);
    // The script is looked up by its text because a change of step also runs one that brings the
    // sidebar entry into view, and either may be the later of the two.
    EXPECT_EQ(h.last_eval("window.scrollTo").script, "window.scrollTo(0, 0);");
  }
  // The selector takes the first button, and Submit has only the one leading back, to Store text.
  h.click(".step-nav .btn");  // back
  EXPECT_EQ(view.ws().step.peek(), Step::Metadata);
}

TEST(ProjectView, DesktopProjectsShowThreeSteps) {
  MountedView view(named(PlatformType::Desktop));
  auto& h = view.h();
  EXPECT_EQ(sidebar(h),
            (std::vector<std::string>{"group:Setup", "App", "group:Store listing", "Languages", "Screenshots"}));
  // Screenshots is sixth for a mobile project but third here: the heading counts the steps that
  // are visible, not all that exist.
  h.click(step_link(h, "Screenshots"));
  EXPECT_EQ(h.find(".step-eyebrow").text(), "Step 3 of 3 \u00b7 Store listing");
  EXPECT_FALSE(h.exists(".step-nav-next"));
  EXPECT_EQ(h.find(".step-nav .btn").text(), "Languages");

  // Clicking the step on screen again still scrolls to the top.
  const auto to_top = [&] {
    // A count is needed, not the last script: the first click on Screenshots has already left the
    // same script behind, so a second click that did nothing would look the same.
    return std::ranges::count(h.evals(), std::string("window.scrollTo(0, 0);"), &ui::testing::EvalCall::script);
  };
  const auto before = to_top();
  h.click(step_link(h, "Screenshots"));
  EXPECT_EQ(to_top(), before + 1);
}

TEST(ProjectView, EveryChangeOfStepBringsItsEntryIntoViewInTheStepList) {
  MountedView view(named(PlatformType::IosAndroid));
  auto& h = view.h();
  // Matches on the part of the script that finds the active entry, so the rest of its wording may
  // change. The totals below rise by exactly one per change, which also rules out a second run for
  // the same change.
  const auto into_view = [&] {
    return std::ranges::count_if(h.evals(), [](const ui::testing::EvalCall& e) {
      return e.script.find("document.querySelector('.ws-step-active')") != std::string::npos;
    });
  };
  EXPECT_EQ(into_view(), 1) << "when the project opens";
  h.click(".step-nav-next");
  EXPECT_EQ(into_view(), 2);
  h.click(step_link(h, "Submit"));
  EXPECT_EQ(into_view(), 3);
  // Sets the step without a click, so the scrolling has to follow from the change of the value
  // itself and not from a sidebar or neighbour link's handler.
  view.ws().step.set(Step::Build);  // a step screen's own link
  h.settle();
  EXPECT_EQ(into_view(), 4);
  EXPECT_EQ(h.find(".ws-step-active .ws-step-label").text(), "Build");
}

TEST(ProjectView, AHiddenStepShowsAppWithoutForgettingTheChoice) {
  MountedView view(named(PlatformType::IosAndroid));
  auto& h = view.h();
  h.click(step_link(h, "Build"));
  // A desktop project has no Build step. The chosen step stays Build in the workspace while the
  // page falls back to App, so the step shown has to be worked out from the choice and the
  // platform, without writing the fallback back.
  view.ws().update([](ProjectState& s) { s.platform_type = PlatformType::Desktop; });
  h.settle();
  EXPECT_EQ(view.ws().step.peek(), Step::Build);
  EXPECT_EQ(h.find(".step-head h1").text(), "App identity");
  EXPECT_EQ(h.find(".ws-step-active .ws-step-label").text(), "App");
  EXPECT_EQ(h.find(".step-eyebrow").text(), "Step 1 of 3 \u00b7 Setup");
  view.ws().update([](ProjectState& s) { s.platform_type = PlatformType::Android; });
  h.settle();
  EXPECT_EQ(h.find(".step-head h1").text(), "Build") << "the choice comes back with the step";
}

TEST(ProjectView, SidebarHeadNamesTheProject) {
  auto state = named(PlatformType::Ios);
  // Spaces and a tab only: a name that is not empty but has nothing to show must count as blank
  // too.
  state.app_name = "  \t ";
  MountedView view(state);
  auto& h = view.h();
  EXPECT_EQ(h.find(".ws-proj-name").text(), "project") << "a blank name shows the folder's name";
  const auto path = h.find(".ws-proj-path");
  EXPECT_EQ(path.attr("title"), view.folder().string());
  // The shown text starts with an invisible left-to-right mark that the tooltip lacks, so the two
  // differ although they look alike.
  EXPECT_EQ(path.text(), "\u200E" + view.folder().string());
  const auto back = h.find(".btn-back");
  EXPECT_EQ(back.attr("title"), "Back to projects");
  EXPECT_EQ(back.attr("aria-label"), "Back to projects");
  EXPECT_EQ(h.find("nav.ws-side").attr("aria-label"), "Project steps");
  h.click(".btn-back");
  // Exactly one call of the close callback for one click.
  EXPECT_EQ(view.closes(), 1);
  EXPECT_TRUE(h.exists(".closed"));
}

// A cloned project holding files that are not what they seem: a FIFO for its
// state file and its .env, a link to an endless device, a sparse file of a
// gigabyte. The view opens at once on what it could read, in bounded memory.
TEST(ProjectView, OpensAtOnceOverFilesThatAreNotWhatTheySeem) {
  testsupport::TempDir parent;
  const fs::path folder = parent / "tide";
  testsupport::write_file(folder / "Cargo.toml", "");
  // Extends the file to 1 GiB without writing data, so it takes up hardly any disk. The empty file
  // has to exist first, because `truncate` does not create one.
  ASSERT_EQ(::truncate((folder / "Cargo.toml").c_str(), off_t{1} << 30), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // plain open of the state file or of `.env` would hang the view.
  ASSERT_EQ(::mkfifo((folder / "dravenholt.json").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((folder / ".env").c_str(), 0600), 0);
  // `/dev/zero` has no end: a read up to end of file would go on for good and its buffer would
  // keep growing.
  fs::create_symlink("/dev/zero", folder / "Dioxus.toml");
  // The bound is 512 MiB, half the size of the sparse file, so loading that file whole cannot fit
  // within it.
  auto run = testsupport::run_bounded(
      std::size_t{512} << 20,
      [&] {
        MountedView view(folder);
        // With no state to be had from the FIFO, the name shown is the folder's own, "tide".
        return view.h().find(".ws-proj-name").text() == "tide";
      },
      60);
  EXPECT_TRUE(run.passed) << run.ended;
  std::cout << "a project of odd files opened: " << run.memory() << "\n";
}

TEST(ProjectView, StepMarksAndTooltips) {
  auto state = named(PlatformType::IosAndroid);
  state.version = "1.x";  // not a version the stores take
  MountedView view(state);
  auto& h = view.h();
  // Looks the entry up again at each call, so a read after a settle sees the page as it is then.
  auto link = [&](const char* label) { return step_link(h, label); };
  EXPECT_EQ(link("App").attr("title"), "App \u2014 needs attention");
  EXPECT_EQ(link("App").find(".ws-step-mark").text(), "!");
  EXPECT_TRUE(link("App").find(".ws-step-mark").has_class("mark-attn"));
  EXPECT_EQ(link("Version").attr("title"), "Version \u2014 needs attention");
  EXPECT_EQ(link("Build").attr("title"), "Build \u2014 to do");
  EXPECT_EQ(link("Build").find(".ws-step-mark").text(), "4") << "a step to do shows its number";
  // The whole class is compared: a step still to do carries no `mark-` class at all.
  EXPECT_EQ(link("Build").find(".ws-step-mark").attr("class"), "ws-step-mark");

  // Sets the phase without starting a build. Running takes the place of "to do" in the tooltip and
  // of the number 4 in the mark.
  view.ws().build_phase.set({BuildPhase::Running, "build_apk.sh"});
  h.settle();
  EXPECT_EQ(link("Build").attr("title"), "Build \u2014 running");
  EXPECT_TRUE(link("Build").query(".mark-run > .spinner.spinner-dark"));

  view.ws().update([](ProjectState& s) { s.version = "1.0.0"; });
  h.settle();
  EXPECT_EQ(link("Version").attr("title"), "Version \u2014 done");
  // The done mark is a drawn icon, not text, so it is recognised by its path.
  const auto mark = link("Version").find(".mark-done svg.icon");
  EXPECT_EQ(mark.attr("viewBox"), "0 0 24 24");
  EXPECT_EQ(mark.find("path").attr("d"), "M20 6L9 17l-5-5");
}

TEST(ProjectView, ShowsAStateFileRewrittenElsewhere) {
  MountedView view(named(PlatformType::IosAndroid));
  auto& h = view.h();
  // Kept before the file changes, so the test can tell one reload from none or several.
  const auto tick = view.ws().tick.peek();
  // Starts from what is on disk and alters one field, as another program saving the same project
  // would.
  auto theirs = project::load_project_state(view.folder());
  theirs.app_name = "Renamed";
  const auto file = project::project_state_path(view.folder());
  testsupport::write_file(file, *project::project_state_to_json(theirs));
  // The file was first saved only moments ago, and where file times are coarse the rewrite could
  // carry the same one. Three seconds more make the change plain.
  fs::last_write_time(file, fs::last_write_time(file) + 3s);
  // Long enough for a poll of the state file to see the change, as the new name shows. The further
  // 2.1 s pass with no write, and `tick` must then stay where it is.
  h.advance(2300ms);
  EXPECT_EQ(h.find(".ws-proj-name").text(), "Renamed");
  EXPECT_EQ(view.ws().tick.peek(), tick + 1);
  h.advance(2100ms);
  EXPECT_EQ(view.ws().tick.peek(), tick + 1) << "an unchanged file is not read again";
}

// ---- Verification of the newest packages -----------------------------------------------

// A Java runtime whose `keytool` notes each run and takes as long as the file "delay"
// says; it is the preferred Java (as the settings' `java_home`) and first on PATH, so
// whichever way the verification finds keytool, it finds this one.
struct FakeKeytool {
  // The order of the members matters: `bin` is built from `home`, and `path` from `bin`. They go
  // in reverse, so the change to PATH ends before the folder it points to is removed.
  testsupport::TempDir home;
  fs::path bin = home / "bin";
  testsupport::ScopedEnv path = testsupport::prepend_path(bin);
  FakeKeytool() {
    // Reports its version on standard error, where `java -version` writes it.
    testsupport::write_script(bin, "java", "echo 'openjdk version \"17.0.9\" 2023-10-17' >&2");
    // The run is noted before the sleep, so a test can see that a check has started while it is
    // still going. Without a "delay" file the sleep is 0. The exit code of 1 means keytool never
    // reports success.
    testsupport::write_script(bin, "keytool",
                              "echo run >> " + (home / "runs").string() + "\nsleep $(cat " + (home / "delay").string() +
                                  " 2>/dev/null || echo 0)\nexit 1");
  }
  // The preferred Java is set outside this object and would outlast it, leaving later tests with a
  // path into a removed folder. The body runs before the members go, so the folder still exists at
  // this point.
  ~FakeKeytool() { java::set_preferred(""); }
  settings::Settings settings() const {
    auto s = settings::Settings::defaults();
    s.java_home = home.path().string();
    return s;
  }
  // Each run appends "run" and a line end, 4 bytes, so a file of 12 bytes means 3 runs. The
  // division holds only as long as the script writes exactly that word.
  std::size_t runs() const { return testsupport::read_file(home / "runs").size() / 4; }
};

// Keeps the names and order of the checks and drops their details and outcomes.
std::vector<std::string> labels(const std::vector<CredCheck>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.label);
  return out;
}

TEST(PackageChecks, VerifyTheNewestPackagesOncePerChange) {
  FakeKeytool keytool;
  testsupport::TempDir dir;
  testsupport::write_file(dir / "app.aab", "not a bundle");
  testsupport::write_file(dir / "app.ipa", "not an archive");
  // The state and both packages are in the folder before the view is mounted, so the first
  // verification already finds them.
  project::save_project_state(dir.path(), named(PlatformType::IosAndroid));
  MountedView view(dir.path(), keytool.settings());
  const auto& ws = view.ws();
  // Only the IPA's rows are waited for, and the bundle's are read straight after, so the test
  // relies on those being set no later.
  view.h().wait_until([&] { return !ws.ipa_checks.peek().empty(); });
  EXPECT_EQ(labels(ws.aab_checks.peek()), (std::vector<std::string>{"Signed", "Bundle manifest"}))
      << "no saved password: no expected fingerprint";
  EXPECT_EQ(ws.ipa_checks.peek(), (std::vector<CredCheck>{{"Readable", "Could not open the IPA", false}}));
  // Two packages but one run: keytool is used for the bundle alone.
  EXPECT_EQ(keytool.runs(), 1u);

  // Raising `tick` makes the view look at the folder again. As the packages are the same, the
  // count of runs must stay at 1.
  ws.tick.set(ws.tick.peek() + 1);  // the same files: nothing to verify again
  view.h().settle();
  EXPECT_EQ(keytool.runs(), 1u);

  // Packages that have gone are a change too: both lists must empty, and with nothing left to
  // verify keytool is not run again.
  fs::remove(dir / "app.aab");
  fs::remove(dir / "app.ipa");
  ws.tick.set(ws.tick.peek() + 1);
  view.h().wait_until([&] { return ws.ipa_checks.peek().empty(); });
  EXPECT_TRUE(ws.aab_checks.peek().empty());
  EXPECT_EQ(keytool.runs(), 1u);
}

TEST(PackageChecks, AnOvertakenVerificationLeavesTheNewerRows) {
  FakeKeytool keytool;
  // Makes keytool sleep for one second, which leaves time to remove the bundle while its check is
  // running.
  testsupport::write_file(keytool.home / "delay", "1");
  testsupport::TempDir dir;
  testsupport::write_file(dir / "app.aab", "not a bundle");
  project::save_project_state(dir.path(), named(PlatformType::Android));
  MountedView view(dir.path(), keytool.settings());
  const auto& ws = view.ws();
  view.h().wait_until([&] { return keytool.runs() == 1; });  // the slow check is under way
  fs::remove(dir / "app.aab");
  // Starts a newer look at the folder, which finds no bundle and settles on no rows while the
  // older check still sleeps.
  ws.tick.set(ws.tick.peek() + 1);
  view.h().settle();
  EXPECT_TRUE(ws.aab_checks.peek().empty());
  // 1.5 s outlasts the one-second sleep, so the older check has had time to finish. Its rows
  // describe a bundle that has been removed and must be dropped, not stored over the newer result.
  view.h().advance(std::chrono::milliseconds(1500));  // the slow check ends
  EXPECT_TRUE(ws.aab_checks.peek().empty()) << "the rows of the removed bundle do not come back";
}

// ---- The job drawer ---------------------------------------------------------------------

TEST(JobDrawer, AbsentUntilAJobRuns) {
  MountedView view(named(PlatformType::IosAndroid));
  // Asking for an open drawer is not enough: with no job to show there is none, whatever this flag
  // says.
  view.ws().drawer_open.set(true);
  view.h().settle();
  EXPECT_FALSE(view.h().exists(".drawer"));
  view.ws().ipa_job.set({JobState::Running, "Connecting\u2026"});
  view.h().settle();
  EXPECT_EQ(view.h().find("section.drawer").attr("aria-label"), "Jobs");
  // A default job value is an idle one, which counts as no job. The open flag is still true, so
  // the drawer goes only because its last job has.
  view.ws().ipa_job.set({});
  view.h().settle();
  EXPECT_FALSE(view.h().exists(".drawer")) << "gone again once no job is left";
}

TEST(JobDrawer, ChipsShowStatesAndChooseTheLog) {
  MountedView view(named(PlatformType::IosAndroid));
  auto& h = view.h();
  const auto& ws = view.ws();
  // The jobs are set with App Review first and Screenshots last, the reverse of the order the
  // chips must appear in, so chips drawn in order of arrival would fail.
  ws.review_job.set({JobState::Failed, "Missing export compliance.\nAnswer it first."});
  ws.build_phase.set({BuildPhase::Running, "build_apk.sh"});
  ws.app_phase.set(AppPhase::Generated);
  // The workspace is const here, so lines are pushed through a copy. A copy of a log shares its
  // lines with the original, which is why "Compiling" turns up in the drawer.
  jobs::Log build_log = ws.build_log;
  build_log.push("Compiling");
  h.settle();

  std::vector<std::string> chips;
  for (const auto& c : h.find_all(".drawer-chip")) chips.push_back(c.find("strong").text());
  EXPECT_EQ(chips, (std::vector<std::string>{"Screenshots", "Build", "App Review"})) << "in the fixed order";
  auto chip = [&](const char* label) { return chip_of(h, label); };
  EXPECT_EQ(chip("Build").find(".drawer-chip-text").text(), "Running build_apk.sh\u2026");
  // The first element of a chip is its dot, and the full class is compared so that it shows one
  // state only.
  EXPECT_EQ(chip("Build").elements().front().attr("class"), "drawer-dot dot-run");
  EXPECT_EQ(chip("Screenshots").elements().front().attr("class"), "drawer-dot dot-ok");
  EXPECT_EQ(chip("App Review").find(".drawer-chip-text").text(), "Failed");
  EXPECT_EQ(chip("App Review").elements().front().attr("class"), "drawer-dot dot-err");
  EXPECT_EQ(h.find(".drawer-toggle").text(), "Show log");
  EXPECT_FALSE(h.exists(".drawer-body"));
  EXPECT_FALSE(h.exists(".drawer-chip-active")) << "a closed drawer marks no chip";

  h.click(chip("Build"));  // a chip of a closed drawer opens it on its job
  EXPECT_TRUE(h.exists("section.drawer.drawer-open"));
  EXPECT_TRUE(chip("Build").has_class("drawer-chip-active"));
  EXPECT_EQ(h.find(".drawer-toggle").text(), "Hide log");
  EXPECT_EQ(h.find(".drawer-log").text(), "Compiling");

  h.click(chip("App Review"));  // another chip switches the log and stays open
  EXPECT_EQ(ws.drawer_kind.peek(), JobKind::AppReview);
  const auto alert = h.find(".drawer-error");
  EXPECT_EQ(alert.attr("role"), "alert");
  EXPECT_EQ(alert.text(), "Missing export compliance.\nAnswer it first.");
  EXPECT_EQ(alert.find("svg.icon").find_all("path").size(), 3u);
  EXPECT_EQ(h.find(".output-empty").text(), "No output yet.");

  // Closing changes only the open flag. The chosen job is kept, so the next click on the same
  // chip, or on the toggle, opens the drawer on that job again.
  h.click(chip("App Review"));  // the active chip closes the drawer
  EXPECT_FALSE(ws.drawer_open.peek());
  EXPECT_EQ(ws.drawer_kind.peek(), JobKind::AppReview);
  h.click(chip("App Review"));
  EXPECT_TRUE(ws.drawer_open.peek());
  h.click(".drawer-toggle");
  EXPECT_FALSE(ws.drawer_open.peek());
  h.click(".drawer-toggle");
  EXPECT_TRUE(ws.drawer_open.peek());

  // The chosen job may go idle while others stay: no chip is active, its log still shows.
  ws.review_job.set({});
  h.settle();
  // Screenshots and Build still have chips, so the drawer stays. The choice remains App Review,
  // which now has no chip to mark, and its error goes with the failed state.
  EXPECT_FALSE(h.exists(".drawer-chip-active"));
  EXPECT_EQ(h.find(".output-empty").text(), "No output yet.");
  EXPECT_FALSE(h.exists(".drawer-error"));
}

// A running build with the drawer open on it: its log.
jobs::Log running_build_log(const ws::Ws& ws) {
  // A running phase gives the drawer a job to show; without it, opening the drawer would draw
  // nothing. Nothing is settled here, so callers push their lines first and settle afterwards.
  ws.build_phase.set({BuildPhase::Running, "build_apk.sh"});
  ws.open_drawer(JobKind::Build);
  return ws.build_log;
}

// The paragraphs the drawer draws once `lines` have come in a running build's log.
std::vector<ui::testing::Node> drawn_lines(MountedView& view, const std::vector<std::string_view>& lines) {
  // All lines go in before the one settle, and the paragraphs come back in the order pushed, so
  // callers can match them to their cases by index.
  jobs::Log log = running_build_log(view.ws());
  for (auto line : lines) log.push(std::string(line));
  view.h().settle();
  return view.h().find_all(".drawer-log > p");
}

TEST(JobDrawer, LinesAreClassedByTheirWordsThenTheirFirstSign) {
  MountedView view(named(PlatformType::IosAndroid));
  auto& h = view.h();
  struct Case {
    const char* line;
    const char* cls;
  };
  const Case cases[] = {
      {"   Compiling tide v0.1.0", "log-line"},
      {"error[E0425]: cannot find value", "log-line log-error"},
      {"\u2705 Built, but 2 errors were ignored", "log-line log-error"},
      {"Build ERROR", "log-line log-error"},
      {"\u274C Upload failed", "log-line log-error"},
      {"\u2717 missing", "log-line log-error"},
      {"3 Warnings", "log-line log-warn"},
      {"\u26A0\uFE0F  Java 21 is newer than Gradle supports", "log-line log-warn"},
      {"\u26A0 plain sign", "log-line log-warn"},
      {"\u2705 Signed", "log-line log-success"},
      {"\U0001F389 Released", "log-line log-success"},
      {"  \u2705 after blanks", "log-line"},
      {"\u00C9rror accented is plain", "log-line"},
  };
  std::vector<std::string_view> pushed;
  for (const auto& c : cases) pushed.push_back(c.line);
  const auto lines = drawn_lines(view, pushed);
  // The loop indexes both lists, so a missing paragraph has to stop the test before it.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].text(), cases[i].line);
    EXPECT_EQ(lines[i].attr("class"), cases[i].cls) << cases[i].line;
  }
  // Checked on the last script recorded, so nothing that ran later can have moved the log away
  // from its end.
  EXPECT_NE(h.evals().back().script.find("el.scrollTop = el.scrollHeight"), std::string::npos)
      << "the log is brought to its end";
}

TEST(JobDrawer, ALongLineIsDrawnCutShortWithHowManyMoreCharactersItHolds) {
  MountedView view(named(PlatformType::IosAndroid));
  const std::string megabyte(1'000'000, 'x');
  std::string accented;  // 2,500 two-byte characters, then an error far past the cut
  for (int i = 0; i < 2500; ++i) accented += "\u00E9";
  accented += " error";
  struct Case {
    std::string line;
    std::string drawn;  // the drawn text before the count
    std::string more;   // the count's text; empty when the line is drawn whole
    const char* cls;
  };
  // `substr` counts bytes: 4000 bytes are 2000 two-byte characters, so the cut falls between
  // characters.
  const std::string first_accented = accented.substr(0, 4000);
  // The limit is 2000 characters, not bytes. A line of exactly 2000 is drawn whole and one of 2001
  // reports 1 more; a million leaves 998000. The accented line has 2500 + 6 = 2506 characters, so
  // 506 are left over. Its "error" lies in the part left out, yet the line is classed as an error,
  // so the class comes from the whole line.
  const Case cases[] = {
      {std::string(2000, 'a'), std::string(2000, 'a'), "", "log-line"},
      {std::string(2001, 'b'), std::string(2000, 'b'), "\u2026 1 more characters", "log-line"},
      {megabyte, std::string(2000, 'x'), "\u2026 998000 more characters", "log-line"},
      {accented, first_accented, "\u2026 506 more characters", "log-line log-error"},
  };
  std::vector<std::string_view> pushed;
  for (const auto& c : cases) pushed.push_back(c.line);
  const auto lines = drawn_lines(view, pushed);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& c = cases[i];
    const auto more = lines[i].query(".log-more");
    EXPECT_EQ(more ? more->text() : "", c.more) << i;
    // The count sits inside the line's own paragraph, so the paragraph's text is the cut line
    // followed by the count.
    EXPECT_EQ(lines[i].text(), c.drawn + c.more) << i;
    EXPECT_EQ(lines[i].attr("class"), c.cls) << i;
  }
  // Index 2 is the megabyte line's place among the cases. Only the drawing is cut.
  EXPECT_EQ(view.ws().build_log.peek()[2], megabyte) << "the log keeps the whole line";
}

TEST(JobDrawer, ALongLogGrowsAtItsEndAndANewRunStartsAfresh) {
  MountedView view(named(PlatformType::IosAndroid));
  auto& h = view.h();
  const auto& ws = view.ws();
  jobs::Log log = running_build_log(ws);
  // 600 lines are still few enough to be drawn in full, without spacers, as the 601 paragraphs
  // below show.
  for (int i = 0; i < 600; ++i) log.push("line " + std::to_string(i));
  h.settle();
  const auto evals = h.evals().size();
  // Forgets the work of drawing the first 600 lines, so the counts below belong to the one line
  // added next.
  h.dom().reset_counts();
  log.push("line 600");
  h.settle();
  auto lines = h.find_all(".drawer-log > p");
  ASSERT_EQ(lines.size(), 601u);
  EXPECT_EQ(lines.back().text(), "line 600");
  const auto& counts = h.dom().counts();
  // An operation that did not happen has no entry, and `at` would throw on it, hence the check
  // first.
  EXPECT_EQ(counts.contains("element") ? counts.at("element") : 0, 1) << "one new line makes one new paragraph";
  EXPECT_FALSE(counts.contains("remove")) << "and no line is drawn again";
  EXPECT_GT(h.evals().size(), evals) << "each new line scrolls the log";

  // Cleared through the workspace and pushed to through the copy: both act on the same lines. The
  // two changes arrive in one settle, and the old 601 paragraphs must still go.
  ws.build_log.clear();
  log.push("fresh");
  h.settle();
  lines = h.find_all(".drawer-log > p");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text(), "fresh");
}

// The rows of a long log as the page holds them: the spacers' heights and the lines drawn.
struct Drawn {
  // `above` and `below` are in rows, not pixels, so they can be added to the number of lines
  // drawn.
  std::size_t above = 0, below = 0;
  std::vector<std::string> lines;
};

Drawn drawn(const ui::testing::Harness& h) {
  Drawn d;
  // The `drawer-log-long` class and the two spacers are there only when part of the log is drawn,
  // so this helper is for logs long enough for that.
  const auto spacers = h.find_all(".drawer-log-long > .log-spacer");
  EXPECT_EQ(spacers.size(), 2u);
  auto rows = [](const ui::testing::Node& n) {
    // Takes what follows the colon; `stoul` skips the blank and stops at "px". A row is 18 px
    // high, so "height: 1800px" gives 100 rows.
    const auto style = n.attr("style").value_or("");  // "height: 1234px"
    return static_cast<std::size_t>(std::stoul(style.substr(style.find(':') + 1))) / 18;
  };
  d.above = rows(spacers.front());
  d.below = rows(spacers.back());
  for (const auto& line : h.find_all(".drawer-log-long > p")) d.lines.push_back(line.text());
  return d;
}

// What the page sends when the log shows 260 px of `content` from `top` on.
ui::Event scrolled_to(double top, double content) {
  // The end of the log is `content - top - 260` pixels below what shows. 260 px hold a little over
  // 14 rows of 18 px.
  ui::Event e;
  e.name = "scroll";
  e.scroll_top = top;
  e.client_height = 260;
  e.scroll_height = content;
  return e;
}

std::size_t scroll_scripts(const ui::testing::Harness& h) {
  // Scripts that bring the log to its end name `el.scrollHeight`, so a rise in this count means
  // the log was pulled down again.
  return static_cast<std::size_t>(std::ranges::count_if(
      h.evals(), [](const ui::testing::EvalCall& e) { return e.script.find("el.scrollHeight") != std::string::npos; }));
}

TEST(JobDrawer, ALongLogDrawsOnlyTheLinesNearWhatShowsAndScrollsToEveryLine) {
  MountedView view(named(PlatformType::IosAndroid));
  auto& h = view.h();
  const auto& ws = view.ws();
  jobs::Log log = running_build_log(ws);
  for (int i = 0; i < 100'000; ++i) log.push("line " + std::to_string(i));
  h.settle();
  auto d = drawn(h);
  ASSERT_FALSE(d.lines.empty());
  EXPECT_LT(d.lines.size(), 500u) << "a few hundred lines in the page, not the whole log";
  EXPECT_EQ(d.lines.back(), "line 99999") << "it starts at its end";
  // This sum must hold at every scroll position: each line is either drawn or stands for one row
  // of a spacer. Otherwise the scroll bar would jump as lines are drawn and dropped.
  EXPECT_EQ(d.above + d.lines.size() + d.below, 100'000u) << "the spacers keep the whole height";

  // New lines at the end cost what they add: no line drawn before is drawn again.
  h.dom().reset_counts();
  for (int i = 100'000; i < 101'000; ++i) log.push("line " + std::to_string(i));
  h.settle();
  d = drawn(h);
  EXPECT_EQ(d.lines.back(), "line 100999");
  EXPECT_EQ(d.above + d.lines.size() + d.below, 101'000u);
  const auto& counts = h.dom().counts();
  EXPECT_LE(counts.contains("element") ? counts.at("element") : 0, 1'000) << "at most one paragraph per new line";

  // Brought to its end by the page while more lines were drawn: the event comes when the log is
  // already longer, and the log still follows its end.
  const auto box = h.find(".drawer-log");
  // 101,000 lines of 18 px make 1,818,000 px. This height is used for the later events as well,
  // although the log grows a little in the meantime.
  const double height = 101'000.0 * 18;
  // The event leaves 2000 - 260 = 1740 px, about 96 rows, below what shows. That must not be taken
  // for the reader scrolling up.
  h.fire(box, scrolled_to(height - 2000, height));
  log.push("line 101000");
  h.settle();
  EXPECT_EQ(drawn(h).lines.back(), "line 101000");

  // Scrolled to the top, the first lines are drawn; new lines then leave the view alone.
  h.fire(box, scrolled_to(0, height));
  d = drawn(h);
  EXPECT_EQ(d.above, 0u);
  EXPECT_EQ(d.lines.front(), "line 0");
  const auto scrolls = scroll_scripts(h);
  log.push("line 101001");
  h.settle();
  EXPECT_EQ(drawn(h).lines.front(), "line 0");
  EXPECT_EQ(drawn(h).below + drawn(h).lines.size(), 101'002u) << "the new line adds to the height below";
  EXPECT_EQ(scroll_scripts(h), scrolls) << "a log read higher up is not pulled to its end";

  // Anywhere in the middle, the line at the scroll position is drawn.
  h.fire(box, scrolled_to(50'000.0 * 18, height));
  d = drawn(h);
  EXPECT_NE(std::ranges::find(d.lines, "line 50000"), d.lines.end());
  EXPECT_EQ(d.lines.front(), "line " + std::to_string(d.above)) << "each line sits at its own row";
  EXPECT_EQ(d.above + d.lines.size() + d.below, 101'002u);

  // Back at the end, it follows the new lines again.
  h.fire(box, scrolled_to(height - 260, height));
  // The event used the height of 101,000 lines while the log already holds 101,002, so it ends 36
  // px short of the true end. That still counts as being there.
  log.push("line 101002");
  h.settle();
  EXPECT_EQ(drawn(h).lines.back(), "line 101002");
  EXPECT_GT(scroll_scripts(h), scrolls);
}

TEST(JobDrawer, ALogThatGrowsLongKeepsFollowingItsEnd) {
  MountedView view(named(PlatformType::IosAndroid));
  auto& h = view.h();
  const auto& ws = view.ws();
  jobs::Log log = running_build_log(ws);
  // Goes from 100 to 3000 lines in steps, so the log passes from being drawn whole to being drawn
  // in part while it is followed. Checking after every batch shows at which size the end would be
  // lost.
  for (int batch = 0; batch < 30; ++batch) {
    for (int i = 0; i < 100; ++i) log.push("line " + std::to_string(batch * 100 + i));
    h.settle();
    const auto lines = h.find_all(".drawer-log > p");
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.back().text(), "line " + std::to_string(batch * 100 + 99)) << "after batch " << batch;
  }
  // Reading the spacers also confirms that the log has gone over to the partial drawing by now.
  const auto d = drawn(h);
  EXPECT_EQ(d.above + d.lines.size() + d.below, 3000u);
  EXPECT_EQ(d.lines.front(), "line " + std::to_string(d.above));
}

TEST(JobDrawer, ThePageGetsOneDrawingOfALogAtATime) {
  MountedView view(named(PlatformType::IosAndroid));
  auto& h = view.h();
  const auto& ws = view.ws();
  jobs::Log log = running_build_log(ws);
  log.push("line 0");
  h.settle();
  // Batch after batch while the page has not answered yet (the harness answers when it
  // settles): the first is drawn, the others wait for the page.
  const auto patches = h.patch_log().size();
  // Polling the executor runs the view's pending work without letting the page answer, which a
  // settle would do. `restart` is needed each time because the context stops once it runs out of
  // work, and a stopped one runs nothing.
  auto& io = h.runtime().io();
  for (int i = 1; i <= 50; ++i) {
    log.push("line " + std::to_string(i));
    io.restart();
    io.poll();
  }
  EXPECT_EQ(h.patch_log().size(), patches + 1) << "one drawing while the page is busy";
  EXPECT_EQ(h.find_all(".drawer-log p").size(), 2u);
  h.settle();  // the page takes it in: everything that came meanwhile is drawn at once
  // The 49 lines held back come in one more drawing, not 49: 2 + 49 = 51 paragraphs.
  EXPECT_EQ(h.patch_log().size(), patches + 2);
  EXPECT_EQ(h.find_all(".drawer-log p").size(), 51u);
}

}  // namespace
}  // namespace workspace::view
