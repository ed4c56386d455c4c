/*
 * Runs the Play release job against a fake Play store and checks what the user sees, what was sent
 * and what was saved. The fixture writes a real bundle file, lets the workspace find it and sets
 * the store's tracks; run() then starts the job and waits until it has ended. Some tests go
 * through several runs on one fixture, so the store's requests and edits pile up, and their checks
 * look at differences or at the last entry. The release notes are also tested alone, without a
 * store.
 */
#include "workspace/jobs/publish/play_release.hpp"

#include "workspace/jobs/publish.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <regex>

#include "workspace/jobs/publish/publish_test_support.hpp"
#include "workspace/verify_packages_test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace publish = workspace::jobs::publish;
using publish_testing::PublishProject;
using store_fakes::FakePlay;
using store_fakes::Json;
using store_fakes::Reply;
using workspace::JobState;

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Each language stands for one case of the notes: en-US has blanks to trim, zh-Hans is 100
// characters too long, fr-FR is blank and ar-SA is given no text here. Only the first two should
// reach Play.
project::ProjectState release_state() {
  auto state = publish_testing::publish_state();
  state.play_track = "beta";
  state.play_release_status = "completed";
  state.locales = {"en-US", "zh-Hans", "fr-FR", "ar-SA"};
  state.store_texts["en-US"].whats_new = " Faster sync \n";
  state.store_texts["zh-Hans"].whats_new = repeated("新", 600);
  state.store_texts["fr-FR"].whats_new = "   ";
  return state;
}

struct PlayRelease : ::testing::Test {
  // Declared first because the workspace and both paths below are initialised from it.
  PublishProject p{release_state()};
  workspace::ws::Ws ws = p.ws();
  const fs::path aab = p.folder() / "demo_release.aab";
  const fs::path module = p.folder() / "target/dx/demo/release/android/app/app/build.gradle.kts";
  // The bytes of the bundle file as last written by build(), to compare with what the store
  // received.
  std::string bundle;

  // A 3 MiB bundle whose manifest carries versionCode 43; Play already holds 42 on
  // two tracks and gives the upload 44.
  PlayRelease() {
    // The file has to exist before the rescan: release_aab takes the AAB from the workspace's
    // artifacts and doesn't look for it on disk itself.
    build("43");
    p.rescan();
    tracks(R"([{"track":"internal","releases":[{"name":"1.1.0","status":"completed","versionCodes":["42"]}]},
               {"track":"alpha","releases":[{"versionCodes":[42]}]}])");
    // Differs from the manifest's 43 on purpose, so the tests can tell which of the two codes is
    // reported.
    p.play.with([](FakePlay::State& s) { s.version_code = 44; });
  }
  // Writes the bundle anew with `code` in its manifest (none: a manifest that cannot be read).
  void build(const std::string& code, std::size_t size = 3 << 20) {
    // The fixed seed gives the same bytes on each run, and noise hardly compresses, so the bundle
    // keeps about the size asked for.
    std::mt19937_64 random(7);
    std::string payload(size, '\0');
    for (auto& c : payload) c = static_cast<char>(random());
    fs::remove(aab);
    bundle_testing::write_aab(
        aab, code.empty() ? "not a manifest" : bundle_testing::manifest_proto({.version_code = code}), payload);
    // Read back from disk because the archive holds more than the payload.
    bundle = testsupport::read_file(aab);
  }
  void tracks(const std::string& json) {
    // Replaces the whole track list, including what an earlier run released.
    p.play.with([&](FakePlay::State& s) { s.tracks = Json::parse(json); });
  }
  void run() {
    publish::release_aab(ws);
    // Works for repeated runs because release_aab sets Running, or Failed when there is no AAB,
    // before it returns.
    p.wait([&] { return ws.release_job.peek().kind != JobState::Running; });
  }
  std::vector<std::string> log() const { return ws.release_log.peek().lines(); }
};

