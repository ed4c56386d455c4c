/*
 * Runs the connection tests and the store status job against the fake stores and checks three
 * things: the signals, the requests the fakes received, and that no Google Play edit stays open.
 * Each fixture starts a job, checks that it reports running at once, then waits for another state.
 * The table tests use one project for all their cases, so what a case changes in the fakes or the
 * state lasts into the next unless the loop resets it. Reordering cases can therefore change their
 * results.
 */
#include "workspace/jobs/publish/store_status.hpp"

#include "workspace/jobs/publish.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "workspace/jobs/publish/publish_test_support.hpp"

namespace {

namespace publish = workspace::jobs::publish;
using publish_testing::PublishProject;
using store_fakes::FakeAsc;
using store_fakes::FakePlay;
using store_fakes::Json;
using workspace::JobState;
using Rows = std::vector<publish::StatusRow>;

// ---- Connection tests ----------------------------------------------------------------

struct ConnectionTest : ::testing::Test {
  // Must stay declared before `ws`, which is built from it and aimed at its fakes.
  PublishProject p;
  workspace::ws::Ws ws = p.ws();

  JobState test_app_store() {
    publish::test_app_store(ws);
    // Checked before the runtime is driven, so the running state has to be set by the call itself,
    // not by the spawned job.
    EXPECT_EQ(ws.asc_test.peek(), (JobState{JobState::Running, "Connecting…"}));
    p.wait([&] { return ws.asc_test.peek().kind != JobState::Running; });
    return ws.asc_test.peek();
  }
  JobState test_google_play() {
    publish::test_google_play(ws);
    EXPECT_EQ(ws.play_test.peek(), (JobState{JobState::Running, "Connecting…"}));
    p.wait([&] { return ws.play_test.peek().kind != JobState::Running; });
    return ws.play_test.peek();
  }
  void bundle(std::string id) {
    ws.update([&](project::ProjectState& s) { s.ios_bundle_id = id; });
  }
  void package(std::string id) {
    ws.update([&](project::ProjectState& s) { s.android_bundle_id = id; });
  }
};

TEST_F(ConnectionTest, AppStoreFindsTheAppOrSaysWhatFailed) {
  // `calls` lists the requests this case alone should cause, in order; the fake's record keeps
  // growing across cases.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    JobState expected;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"the app found",
       [&] { bundle(" com.example.app "); },
       {JobState::Done, "Connected · com.example.app found (app A1)"},
       {"GET /v1/apps"}},
      {"the app not in the account",
       [&] { bundle("com.nope"); },
       {JobState::Failed, "App with bundle ID 'com.nope' not found in App Store Connect"},
       {"GET /v1/apps"}},
      // No bundle id: one request still proves that Apple takes the key.
      {"no bundle id",
       [&] { bundle("  "); },
       {JobState::Done, "Authenticated. Set the iOS bundle ID to check the app."},
       {"GET /v1/apps"}},
      {"no bundle id and a key Apple refuses",
       [&] {
         bundle("");
         p.asc.refuse("GET", "/v1/apps",
                      store_fakes::json_reply(401, {{"errors",
                                                     {{{"status", "401"},
                                                       {"title", "Authentication credentials are missing or invalid."},
                                                       {"detail",
                                                        "Provide a properly configured and signed bearer "
                                                        "token."}}}}}));
       },
       {JobState::Failed,
        "Authentication credentials are missing or invalid.: Provide a properly configured and signed bearer token."},
       {"GET /v1/apps", "GET /v1/apps"}},  // refused once more with a token made anew
      {"no key variables",
       [&] { p.env("GOOGLE_PLAY_JSON_KEY=~/keys/play.json\n"); },
       {JobState::Failed, "Missing APP_STORE_CONNECT_API_KEY_KEY_ID in .env"},
       {}},
  };
  for (const auto& c : cases) {
    // Marks where this case's requests begin, so that the comparison below skips those of earlier
    // cases.
    const auto before = p.asc.calls().size();
    c.arrange();
    EXPECT_EQ(test_app_store(), c.expected) << c.name;
    const auto calls = p.asc.calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()), c.calls)
        << c.name;
  }
  // Index 2 is the request of the "no bundle id" case: the two cases before it made one request
  // each, at 0 and 1. Adding a case ahead of it, or another request, shifts this index.
  EXPECT_EQ(p.asc.requests().at(2).query, "limit=1");
  // A test reports through its own state only.
  EXPECT_FALSE(ws.drawer_open.peek());
  EXPECT_TRUE(p.saved().releases.empty());
}

