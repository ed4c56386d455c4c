/*
 * Mounts the real project view on a temporary folder and compares what the window holds with what
 * is on disk and on screen. Tests act through three routes that differ in effect: `set_state`
 * changes the record in memory only, `refresh` raises `tick` so the derived checks look at files
 * again, and `ws.update` goes through merging, locking and saving. Step marks are then read with
 * `ws.status`, saves with `load_project_state`, and failures through the banners and `save_error`.
 * Outside programs are imitated by writing the state file directly, where its modification time
 * decides whether the window notices. The log tests at the end need only a root scope, not a view.
 */
#include "workspace/ws.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/file_lock.hpp"
#include "testsupport/testsupport.hpp"
#include "workspace/build_inputs.hpp"
#include "workspace/ws_test_support.hpp"

namespace workspace {
// Readable marks in failure messages.
void PrintTo(StepMark mark, std::ostream* os) {
  // Indexed by the enum's numeric value, so the names must stay in the declaration order of
  // `StepMark`, and a new enumerator needs its name here too.
  constexpr const char* kNames[] = {"Pending", "Running", "NeedsAttention", "Done"};
  *os << kNames[static_cast<int>(mark)];
}
}  // namespace workspace

namespace workspace::ws {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using project::PlatformType;
using project::ProjectState;
using testing::MountedView;

// A project whose App step is complete apart from its repository.
ProjectState named(PlatformType platform = PlatformType::IosAndroid) {
  auto s = ProjectState::with_defaults();
  s.app_name = "Tide";
  s.project_slug = "tide";
  // Both platforms share one id, so a source file naming `com.acme.tide` agrees with the project
  // on either, while `com.acme.old` does not.
  s.ios_bundle_id = s.android_bundle_id = "com.acme.tide";
  s.platform_type = platform;
  // The tests of failed or late saves look for this version in the file as proof that nothing was
  // written.
  s.version = "1.0.0";
  return s;
}

// Changes the state in memory (as a reload would) and lets the view catch up.
void set_state(MountedView& view, const std::function<void(ProjectState&)>& change) {
  // Works on a copy and puts it back with `set`, bypassing `update`: nothing reaches the state
  // file, so the record on disk stays as it was. Checks that take the changed field as input
  // recompute without a rise of `tick`.
  auto s = view.ws().state.peek();
  change(s);
  view.ws().state.set(s);
  view.h().settle();
}

// Needed after a test writes or removes project files or runs git: the derived checks do not watch
// the folder and would go on returning their last result.
void refresh(MountedView& view) {
  view.ws().tick.set(view.ws().tick.peek() + 1);
  view.h().settle();
}

TEST(WsJobState, EachJobShowsItsPhase) {
  MountedView view(named());
  const Ws& ws = view.ws();
  // Before any job has started, each kind shows a default `JobState`, so the drawer has nothing
  // left over to display.
  for (JobKind k : kJobKinds) EXPECT_EQ(ws.job_state(k), JobState()) << job_label(k);

  // `set` captures the `Ws` by reference and is called inside the loop, while the view is still
  // alive. The phases are never reset between cases; each case overwrites the signal of the kind
  // it then reads.
  struct Case {
    std::function<void()> set;
    JobKind kind;
    JobState shown;
  };
  // The table covers both kinds of mapping: phases that `job_state` must translate into a state
  // and a text, and jobs that already hold a `JobState`.
  for (const auto& c : {
           Case{[&] { ws.app_phase.set(AppPhase::GeneratingAi); },
                JobKind::Screenshots,
                {JobState::Running, "Generating\u2026"}},
           {[&] { ws.app_phase.set(AppPhase::Generating); },
            JobKind::Screenshots,
            {JobState::Running, "Generating\u2026"}},
           {[&] { ws.app_phase.set(AppPhase::Compositing); },
            JobKind::Screenshots,
            {JobState::Running, "Generating\u2026"}},
           {[&] { ws.app_phase.set(AppPhase::Generated); }, JobKind::Screenshots, {JobState::Done, "Generated"}},
           {[&] {
              // A failed phase carries its own message, which is shown as it is in place of a
              // fixed text.
              ws.app_phase.set({AppPhase::Failed, "no fonts"});
            },
            JobKind::Screenshots,
            {JobState::Failed, "no fonts"}},
           {[&] {
              // The string beside a build phase changes meaning with the phase. While running or
              // done it is the script's name and gets wrapped, so "build_apk.sh" becomes "Running
              // build_apk.sh…" or "build_apk.sh finished"; after a failure it is the message and
              // is shown unchanged.
              ws.build_phase.set({BuildPhase::Running, "build_apk.sh"});
            },
            JobKind::Build,
            {JobState::Running, "Running build_apk.sh\u2026"}},
           {[&] {
              ws.build_phase.set({BuildPhase::Done, "build_apk.sh"});
            },
            JobKind::Build,
            {JobState::Done, "build_apk.sh finished"}},
           {[&] {
              ws.build_phase.set({BuildPhase::Failed, "gradle exited with code 1"});
            },
            JobKind::Build,
            {JobState::Failed, "gradle exited with code 1"}},
           {[&] { ws.publish_phase.set(PublishPhase::Uploading); },
            JobKind::AppStoreListing,
            {JobState::Running, "Uploading\u2026"}},
           {[&] { ws.publish_phase.set(PublishPhase::Uploaded); },
            JobKind::AppStoreListing,
            {JobState::Done, "Uploaded"}},
           {[&] {
              // The Play listing has a signal of its own but uses the same `PublishPhase` values,
              // so setting it must not be confused with the App Store listing's phase.
              ws.android_publish_phase.set({PublishPhase::Failed, "401"});
            },
            JobKind::PlayListing,
            {JobState::Failed, "401"}},
           {[&] {
              // From here on the signals hold a `JobState` themselves, and `job_state` hands it
              // through unchanged.
              ws.ipa_job.set({JobState::Running, "Connecting\u2026"});
            },
            JobKind::IpaUpload,
            {JobState::Running, "Connecting\u2026"}},
           {[&] {
              ws.review_job.set({JobState::Done, "Submitted"});
            },
            JobKind::AppReview,
            {JobState::Done, "Submitted"}},
           {[&] {
              ws.release_job.set({JobState::Failed, "no track"});
            },
            JobKind::PlayRelease,
            {JobState::Failed, "no track"}},
       }) {
    c.set();
    EXPECT_EQ(ws.job_state(c.kind), c.shown) << job_label(c.kind) << " " << c.shown.text;
  }
}

TEST(WsStatus, VersionAndLanguages) {
  MountedView view(named());
  const Ws& ws = view.ws();
  struct Case {
    const char* label;
    std::function<void(ProjectState&)> change;
    StepMark version, languages;
  };
  // The cases build on each other: every `change` is applied to the state the previous case left,
  // so their order matters. The source added for en-US in the second case is what keeps Languages
  // done in the third.
  for (const auto& c : {
           Case{"no build numbers, no sources",
                [](ProjectState& s) {
                  // The version "1.0.0" is valid here, so the missing numbers alone cause the
                  // mark.
                  s.ios_build_number = 0;
                  s.android_version_code = 0;
                },
                StepMark::NeedsAttention, StepMark::Pending},
           {"numbers set, one of one language",
            [](ProjectState& s) {
              s.ios_build_number = 3;
              s.android_version_code = 7;
              s.locale_sources["en-US"] = {"/a.png"};
            },
            StepMark::Done, StepMark::Done},
           {"a valid version with build number 0",
            [](ProjectState& s) {
              // One number at 0 is enough to need attention when both platforms are targeted, even
              // though the Android code stays at 7.
              s.ios_build_number = 0;
              s.android_version_code = 7;
            },
            StepMark::NeedsAttention, StepMark::Done},
           {"invalid version, two of three languages",
            [](ProjectState& s) {
              // Both numbers are above 0 here (1, and 7 from before), so the version text alone is
              // at fault. With the earlier en-US source, two of three languages now have one: some
              // but not all gives NeedsAttention, where none gave Pending.
              s.version = "1.x";
              s.ios_build_number = 1;
              s.locales = {"en-US", "fr-FR", "de-DE"};
              s.locale_sources["fr-FR"] = {"/b.png"};
            },
            StepMark::NeedsAttention, StepMark::NeedsAttention},
           {"version with blanks around it", [](ProjectState& s) { s.version = " 1.2 "; }, StepMark::Done,
            StepMark::NeedsAttention},
       }) {
    set_state(view, c.change);
    EXPECT_EQ(ws.status(Step::Version), c.version) << c.label;
    EXPECT_EQ(ws.status(Step::Languages), c.languages) << c.label;
  }
}

TEST(WsStatus, BuildFollowsThePhaseAndTheNewestPackages) {
  MountedView view(named(PlatformType::Ios));
  const Ws& ws = view.ws();
  EXPECT_EQ(ws.status(Step::Build), StepMark::Pending) << "no packages at all";
  // Any package in the folder takes the step out of Pending, but only the targeted platform's
  // package can complete it.
  testsupport::write_file(view.folder() / "app.aab", "aab");
  refresh(view);
  EXPECT_EQ(ws.status(Step::Build), StepMark::NeedsAttention) << "an iOS project with only an .aab";
  testsupport::write_file(view.folder() / "out/app.ipa", "ipa");
  // The blanks around "out" are dropped and the path is taken from the project folder. Changing
  // this field is itself an input of the artifacts check, so the new .ipa is found although `tick`
  // did not rise.
  set_state(view, [](ProjectState& s) { s.ios_artifact_path = " out "; });
  EXPECT_EQ(ws.status(Step::Build), StepMark::Done) << "found through the artifact folder, without a refresh";
  // The phase comes before the packages: a running or failed build decides the mark even though an
  // .ipa is there.
  ws.build_phase.set({BuildPhase::Running, "build_ios_distribution.sh"});
  EXPECT_EQ(ws.status(Step::Build), StepMark::Running);
  ws.build_phase.set({BuildPhase::Failed, "boom"});
  EXPECT_EQ(ws.status(Step::Build), StepMark::NeedsAttention) << "even with packages";
  // Back to a finished phase, so that the packages decide again in the lines below.
  ws.build_phase.set({BuildPhase::Done, "build_ios_distribution.sh"});
  set_state(view, [](ProjectState& s) { s.platform_type = PlatformType::IosAndroid; });
  // Leaves only out/app.ipa, which is half of what a project for both platforms needs.
  fs::remove(view.folder() / "app.aab");
  refresh(view);
  EXPECT_EQ(ws.status(Step::Build), StepMark::NeedsAttention) << "both targeted, only the .ipa";
  // A desktop project is not held back by the missing .aab.
  set_state(view, [](ProjectState& s) { s.platform_type = PlatformType::Desktop; });
  EXPECT_EQ(ws.status(Step::Build), StepMark::Done);
}

TEST(WsStatus, BuildNeedsAttentionWhileAPackageFailsItsChecks) {
  MountedView view(named(PlatformType::IosAndroid));
  const Ws& ws = view.ws();
  testsupport::write_file(view.folder() / "app.ipa", "ipa");
  testsupport::write_file(view.folder() / "app.aab", "aab");
  refresh(view);
  const std::vector<CredCheck> passing = {{"Signer", "upload key", true}};
  // One passing and one failing entry: a single failed check is enough to spoil the package.
  const std::vector<CredCheck> failing = {{"Signer", "upload key", true}, {"Version", "1.0 in the bundle", false}};
  struct Case {
    const char* label;
    std::vector<CredCheck> ipa, aab;
    StepMark mark;
  };
  // Each row gives the .ipa's checks first and the .aab's second. Empty lists mean no verification
  // has run, which counts as no failure, so the step stays done.
  for (const auto& c :
       {Case{"both pass", passing, passing, StepMark::Done}, Case{"not verified yet", {}, {}, StepMark::Done},
        Case{"the .aab fails a check", passing, failing, StepMark::NeedsAttention},
        Case{"the .ipa fails a check", failing, passing, StepMark::NeedsAttention}}) {
    ws.ipa_checks.set(c.ipa);
    ws.aab_checks.set(c.aab);
    EXPECT_EQ(ws.status(Step::Build), c.mark) << c.label;
  }
  // Only the targeted platforms' packages count.
  set_state(view, [](ProjectState& s) { s.platform_type = PlatformType::Ios; });
  // Both signals are set again because the last case left the .ipa failing; now only the .aab
  // fails, and an iOS project must ignore it.
  ws.ipa_checks.set(passing);
  ws.aab_checks.set(failing);
  EXPECT_EQ(ws.status(Step::Build), StepMark::Done);
}

TEST(WsStatus, ScreenshotsMetadataAndSubmit) {
  MountedView view(named(PlatformType::Ios));
  const Ws& ws = view.ws();
  EXPECT_EQ(ws.status(Step::Screenshots), StepMark::Pending);
  EXPECT_EQ(ws.status(Step::Metadata), StepMark::Pending);
  EXPECT_EQ(ws.status(Step::Submit), StepMark::Pending);

  // A recorded path whose file does not exist counts as no screenshot at all.
  set_state(view, [&](ProjectState& s) { s.output_paths = {{"iPhone", view.folder() / "missing.png"}}; });
  EXPECT_EQ(ws.status(Step::Screenshots), StepMark::Pending);
  testsupport::write_file(view.folder() / "shot.png", "png");
  // One existing file among the recorded paths is enough: the missing iPhone shot stays in the
  // list and the step is still done.
  set_state(view, [&](ProjectState& s) { s.output_paths.push_back({"iPad", view.folder() / "shot.png"}); });
  EXPECT_EQ(ws.status(Step::Screenshots), StepMark::Done);
  // As with builds, a running or failed job overrides the files that exist.
  ws.app_phase.set(AppPhase::Compositing);
  EXPECT_EQ(ws.status(Step::Screenshots), StepMark::Running);
  ws.app_phase.set({AppPhase::Failed, "x"});
  EXPECT_EQ(ws.status(Step::Screenshots), StepMark::NeedsAttention);

  // Keywords alone make the text started but not complete; the description is what completes it
  // for iOS.
  set_state(view, [](ProjectState& s) { s.store_texts["en-US"].keywords = "tide"; });
  EXPECT_EQ(ws.status(Step::Metadata), StepMark::NeedsAttention);
  set_state(view, [](ProjectState& s) { s.store_texts["en-US"].description = "Tides."; });
  EXPECT_EQ(ws.status(Step::Metadata), StepMark::Done) << "an iOS project needs no short description";
  // Google Play also wants a short description, so the text that was complete for iOS falls back
  // to needing attention.
  set_state(view, [](ProjectState& s) { s.platform_type = PlatformType::IosAndroid; });
  EXPECT_EQ(ws.status(Step::Metadata), StepMark::NeedsAttention);
  // With no languages there is no text to ask for, and the short description still missing no
  // longer matters.
  set_state(view, [](ProjectState& s) { s.locales.clear(); });
  EXPECT_EQ(ws.status(Step::Metadata), StepMark::Done) << "no store languages";

  // The records are listed newest first. Neither completes the step: the submission was of 1.0.1,
  // and for the current 1.0.2 there is only an uploaded build.
  set_state(view, [](ProjectState& s) {
    s.platform_type = PlatformType::Ios;
    s.version = "1.0.2";
    s.releases = {{"2026-01-01 10:00", "ios", "1.0.1", 4, "Submitted for review"},
                  {"2026-01-01 09:00", "ios", "1.0.2", 5, "Uploaded build"}};
  });
  EXPECT_EQ(ws.status(Step::Submit), StepMark::Pending) << "the submission was of another version";
  set_state(view, [](ProjectState& s) {
    // The suffix "(manual)" must not stop the record from counting as a submission.
    s.releases.insert(s.releases.begin(), {"2026-01-02 10:00", "ios", "1.0.2", 5, "Submitted for review (manual)"});
  });
  EXPECT_EQ(ws.status(Step::Submit), StepMark::Done);
  // A failed job outweighs the submission already on record.
  ws.ipa_job.set({JobState::Failed, "403"});
  EXPECT_EQ(ws.status(Step::Submit), StepMark::NeedsAttention);
  // The upload's failure is still set here, so this shows that a running job outweighs a failed
  // one.
  ws.review_job.set({JobState::Running, "Submitting\u2026"});
  EXPECT_EQ(ws.status(Step::Submit), StepMark::Running);
  // Set before the two App Store jobs are cleared, so the Play failure is the only one left when
  // the mark is read.
  ws.release_job.set({JobState::Failed, "a Play job"});
  ws.review_job.set({});
  ws.ipa_job.set({});
  EXPECT_EQ(ws.status(Step::Submit), StepMark::Done) << "an iOS project ignores the Play jobs";
  // The same failure starts to count as soon as Android is targeted. Once it is cleared, each
  // targeted platform needs its own release record for the current version, and the iOS submission
  // does not stand in for the Play one.
  set_state(view, [](ProjectState& s) { s.platform_type = PlatformType::IosAndroid; });
  EXPECT_EQ(ws.status(Step::Submit), StepMark::NeedsAttention);
  ws.release_job.set({});
  EXPECT_EQ(ws.status(Step::Submit), StepMark::Pending) << "nothing released to Play yet";
  set_state(view, [](ProjectState& s) {
    s.releases.insert(s.releases.begin(), {"2026-01-03 10:00", "android", "1.0.2", 9, "Released to internal (draft)"});
  });
  EXPECT_EQ(ws.status(Step::Submit), StepMark::Done);
  // The releases are emptied as well, so the step is done because a desktop project has no store
  // to submit to and not because of old records.
  set_state(view, [](ProjectState& s) {
    s.platform_type = PlatformType::Desktop;
    s.releases.clear();
  });
  EXPECT_EQ(ws.status(Step::Submit), StepMark::Done);
}

TEST(WsStatus, AppNeedsNamesMatchingPackagesAndPushedCode) {
  MountedView view(ProjectState::with_defaults());
  const Ws& ws = view.ws();
  EXPECT_EQ(ws.status(Step::App), StepMark::Pending);
  set_state(view, [](ProjectState& s) {
    // Replaces the whole default record, then clears only the Android package, so its absence
    // matters just when Android is targeted.
    s = named(PlatformType::Ios);
    s.android_bundle_id.clear();
  });
  EXPECT_EQ(ws.status(Step::App), StepMark::NeedsAttention) << "an iOS project needs no package; not a repository";
  set_state(view, [](ProjectState& s) { s.platform_type = PlatformType::IosAndroid; });
  EXPECT_EQ(ws.status(Step::App), StepMark::Pending);

  set_state(view, [](ProjectState& s) { s.android_bundle_id = "com.acme.tide"; });
  // The id stands in a comment of the source file, which the reference check reads like any other
  // text.
  testsupport::write_file(view.folder() / "src/main.rs", "// market://details?id=com.acme.old\n");
  // Gives the folder a repository whose commits are all pushed, so the foreign package is the only
  // thing left to hold the step back.
  testing::push_to_bare_remote(view.folder());
  refresh(view);
  EXPECT_EQ(ws.package_refs.peek().size(), 1u);
  EXPECT_EQ(ws.status(Step::App), StepMark::NeedsAttention) << "another package named in the sources";
  // Correcting the file also leaves it modified against the last commit, which covers the
  // uncommitted case at the same time.
  testsupport::write_file(view.folder() / "src/main.rs", "// market://details?id=com.acme.tide\n");
  refresh(view);
  EXPECT_EQ(ws.status(Step::App), StepMark::Done) << "uncommitted files do not count";
  // Turns that modification into a commit the remote does not have, and this does hold the step
  // back.
  testing::git(view.folder(), {"commit", "-qam", "unpushed"});
  refresh(view);
  EXPECT_EQ(ws.status(Step::App), StepMark::NeedsAttention);
}

TEST(WsStatus, AccountsCountsWhatHolds) {
  // Declared before the view, so the keys folder outlives everything that reads from it. It is
  // empty, so the credentials can come only from the project folder.
  testsupport::TempDir keys;
  auto settings = settings::Settings::defaults();
  settings.keys_dir = keys.path().string();
  auto state = named(PlatformType::Android);
  MountedView view(state, settings);
  const Ws& ws = view.ws();
  // The folder is no repository yet, so no secret can be tracked in it.
  EXPECT_EQ(ws.status(Step::Accounts), StepMark::NeedsAttention) << "only the no-secrets check holds";

  // A tracked .env, no key, no backup: nothing holds.
  testsupport::write_file(view.folder() / ".env", "X=1\n");
  // Commits the .env along with the rest, which turns the one check that held into a failing one.
  testing::push_to_bare_remote(view.folder());
  refresh(view);
  EXPECT_EQ(ws.tracked_secrets.peek(), std::vector<std::string>{".env"});
  EXPECT_EQ(ws.status(Step::Accounts), StepMark::Pending);

  // Everything for Android, the secret untracked and a backup taken after the last key change.
  testsupport::write_file(view.folder() / "play.json", "{}");
  testsupport::write_file(view.folder() / "upload.jks", "jks");
  testsupport::write_file(view.folder() / ".env",
                          "GOOGLE_PLAY_JSON_KEY=" + (view.folder() / "play.json").string() +
                              "\nANDROID_KEYSTORE_PATH=" + (view.folder() / "upload.jks").string() +
                              "\nANDROID_KEYSTORE_PASSWORD=secret\n");
  // `--cached` takes the file out of git's index and leaves it on disk, so it stops being a
  // tracked secret while its credentials can still be read. No commit is needed for the check to
  // see it.
  testing::git(view.folder(), {"rm", "-q", "--cached", ".env"});
  // A date far ahead is later than any change to the key files just written, whatever the clock
  // says. `ws.settings` is the root's own signal, so the write goes through `write()` and not
  // through a copy.
  ws.settings.write()->last_backup_at = "2999-01-01 00:00";
  refresh(view);
  EXPECT_EQ(ws.status(Step::Accounts), StepMark::Done);
  // The key files have not changed; the failed test alone lowers the mark, and a later successful
  // one restores it.
  ws.play_test.set({JobState::Failed, "401"});
  EXPECT_EQ(ws.status(Step::Accounts), StepMark::NeedsAttention) << "a failed key test until the next test";
  ws.play_test.set({JobState::Done, "ok"});
  EXPECT_EQ(ws.status(Step::Accounts), StepMark::Done);

  // iOS asks for the identity, a matching App Store profile and the App Store Connect key too.
  set_state(view, [](ProjectState& s) { s.platform_type = PlatformType::IosAndroid; });
  EXPECT_EQ(ws.status(Step::Accounts), StepMark::NeedsAttention);
  const auto profile = view.folder() / "tide.mobileprovision";
  // The parts that must agree: the identifier is the team, a dot and the bundle id, so TEAM123
  // here has to match the team in the signing identity set below and `com.acme.tide` has to match
  // `ios_bundle_id`. The expiry lies far enough ahead to stay valid.
  testsupport::write_file(profile,
                          "<plist><dict><key>Name</key><string>Tide</string><key>TeamIdentifier</key><array>"
                          "<string>TEAM123</string></array><key>Entitlements</key><dict><key>application-identifier"
                          "</key><string>TEAM123.com.acme.tide</string></dict><key>ExpirationDate</key>"
                          "<date>2099-01-01T00:00:00Z</date></dict></plist>");
  testsupport::write_file(view.folder() / "AuthKey.p8", "key");
  // A second environment file, read in addition to the project's .env, which keeps the Android
  // credentials.
  testsupport::write_file(view.folder() / "fastlane/.env",
                          "APP_STORE_CONNECT_API_KEY_KEY_ID=K\nAPP_STORE_CONNECT_API_KEY_ISSUER_ID=I\n"
                          "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH=" +
                              (view.folder() / "AuthKey.p8").string() + "\n");
  ws.settings.write()->apple_identity = "Apple Distribution: Tide Co (TEAM123)";
  set_state(view, [&](ProjectState& s) { s.provisioning_profile = profile.string(); });
  refresh(view);
  EXPECT_EQ(ws.status(Step::Accounts), StepMark::Done);
  ws.asc_test.set({JobState::Failed, "401"});
  EXPECT_EQ(ws.status(Step::Accounts), StepMark::NeedsAttention);
  ws.asc_test.set({JobState::Running, "Testing\u2026"});
  EXPECT_EQ(ws.status(Step::Accounts), StepMark::Done) << "a new test leaves it not failed";
  // Only the team in brackets matters: TEAM999 no longer matches the profile's TEAM123. The mark
  // follows the settings signal at once, without a rise of `tick`.
  ws.settings.write()->apple_identity = "Apple Distribution: Other (TEAM999)";
  EXPECT_EQ(ws.status(Step::Accounts), StepMark::NeedsAttention) << "the profile's team differs";
}

TEST(WsUpdate, AppliesOnTopOfAnEditFromAnotherProcess) {
  MountedView view(named());
  const Ws& ws = view.ws();
  const auto file = project::project_state_path(view.folder());
  auto theirs = project::load_project_state(view.folder());
  // Changed in the file only; the window still holds the old name in memory.
  theirs.app_name = "Renamed by the tool server";
  testsupport::write_file(file, *project::project_state_to_json(theirs));
  fs::last_write_time(file, fs::last_write_time(file) + 3s);  // a clearly different time
  // The harness is not advanced between the outside edit and `update`, so it is `update` itself
  // that takes the edit in, not the poll.
  const auto tick = ws.tick.peek();

  ws.update([](ProjectState& s) { s.version = "2.0.0"; });
  auto saved = project::load_project_state(view.folder());
  EXPECT_EQ(saved.app_name, "Renamed by the tool server");
  EXPECT_EQ(saved.version, "2.0.0");
  EXPECT_EQ(ws.state.peek(), saved);
  // Exactly one rise for the outside edit. The second update below must not raise it again, or
  // each save of the window's own would recompute every derived check.
  EXPECT_EQ(ws.tick.peek(), tick + 1);

  ws.update([](ProjectState& s) { s.version = "2.0.1"; });
  EXPECT_EQ(ws.tick.peek(), tick + 1) << "its own save is no outside change";
  EXPECT_EQ(project::load_project_state(view.folder()).version, "2.0.1");
}

// Another program's save that the window has not noticed yet: the file rewritten in place
// with its time put back, as a save in the moment between the window's check and its own
// save looks to the window.
void save_unnoticed(const fs::path& folder, const ProjectState& theirs) {
  const auto file = project::project_state_path(folder);
  const auto time = fs::last_write_time(file);
  // The stream is a temporary, so it is flushed and closed at the end of this statement. That has
  // to happen before the time is put back, because a later flush would move the time again.
  std::ofstream(file, std::ios::trunc) << *project::project_state_to_json(theirs);
  fs::last_write_time(file, time);
}

TEST(WsUpdate, KeepsWhatAnotherProgramSavedBetweenItsChecks) {
  MountedView view(named());
  const Ws& ws = view.ws();
  // A copy of the record as opened, so the two fields set below are the only differences the other
  // program makes.
  auto theirs = ws.state.peek();
  theirs.support_url = "https://tide.example/help";
  theirs.store_texts["en-US"].keywords = "sea,tide";
  save_unnoticed(view.folder(), theirs);

  // Both sides touch the en-US text, one its keywords and the other its description. The merge
  // must therefore go down to the single field: taking either side's whole text would lose the
  // other's edit.
  ws.update([](ProjectState& s) {
    s.version = "2.0.0";
    s.store_texts["en-US"].description = "Tides, on time.";
  });
  const auto saved = project::load_project_state(view.folder());
  EXPECT_EQ(saved.support_url, "https://tide.example/help");
  EXPECT_EQ(saved.store_texts.at("en-US").keywords, "sea,tide");
  EXPECT_EQ(saved.store_texts.at("en-US").description, "Tides, on time.");
  EXPECT_EQ(saved.version, "2.0.0");
  EXPECT_EQ(ws.state.peek(), saved) << "the window shows the record it saved";
}

TEST(WsUpdate, AStateFileThatCannotBeReadKeepsTheWindowsRecordAndNamesTheFile) {
  auto start = named();
  start.support_url = "https://tide.example/help";
  start.locales = {"en-US", "fr-FR"};
  MountedView view(start);
  const Ws& ws = view.ws();
  auto& h = view.h();
  const auto file = project::project_state_path(view.folder());
  const std::string broken = "{\n  \"app_name\": \"Tide\",\n}";  // a hand edit's trailing comma
  testsupport::write_file(file, broken);
  fs::last_write_time(file, fs::last_write_time(file) + 3s);

  // No edit is made first: the poll, which runs every 2 s, has to find the broken file by itself.
  h.wait_until([&] { return h.exists(".ws-banner"); }, 10s);
  const auto shown = ws.state.peek();
  EXPECT_EQ(shown.app_name, "Tide");
  EXPECT_EQ(shown.support_url, "https://tide.example/help");
  EXPECT_EQ(shown.locales, start.locales);
  const std::string said =
      file.string() + " could not be read: parse error at line 3, column 1: expected a key in " + "double quotes. ";
  const std::string kept = " The file as it was is kept as " + file.string() + ".unreadable.";
  EXPECT_EQ(h.find(".ws-banner[role=alert]").text(),
            said + "The window keeps the project as shown here, and your next change saves it over that file." + kept);
  EXPECT_EQ(testsupport::read_file(file.string() + ".unreadable"), broken);

  // There is no readable record to merge with, so this save writes everything the window holds,
  // including the support address and languages that the broken file lacks.
  ws.update([](ProjectState& s) { s.theme_prompt = "calm"; });
  h.settle();
  auto expected = shown;
  expected.theme_prompt = "calm";
  EXPECT_EQ(project::load_project_state(view.folder()), expected) << "the window's record, saved whole";
  // The banner stays after the save but changes its middle sentence, so the user still learns
  // where the old file went.
  EXPECT_EQ(h.find(".ws-banner[role=alert]").text(), said + "The project as shown here has been saved over it." + kept);
  EXPECT_FALSE(fs::exists(file.string() + ".unreadable.2")) << "kept once";
  EXPECT_TRUE(ws.save_error.peek().empty());
}

TEST(WsUpdate, ALockThatStaysTakenIsShownAndTheEditSavedOnceItGoes) {
  MountedView view(named());
  const Ws& ws = view.ws();
  auto& h = view.h();
  {
    // The second argument is how long to wait for the lock. It is held to the end of this block,
    // so `update` has to wait its full 5 s and give up before the lock is released.
    auto held = file_lock::take(view.folder(), 1s);  // another program, saving for ever
    ASSERT_TRUE(held) << held.error();
    ws.update([](ProjectState& s) { s.version = "5.0.0"; });
  }
  // The message is the failed save's (shown as every failed save is), and the edit stays.
  EXPECT_EQ(ws.save_error.peek(),
            fmt::format("Failed to save project state to \"{}\": {} is locked by another program (waited 5 s)",
                        project::project_state_path(view.folder()).string(), view.folder().string()));
  EXPECT_EQ(ws.state.peek().version, "5.0.0");
  // Memory and file differ on purpose at this point: 5.0.0 waits in the window while the file
  // still has 1.0.0.
  EXPECT_EQ(project::load_project_state(view.folder()).version, "1.0.0");
  // No further edit is made, so it is the poll that repeats the failed save and clears the
  // message.
  h.wait_until([&] { return ws.save_error.peek().empty(); }, 10s);
  EXPECT_EQ(project::load_project_state(view.folder()).version, "5.0.0");
}

TEST(WsUpdate, AFolderThatIsGoneLosesNoEditAndSaysSoInTheView) {
  MountedView view(named());
  const Ws& ws = view.ws();
  auto& h = view.h();
  EXPECT_FALSE(h.exists(".ws-banner"));
  // Moved and not deleted, so that the older file with version 1.0.0 can come back later and
  // compete with the unsaved edit.
  const fs::path moved = view.folder().parent_path() / "moved";
  fs::rename(view.folder(), moved);

  ws.update([](ProjectState& s) { s.version = "3.0.0"; });
  h.settle();
  EXPECT_EQ(ws.state.peek().version, "3.0.0");
  EXPECT_EQ(ws.state.peek().app_name, "Tide") << "the record in memory is not replaced by an empty one";
  EXPECT_TRUE(ws.folder_missing.peek());
  EXPECT_TRUE(ws.save_error.peek().starts_with("Failed to save project state to ")) << ws.save_error.peek();
  const auto banners = h.find_all(".ws-banner[role=alert]");
  // Two separate messages, the missing folder first and then the failed save. The assertion also
  // guards the two indexed reads below.
  ASSERT_EQ(banners.size(), 2u) << h.html();
  EXPECT_EQ(banners[0].text(), "This project's folder no longer exists: " + view.folder().string() +
                                   ". Changes can't be saved until it is back.");
  EXPECT_EQ(banners[1].text(), ws.save_error.peek());

  // Back again (the file as it was): what was changed meanwhile is saved within a few
  // seconds, not replaced by the older file, and the banners go.
  fs::rename(moved, view.folder());
  h.wait_until([&] { return !h.exists(".ws-banner"); }, 10s);
  EXPECT_EQ(project::load_project_state(view.folder()).version, "3.0.0");
  EXPECT_EQ(ws.state.peek().version, "3.0.0");
  // An ordinary edit afterwards shows that the recovered window merges and saves normally again.
  ws.update([](ProjectState& s) { s.theme_prompt = "back"; });
  const auto saved = project::load_project_state(view.folder());
  EXPECT_EQ(saved.version, "3.0.0");
  EXPECT_EQ(saved.theme_prompt, "back");
  EXPECT_EQ(saved.app_name, "Tide");
}

TEST(WsUpdate, TheViewNoticesAFolderThatGoesAwayWhileOpen) {
  MountedView view(named());
  auto& h = view.h();
  // Without an edit no save is tried, so the poll must set the banner by itself and `save_error`
  // stays empty.
  fs::remove_all(view.folder());
  h.wait_until([&] { return h.exists(".ws-banner"); }, 10s);
  EXPECT_EQ(view.ws().state.peek().app_name, "Tide") << "what the window shows stays";
  EXPECT_TRUE(view.ws().save_error.peek().empty()) << "nothing was saved yet";
}

TEST(WsUpdate, ARecentProjectWhoseFolderIsGoneSaysSoOnOpeningAndEveryEditShowsTheFailedSave) {
  testsupport::TempDir gone;
  // The subfolder is never created, so the project opens on a path that does not exist.
  MountedView view(gone.path() / "tide");
  auto& h = view.h();
  h.settle();
  // On opening, before any edit: the folder is gone, and the opening's own save (the
  // version filled in) failed.
  const std::string failed =
      fmt::format("Failed to save project state to \"{}\": ", project::project_state_path(view.folder()).string());
  auto banners = h.find_all(".ws-banner[role=alert]");
  ASSERT_EQ(banners.size(), 2u) << h.html();
  EXPECT_EQ(banners[0].text(), "This project's folder no longer exists: " + view.folder().string() +
                                   ". Changes can't be saved until it is back.");
  EXPECT_TRUE(banners[1].text().starts_with(failed)) << banners[1].text();

  // An edit as the user makes it: kept in memory, and the failed save stays in the window.
  ASSERT_EQ(h.find(".ws-step-active .ws-step-label").text(), "App");
  // The first field of the App step is the project's name, so typing here takes the same way
  // through `update` as a user's edit.
  const auto name = h.find_all(".build-config-field").front().find("input");
  h.type(name, "Tide Pro");
  EXPECT_EQ(view.ws().state.peek().app_name, "Tide Pro");
  EXPECT_EQ(name.value(), "Tide Pro");
  banners = h.find_all(".ws-banner[role=alert]");
  ASSERT_EQ(banners.size(), 2u) << h.html();
  EXPECT_TRUE(banners[1].text().starts_with(failed)) << banners[1].text();
  // A failed save must not create the folder, since that would make a lost project look like an
  // empty one.
  EXPECT_FALSE(fs::exists(view.folder()));
}

TEST(WsUpdate, ASaveThatFailsInAFolderThatIsThereIsShownUntilOneWorks) {
  MountedView view(named());
  const Ws& ws = view.ws();
  auto& h = view.h();
  // Something in the way of the state file: every save fails, the folder is fine.
  const fs::path file = project::project_state_path(view.folder());
  fs::remove(file);
  // A directory with something in it stands where the state file belongs, so a save cannot put a
  // file there, while the project folder itself still exists. That is why one banner is expected
  // and not two.
  fs::create_directories(file / "in-the-way");

  ws.update([](ProjectState& s) { s.version = "4.0.0"; });
  h.settle();
  EXPECT_FALSE(ws.folder_missing.peek());
  EXPECT_EQ(ws.state.peek().version, "4.0.0");
  const auto banners = h.find_all(".ws-banner[role=alert]");
  ASSERT_EQ(banners.size(), 1u) << h.html();
  EXPECT_TRUE(banners[0].text().starts_with(fmt::format("Failed to save project state to \"{}\": ", file.string())))
      << banners[0].text();
  EXPECT_EQ(banners[0].text(), ws.save_error.peek());

  // Out of the way again: the edits are saved without another one, and the message goes.
  fs::remove_all(file);
  // Only the obstacle is removed; the poll sees that the last save failed and writes the whole
  // record again.
  h.wait_until([&] { return !h.exists(".ws-banner"); }, 10s);
  EXPECT_EQ(project::load_project_state(view.folder()).version, "4.0.0");
  EXPECT_EQ(project::load_project_state(view.folder()).app_name, "Tide");
}

TEST(WsSpawn, AJobOutlivesItsScreenAndEndsWithTheView) {
  MountedView view(named());
  // A copy, as a job would hold it, because it is used after the view has closed.
  const Ws ws = view.ws();
  // Shared with the coroutine, so the count can be read after the task and its scope are gone.
  auto beats = std::make_shared<int>(0);
  ws.spawn([beats]() -> rt::Task<void> {
    for (;;) {
      ++*beats;
      co_await rt::sleep(5ms);
    }
  });
  view.h().advance(50ms);
  view.h().click(view.h().by_text("Languages"));
  EXPECT_EQ(ws.step.peek(), Step::Languages);
  view.h().advance(50ms);
  const int after_step_change = *beats;
  EXPECT_GT(after_step_change, 2);
  view.close();
  const int at_close = *beats;
  view.h().advance(40ms);
  // One beat more is allowed for a wake-up that was already due when the view closed; a task still
  // running would add several in 40 ms.
  EXPECT_LE(*beats, at_close + 1);
  ws.update([](ProjectState& s) { s.version = "9.9.9"; });  // a job finishing late changes nothing
  EXPECT_EQ(project::load_project_state(view.folder()).version, "1.0.0");
}

TEST(WsPickers, AnAnswerAfterTheViewClosedChangesNothing) {
  MountedView view(named());
  const auto before = testsupport::read_file(project::project_state_path(view.folder()));
  // The answer is queued before the picker opens, so the dialog has one ready while the view goes
  // away.
  view.host().open_answers.push_back({view.folder() / "a.png"});
  jobs::pick_sources(view.ws());  // the dialog answers while the view is closing
  view.close();
  // Shows that the dialog really opened; otherwise the unchanged file would prove nothing.
  EXPECT_EQ(view.host().dialogs.size(), 1u);
  EXPECT_EQ(testsupport::read_file(project::project_state_path(view.folder())), before);
}

TEST(WsOpen, FillsEmptyFieldsFromTheProjectAndStartsAtTheFirstUnfinishedStep) {
  testsupport::TempDir dir;
  // No state file exists yet, so the slug "harbor" can come only from the project's own files.
  testsupport::write_file(dir / "Dioxus.toml",
                          "[application]\nname = \"harbor\"\n\n[bundle]\nidentifier = \"com.acme.harbor\"\n");
  testsupport::write_file(dir / "Cargo.toml", "[package]\nname = \"harbor\"\nversion = \"0.3.0\"\n");
  MountedView view(dir.path());
  const auto& state = view.ws().state.peek();
  EXPECT_EQ(state.project_slug, "harbor");
  EXPECT_EQ(project::load_project_state(dir.path()), state) << "the filled fields were saved";
  EXPECT_EQ(view.ws().step.peek(), Step::App) << "App needs attention: the folder is no repository";
}

TEST(WsOpen, FirstStepRule) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&, ProjectState&)> prepare;
    Step first;
  };
  for (const auto& c : {
           Case{"nothing named", [](const fs::path&, ProjectState&) {}, Step::App},
           {"a desktop project with pushed code",
            [](const fs::path&dir, ProjectState&s) {
              s = named(PlatformType::Desktop);
              testing::push_to_bare_remote(dir);
            },
            Step::Languages},
           {"every desktop step done",
            [](const fs::path&dir, ProjectState&s) {
              s = named(PlatformType::Desktop);
              // This image is never written: Languages counts the recorded source, whereas the
              // screenshot below has to exist as a file.
              s.locale_sources["en-US"] = {dir / "a.png"};
              testsupport::write_file(dir / "out.png", "png");
              // With the last gap closed no unfinished step is left, and the rule falls back to
              // App. The first case gives App too, but because that step really is unfinished.
              s.output_paths = {{"Mac", dir / "out.png"}};
              testing::push_to_bare_remote(dir);
            },
            Step::App},
       }) {
    testsupport::TempDir dir;
    auto state = ProjectState::with_defaults();
    c.prepare(dir.path(), state);
    // Saved before the view is mounted, because opening reads the state from the file and picks
    // the first step from it.
    project::save_project_state(dir.path(), state);
    MountedView view(dir.path());
    EXPECT_EQ(view.ws().step.peek(), c.first) << c.label;
  }
}

