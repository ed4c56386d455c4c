/*
 * Runs the App Review job from its starter to its final state against a fake App Store Connect,
 * then checks the job's text, its log, the requests sent, the store's resulting state and the
 * saved release records. The fixture owns the project and scripts what the store answers on
 * successive checks of the build. Several tests run the job more than once on one fixture, so
 * request counts and release records add up between runs, and store state is reset by hand where a
 * later run needs it. Two tests at the end cover the choice of build and the refused start.
 */
#include "workspace/jobs/publish/app_review.hpp"

#include "workspace/jobs/publish.hpp"

#include <gtest/gtest.h>

#include "workspace/jobs/publish/publish_test_support.hpp"
#include "workspace/jobs_store.hpp"

namespace {

namespace fs = std::filesystem;
namespace publish = workspace::jobs::publish;
using publish_testing::PublishProject;
using store_fakes::FakeAsc;
using workspace::JobState;

// The time is fixed; the checks on saved records take the time from the record itself.
project::ReleaseRecord record(const char* platform, const char* version, std::uint32_t build, const char* action) {
  return {"2024-01-01 00:00", platform, version, build, action};
}

// A project whose last upload is 1.2.0 (5), declared to use only exempt encryption.
project::ProjectState uploaded_state() {
  auto state = publish_testing::publish_state();
  state.exempt_encryption = true;
  // Newest first. The android record leads the list, so taking the first upload without looking at
  // its platform would pick 9.9.9 (99) instead of 1.2.0 (5).
  state.releases = {record("android", "9.9.9", 99, "Uploaded build"), record("ios", "1.2.0", 5, "Uploaded build"),
                    record("ios", "1.1.0", 4, "Uploaded build")};
  return state;
}

// One project with a matching version and build at the store. Without further setup a run finds
// the build ready and succeeds, so each test changes only what it is about.
struct AppReview : ::testing::Test {
  PublishProject p{uploaded_state()};
  // Declared after `p`, which must be constructed before it can hand out its window state.
  workspace::ws::Ws ws = p.ws();

  AppReview() {
    p.asc.with([](FakeAsc::State& s) {
      s.versions.push_back({"V1", "1.2.0", "PREPARE_FOR_SUBMISSION"});
      s.builds.push_back({"B1", "5", "1.2.0"});
    });
  }
  // Each entry of `states` answers one check, with "" for a build not received yet; the last entry
  // goes on answering when the checks outnumber the list. An empty `non_exempt` means export
  // compliance is still unanswered.
  void build_states(std::vector<std::string> states, std::optional<bool> non_exempt = std::nullopt) {
    p.asc.with([&](FakeAsc::State& s) {
      s.builds[0].states = std::move(states);
      s.builds[0].non_exempt = non_exempt;
    });
  }
  void run() {
    publish::submit_for_review(ws);
    // The starter sets Running or Failed before it returns, so the Done or Failed of an earlier
    // run can't end this wait too soon.
    p.wait([&] { return ws.review_job.peek().kind != JobState::Running; });
  }
  std::vector<std::string> log() const { return ws.review_log.peek().lines(); }
  // Counts over the whole life of the fixture, not per run; a test with several runs subtracts an
  // earlier count or expects a total.
  std::size_t count(const std::string& call) const { return std::ranges::count(p.asc.calls(), call); }
};

TEST_F(AppReview, WaitsForTheBuildAnswersComplianceAttachesAndSubmits) {
  // The three checks meet no build, a processing build and a ready one, which gives two waiting
  // lines and then "Build ready".
  build_states({"", "PROCESSING", "VALID"});
  run();
  EXPECT_EQ(ws.review_job.peek(), (JobState{JobState::Done, "1.2.0 (5) submitted for review"}));
  EXPECT_EQ(ws.drawer_kind.peek(), workspace::JobKind::AppReview);
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "🔑 Authenticating with App Store Connect…",
                       "🔍 Looking for build 1.2.0 (5)…",
                       "   ⏳ Not received yet… (checked 1 time(s))",
                       "   ⏳ Processing… (checked 2 time(s))",
                       "✅ Build ready (B1)",
                       "🔐 Declaring exempt encryption…",
                       "🔗 Attaching build to version 1.2.0…",
                       "📨 Submitting for review…",
                       "🎉 Submitted for review (submission R101)",
                   }));
  auto store = p.asc.state();
  // False is the answer the job itself sent: the build started out unanswered and the project
  // declares exempt encryption.
  EXPECT_EQ(store.builds[0].non_exempt, false);
  EXPECT_EQ(store.versions[0].build, "B1");
  ASSERT_EQ(store.submissions.size(), 1u);
  EXPECT_TRUE(store.submissions[0].submitted);
  EXPECT_EQ(store.submissions[0].versions, std::vector<std::string>{"V1"});

  auto saved = p.saved();
  // Three records from the setup plus the new one, which goes to the front.
  ASSERT_EQ(saved.releases.size(), 4u);
  EXPECT_EQ(saved.releases[0],
            (project::ReleaseRecord{saved.releases[0].at, "ios", "1.2.0", 5, "Submitted for review"}));
}