TEST_F(PlayRelease, ChecksTheCodeUploadsTheBundleSetsTheTrackAndCommits) {
  run();
  // The manifest says 43 and the store answers 44; the message, the track and the saved record
  // must all carry 44.
  ASSERT_EQ(ws.release_job.peek(), (JobState{JobState::Done, "1.2.0 (44) on beta"}));
  EXPECT_EQ(ws.drawer_kind.peek(), workspace::JobKind::PlayRelease);
  // The whole log is compared, so an extra line, such as one about a retry, would fail here.
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "🔑 Authenticating with Google…",
                       "⬆  Uploading demo_release.aab · 3.0 MB · just now…",
                       "✅ Bundle accepted — versionCode 44",
                       "🚦 Setting beta track to 1.2.0 (44), status completed…",
                       "💾 Committing edit…",
                   }));
  // The tracks are read before the upload, so a code that is too low costs no transfer, and the
  // commit comes last.
  EXPECT_EQ(p.play.method_ids(), (std::vector<std::string>{
                                     "androidpublisher.edits.insert",
                                     "androidpublisher.edits.tracks.list",
                                     "androidpublisher.edits.bundles.upload",
                                     "androidpublisher.edits.tracks.update",
                                     "androidpublisher.edits.commit",
                                 }));
  auto store = p.play.state();
  ASSERT_EQ(store.edits.size(), 1u);
  EXPECT_EQ(store.edits[0].state, "committed");
  ASSERT_EQ(store.edits[0].bundles.size(), 1u);
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print two 3 MiB strings.
  EXPECT_TRUE(store.edits[0].bundles[0] == bundle) << "the bundle arrives byte for byte";
  // The store started with internal and alpha only, so the new beta track is the last one.
  const Json beta = store.tracks.back();
  // zh-Hans arrives as zh-CN, cut from 600 to 500 characters; fr-FR and ar-SA have no note at all.
  EXPECT_EQ(beta, Json::parse(R"j({"track":"beta","releases":[{"name":"1.2.0 (44)","versionCodes":["44"],
      "status":"completed","releaseNotes":[{"language":"en-US","text":"Faster sync"},
      {"language":"zh-CN","text":")j" +
                              repeated("新", 500) + R"j("}]}]})j"));

  auto saved = p.saved();
  ASSERT_EQ(saved.releases.size(), 1u);
  // The time is taken from the record itself, since the test can't know it beforehand; the other
  // fields are compared in full.
  EXPECT_EQ(saved.releases[0],
            (project::ReleaseRecord{saved.releases[0].at, "android", "1.2.0", 44, "Released to beta (completed)"}));
}

