/*
 * Mounts the Submit screen over small made-up projects and compares the text it renders with
 * expected strings. The helpers at the top flatten cards, readiness rows and stage buttons into
 * string lists, so one comparison covers wording, order and enabled state together. A typical test
 * mounts a project, shows the step, then edits the workspace or clicks, and reads the page again.
 * Where a test changes the workspace directly with the step already on screen, it calls `settle`
 * or waits before reading. Tests of stored answers also load the project back from its folder.
 */
#include "workspace/steps/store/submit.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "project.hpp"
#include "testsupport/testsupport.hpp"
#include "workspace/jobs/publish/publish_test_support.hpp"
#include "workspace/steps/steps_test_support.hpp"
#include "workspace/ws_test_support.hpp"

namespace workspace::steps::store {
namespace {

namespace fs = std::filesystem;
using project::PlatformType;
using project::ProjectState;
using project::StoreText;
using steps::testing::Alone;
using steps::testing::named;
using steps::testing::show;
using testsupport::write_file;
using workspace::testing::MountedView;
using Strings = std::vector<std::string>;

// The rows of the card whose heading is `heading`, as "{label}: {detail}" with "✓" or "✗".
Strings rows(ui::testing::Harness& h, const std::string& heading) {
  // Cards are matched by heading text, so the same row labels under another store are not picked
  // up. A store that isn't shown yields an empty list, which fails a comparison instead of
  // throwing.
  for (const auto& card : h.find_all(".platform-card")) {
    if (card.find("h2").text() != heading) continue;
    Strings out;
    for (const auto& r : card.find_all(".check-row"))
      out.push_back((r.has_class("check-ok") ? "\u2713 " : "\u2717 ") + r.find(".check-label").text() + ": " +
                    r.find(".check-detail").text());
    return out;
  }
  return {};
}

// The headings in page order. The store cards sit together inside one `platform-cards` wrapper
// while the other cards are direct children of the step, so the wrapper is opened up to give one
// flat list.
Strings card_headings(ui::testing::Harness& h) {
  Strings out;
  for (const auto& c : h.find(".step").elements()) {
    if (c.has_class("platform-cards")) {
      for (const auto& card : c.elements()) out.push_back(card.find("h2").text());
      continue;
    }
    // Takes the first `h2` only, so further headings inside a card would not add entries.
    out.push_back(c.find_all("h2").front().text());
  }
  return out;
}

// Every stage button as "{text}", with " [disabled]" when it is.
Strings buttons(ui::testing::Harness& h) {
  // Goes through the stages of both stores in page order. With both targeted, entries 0 to 2 are
  // the App Store's and entries 3 and 4 Google Play's.
  Strings out;
  for (const auto& s : h.find_all(".release-stage")) {
    const auto b = s.find("button");
    out.push_back(b.text() + (b.has_attr("disabled") ? " [disabled]" : ""));
  }
  return out;
}

// Finds a stage by card and title, because both stores have a stage whose button reads "Upload
// listing". It throws when nothing matches, so a renamed stage ends the test with a message naming
// it.
ui::testing::Node stage(ui::testing::Harness& h, const std::string& card, const std::string& title) {
  for (const auto& c : h.find_all(".platform-card"))
    if (c.find("h2").text() == card)
      for (const auto& s : c.find_all(".release-stage"))
        if (s.find("h3").text() == title) return s;
  throw std::runtime_error("no stage " + card + " " + title);
}

// A project of both stores with three languages, two described, and exported screenshots.
ProjectState described(const fs::path& shots) {
  // The three languages differ on purpose. en-US has both texts, fr-FR has a description but a
  // blank short description, and hi has only whitespace. The App Store row therefore counts 2 of
  // 3, and the Play row, which also needs the short description, counts 1 of 3.
  auto s = named();
  s.version = " 1.2.0 ";
  s.locales = {"en-US", "fr-FR", "hi"};
  s.store_texts["en-US"] = {.description = "Tides", .short_description = "Tide tables"};
  s.store_texts["fr-FR"] = {.description = "Marées", .short_description = "  "};
  s.store_texts["hi"] = {.description = " \t "};
  for (const auto& [label, file] : std::vector<std::pair<std::string, std::string>>{
           {"iOS iPhone 6.9\" Display [en-US] 1", "ios-en-1.png"},
           {"iOS iPhone 6.9\" Display [en-US] 2", "ios-en-2.png"},
           {"iOS iPad Pro (12.9-inch) [fr-FR] 1", "ios-fr-1.png"},
           {"iOS iPad Pro (12.9-inch) [fr-FR] 2", "ios-fr-2.png"},
           {"iOS iPhone 6.5\" Display [hi] 1", "ios-hi-1.png"},  // deleted below
           {"Android Phone [en-US] 1", "android-1.png"},
           {"Android Feature Graphic [en-US]", "feature.png"},
           {"Android Tablet [en-US] 1", "tablet.png"},
           {"Desktop 1280x800 [en-US] 1", "desktop.png"}}) {
    // The hi screenshot is listed in `output_paths` but never written, so a count taken from the
    // list alone would give 5 files and 3 languages instead of the expected 4 and 2.
    if (file != "ios-hi-1.png") write_file(shots / file, "png");
    s.output_paths.emplace_back(label, shots / file);
  }
  return s;
}

TEST(SubmitStep, ShowsACardPerTargetedStore) {
  struct Case {
    PlatformType platform;
    Strings headings;
  };
  // Each platform gets a fresh project and view. The status and history cards are expected
  // whichever stores are targeted, and the App Store comes before Google Play when both are.
  for (const auto& c : {Case{PlatformType::Ios, {"App Store", "In the stores now", "History"}},
                        Case{PlatformType::Android, {"Google Play", "In the stores now", "History"}},
                        Case{PlatformType::IosAndroid, {"App Store", "Google Play", "In the stores now", "History"}}}) {
    MountedView view(named(c.platform));
    show(view, Step::Submit);
    EXPECT_EQ(card_headings(view.h()), c.headings) << project::platform_type_name(c.platform);
  }
  // The project view never shows a desktop project's Submit step: the screen alone.
  Alone<SubmitStep> alone(named(PlatformType::Desktop));
  EXPECT_EQ(card_headings(alone.h()), (Strings{"In the stores now", "History"}));
}

TEST(SubmitStep, ReadinessRowsCountWhatIsReallyThere) {
  testsupport::TempDir shots;
  MountedView view(described(shots.path()));
  show(view, Step::Submit);
  auto& h = view.h();
  // The stored version is " 1.2.0 " and the row shows it trimmed. Screenshots pass with one
  // language missing, while Store text fails for a missing description as well as for the missing
  // support URL.
  EXPECT_EQ(rows(h, "App Store"), (Strings{
                                      "\u2717 Account: API key missing or incomplete",
                                      "\u2713 Version: 1.2.0",
                                      "\u2717 Store text: 2 of 3 languages described \u00B7 no support URL",
                                      "\u2713 Screenshots: 4 files \u00B7 2 of 3 languages",
                                      "\u2717 IPA: Not built yet",
                                  }));
  // Google Play has neither a Version row nor a support URL note. Three labels start with
  // "Android", yet 2 files are expected, so not each Android image counts as a screenshot.
  EXPECT_EQ(rows(h, "Google Play"), (Strings{
                                        "\u2717 Account: Service account missing",
                                        "\u2717 Store text: 1 of 3 languages described",
                                        "\u2713 Screenshots: 2 files",
                                        "\u2717 AAB: Not built yet",
                                    }));

  // A failing row leads to the step that repairs it.
  const auto fix = h.find_all(".platform-card")[0].find_all(".check-row")[2].find(".check-fix");
  EXPECT_EQ(fix.text(), "Store text \u2192");
  h.click(fix);
  // The click is judged by the workspace's current step, which is what the link has to change.
  EXPECT_EQ(view.ws().step.peek(), Step::Metadata);
}

TEST(SubmitStep, StoreTextAndVersionRowsAtTheirEdges) {
  struct Case {
    const char* name;
    std::function<void(ProjectState&)> change;
    Strings app_store;  // the Version and Store text rows
    std::string play;   // the Store text row
  };
  // The cases run in order on one project and build on each other. The last one sets only the
  // version and the URL, and gets its "2 of 2 languages described" from the languages and texts
  // left by the case before it.
  const Case cases[] = {
      {"no languages, a support URL",
       [](ProjectState& s) {
         s.locales.clear();
         s.support_url = "https://tide.example/help";
       },
       {"\u2713 Version: 1.2.0", "\u2713 Store text: 0 of 0 languages described"},
       "\u2713 Store text: 0 of 0 languages described"},
      {"no languages, a blank support URL",
       [](ProjectState& s) {
         s.locales.clear();
         // A URL of blanks counts as none. The App Store row fails on that alone, even with 0 of 0
         // languages, while the Play row still passes.
         s.support_url = "  ";
       },
       {"\u2713 Version: 1.2.0", "\u2717 Store text: 0 of 0 languages described \u00B7 no support URL"},
       "\u2713 Store text: 0 of 0 languages described"},
      {"two described languages, no support URL",
       [](ProjectState& s) {
         s.locales = {"en-US", "fr-FR"};
         s.store_texts = {{"en-US", StoreText{.description = "a", .short_description = "b"}},
                          {"fr-FR", StoreText{.description = "c", .short_description = "d"}}};
       },
       {"\u2713 Version: 1.2.0", "\u2717 Store text: 2 of 2 languages described \u00B7 no support URL"},
       "\u2713 Store text: 2 of 2 languages described"},
      {"four version parts",
       [](ProjectState& s) {
         s.version = "1.2.3.4";
         s.support_url = "u";
       },
       {"\u2717 Version: Not a valid version", "\u2713 Store text: 2 of 2 languages described"},
       "\u2713 Store text: 2 of 2 languages described"},
  };
  MountedView view(named());
  show(view, Step::Submit);
  auto& h = view.h();
  for (const auto& c : cases) {
    view.ws().update(c.change);
    h.settle();
    const auto app_store = rows(h, "App Store");
    // Rows are picked by position: in the App Store card 0 is Account, 1 Version and 2 Store text.
    // Google Play has no Version row, so its Store text is at 1.
    EXPECT_EQ((Strings{app_store[1], app_store[2]}), c.app_store) << c.name;
    EXPECT_EQ(rows(h, "Google Play")[1], c.play) << c.name;
  }
}

TEST(SubmitStep, AccountRowsNeedKeysAndAnIdentifier) {
  auto state = publish_testing::publish_state();
  // A blank identifier beside complete keys separates the two conditions of the Account row: the
  // keys alone must not make it pass.
  state.ios_bundle_id = "  ";
  publish_testing::PublishProject p(state);
  auto& h = p.view().h();
  p.rescan();  // the keys were written after the view opened
  p.view().ws().step.set(Step::Submit);
  h.settle();
  // The three spaces after the colon are the separator added by `rows` plus the two stored in the
  // bundle identifier.
  EXPECT_EQ(rows(h, "App Store")[0], "\u2717 Account:   ") << "the keys pass: the blank identifier as stored";
  EXPECT_EQ(rows(h, "Google Play")[0], "\u2713 Account: com.example.app");
}

TEST(SubmitStep, ABuiltIpaPassesItsRowAndShowsItsChecks) {
  MountedView view(named(PlatformType::Ios));
  // The file only has to exist for the IPA row to pass. Its content is no archive, so the separate
  // Build checks row has to fail.
  write_file(view.folder() / "Tide.ipa", "not a zip");
  view.ws().tick.set(view.ws().tick.peek() + 1);
  show(view, Step::Submit);
  auto& h = view.h();
  // The check results arrive some time after the step is shown, and the sixth row depends on them,
  // so the test waits for them before reading the rows.
  h.wait_until([&] { return !view.ws().ipa_checks.peek().empty(); });
  const auto got = rows(h, "App Store");
  // The usual five rows plus Build checks. This is an ASSERT because the next lines index rows 4
  // and 5.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_TRUE(got[4].starts_with("\u2713 IPA: Tide.ipa \u00B7 ")) << got[4];
  EXPECT_TRUE(got[5].starts_with("\u2717 Build checks: ")) << got[5];
  // Upload IPA is enabled although the build checks failed: the button needs a built file, not a
  // passing one.
  EXPECT_EQ(buttons(h), (Strings{"Upload listing", "Upload IPA", "Submit for review"}));
}

TEST(SubmitStep, EachButtonWaitsOnlyForItsOwnJob) {
  MountedView view(named());
  show(view, Step::Submit);
  auto& h = view.h();
  const auto& ws = view.ws();
  // This is the resting state the later cases are compared with. The two build buttons are
  // disabled for want of a file, so they stay disabled while other jobs run.
  EXPECT_EQ(buttons(h), (Strings{"Upload listing", "Upload IPA [disabled]", "Submit for review", "Upload listing",
                                 "Release AAB [disabled]"}))
      << "no IPA and no AAB";
  EXPECT_EQ(h.count(".release-stage button svg.icon"), 5u) << "the upload icon on each";

  struct Case {
    std::function<void(bool)> run;
    Strings buttons;
    std::string spinner_class{};
  };
  // Each case starts one job by writing its state, without running any publishing code. The two
  // listing uploads are tracked by a phase and the other three jobs by a `JobState`. The leading
  // space in a running label is the gap after the spinner.
  const Case cases[] = {
      {[&](bool on) { ws.publish_phase.set(on ? PublishPhase::Uploading : PublishPhase::Idle); },
       {" Uploading\u2026 [disabled]", "Upload IPA [disabled]", "Submit for review", "Upload listing",
        "Release AAB [disabled]"}},
      {[&](bool on) {
         ws.ipa_job.set(on ? JobState{JobState::Running, "Uploading IPA\u2026"} : JobState{});
       },
       {"Upload listing", " Uploading IPA\u2026 [disabled]", "Submit for review", "Upload listing",
        "Release AAB [disabled]"}},
      {[&](bool on) {
         // The job's own message has no ellipsis but the button shows one, which proves that the
         // button uses its fixed running text and not the job's status message.
         ws.review_job.set(on ? JobState{JobState::Running, "Submitting"} : JobState{});
       },
       {"Upload listing", "Upload IPA [disabled]", " Submitting\u2026 [disabled]", "Upload listing",
        "Release AAB [disabled]"}},
      {[&](bool on) { ws.android_publish_phase.set(on ? AndroidPublishPhase::Uploading : AndroidPublishPhase::Idle); },
       {"Upload listing", "Upload IPA [disabled]", "Submit for review", " Uploading\u2026 [disabled]",
        "Release AAB [disabled]"}},
      {[&](bool on) {
         ws.release_job.set(on ? JobState{JobState::Running, "Releasing"} : JobState{});
       },
       {"Upload listing", "Upload IPA [disabled]", "Submit for review", "Upload listing",
        " Releasing\u2026 [disabled]"}},
  };
  for (const auto& c : cases) {
    c.run(true);
    h.settle();
    EXPECT_EQ(buttons(h), c.buttons);
    // Exactly one spinner shows that the running job did not mark another stage as busy.
    EXPECT_EQ(h.count(".release-stage button .spinner"), 1u);
    // Puts the job back to idle so the next case starts from the resting state.
    c.run(false);
    h.settle();
  }
}

TEST(SubmitStep, ReleaseOptionsAndTheExportAnswerAreStoredAtOnce) {
  auto state = named(PlatformType::IosAndroid);
  state.play_track = "beta";
  state.play_release_status = "completed";
  MountedView view(state);
  show(view, Step::Submit);
  auto& h = view.h();
  // Collects each option marked as selected, so the comparison fails both when none is marked and
  // when more than one is. Index 0 is the track and 1 the release status.
  auto selected = [&](std::size_t select) {
    Strings out;
    for (const auto& o : h.find_all(".release-options select")[select].find_all("option"))
      if (o.has_attr("selected")) out.push_back(o.text());
    return out;
  };
  EXPECT_EQ(selected(0), Strings{"Open test"});
  EXPECT_EQ(selected(1), Strings{"Roll out"});
  EXPECT_EQ(h.find(".release-options").parent()->find_all(".settings-hint").back().text(),
            "Apps that were never published only accept Draft.");

  h.choose(h.find_all(".release-options select")[0], "alpha");
  h.choose(h.find_all(".release-options select")[1], "draft");
  // Read from disk straight after the choices, with no save step between, which is what "at once"
  // means here.
  auto saved = project::load_project_state(view.folder());
  EXPECT_EQ(saved.play_track, "alpha");
  EXPECT_EQ(saved.play_release_status, "draft");
  EXPECT_EQ(selected(0), Strings{"Closed test"});

  view.ws().update([](ProjectState& s) { s.play_track = "nightly"; });
  h.settle();
  EXPECT_EQ(selected(0), Strings{}) << "a track outside the four selects nothing";

  const auto box = ".toggle-row input[type=checkbox]";
  EXPECT_EQ(h.find(".toggle-row span").text(), "The app uses only exempt encryption (HTTPS, OS crypto)");
  // Both directions are tested, since an answer that could be ticked but not withdrawn would pass
  // the first half alone.
  h.check(box, true);
  EXPECT_TRUE(project::load_project_state(view.folder()).exempt_encryption);
  h.check(box, false);
  EXPECT_FALSE(project::load_project_state(view.folder()).exempt_encryption);
}

TEST(SubmitStep, ImmediateRefusalsShowInTheirStage) {
  auto state = named(PlatformType::Ios);
  // "1.x" is not a valid version, so the listing upload is refused on the click, before any
  // network work could matter.
  state.version = "1.x";
  MountedView view(state);
  show(view, Step::Submit);
  auto& h = view.h();
  h.click(stage(h, "App Store", "1 \u00B7 Listing").find("button"));
  EXPECT_EQ(stage(h, "App Store", "1 \u00B7 Listing").find(".publish-error").text(),
            "Set a valid version (e.g. 1.2.0) in the Version step.");
  // A refusal still opens the drawer and points it at the refused job.
  EXPECT_TRUE(view.ws().drawer_open.peek());
  EXPECT_EQ(view.ws().drawer_kind.peek(), JobKind::AppStoreListing);

  // The version is still invalid here, yet the expected message is about the missing build. The
  // stage is looked up again after the click so that the fresh page is read.
  h.click(stage(h, "App Store", "3 \u00B7 App Review").find("button"));
  EXPECT_EQ(stage(h, "App Store", "3 \u00B7 App Review").find(".publish-error").text(),
            "No build to submit \u2014 upload an IPA first.");
  EXPECT_EQ(view.ws().drawer_kind.peek(), JobKind::AppReview);
  // The stage that was not clicked still reads "Ready": an error stays with its own job.
  EXPECT_EQ(stage(h, "App Store", "2 \u00B7 Build").find(".publish-idle").text(), "Ready");
}

TEST(SubmitStep, HistoryShowsTheNewestTwentyRecords) {
  auto state = named();
  MountedView view(state);
  show(view, Step::Submit);
  auto& h = view.h();
  EXPECT_EQ(h.find(".output-empty").text(), "Uploads and releases will be listed here.");
  EXPECT_FALSE(h.exists("table.history"));

  view.ws().update([](ProjectState& s) {
    // Records go in from day 25 down to day 1, so the list is already newest first. The remainder
    // of i by 3 picks the platform, and even days get build 0.
    for (int i = 25; i >= 1; --i)
      s.releases.push_back({fmt::format("2026-01-{:02} 10:00", i),
                            i % 3 == 0 ? "ios" : (i % 3 == 1 ? "android" : "web"), "1.2.0",
                            static_cast<std::uint32_t>(i % 2 == 0 ? 0 : i), "Uploaded build"});
  });
  h.settle();
  Strings head;
  for (const auto& th : h.find_all("table.history thead th")) head.push_back(th.text());
  EXPECT_EQ(head, (Strings{"When (UTC)", "Store", "Version", "What"}));
  const auto body = h.find_all("table.history tbody tr");
  ASSERT_EQ(body.size(), 20u);
  auto cells = [](const ui::testing::Node& row) {
    Strings out;
    for (const auto& td : row.find_all("td")) out.push_back(td.text());
    return out;
  };
  // For 25 the remainder is 1, giving android, and the odd day keeps its build number, shown in
  // brackets. For 24 the remainder is 0, giving ios, and build 0 is left out. For 23 it is 2,
  // giving web, which is shown as Google Play.
  EXPECT_EQ(cells(body[0]), (Strings{"2026-01-25 10:00", "Google Play", "1.2.0 (25)", "Uploaded build"}));
  EXPECT_EQ(cells(body[1]), (Strings{"2026-01-24 10:00", "App Store", "1.2.0", "Uploaded build"})) << "build 0";
  EXPECT_EQ(cells(body[2]), (Strings{"2026-01-23 10:00", "Google Play", "1.2.0 (23)", "Uploaded build"}))
      << "a platform other than ios";
  // Row 19 is the twentieth, and 25 - 19 = 6, so days 5 to 1 are the ones cut off.
  EXPECT_EQ(cells(body[19])[0], "2026-01-06 10:00");
}

}  // namespace
}  // namespace workspace::steps::store