// Shows that the poll and the requests after it use renewed tokens. Swapping the key file during
// the poll makes this visible: a token's signature tells which key was on disk when it was made.
TEST_F(AppReview, ALongPollMakesItsTokenAnewWhenItIsDue) {
  ws.services.token_renewal = std::chrono::milliseconds(0);  // every token is due at once
  build_states({"", "", "VALID"});
  // The key is replaced once the first check has arrived: later tokens must be made with the new one.
  testsupport::TempDir other;
  // Made in a folder of its own, so the project's key file stays as it is until the hook
  // overwrites it.
  auto replacement = store_keys::make_key(other.path(), store_keys::Kind::Ec, "next");
  int checks = 0;
  // The first check arrives with its token already signed by the old key, so the swap affects the
  // second check and everything after it.
  p.asc.before("GET", "/v1/builds", [&](const store_fakes::Recorded&) {
    if (++checks == 1) testsupport::write_file(p.asc_key_path(), replacement.private_pem);
  });
  run();
  ASSERT_EQ(ws.review_job.peek().kind, JobState::Done) << ws.review_job.peek().text;

  std::vector<std::string> builds_tokens, later_tokens;
  bool polled = false;
  for (const auto& r : p.asc.requests()) {
    // Drops the seven characters of "Bearer " to leave the bare token. Each request must carry the
    // header, since `substr` throws when asked to start past the end.
    const std::string token = r.header("Authorization").value_or("").substr(7);
    if (r.path == "/v1/builds") {
      builds_tokens.push_back(token);
      polled = true;
    } else if (polled) {
      // Requests made before the first check are left out, since they were signed with the old
      // key.
      later_tokens.push_back(token);
    }
  }
  ASSERT_EQ(builds_tokens.size(), 3u);
  EXPECT_TRUE(store_keys::signature_verifies(other.path(), builds_tokens[0], p.asc_key()));
  for (std::size_t i = 1; i < builds_tokens.size(); ++i) {
    EXPECT_TRUE(store_keys::signature_verifies(other.path(), builds_tokens[i], replacement)) << "check " << i + 1;
    EXPECT_FALSE(store_keys::signature_verifies(other.path(), builds_tokens[i], p.asc_key())) << "check " << i + 1;
  }
  // Both are signed with the new key, so only their difference shows that the third check got a
  // token of its own instead of reusing the second's.
  EXPECT_NE(builds_tokens[1], builds_tokens[2]);
  ASSERT_FALSE(later_tokens.empty());
  for (const auto& token : later_tokens)
    EXPECT_TRUE(store_keys::signature_verifies(other.path(), token, replacement)) << "the requests after the poll";
}