TEST(LogSignal, IsAJobLogAndANewRunIsANewList) {
  ui::RootScope root;
  // Signals are made under the current owner, so the scope has to stay entered while the log is
  // created and used.
  auto entered = root.enter();
  LogSignal log;
  const auto first = log.peek().id();
  // The conversion gives a sink that writes into this same signal, which is why lines pushed to it
  // show up in `log`.
  jobs::Log sink = log;
  sink.push("one");
  sink.push("two");
  EXPECT_EQ(log.peek(), (LogLines{"one", "two"}));
  EXPECT_EQ(log.peek().id(), first) << "adding lines keeps the list";
  // A reader that remembers how many lines it has shown needs the new id to know that it must
  // start over.
  log.clear();
  EXPECT_TRUE(log.peek().empty());
  EXPECT_NE(log.peek().id(), first);
  const LogLines copy = log.peek();
  EXPECT_NE(copy.id(), log.peek().id()) << "a copy is a list of its own";
}

TEST(LogSignal, TakesABatchOfLinesAsOneChange) {
  ui::RootScope root;
  auto entered = root.enter();
  LogSignal log;
  int changes = 0;
  ui::effect([&] {
    // Reading with `get()` subscribes the effect to the log; `peek()` would leave the count at its
    // first run.
    log.get();
    ++changes;
  });
  ui::flush();
  // Taken after the flush, so the effect's first run is not counted as a change.
  const int before = changes;
  // Each number is the offset just past its line: "first" is 0 to 5, "second" 5 to 11 and "third"
  // 11 to 16, the length of the whole text.
  const std::uint32_t ends[] = {5, 11, 16};
  jobs::Log(log).push_lines("firstsecondthird", ends);
  ui::flush();
  EXPECT_EQ(log.peek(), (LogLines{"first", "second", "third"}));
  EXPECT_EQ(changes, before + 1) << "one redraw for the whole batch";
}

}  // namespace
}  // namespace workspace::ws