// The versionCode checked is the bundle's own, from its manifest: never the build
// folder's, which may hold another build's (an APK built since, a failed AAB build).
TEST_F(PlayRelease, TheBundlesOwnCodeMustBeHigherThanEveryTracks) {
  struct Case {
    const char* name;
    std::string code;  // the bundle's versionCode; empty: its manifest cannot be read
    std::string tracks;
    std::optional<std::string> refused{};  // the failure, when the bundle is refused
    bool listed = true;                    // the tracks were asked for
  };
  // In the second case x9 is no number and is passed over. The highest code is 50, held by alpha
  // as a number and by beta as a string, and alpha is named because it comes first. In the last
  // case the store holds 99, yet the release goes through, because without a readable manifest
  // there is nothing to compare.
  const Case cases[] = {
      {"equal to a code on a track", "42", R"([{"track":"internal","releases":[{"versionCodes":["42"]}]}])",
       "This AAB's versionCode 42 isn't higher than 42, already on the internal track — raise it in the Version step "
       "and rebuild."},
      {"a number and a string both count; the first track with the highest is named", "43",
       R"([{"track":"internal","releases":[{"versionCodes":["x9", "41"]}]},{"track":"alpha","releases":[{"versionCodes":[50]}]},
           {"track":"beta","releases":[{"versionCodes":["50"]}]}])",
       "This AAB's versionCode 43 isn't higher than 50, already on the alpha track — raise it in the Version step "
       "and rebuild."},
      {"tracks without releases", "43", R"([{"track":"internal"},{"track":"alpha","releases":[]}])"},
      {"a bundle whose manifest cannot be read: no check", "",
       R"([{"track":"internal","releases":[{"versionCodes":["99"]}]}])", std::nullopt, false},
  };
  // A build folder that names another build's code counts for nothing.
  testsupport::write_file(module, "android {\n  defaultConfig {\n    versionCode = 99\n  }\n}\n");
  for (const auto& c : cases) {
    build(c.code);
    p.rescan();
    // Set anew for each case, as a release that went through in an earlier one has changed the
    // store's tracks.
    tracks(c.tracks);
    // The store keeps the requests of all cases, so only those after this mark belong to the
    // current run.
    const auto before = p.play.method_ids().size();
    run();
    const auto ids = p.play.method_ids();
    const std::vector<std::string> sent(ids.begin() + static_cast<std::ptrdiff_t>(before), ids.end());
    // Also shows that an unreadable manifest skips the track request itself, not just the
    // comparison.
    EXPECT_EQ(std::ranges::count(sent, std::string("androidpublisher.edits.tracks.list")), c.listed ? 1 : 0) << c.name;
    if (c.refused) {
      EXPECT_EQ(ws.release_job.peek(), (JobState{JobState::Failed, *c.refused})) << c.name;
      // A refused bundle still had an edit opened for it, which must be deleted as the last
      // request.
      EXPECT_EQ(sent.back(), "androidpublisher.edits.delete") << c.name;
      EXPECT_EQ(std::ranges::count(sent, std::string("androidpublisher.edits.bundles.upload")), 0) << c.name;
    } else {
      EXPECT_EQ(ws.release_job.peek().kind, JobState::Done) << c.name << ": " << ws.release_job.peek().text;
      EXPECT_EQ(sent.back(), "androidpublisher.edits.commit") << c.name;
    }
  }
  // Refused cases deleted their edit and the others committed theirs, so none may be left open.
  EXPECT_EQ(p.play.open_edits(), 0u);
}

TEST_F(PlayRelease, AnAppWhoseChangesGoForReviewFromTheConsoleIsReleasedToWaitThere) {
  p.play.with([](FakePlay::State& s) { s.review_from_console = true; });
  run();
  EXPECT_EQ(ws.release_job.peek(),
            (JobState{JobState::Done, "1.2.0 (44) on beta — it waits in Play Console: send it for review there"}));
  const auto lines = log();
  EXPECT_EQ(lines.back(), "📨 The release waits in Play Console: send it for review there.");
  auto store = p.play.state();
  EXPECT_EQ(store.edits.back().state, "committed");
  // The edit is committed all the same; only the sending for review is left to the user.
  EXPECT_FALSE(store.edits.back().sent_for_review);
  // The record has the same words as for an ordinary release; the waiting shows in the job's state
  // and log.
  EXPECT_EQ(p.saved().releases.at(0).action, "Released to beta (completed)");
}