// Walks the poll's ways out: ready, refused as FAILED or INVALID, and out of checks. A refusal on
// check three leaves two waiting lines, since the refusal itself goes into the job's text and not
// the log.
TEST_F(AppReview, ThePollEndsAtOnceOnAReadyOrRefusedBuildAndGivesUpAfterItsChecks) {
  struct Case {
    const char* name;
    std::vector<std::string> states;
    // An hour where the job must end without waiting, a millisecond where it has to go through
    // several checks.
    std::chrono::milliseconds wait;
    JobState expected;
    std::size_t waiting_lines;  // "⏳" lines logged
  };
  const Case cases[] = {
      // A wait of an hour: a run that waited would not end.
      {"ready at the first check: no wait",
       {"VALID"},
       std::chrono::hours(1),
       {JobState::Done, "1.2.0 (5) submitted for review"},
       0},
      {"refused at the third check",
       {"", "PROCESSING", "FAILED"},
       std::chrono::milliseconds(1),
       {JobState::Failed, "App Store Connect marked build 5 as FAILED — check the email Apple sent."},
       2},
      {"INVALID is a refusal too",
       {"INVALID"},
       std::chrono::hours(1),
       {JobState::Failed, "App Store Connect marked build 5 as INVALID — check the email Apple sent."},
       0},
      {"never received",
       {""},
       std::chrono::milliseconds(1),
       {JobState::Failed, "Build still not processed after 30 minutes — try again later."},
       60},
  };
  for (const auto& c : cases) {
    p.asc.with([&](FakeAsc::State& s) {
      // Replaces the whole build, which also drops the compliance answer given by an earlier case.
      // The submissions go too, so each case starts with none.
      s.builds[0] = {"B1", "5", "1.2.0", c.states};
      s.submissions.clear();
    });
    // Taken before the run because the count includes the checks of the earlier cases.
    const auto before = count("GET /v1/builds");
    ws.services.review_wait = c.wait;
    run();
    EXPECT_EQ(ws.review_job.peek(), c.expected) << c.name;
    std::vector<std::string> waiting;
    for (const auto& line : log())
      if (line.starts_with("   ⏳")) waiting.push_back(line);
    EXPECT_EQ(waiting.size(), c.waiting_lines) << c.name;
    if (c.waiting_lines == 60) {
      EXPECT_EQ(waiting.front(), "   ⏳ Not received yet… (checked 1 time(s))");
      EXPECT_EQ(waiting.back(), "   ⏳ Not received yet… (checked 60 time(s))");
      // One request per check: the job asks 60 times and does not ask once more before giving up.
      EXPECT_EQ(count("GET /v1/builds") - before, 60u);
    }
  }
  EXPECT_EQ(p.saved().releases.size(), 4u) << "one success, one record";
}

// Covers the two runs in which no compliance answer may be sent: the store already has one, or the
// project doesn't declare exempt encryption.
TEST_F(AppReview, ExportComplianceIsAnsweredOnlyWhenOpenAndOnlyWhenDeclared) {
  // The answer is true while the project declares exempt encryption, so sending the declaration
  // here would overwrite the store's answer with its opposite.
  build_states({"VALID"}, true);  // answered already: left alone
  run();
  EXPECT_EQ(ws.review_job.peek().kind, JobState::Done);
  EXPECT_EQ(count("PATCH /v1/builds/B1"), 0u);
  EXPECT_EQ(std::ranges::count(log(), std::string("🔐 Declaring exempt encryption…")), 0);

  // Not answered, and nothing declared: stops before attaching anything.
  p.asc.with([](FakeAsc::State& s) {
    // The first run attached the build and submitted. Both are undone here, so that an empty build
    // at the end proves the second run attached nothing.
    s.versions[0].build.clear();
    s.submissions.clear();
  });
  build_states({"VALID"});
  ws.update([](project::ProjectState& s) { s.exempt_encryption = false; });
  run();
  EXPECT_EQ(
      ws.review_job.peek(),
      (JobState{JobState::Failed,
                "Export compliance isn't answered for this build. Tick \"only exempt encryption\" if that's true, "
                "or answer it in App Store Connect."}));
  // The job got as far as finding the build and stopped before logging any further step.
  EXPECT_EQ(log().back(), "✅ Build ready (B1)");
  EXPECT_EQ(p.asc.state().versions[0].build, "");
  // Still zero over both runs.
  EXPECT_EQ(count("PATCH /v1/builds/B1"), 0u);
}