TEST_F(ConnectionTest, GooglePlayOpensAnEditAndDropsIt) {
  // The package here comes from the project state, as the .env doesn't name one yet.
  EXPECT_EQ(test_google_play(), (JobState{JobState::Done, "Connected · can edit com.example.app"}));
  EXPECT_EQ(p.play.method_ids(),
            (std::vector<std::string>{"androidpublisher.edits.insert", "androidpublisher.edits.delete"}));
  EXPECT_EQ(p.play.open_edits(), 0u);

  // The project's variable names the package the test speaks of.
  p.play.with([](FakePlay::State& s) { s.packages.insert("com.example.pro"); });
  // env() replaces the whole file, so the existing text is read back and extended to keep the key
  // variables.
  p.env(testsupport::read_file(p.folder() / "fastlane/.env") + "ANDROID_PACKAGE_NAME=com.example.pro\n");
  EXPECT_EQ(test_google_play(), (JobState{JobState::Done, "Connected · can edit com.example.pro"}));
  // Drops ANDROID_PACKAGE_NAME again; otherwise it would win over the packages set in the state
  // below.
  p.env("GOOGLE_PLAY_JSON_KEY=~/keys/play.json\n");

  package("com.other");
  // The fake doesn't know com.other, so authentication succeeds and opening the edit fails. Only
  // the start of the message is compared, up to the blank line before the rest.
  auto refused = test_google_play();
  EXPECT_EQ(refused.kind, JobState::Failed);
  EXPECT_TRUE(refused.text.starts_with("Authenticated, but cannot edit com.other: Package not found: com.other.\n\n"))
      << refused.text;

  package(" ");
  // A package of blanks counts as none, and with no variable to fall back on the job fails.
  EXPECT_EQ(test_google_play(), (JobState{JobState::Failed,
                                          "Cannot determine Android package name.\nSet ANDROID_PACKAGE_NAME in "
                                          "fastlane/.env or fill in the Android package in the App step."}));
  EXPECT_TRUE(p.play.state().listings.empty());
  EXPECT_FALSE(ws.drawer_open.peek());
}

// ---- Store status ----------------------------------------------------------------------

struct StoreStatus : ::testing::Test {
  PublishProject p;
  workspace::ws::Ws ws = p.ws();
  // Starts with an old row, so a test can tell rows that were kept during the run from rows that
  // were replaced at its end.
  ui::Signal<Rows> rows{Rows{{"App Store", "an earlier row"}}};
  ui::Signal<JobState> job;