TEST_F(PlayRelease, FailuresDiscardTheEditAndRecordNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;  // the failure text, or its beginning
    // False for the cases that fail before Play has opened an edit, where there is nothing to
    // discard.
    bool edit_opened = true;
  };
  // The trailing slash keeps these refusals off the request that opens the edit, whose path ends
  // in "edits". Uploads go under "/upload", so a POST refused at this path hits the commit.
  const std::string edits = "/androidpublisher/v3/applications/com.example.app/edits/";
  // The cases follow the job's order, from the key to the commit. A refusal with a count of 1 is
  // used up by its own case, so the next one meets a store that answers normally again.
  const Case cases[] = {
      {"no key", [&] { p.env(""); },
       "Missing GOOGLE_PLAY_JSON_KEY env var.\nSet it to the path of your Google service-account JSON file", false},
      {"no package", [&] { ws.update([](project::ProjectState& s) { s.android_bundle_id = ""; }); },
       "Cannot determine Android package name.", false},
      {"app not in the Play Console",
       [&] { ws.update([](project::ProjectState& s) { s.android_bundle_id = "com.other"; }); },
       "Package not found: com.other.\n\nThe app must exist in Google Play Console before the API can manage it.",
       false},
      {"track list refused",
       [&] {
         p.play.refuse("GET", edits, store_fakes::json_reply(500, {{"error", {{"message", "backend"}}}}), 1);
       },
       "HTTP 500 Internal Server Error · backend"},
      {"bundle refused",
       [&] {
         p.play.refuse("POST", "/upload" + edits,
                       store_fakes::json_reply(
                           400, {{"error", {{"message", "APK specifies a version code that has already been used."}}}}),
                       1);
       },
       "HTTP 400 Bad Request · APK specifies a version code that has already been used."},
      {"no versionCode in the answer",
       [&] {
         p.play.refuse("POST", "/upload" + edits, store_fakes::json_reply(200, {{"sha1", "x"}}), 1);
       },
       R"(No versionCode in {"sha1":"x"})"},
      {"track refused",
       [&] {
         p.play.refuse("PUT", edits, store_fakes::json_reply(403, {{"error", {{"message", "Track is locked"}}}}), 1);
       },
       "HTTP 403 Forbidden · Track is locked"},
      {"commit refused", [&] { p.play.refuse("POST", edits, Reply{.status = 409, .body = "stale edit"}, 1); },
       "HTTP 409 Conflict: stale edit"},
  };
  // Kept because the first case empties the file; it is put back after each case, as is the
  // package name.
  const auto env = testsupport::read_file(p.folder() / "fastlane/.env");
  for (const auto& c : cases) {
    // Edits of earlier cases stay in the store as deleted, so only the growth is compared.
    const auto edits_before = p.play.state().edits.size();
    c.arrange();
    run();
    EXPECT_EQ(ws.release_job.peek().kind, JobState::Failed) << c.name;
    // Only the beginning is compared, as some messages go on with more advice.
    EXPECT_TRUE(ws.release_job.peek().text.starts_with(c.expected)) << c.name << ": " << ws.release_job.peek().text;
    auto store = p.play.state();
    EXPECT_EQ(store.edits.size() - edits_before, c.edit_opened ? 1u : 0u) << c.name;
    if (c.edit_opened) {
      EXPECT_EQ(store.edits.back().state, "deleted") << c.name;
    }
    // A release would have added beta as a third track, so two tracks mean that nothing was
    // published.
    EXPECT_TRUE(store.tracks.size() == 2 && p.saved().releases.empty()) << c.name << ": nothing released";
    p.env(env);
    ws.update([](project::ProjectState& s) { s.android_bundle_id = "com.example.app"; });
  }

  // The bundle gone between the start and the upload.
  publish::release_aab(ws);
  // It doesn't matter whether the job has read the manifest yet: an unreadable one only skips the
  // version check, so the missing file is reported by the upload.
  fs::remove(aab);
  p.wait([&] { return ws.release_job.peek().kind != JobState::Running; });
  EXPECT_EQ(ws.release_job.peek(),
            (JobState{JobState::Failed, "Cannot read " + aab.string() + ": No such file or directory"}));
  EXPECT_EQ(p.play.state().edits.back().state, "deleted");
}

// An HTML error page from Google's front end, wherever it comes: the job's status
// names its status and title, and the page itself goes to the log only.
TEST_F(PlayRelease, AnErrorPageIsNamedByItsTitleNeverItsMarkup) {
  // Without a trailing slash here, because opening the edit is one of the cases; the later steps
  // add it.
  const std::string edits = "/androidpublisher/v3/applications/com.example.app/edits";
  const std::string page = "HTTP 502 Bad Gateway · Error 502 (Server Error)!!1";
  struct Case {
    const char* name;
    const char* method;
    std::string path;
    std::string expected;
  };
  // Only the token failure gets words in front, as it comes from signing in and not from a step of
  // the edit.
  const Case cases[] = {
      {"the token", "POST", "/token", "Authentication failed: " + page},
      {"the edit", "POST", edits, page},
      {"the track list", "GET", edits + "/", page},
      {"the bundle upload", "POST", "/upload" + edits + "/", page},
      {"the track update", "PUT", edits + "/", page},
  };
  for (const auto& c : cases) {
    p.play.refuse(c.method, c.path, store_fakes::error_page(502), 1);
    run();
    EXPECT_EQ(ws.release_job.peek(), (JobState{JobState::Failed, c.expected}))
        << c.name << ": " << ws.release_job.peek().text;
    const auto lines = log();
    // The log is cleared when a run starts, so exactly one match means this run logged the page
    // once.
    EXPECT_EQ(
        std::ranges::count_if(lines,
                              [](const std::string& line) {
                                return line.starts_with("   ↳ Google Play answered 502 Bad Gateway: <!DOCTYPE html>");
                              }),
        1)
        << c.name << ": the page is in the log";
  }
  EXPECT_EQ(p.play.open_edits(), 0u);
}