// Tells apart three refusals of the request that adds the version to a submission. Only the
// store's answer that the version is already in this submission is passed over; the other two end
// the job with the submission unsent.
TEST_F(AppReview, AnOpenSubmissionIsReusedAndAVersionAlreadyInItIsPassedOver) {
  // R7 is open and already holds V1, so the job should create no submission and should get past
  // the store's refusal to add V1 twice.
  p.asc.with([](FakeAsc::State& s) { s.submissions.push_back({"R7", "READY_FOR_REVIEW", {"V1"}}); });
  run();
  EXPECT_EQ(ws.review_job.peek().kind, JobState::Done) << ws.review_job.peek().text;
  EXPECT_EQ(log().back(), "🎉 Submitted for review (submission R7)");
  EXPECT_EQ(count("POST /v1/reviewSubmissions"), 0u);
  EXPECT_EQ(count("POST /v1/reviewSubmissionItems"), 1u) << "answered 409 by the store";
  EXPECT_TRUE(p.asc.state().submissions[0].submitted);

  // Another refusal that merely mentions 409 ends the job before the submission is sent.
  p.asc.with([](FakeAsc::State& s) { s.submissions = {{"R8"}}; });
  // The status is 422 and "409" occurs only in the detail text, so a search for that number in the
  // message would wrongly let this one pass.
  p.asc.refuse("POST", "/v1/reviewSubmissionItems",
               store_fakes::json_reply(422, {{"errors",
                                              {{{"status", "422"},
                                                {"code", "ENTITY_ERROR"},
                                                {"title", "The request entity is not valid"},
                                                {"detail", "Build 409 is not in a valid state"}}}}}),
               1);
  run();
  EXPECT_EQ(ws.review_job.peek(),
            (JobState{JobState::Failed,
                      "HTTP 422 Unprocessable Content · The request entity is not valid: Build 409 is not in a valid "
                      "state"}));
  EXPECT_FALSE(p.asc.state().submissions[0].submitted);

  // A 409 that is not "already in this submission" (the version is in another one)
  // ends the job with the store's reason: nothing is submitted and nothing recorded.
  p.asc.with([](FakeAsc::State& s) { s.submissions = {{"R9", "READY_FOR_REVIEW", {"V-OTHER"}}}; });
  // Here the status really is 409, so the status alone isn't enough to pass over a refusal; the
  // reason has to match as well.
  p.asc.refuse(
      "POST", "/v1/reviewSubmissionItems",
      store_fakes::json_reply(409, {{"errors",
                                     {{{"status", "409"},
                                       {"code", "ENTITY_ERROR.RELATIONSHIP.INVALID"},
                                       {"title", "The provided entity includes a relationship with an invalid value"},
                                       {"detail", "The appStoreVersion is already in another reviewSubmission."}}}}}));
  // Counted here because the first run of this test succeeded and added a record of its own.
  const auto records = p.saved().releases.size();
  run();
  EXPECT_EQ(ws.review_job.peek(),
            (JobState{JobState::Failed,
                      "HTTP 409 Conflict · The provided entity includes a relationship with an invalid value: The "
                      "appStoreVersion is already in another reviewSubmission."}));
  EXPECT_FALSE(p.asc.state().submissions[0].submitted) << "someone else's submission is never sent";
  EXPECT_EQ(p.saved().releases.size(), records);
}

// Checks which version receives the build. One on sale is not reused, so a new version is created
// under the build's string; one still being prepared is reused even when its string differs.
TEST_F(AppReview, ABuildOfANewVersionNeverGoesToTheVersionOnSale) {
  p.asc.with([](FakeAsc::State& s) {
    s.versions = {{"V1", "1.0", "READY_FOR_SALE"}};
    s.builds[0].version = "1.1";
  });
  // The newest upload decides what is submitted, so the record must name 1.1 (5) just as the
  // store's build does.
  ws.update([](project::ProjectState& s) { s.releases = {record("ios", "1.1", 5, "Uploaded build")}; });
  run();
  EXPECT_EQ(ws.review_job.peek(), (JobState{JobState::Done, "1.1 (5) submitted for review"}));
  auto store = p.asc.state();
  ASSERT_EQ(store.versions.size(), 2u);
  EXPECT_EQ(store.versions[0].build, "") << "the version on sale is untouched";
  EXPECT_EQ(store.versions[1].version_string, "1.1");
  EXPECT_EQ(store.versions[1].build, "B1");
  // The submission must hold the new version's id, which the store assigned, and not V1.
  EXPECT_EQ(store.submissions.at(0).versions, std::vector<std::string>{store.versions[1].id});

  // A version in progress takes the build whatever its string.
  p.asc.with([](FakeAsc::State& s) {
    // Build 1.1 now meets a version 2.0 in preparation. No second version is needed, and 2.0 gets
    // B1.
    s.versions = {{"V5", "2.0", "PREPARE_FOR_SUBMISSION"}};
    s.submissions.clear();
  });
  run();
  EXPECT_EQ(p.asc.state().versions.at(0).build, "B1");
}

