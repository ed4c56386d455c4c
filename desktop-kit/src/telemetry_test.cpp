/*
 * Checks the statistics module against real files in a private home: the opt-out rules, the state
 * file, the atomic write, and the way of logged events through batch, payload and removal.
 * `record` drops events in this build, so the tests write "events.jsonl" by hand and drive
 * `next_batch` and `forget_sent` directly. They share one identity, since it is set once per
 * process; the test that needs another runs in a child process. Environment variables are replaced
 * for a scope, because `opted_out` reads the real ones.
 */
#include "desktop_kit/telemetry.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "desktop_kit/app.hpp"
#include "desktop_kit/test_support.hpp"
#include "desktop_kit/update_check.hpp"
#include "dravenholt/version.hpp"
#include "testsupport/testsupport.hpp"

namespace desktop_kit::telemetry {
namespace {

using Map = std::map<std::string, std::string>;

// The statistics folder of the test identity in a private home.
struct Folder {
  // The last folder name has to equal the `stats_folder` set by `use_identity`: `mark_informed`
  // and `set_consent` take no folder and find theirs through the identity, and the tests look for
  // the result here.
  Folder() { test_support::use_identity(); }
  testsupport::IsolatedHome home;
  fs::path path = home.data() / "quellory" / "telemetry" / "morrowfane";
  fs::path log = path / "events.jsonl";
  fs::path state = path / "telemetry.json";
};

Line event(std::uint64_t t, std::string name = "launch") {
  return Line{.n = std::move(name), .t = t, .l = "", .av = DRV_VERSION, .p = {}};
}

void write_log(const Folder& f, const std::vector<Line>& lines, const std::string& extra = "") {
  std::string text;
  for (const auto& l : lines) text += line_json(l) + "\n";
  testsupport::write_file(f.log, text + extra);
}

State state(std::optional<bool> consent, bool informed, std::string install_id) {
  State s;
  s.consent = consent;
  s.informed = informed;
  s.install_id = std::move(install_id);
  return s;
}

// Without an install id `next_batch` gives nothing. Consent stays unanswered here, which does not
// hold a batch back.
void with_install_id(const Folder& f) { save_state(f.path, state(std::nullopt, false, "inst-1")); }

TEST(TelemetryOptOut, ProgramEnvironmentFirstThenTheLoginShellsOnceItAnswered) {
  test_support::use_identity();
  EXPECT_EQ(opt_out_vars(), (std::vector<std::string>{"DISABLE_UPDATE_CHECK", "DO_NOT_TRACK", "QUELLORY_NO_TELEMETRY",
                                                      "DRAVENHOLT_NO_TELEMETRY"}));
  struct Case {
    const char* name;
    std::optional<std::string> value;  // in the program's environment
    bool out;
  };
  // An empty map means the login shell answered and set none of the names; a null pointer means it
  // has not answered yet. The two give opposite results below.
  const Map none;
  for (const auto& c : {Case{"DO_NOT_TRACK", " False ", false},
                        {"DO_NOT_TRACK", "0", false},
                        {"DO_NOT_TRACK", "no", false},
                        {"DO_NOT_TRACK", "", false},
                        {"DO_NOT_TRACK", "1", true},
                        {"DO_NOT_TRACK", "yes", true},
                        {"DO_NOT_TRACK", "TRUE", true},
                        {"DISABLE_UPDATE_CHECK", "", true},
                        {"DISABLE_UPDATE_CHECK", "0", true},
                        {"QUELLORY_NO_TELEMETRY", "on", true},
                        {"DRAVENHOLT_NO_TELEMETRY", "1", true}}) {
    // Each round sets one variable and unsets the other three, so nothing in the developer's own
    // environment decides the case.
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> env;
    for (const auto& name : opt_out_vars())
      env.push_back(std::make_unique<testsupport::ScopedEnv>(name, name == c.name ? c.value : std::nullopt));
    EXPECT_EQ(opted_out(&none), c.out) << c.name << "=" << c.value.value_or("(unset)");
  }

  std::vector<std::unique_ptr<testsupport::ScopedEnv>> env;
  for (const auto& name : opt_out_vars()) env.push_back(std::make_unique<testsupport::ScopedEnv>(name, std::nullopt));
  // Before the login shell answered, a name missing from the environment opts out.
  EXPECT_TRUE(opted_out(nullptr));
  EXPECT_FALSE(opted_out(&none));
  const Map shell_says{{"DO_NOT_TRACK", "1"}};
  EXPECT_TRUE(opted_out(&shell_says));
  {
    // The program's own environment wins over the login shell's.
    testsupport::ScopedEnv zero("DO_NOT_TRACK", "0");
    EXPECT_FALSE(opted_out(&shell_says));
  }
}

TEST(TelemetryOptOut, NamesFollowTheIdentity) {
  // The identity can be set once per process, so another one needs a child. The "threadsafe" style
  // runs the binary anew, so the child begins without an identity, and the three names and the
  // absent `dir()` have to be looked at before `init`.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool three = opt_out_vars().size() == 3 && !dir();
        app::init(app::App{.id = "my-app.beta", .name = "", .version = "1.0.0", .stats_folder = "s", .http = {}});
        const bool own = opt_out_vars().back() == "MY_APP_BETA_NO_TELEMETRY";
        std::fprintf(stderr, "%s %s\n", three ? "three" : "?", own ? "own" : "?");
        std::exit(three && own ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "three own");
}

TEST(TelemetryState, WritesItsKeysInOrderAndReadsLeniently) {
  EXPECT_EQ(state_json(State{}),
            "{\n  \"consent\": null,\n  \"informed\": false,\n  \"install_id\": \"\",\n"
            "  \"first_seen\": \"\"\n}");
  State full = state(false, true, "i");
  full.first_seen = "2026";
  full.milestones = {"m"};
  EXPECT_EQ(state_json(full),
            "{\n  \"consent\": false,\n  \"informed\": true,\n  \"install_id\": \"i\",\n"
            "  \"first_seen\": \"2026\",\n  \"milestones\": [\n    \"m\"\n  ]\n}");
  EXPECT_EQ(read_state(state_json(full)), full);

  struct Case {
    const char* text;
    State state;
  };
  // Missing and unknown keys are harmless, and null reads as not answered. A wrong type or a
  // repeated key costs the whole state, not just that field.
  for (const auto& c :
       {Case{R"({"consent": true})", state(true, false, "")},
        {R"({"consent": null, "extra": {"x": 1}, "install_id": "abc"})", state(std::nullopt, false, "abc")},
        {R"({"consent": true, "consent": true})", State{}},
        {R"({"consent": "yes"})", State{}},
        {R"({"milestones": [1]})", State{}},
        {R"([])", State{}},
        {"", State{}}})
    EXPECT_EQ(read_state(c.text), c.state) << c.text;
}

TEST(TelemetryState, InformedAndConsentRewriteOnlyWhatChanges) {
  Folder f;
  mark_informed();
  EXPECT_TRUE(load_state(f.path).informed);
  // A file time two days back makes a rewrite visible: a write would move it to the present even
  // with the same content.
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(f.state, long_ago);
  mark_informed();  // already informed: untouched
  EXPECT_EQ(fs::last_write_time(f.state), long_ago);

  testsupport::write_file(f.log, line_json(event(1)) + "\n");
  set_consent(true);
  EXPECT_TRUE(fs::exists(f.log));
  EXPECT_EQ(load_state(f.path).consent, true);
  // Refusing deletes the events already logged, while agreeing above left them. `informed`
  // survives both changes.
  set_consent(false);
  EXPECT_FALSE(fs::exists(f.log));
  EXPECT_EQ(load_state(f.path), state(false, true, ""));
}

TEST(TelemetryRecord, IsSwitchedOffAndLeavesNothingOnDisk) {
  Folder f;
  // Consent is given, an install id exists and no variable opts out, so the build-time switch
  // alone keeps the events back.
  save_state(f.path, state(true, false, "inst-1"));
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> env;
  for (const auto& name : opt_out_vars()) env.push_back(std::make_unique<testsupport::ScopedEnv>(name, std::nullopt));
  testsupport::ScopedEnv shell("SHELL", "/bin/sh");
  EXPECT_FALSE(active());
  record(Event::launch());
  record(Event::update_found("0.1.69"));
  rt::Runtime runtime;
  rt::block_on(runtime, start());
  rt::block_on(runtime, flush());
  EXPECT_FALSE(fs::exists(f.log));
  EXPECT_EQ(std::distance(fs::directory_iterator(f.path), fs::directory_iterator()), 1);
}

TEST(TelemetryWriteAtomic, UsesADotPidTemporaryBesideTheFileAndCleansUp) {
  testsupport::TempDir dir;
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(temp_path(dir / "telemetry.json"), dir / (".telemetry.json." + pid + ".tmp"));
  EXPECT_EQ(temp_path(fs::path("events.jsonl")), fs::path(".events.jsonl." + pid + ".tmp"));
  // A path that ends in a separator has an empty file name; "tmp" takes its place.
  EXPECT_EQ(temp_path(dir.path() / ""), dir.path() / (".tmp." + pid + ".tmp"));

  ASSERT_TRUE(write_atomic(dir / "telemetry.json", "{}"));
  ASSERT_TRUE(write_atomic(dir / "telemetry.json", "{\"a\": 1}"));
  EXPECT_EQ(testsupport::read_file(dir / "telemetry.json"), "{\"a\": 1}");
  // A rename that cannot happen (a folder is in the way) leaves the old state and no temporary file.
  fs::create_directories(dir / "busy" / "inside");
  EXPECT_FALSE(write_atomic(dir / "busy", "x"));
  EXPECT_FALSE(write_atomic(dir / "missing" / "telemetry.json", "x"));
  // What is left is "telemetry.json" and "busy"; a temporary file kept by either failure would
  // make it three.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(TelemetryBatch, TakesAtMost200EventsAnd4000BytesAndDropsOldOnes) {
  Folder f;
  with_install_id(f);
  const std::uint64_t now = 2'000'000'000;

  // 250 of the smallest events: even those are 30 bytes a line, so the byte limit, not the
  // 200-event limit, cuts the batches (133 fit in 4000 bytes), and the rest follow.
  std::vector<Line> many(250, Line{.n = "", .t = 5, .l = "", .av = "", .p = {}});
  ASSERT_EQ(line_json(many[0]).size() + 1, 30u);
  write_log(f, many);
  std::vector<std::size_t> sizes;
  // `next_batch` leaves its events in the log and `forget_sent` takes them out; without that call
  // this loop would get the same batch forever. 133 lines make 3990 bytes and one more would make
  // 4020, so 250 - 133 = 117 remain for the second round.
  while (auto batch = next_batch(f.path, 5)) {
    EXPECT_EQ(batch->install_id, "inst-1");
    sizes.push_back(batch->events.size());
    forget_sent(f.path, batch->events.size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{133, 117}));
  EXPECT_FALSE(fs::exists(f.log));

  // The byte limit: lines of 1000 bytes (with their line feed) fit four at a time.
  Line wide = event(now);
  // `l` fills the line up to 999 bytes, and the line feed makes 1000. Four lines come to exactly
  // 4000 bytes and are all taken, so the limit itself is still allowed.
  wide.l = std::string(1000 - line_json(event(now)).size() - 1, 'x');
  ASSERT_EQ(line_json(wide).size() + 1, 1000u);
  write_log(f, {wide, wide, wide, wide, wide});
  EXPECT_EQ(next_batch(f.path, now)->events.size(), 4u);
  // One event larger than the limit goes alone.
  Line huge = event(now);
  huge.l = std::string(5000, 'y');
  write_log(f, {huge, event(now)});
  EXPECT_EQ(next_batch(f.path, now)->events.size(), 1u);

  // Seven days exactly is still sent; a second more is dropped, and the log rewritten without it.
  write_log(f, {event(now - 604801, "old"), event(now - 604800, "edge")});
  // 604800 seconds are 7 times 86400. Reading the batch is enough to rewrite the log; nothing has
  // been sent yet.
  auto aged = next_batch(f.path, now);
  ASSERT_TRUE(aged);
  ASSERT_EQ(aged->events.size(), 1u);
  EXPECT_EQ(aged->events[0].n, "edge");
  EXPECT_EQ(testsupport::read_file(f.log), line_json(event(now - 604800, "edge")) + "\n");
}

TEST(TelemetryBatch, RewritesTheLogOnlyForUnreadableOrExpiredLines) {
  Folder f;
  // A time below 604800 also checks the age rule near zero: subtracting seven days from it would
  // wrap around in unsigned arithmetic, and the events must still be kept.
  const std::uint64_t now = 1000;
  const std::string good = line_json(event(now)) + "\n";
  testsupport::write_file(f.log, good + "   \n\n" + good);
  EXPECT_FALSE(next_batch(f.path, now));                              // no install id yet: nothing to send
  EXPECT_EQ(testsupport::read_file(f.log), good + "   \n\n" + good);  // blank lines alone do not rewrite

  with_install_id(f);
  // In turn: not JSON, a negative time, a repeated key, a missing "av" and a value in "p" that is
  // not text. Each costs its own line, and the readable event before it is still returned.
  for (const char* bad : {"not json", R"({"n":"x","t":-1,"l":"","av":""})", R"({"n":"x","t":1,"l":"","av":"","n":"y"})",
                          R"({"n":"x","t":1,"l":""})", R"({"n":"x","t":1,"l":"","av":"","p":{"k":1}})"}) {
    testsupport::write_file(f.log, good + bad + "\n\n");
    auto batch = next_batch(f.path, now);
    ASSERT_TRUE(batch) << bad;
    EXPECT_EQ(batch->events.size(), 1u) << bad;
    EXPECT_EQ(testsupport::read_file(f.log), good) << bad;
  }
  // Unknown keys are skipped; "p" is kept and written last.
  testsupport::write_file(f.log, R"({"p":{"b":"2","a":"1"},"x":0,"av":"1","l":"L","t":5,"n":"N"})"
                                 "\n");
  auto line = next_batch(f.path, 5)->events.at(0);
  EXPECT_EQ(line_json(line), R"({"n":"N","t":5,"l":"L","av":"1","p":{"a":"1","b":"2"}})");
  // Asking to forget more events than the log holds empties it, and an empty log is removed rather
  // than kept as an empty file.
  forget_sent(f.path, 7);
  EXPECT_FALSE(fs::exists(f.log));
}

TEST(TelemetryTimestamp, WritesUtcInIsoForm) {
  struct Case {
    std::uint64_t seconds;
    const char* text;
  };
  // 2000 is a leap year although it ends a century, since 400 divides it. 4102444799 no longer
  // fits a signed 32-bit number.
  for (auto c : {Case{0, "1970-01-01T00:00:00Z"},
                 {951782400, "2000-02-29T00:00:00Z"},
                 {4102444799, "2099-12-31T23:59:59Z"},
                 {1700000000, "2023-11-14T22:13:20Z"},
                 {253402300799, "9999-12-31T23:59:59Z"}})
    EXPECT_EQ(timestamp_of(c.seconds), c.text) << c.seconds;
}

TEST(TelemetryPayload, ListsItsKeysInByteOrderCompactly) {
  test_support::use_identity();
  Line line = event(7, "update_found");
  line.l = "0.1.69";
  const Batch batch{.events = {line,
                               [] {
                                 Line p = event(8);
                                 p.p = {{"k", "v"}};
                                 return p;
                               }()},
                    .install_id = "inst-1"};
  // The keys of an event are sorted here (av, l, n, p, t), unlike their order in the log (n, t, l,
  // av, p), and an empty "p" is left out.
  EXPECT_EQ(
      payload(batch, "2026-01-01T00:00:00Z"),
      R"({"app":"dravenholt","arch":")" + std::string(update_check::build_arch()) +
          R"(","events":[{"av":")" DRV_VERSION R"(","l":"0.1.69","n":"update_found","t":7},{"av":")" DRV_VERSION
          R"(","l":"","n":"launch","p":{"k":"v"},"t":8}],"install_id":"inst-1","os":"linux","sent_at":"2026-01-01T00:00:00Z","v":1})");
}

}  // namespace
}  // namespace desktop_kit::telemetry