// A store that stops answering, or stops taking the bundle, ends the release
// saying what was being done; a bundle whose connection is cut says how far it got.
TEST_F(PlayRelease, AStoreThatStopsAnsweringOrCutsTheUploadEndsTheRelease) {
  // Shortened so that the test waits about a second for each silent store.
  ws.services.play.stall = std::chrono::seconds(1);
  p.play.refuse("GET", "/androidpublisher/v3/applications/com.example.app/edits/", store_fakes::silence(), 1);
  run();
  EXPECT_EQ(ws.release_job.peek(), (JobState{JobState::Failed, "Google Play stopped answering (reading the tracks)"}));

  // The store takes 64 KiB of the 3 MiB bundle and then stops reading, so here it is the sending
  // that stalls.
  p.play.break_uploads(FakePlay::Break::hold, 64 << 10);
  ws.services.play = p.play.endpoints();
  // Needed again, since the line before replaced the endpoints together with their stall time.
  ws.services.play.stall = std::chrono::seconds(1);
  run();
  EXPECT_EQ(ws.release_job.peek(),
            (JobState{JobState::Failed, "Google Play stopped answering (uploading demo_release.aab)"}));

  // A bundle larger than what the connection's buffers hold, so the cut comes part-way.
  build("43", 16 << 20);
  p.rescan();
  p.play.break_uploads(FakePlay::Break::cut, 512 << 10);
  ws.services.play = p.play.endpoints();
  run();
  const std::string failure = ws.release_job.peek().text;
  // How much was sent before the cut depends on the connection's buffers, so the pattern takes any
  // amount, whole or with one decimal.
  EXPECT_TRUE(
      std::regex_match(failure, std::regex(R"(The upload of demo_release\.aab was cut off after \d+(\.\d)? MB: .+)")))
      << failure;
  // One upload that was held and one that was cut.
  EXPECT_EQ(p.play.broken_uploads().size(), 2u);
  // build() has refreshed `bundle` with the 16 MiB file, so the store's 512 KiB are compared with
  // the start of that one.
  EXPECT_TRUE(p.play.broken_uploads().back().body == bundle.substr(0, 512 << 10)) << "the bundle's own bytes";
  EXPECT_EQ(p.play.open_edits(), 0u) << "every failure discards its edit";
  EXPECT_TRUE(p.saved().releases.empty());
}

