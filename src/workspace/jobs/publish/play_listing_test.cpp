/*
 * Runs the listing job against a fake Play store that keeps edits, listings and images and notes
 * the methods called. The fixture's project has two languages, one with both store texts and one
 * without a short description, so a plain run covers both a sent and a skipped listing. The tests
 * arrange images, texts or refusals, run the job until its phase leaves Uploading, and then
 * compare the phase text, the log, the store's contents and the saved releases.
 */
#include "workspace/jobs/publish/play_listing.hpp"

#include "workspace/jobs/publish.hpp"

#include <gtest/gtest.h>

#include "workspace/jobs/publish/publish_test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace publish = workspace::jobs::publish;
using publish_testing::PublishProject;
using store_fakes::FakePlay;
using store_fakes::Reply;
using workspace::PublishPhase;

// An Android project in English and Simplified Chinese, both Play image sizes on.
project::ProjectState play_state() {
  auto state = publish_testing::publish_state();
  // The spaces are there on purpose: they show that the title is sent as typed while the
  // descriptions are trimmed.
  state.app_name = " Demo ";
  state.export_ios = false;
  state.android_targets = {true, true};
  state.locales = {"en-US", "zh-Hans"};
  state.store_texts["en-US"] = {.description = " A calm planner ",
                                .keywords = "",
                                .promo_text = "",
                                .whats_new = "",
                                .short_description = " Plan calmly "};
  // With no short description, this language's listing has to be skipped although its images are
  // still sent.
  state.store_texts["zh-Hans"] = {
      .description = "平静的计划", .keywords = "", .promo_text = "", .whats_new = "", .short_description = ""};
  return state;
}

struct PlayListing : ::testing::Test {
  PublishProject p{play_state()};
  workspace::ws::Ws ws = p.ws();

  // Can be called again within a test, since publishing sets Uploading before it returns and the
  // wait then starts afresh.
  void run() {
    publish::publish_google_play(ws);
    p.wait([&] { return ws.android_publish_phase.peek().kind != PublishPhase::Uploading; });
  }
  std::vector<std::string> log() const { return ws.android_publish_log.peek().lines(); }
  // Takes Play's language code: the images of zh-Hans are found under "zh-CN".
  fs::path android(const std::string& play, const std::string& file) const {
    return p.folder() / "fastlane/metadata/android" / play / "images" / file;
  }
  std::string bytes(const std::string& play, const std::string& file) const {
    return testsupport::read_file(android(play, file));
  }
};