// Breaks the job at a different point in each case: reading the settings, finding the app, asking
// for the build and renewing the token in the middle of the poll.
TEST_F(AppReview, FailuresEndTheJobWithTheirTextAndNoRecord) {
  struct Case {
    const char* name;
    // Run just before its case and not when the table is built, so one case's damage doesn't reach
    // the cases before it.
    std::function<void()> arrange;
    std::string expected;  // the failure text, or its beginning
  };
  const Case cases[] = {
      {"no key id", [&] { p.env("APP_STORE_CONNECT_API_KEY_ISSUER_ID=I\n"); },
       "Missing APP_STORE_CONNECT_API_KEY_KEY_ID in .env"},
      {"app not in the account", [&] { ws.update([](project::ProjectState& s) { s.ios_bundle_id = " com.other "; }); },
       "App with bundle ID 'com.other' not found in App Store Connect"},
      {"builds request refused",
       [&] {
         p.asc.refuse(
             "GET", "/v1/builds",
             store_fakes::json_reply(500, {{"errors", {{{"title", "Server error"}, {"detail", "try later"}}}}}), 1);
       },
       "HTTP 500 Internal Server Error · Server error: try later"},
      {"the key file gone before a token falls due",
       [&] {
         // With every token due at once, the second check needs the key file that the hook removed
         // during the first. This case stands last because the loop doesn't put the key file back.
         ws.services.token_renewal = std::chrono::milliseconds(0);
         build_states({"", "VALID"});
         p.asc.before("GET", "/v1/builds", [&](const store_fakes::Recorded&) { fs::remove(p.asc_key_path()); });
       },
       "Cannot read .p8 key at " + p.asc_key_path().string() + ": "},
  };
  // Kept so that the case that overwrites the settings can be undone after its run.
  const auto env = testsupport::read_file(p.folder() / "fastlane/.env");
  for (const auto& c : cases) {
    c.arrange();
    run();
    EXPECT_EQ(ws.review_job.peek().kind, JobState::Failed) << c.name;
    // Compares only the beginning, since the text about an unreadable key goes on after the colon
    // with a reason not fixed here.
    EXPECT_TRUE(ws.review_job.peek().text.starts_with(c.expected)) << c.name << ": " << ws.review_job.peek().text;
    // The three records from the setup and no more: a failed run adds none.
    EXPECT_EQ(p.saved().releases.size(), 3u) << c.name;
    EXPECT_NE(log().back(), ws.review_job.peek().text) << "failure texts stay out of the log";
    // Restores what the cases change in the project: the settings file and the bundle id.
    p.env(env);
    ws.update([](project::ProjectState& s) { s.ios_bundle_id = "com.example.app"; });
  }
}

TEST(IosBuildToSubmit, TakesTheNewestUploadElseTheNewestIpa) {
  PublishProject p{uploaded_state()};
  auto ws = p.ws();
  using Build = std::optional<std::pair<std::string, std::uint32_t>>;
  // Passes over the newer android upload and prefers 1.2.0 to the older 1.1.0.
  EXPECT_EQ(workspace::jobs::ios_build_to_submit(ws), (Build{{"1.2.0", 5}}));

  ws.update([](project::ProjectState& s) {
    // Neither record counts: the first is for ios but not an upload, the second is an upload but
    // not for ios.
    s.releases = {record("ios", "1.3.0", 6, "Submitted for review"), record("android", "1.3.0", 6, "Uploaded build")};
  });
  EXPECT_EQ(workspace::jobs::ios_build_to_submit(ws), Build{}) << "no upload and no IPA";

  testsupport::TempDir bin;
  // Puts the fake `plutil` ahead of the system's, so the version and build of the IPA are read
  // through the script.
  testsupport::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  testsupport::write_script(bin.path(), "plutil", publish_testing::kFakePlutil);
  publish_testing::write_ipa(p.folder() / "Demo.ipa", "1.3.0", "8");
  // The IPA was written after the project was opened, so the project has to look at its folder
  // again before the file can be chosen.
  p.rescan();
  EXPECT_EQ(workspace::jobs::ios_build_to_submit(ws), (Build{{"1.3.0", 8}}));
}

// Checks what a refused start leaves behind: a Failed state and an open drawer, but an untouched
// log and no request to the store.
TEST(AppReviewStart, WithoutABuildToSubmitFailsAtOnceKeepingTheLog) {
  // The default project gives the starter no build to submit, unlike the one the fixture uses.
  PublishProject p;
  auto ws = p.ws();
  ws.review_log.set({"an earlier run"});
  publish::submit_for_review(ws);
  // Read without waiting, because the starter sets this state itself and spawns no job.
  EXPECT_EQ(ws.review_job.peek(), (JobState{JobState::Failed, "No build to submit — upload an IPA first."}));
  EXPECT_EQ(ws.drawer_kind.peek(), workspace::JobKind::AppReview);
  EXPECT_TRUE(ws.drawer_open.peek());
  EXPECT_EQ(ws.review_log.peek().lines(), std::vector<std::string>{"an earlier run"});
  EXPECT_TRUE(p.asc.requests().empty());
}

}  // namespace