// A token Google refuses mid-job is asked for anew, once; a busy Google is waited
// out whichever form its Retry-After takes.
TEST_F(PlayRelease, ARefusedTokenIsRenewedOnceAndABusyStoreIsWaitedOut) {
  const std::string edits = "/androidpublisher/v3/applications/com.example.app/edits";
  // The store changes its valid token just before it handles the track update, so a token that was
  // good for the upload is refused in the middle of the job.
  p.play.before("PUT", edits + "/", [&](const store_fakes::Recorded&) {
    p.play.with([](FakePlay::State& s) { s.access_token = "ya29.second"; });
  });
  // Google's own clock says when it may be asked again.
  const std::time_t now = std::time(nullptr);
  // Formats a time in the date form of HTTP headers, which is in GMT; hence gmtime_r and not local
  // time.
  auto http_date = [](std::time_t at) {
    std::tm utc{};
    gmtime_r(&at, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return std::string(text);
  };
  Reply busy = FakePlay::google_error(503, "The service is currently unavailable.", "UNAVAILABLE");
  // Retry-After is a date here, not a number of seconds. The wait is the difference between the
  // two headers, now + 1 less now, which gives the "1 s" in the log line below.
  busy.headers = {{"Date", http_date(now)}, {"Retry-After", http_date(now + 1)}};
  // Hits the first POST to this path, the one that opens the edit, and only once, so the second
  // attempt gets through.
  p.play.refuse("POST", edits, busy, 1);
  run();
  ASSERT_EQ(ws.release_job.peek(), (JobState{JobState::Done, "1.2.0 (44) on beta"}));
  const auto lines = log();
  EXPECT_EQ(std::ranges::count(lines, std::string("   ⏳ Google Play answered 503 Service Unavailable — asking again in "
                                                  "1 s (1 of 3)")),
            1);
  EXPECT_EQ(std::ranges::count(lines, std::string("   🔑 Google Play did not take the access token — asking for a "
                                                  "new one")),
            1);
  const auto requests = p.play.requests();
  // One token to start with and one after the refusal.
  EXPECT_EQ(std::ranges::count(requests, std::string("/token"), &store_fakes::Recorded::path), 2);
  // The last request is the commit, so the renewed token is kept for the steps after the one that
  // was refused.
  EXPECT_EQ(requests.back().header("Authorization"), "Bearer ya29.second");

  // A token refused again is not asked for in a loop: Google's words end the job.
  tracks("[]");
  // The tracks had to be emptied first: the run above put 44 on beta, and the bundle's 43 would be
  // refused before any track update. No count is given here, so the attempt with the renewed token
  // is refused as well.
  p.play.refuse("PUT", edits + "/",
                FakePlay::google_error(401, "Request had invalid authentication credentials.", "UNAUTHENTICATED"));
  run();
  EXPECT_EQ(ws.release_job.peek(),
            (JobState{JobState::Failed, "HTTP 401 Unauthorized · Request had invalid authentication credentials."}));
  // The two token requests of the first run are still in the list, so this run adds two.
  EXPECT_EQ(std::ranges::count(p.play.requests(), std::string("/token"), &store_fakes::Recorded::path), 4)
      << "one for the job, one renewal";
}

TEST_F(PlayRelease, WithoutABundleTheDrawerShowsWhyAndNothingIsSent) {
  fs::remove(aab);
  p.rescan();
  // Left in place on purpose: a release without an AAB returns before the log is cleared, which
  // the check below relies on.
  ws.release_log.set({"an earlier run"});
  publish::release_aab(ws);
  // Checked without waiting, because this failure is set before release_aab returns and no job is
  // spawned.
  EXPECT_EQ(ws.release_job.peek(), (JobState{JobState::Failed, "No AAB yet — build one in the Build step."}));
  EXPECT_EQ(ws.drawer_kind.peek(), workspace::JobKind::PlayRelease);
  EXPECT_TRUE(ws.drawer_open.peek());
  EXPECT_EQ(ws.release_log.peek().lines(), std::vector<std::string>{"an earlier run"});
  EXPECT_TRUE(p.play.requests().empty());
}

TEST(ReleaseNotes, TrimmedCutToFiveHundredCharactersInPlayCodes) {
  project::ProjectState state;
  // Not in alphabetical order, so the result shows that the project's order is kept. hi has no
  // text and must be left out without a gap.
  state.locales = {"zh-Hans", "en-US", "fr-FR", "hi", "tr"};
  state.store_texts["en-US"].whats_new = "\tFixes\n";
  // 499 two-byte characters and the € make exactly 500, so the € stays and the emoji after it
  // goes. A cut counted in bytes would end far earlier, as these 500 characters take 1001 bytes.
  state.store_texts["zh-Hans"].whats_new = repeated("é", 499) + "€😀x";  // the cut falls after 501 characters
  state.store_texts["fr-FR"].whats_new = " \n ";
  state.store_texts["tr"].whats_new = "Düzeltmeler";
  state.store_texts["de-DE"].whats_new = "not a store language of the project";
  // zh-Hans becomes zh-CN and tr becomes tr-TR, while en-US is already Play's own code.
  EXPECT_EQ(publish::release_notes(state), (std::vector<std::pair<std::string, std::string>>{
                                               {"zh-CN", repeated("é", 499) + "€"},
                                               {"en-US", "Fixes"},
                                               {"tr-TR", "Düzeltmeler"},
                                           }));
}

}  // namespace