TEST_F(PlayListing, SetsEachLanguagesListingAndImagesInOneCommittedEdit) {
  // Two phone screenshots and one feature graphic for each of two languages make six files. One is
  // deleted next, which gives the 5 in the log.
  p.generate_screenshots({"en-US", "zh-Hans"}, 2);
  fs::remove(android("zh-CN", "phoneScreenshots/02.png"));  // deleted since the export: left out
  // The first entry must be replaced by the run; the second belongs to a language outside the
  // project and must survive.
  p.play.with([](FakePlay::State& s) {
    s.images[{"en-US", "phoneScreenshots"}] = {"old phone"};
    s.images[{"fr-FR", "phoneScreenshots"}] = {"another language"};
  });
  run();
  // The language whose listing was left out is named at the end, not only in the log.
  ASSERT_EQ(ws.android_publish_phase.peek(),
            (PublishPhase{PublishPhase::Uploaded,
                          "Uploaded, but the store text was not sent for zh-Hans (Play needs both a description and "
                          "a short description)"}));
  EXPECT_EQ(ws.drawer_kind.peek(), workspace::JobKind::PlayListing);
  // The whole log is compared, order included. Image lines carry the project's code, listing lines
  // Play's: "[zh-Hans] Uploading" but "[zh-CN] Listing skipped".
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "🔑 Authenticating with Google…",
                       "📦 Package: com.example.app",
                       "✅ Authenticated",
                       "📝 Creating edit…",
                       "   Edit ID: E1",
                       "🖼  Found 5 Android screenshot(s) to upload across 2 locale(s)",
                       "─── Locale: en-US (Play: en-US) ───",
                       "📝 [en-US] Updating store listing…",
                       "⬆  [en-US] Uploading 01.png (phoneScreenshots)…",
                       "   ✅ 01.png",
                       "⬆  [en-US] Uploading 02.png (phoneScreenshots)…",
                       "   ✅ 02.png",
                       "⬆  [en-US] Uploading featureGraphic.png (featureGraphic)…",
                       "   ✅ featureGraphic.png",
                       "─── Locale: zh-Hans (Play: zh-CN) ───",
                       "   ⚠️  [zh-CN] Listing skipped — Play needs both a description and a short description",
                       "⬆  [zh-Hans] Uploading 01.png (phoneScreenshots)…",
                       "   ✅ 01.png",
                       "⬆  [zh-Hans] Uploading featureGraphic.png (featureGraphic)…",
                       "   ✅ featureGraphic.png",
                       "💾 Committing edit…",
                       "🎉 Google Play listing uploaded (store text + screenshots)",
                   }));

  auto store = p.play.state();
  ASSERT_EQ(store.edits.size(), 1u);
  EXPECT_EQ(store.edits[0].state, "committed");
  // The skipped Chinese listing must not appear in the store at all, not even with an empty text.
  ASSERT_EQ(store.listings.size(), 1u);
  EXPECT_EQ(
      store.listings["en-US"].dump(),
      R"({"fullDescription":"A calm planner","language":"en-US","shortDescription":"Plan calmly","title":" Demo "})");
  using Images = std::vector<std::string>;
  EXPECT_EQ(store.images[(FakePlay::ImageKey{"en-US", "phoneScreenshots"})],
            (Images{bytes("en-US", "phoneScreenshots/01.png"), bytes("en-US", "phoneScreenshots/02.png")}))
      << "the old phone screenshot is replaced";
  EXPECT_EQ(store.images[(FakePlay::ImageKey{"en-US", "featureGraphic"})],
            (Images{bytes("en-US", "featureGraphic.png")}));
  EXPECT_EQ(store.images[(FakePlay::ImageKey{"zh-CN", "phoneScreenshots"})],
            (Images{bytes("zh-CN", "phoneScreenshots/01.png")}));
  EXPECT_EQ(store.images[(FakePlay::ImageKey{"zh-CN", "featureGraphic"})],
            (Images{bytes("zh-CN", "featureGraphic.png")}));
  EXPECT_EQ(store.images[(FakePlay::ImageKey{"fr-FR", "phoneScreenshots"})], (Images{"another language"}));

  // Each deleteall stands before the uploads of its type. The single listings.update belongs to
  // en-US, and one insert and one commit enclose the two languages.
  EXPECT_EQ(p.play.method_ids(), (std::vector<std::string>{
                                     "androidpublisher.edits.insert",
                                     "androidpublisher.edits.listings.update",
                                     "androidpublisher.edits.images.deleteall",
                                     "androidpublisher.edits.images.upload",
                                     "androidpublisher.edits.images.upload",
                                     "androidpublisher.edits.images.deleteall",
                                     "androidpublisher.edits.images.upload",
                                     "androidpublisher.edits.images.deleteall",
                                     "androidpublisher.edits.images.upload",
                                     "androidpublisher.edits.images.deleteall",
                                     "androidpublisher.edits.images.upload",
                                     "androidpublisher.edits.commit",
                                 }));
  auto saved = p.saved();
  ASSERT_EQ(saved.releases.size(), 1u);
  // The time is copied from the record itself, as it differs from run to run; the other fields are
  // fixed.
  EXPECT_EQ(saved.releases[0],
            (project::ReleaseRecord{saved.releases[0].at, "android", "1.2.0", 0, "Listing uploaded"}));
}