  StoreStatus() {
    // By date the order is V1, V2, V3, V0, V8, V9, so V9 from 2020 is the sixth and drops out. V3
    // has an empty state, to cover a row that ends after the dash.
    p.asc.with([](FakeAsc::State& s) {
      // Listed in no order, as App Store Connect lists them; the newest five are shown.
      s.versions = {{"V3", "1.0", "", "2023-01-01T00:00:00Z"},
                    {"V1", "1.2.0", "PREPARE_FOR_SUBMISSION", "2024-06-01T00:00:00Z"},
                    {"V0", "0.9", "REMOVED_FROM_SALE", "2022-06-01T00:00:00Z"},
                    {"V2", "1.1.0", "READY_FOR_SALE", "2024-03-01T00:00:00-08:00"},
                    {"V9", "0.1", "REMOVED_FROM_SALE", "2020-01-01T00:00:00Z"},
                    {"V8", "0.5", "REMOVED_FROM_SALE", "2021-01-01T00:00:00Z"}};
    });
    // Covers gaps in Google's answer: version codes as strings and as a number, a release without
    // a name, a track without releases, and a release without codes on a track without a name.
    p.play.with([](FakePlay::State& s) {
      s.tracks = Json::parse(R"j([
          {"track":"internal","releases":[{"name":"1.2.0 (44)","status":"completed","versionCodes":["41","42"]},
                                          {"status":"draft","versionCodes":[43]}]},
          {"track":"beta"},
          {"releases":[{"name":"old","status":"halted"}]}])j");
    });
  }
  void platform(project::PlatformType type) {
    ws.update([&](project::ProjectState& s) { s.platform_type = type; });
  }
  void run() {
    publish::fetch_store_status(ws, rows, job);
    EXPECT_EQ(job.peek(), (JobState{JobState::Running, "Asking the stores…"}));
    // Holds only while `rows` has content before the run, which is why the table test below puts a
    // row in before each case.
    EXPECT_FALSE(rows.peek().empty()) << "the rows stay until the answers are in";
    p.wait([&] { return job.peek().kind != JobState::Running; });
  }
};

// "Updated HH:MM" with the UTC time of a moment during the run.
bool updated_in_utc(const JobState& state, std::time_t from, std::time_t to) {
  // Tries each minute the job may have ended in. The step is under a minute so none is skipped,
  // and the extra 60 seconds cover the last one: from 10:00:50 to 10:01:10 the second try is
  // 10:01:20, already past `to` but needed to match 10:01. gmtime keeps the comparison in UTC
  // whatever TZ says.
  for (std::time_t t = from; t <= to + 60; t += 30) {
    char hhmm[8];
    std::strftime(hhmm, sizeof hhmm, "%H:%M", std::gmtime(&t));
    if (state == JobState{JobState::Done, std::string("Updated ") + hhmm}) return true;
  }
  return false;
}

TEST_F(StoreStatus, ShowsEveryAppStoreVersionAndEveryPlayRelease) {
  {
    testsupport::ScopedEnv far_east("TZ", "Pacific/Kiritimati");  // UTC+14: the local time is another day
    // The C library takes up the changed TZ here; the block's end restores the variable, and the
    // tzset after it makes the library follow.
    tzset();
    const auto from = std::time(nullptr);
    run();
    EXPECT_TRUE(updated_in_utc(job.peek(), from, std::time(nullptr))) << job.peek().text;
  }
  tzset();
  // Beta has no releases and so no row. The missing release name shows as a dash, the missing
  // track name as "?", and the missing version codes leave the text ending in a space.
  EXPECT_EQ(rows.peek(), (Rows{
                             {"App Store", "1.2.0 — prepare for submission"},
                             {"App Store", "1.1.0 — ready for sale"},
                             {"App Store", "1.0 — "},
                             {"App Store", "0.9 — removed from sale"},
                             {"App Store", "0.5 — removed from sale"},
                             {"Google Play", "internal: 1.2.0 (44) · completed · versionCode 41, 42"},
                             {"Google Play", "internal: — · draft · versionCode 43"},
                             {"Google Play", "?: old · halted · versionCode "},
                         }));
  // The query asks for no sorting, so the newest-first order above is made on this side from
  // createdDate.
  EXPECT_EQ(p.asc.requests().back().query,
            "fields[appStoreVersions]=versionString,appStoreState,createdDate&limit=200");
  // The edit exists just for the listing: opened, read once, deleted, with no commit in between.
  EXPECT_EQ(p.play.method_ids(),
            (std::vector<std::string>{"androidpublisher.edits.insert", "androidpublisher.edits.tracks.list",
                                      "androidpublisher.edits.delete"}));
  EXPECT_EQ(p.play.open_edits(), 0u) << "reading never publishes";
  EXPECT_FALSE(ws.drawer_open.peek());
}