TEST_F(PlayListing, ImagesGoByTagElseUntaggedAndOnlyTheTypesAtHandAreReplaced) {
  testsupport::TempDir dir;
  // Writes the file's own name as its content, so the bytes found in the store tell which file was
  // uploaded.
  auto png = [&](const std::string& name) {
    testsupport::write_file(dir / name, name);
    return dir / name;
  };
  ws.update([&](project::ProjectState& s) {
    s.locales = {};  // the state's language alone
    s.locale = "fr-FR";
    s.store_texts.clear();
    // Nothing here is tagged fr-FR except an iOS image, which is filtered out by its label. The
    // language therefore falls back to the two untagged images, and the German one stays out.
    s.output_paths = {{"Android Feature #1", png("untagged-feature.png")},
                      {"Android Phone #1", png("untagged-phone.png")},
                      {"Android Feature [de-DE] #1", png("german.png")},
                      {"iOS iPhone 6.7\" Display [fr-FR] #1", png("ios.png")}};
  });
  // Both image deletions of the first run are refused, one for each type.
  p.play.refuse("DELETE", "/androidpublisher/v3/applications/com.example.app/edits/E1/listings/",
                store_fakes::json_reply(403, {{"error", {{"message", "forbidden"}}}}), 2);
  run();
  // The old images then stay beside the new ones: the uploads go on, and the end says so.
  ASSERT_EQ(ws.android_publish_phase.peek(),
            (PublishPhase{PublishPhase::Uploaded,
                          "Uploaded, but old images could not be removed from: [fr-FR] phoneScreenshots, [fr-FR] "
                          "featureGraphic"}));
  // The warning carries the refusal's own words, and it must be logged once for this type.
  EXPECT_EQ(std::ranges::count(log(), std::string("   ⚠️  [fr-FR] Could not remove the old phoneScreenshots: HTTP "
                                                  "403 Forbidden: forbidden")),
            1);
  auto store = p.play.state();
  using Images = std::vector<std::string>;
  EXPECT_EQ(store.images[(FakePlay::ImageKey{"fr-FR", "phoneScreenshots"})], Images{"untagged-phone.png"});
  EXPECT_EQ(store.images[(FakePlay::ImageKey{"fr-FR", "featureGraphic"})], Images{"untagged-feature.png"})
      << "a refused deletion does not stop the uploads";
  // Five lines come before it: two about signing in, the package, and two about the edit. The
  // count is 3 because the German graphic is included, though it is not uploaded in this run.
  EXPECT_EQ(log()[5], "🖼  Found 3 Android screenshot(s) to upload across 1 locale(s)");

  // A language with a feature graphic of its own only: its phone screenshots stay untouched.
  ws.update([&](project::ProjectState& s) { s.locales = {"de-DE"}; });
  // Put in the store beforehand, so that a deletion of the phone type would show.
  p.play.with([](FakePlay::State& s) { s.images[{"de-DE", "phoneScreenshots"}] = {"kept"}; });
  run();
  store = p.play.state();
  // The tagged graphic alone settles the choice for de-DE: the untagged phone image is not used,
  // and with no phone files that type is left alone.
  EXPECT_EQ(store.images[(FakePlay::ImageKey{"de-DE", "phoneScreenshots"})], Images{"kept"});
  EXPECT_EQ(store.images[(FakePlay::ImageKey{"de-DE", "featureGraphic"})], Images{"german.png"});
}

// An app whose changes go for review only from the Play Console: the commit Google
// refuses is made again so that the changes wait there, and the user is told so.
TEST_F(PlayListing, ChangesThatGoForReviewFromTheConsoleAreCommittedToWaitThere) {
  p.generate_screenshots({"en-US"}, 1);
  p.play.with([](FakePlay::State& s) { s.review_from_console = true; });
  run();
  EXPECT_EQ(ws.android_publish_phase.peek(),
            (PublishPhase{PublishPhase::Uploaded,
                          "Uploaded, but the changes wait in Play Console: send them for review there"}));
  const auto lines = log();
  // The notice about the console comes after the commit and just before the closing line, so the
  // last two entries are enough to look at.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"📨 The changes wait in Play Console: send them for review there.",
                                      "🎉 Google Play listing uploaded (store text + screenshots)"}));
  auto store = p.play.state();
  ASSERT_EQ(store.edits.size(), 1u);
  EXPECT_EQ(store.edits[0].state, "committed");
  // The edit is committed all the same; what differs is that the store did not send it for review.
  EXPECT_FALSE(store.edits[0].sent_for_review);
  EXPECT_FALSE(store.images[(FakePlay::ImageKey{"en-US", "phoneScreenshots"})].empty());
  EXPECT_EQ(p.saved().releases.at(0).action, "Listing uploaded");
}

TEST_F(PlayListing, DescriptionsWithoutShortOnesAndNoImagesCommitAnEmptyEdit) {
  ws.update([](project::ProjectState& s) {
    // The English description stays, which is enough to get past the "nothing to upload" check
    // although no listing can be sent.
    s.store_texts["en-US"].short_description = "";
    // A language with neither text is not an omission: it gets a heading in the log, but no
    // warning and no mention in the final text.
    s.store_texts["ar-SA"] = {
        .description = "", .keywords = "", .promo_text = "", .whats_new = "", .short_description = ""};
    s.locales = {"en-US", "ar-SA"};
  });
  run();
  EXPECT_EQ(ws.android_publish_phase.peek(),
            (PublishPhase{PublishPhase::Uploaded,
                          "Uploaded, but the store text was not sent for en-US (Play needs both a description and a "
                          "short description)"}));
  const auto lines = log();
  // Skips the five lines about signing in and opening the edit.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()),
            (std::vector<std::string>{
                "🖼  Found 0 Android screenshot(s) to upload across 2 locale(s)",
                "─── Locale: en-US (Play: en-US) ───",
                "   ⚠️  [en-US] Listing skipped — Play needs both a description and a short description",
                "─── Locale: ar-SA (Play: ar) ───",
                "💾 Committing edit…",
                "🎉 Google Play listing uploaded (store text + screenshots)",
            }));
  // No listing or image request lies between the two, so the committed edit changes nothing.
  EXPECT_EQ(p.play.method_ids(),
            (std::vector<std::string>{"androidpublisher.edits.insert", "androidpublisher.edits.commit"}));
  EXPECT_EQ(p.saved().releases.size(), 1u);
}

TEST_F(PlayListing, FailuresSayWhyAndDiscardTheEditOrLeaveItAsTheyMust) {
  p.generate_screenshots({"en-US"}, 2);
  // `edits_made` counts the edits a case adds to the store, and `edits_left_open` those still open
  // once it has settled. A failure before the edit exists has 0 for both, and a refused commit has
  // 1 for both.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;  // the phase's text, or its beginning
    std::size_t edits_made, edits_left_open;
  };
  // Lives outside the table because a refusal's test refers to it and is called later, during the
  // run.
  int uploads = 0;
  const std::string edits = "/androidpublisher/v3/applications/com.example.app/edits/";
  const Case cases[] = {
      {"no key", [&] { p.env("APP_STORE_CONNECT_API_KEY_KEY_ID=K\n"); },
       "Missing GOOGLE_PLAY_JSON_KEY env var.\nSet it to the path of your Google service-account JSON file in "
       "fastlane/.env or export it before launching the app.",
       0, 0},
      {"app not in the Play Console",
       [&] { ws.update([](project::ProjectState& s) { s.android_bundle_id = "com.other"; }); },
       "Failed to create edit: Package not found: com.other.\n\nThe app must exist in Google Play Console", 0, 0},
      {"nothing to upload",
       [&] {
         // Both sources have to go: the images are cleared, and a description of one space counts
         // as empty once trimmed.
         ws.update([](project::ProjectState& s) {
           s.output_paths.clear();
           s.store_texts["en-US"].description = " ";
         });
       },
       "Nothing to upload: no Android screenshots and no store text. Generate screenshots or fill in the Store text "
       "step.",
       1, 0},
      {"listing refused",
       [&] {
         // The listing is sent ahead of the images, so this refusal stops the run before any image
         // request.
         p.play.refuse("PUT", edits, store_fakes::json_reply(400, {{"error", {{"message", "Title too long"}}}}), 1);
       },
       "[en-US] Listing: HTTP 400 Bad Request · Title too long", 1, 0},
      {"the second image refused",
       [&] {
         // The counter rises with each upload asked about and matches at 2, so 01.png is accepted
         // and 02.png refused. The accepted image must vanish with the deleted edit.
         p.play.refuse_if("POST", "/upload" + edits, Reply{.status = 400, .body = "Image too small"},
                          [&](const store_fakes::Recorded&) { return ++uploads == 2; });
       },
       "[en-US] Upload failed for 02.png: HTTP 400 Bad Request: Image too small", 1, 0},
      {"commit refused: the edit stays open",
       [&] { p.play.refuse("POST", edits, Reply{.status = 409, .body = "conflict"}); },
       "Failed to commit edit: HTTP 409 Conflict: conflict", 1, 1},
  };
  // The settings file and the project state are kept as copies, to be put back after every case.
  const auto env = testsupport::read_file(p.folder() / "fastlane/.env");
  const auto state = ws.state.peek();
  for (const auto& c : cases) {
    // Edits pile up in the fake store across cases, so a case is judged by the difference.
    const auto before = p.play.state().edits.size();
    c.arrange();
    run();
    EXPECT_EQ(ws.android_publish_phase.peek().kind, PublishPhase::Failed) << c.name;
    EXPECT_TRUE(ws.android_publish_phase.peek().message.starts_with(c.expected))
        << c.name << ": " << ws.android_publish_phase.peek().message;
    p.wait([&] { return p.play.open_edits() == c.edits_left_open; });  // the "nothing" edit goes after the phase
    EXPECT_EQ(p.play.state().edits.size() - before, c.edits_made) << c.name;
    EXPECT_TRUE(p.saved().releases.empty()) << c.name;
    // Images and listings reach the store's own lists through a commit, so both must still be
    // empty, even for the case where one upload went through.
    EXPECT_TRUE(p.play.state().images.empty() && p.play.state().listings.empty()) << c.name << ": nothing committed";
    p.env(env);
    ws.update([&](project::ProjectState& s) { s = state; });
    p.play.with([](FakePlay::State& s) {
      // An edit left open on purpose is marked as deleted, or a later case waiting for its own
      // number of open edits would count it too.
      for (auto& e : s.edits) e.state = e.state == "open" ? "deleted" : e.state;
    });
  }
}

}  // namespace