TEST_F(StoreStatus, AskOnlyTheStoresTheProjectTargetsAndSayWhichFailed) {
  // `rows` is what the signal must hold afterwards, also when the job fails; an empty list means
  // the earlier row has to be gone.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Rows rows;
    std::optional<std::string> failed;  // the problem lines; none: done
  };
  // The variable that is looked for first names the error, so an .env without App Store Connect
  // variables always gives this line.
  const std::string no_asc = "App Store: Missing APP_STORE_CONNECT_API_KEY_KEY_ID in .env";
  const Case cases[] = {
      {"a desktop project asks nothing", [&] { platform(project::PlatformType::Desktop); }, {}, std::nullopt},
      {"iOS only without App Store Connect variables",
       [&] {
         platform(project::PlatformType::Ios);
         p.env("GOOGLE_PLAY_JSON_KEY=~/keys/play.json\n");
       },
       {},
       no_asc},
      {"both, App Store failing: the Play rows stay",
       [&] { p.env("GOOGLE_PLAY_JSON_KEY=~/keys/play.json\n"); },
       {{"Google Play", "No releases on any track yet"}},
       no_asc},
      {"both failing, App Store first",
       [&] {
         // Without either store's variables both sign-ins fail, and the problem lines come in the
         // order the stores are asked.
         p.env("");
         p.play.with([](FakePlay::State& s) { s.tracks = Json::array(); });
       },
       {},
       no_asc + "\nGoogle Play: Missing GOOGLE_PLAY_JSON_KEY env var.\nSet it to the path of your Google "
                "service-account JSON file in fastlane/.env or export it before launching the app."},
      {"nothing in either store",
       [&] { p.asc.with([](FakeAsc::State& s) { s.versions.clear(); }); },
       {{"App Store", "No versions yet"}, {"Google Play", "No releases on any track yet"}},
       std::nullopt},
      {"the track list refused: the edit is still dropped",
       [&] {
         // Of the requests in a status run to Google Play, only the track list is a GET; opening
         // the edit is a POST and dropping it a DELETE, so both still go through.
         p.play.refuse("GET", "/androidpublisher/", store_fakes::json_reply(503, {{"error", {{"message", "busy"}}}}),
                       1);
       },
       {{"App Store", "No versions yet"}},
       "Google Play: HTTP 503 Service Unavailable · busy"},
  };
  const auto env = testsupport::read_file(p.folder() / "fastlane/.env");
  // Empties the fixture's tracks for all the cases, so a Google Play answer gives the single "No
  // releases" row.
  p.play.with([](FakePlay::State& s) { s.tracks = Json::array(); });
  for (const auto& c : cases) {
    const auto asked = p.asc.requests().size() + p.play.requests().size();
    // Platform and .env are reset before each case's own arrangement; the fakes' contents are not.
    platform(project::PlatformType::IosAndroid);
    p.env(env);
    c.arrange();
    rows.set(Rows{{"App Store", "an earlier row"}});
    run();
    EXPECT_EQ(rows.peek(), c.rows) << c.name;
    if (c.failed) {
      EXPECT_EQ(job.peek(), (JobState{JobState::Failed, *c.failed})) << c.name;
    } else {
      // Only the kind is compared, since the text of a finished job carries the current time.
      EXPECT_EQ(job.peek().kind, JobState::Done) << c.name;
    }
    if (std::string(c.name).starts_with("a desktop")) {
      // An empty row list alone would not prove that no store was asked, so the request counts are
      // compared too.
      EXPECT_EQ(p.asc.requests().size() + p.play.requests().size(), asked) << c.name;
    }
    EXPECT_EQ(p.play.open_edits(), 0u) << c.name;
  }
}

}  // namespace
