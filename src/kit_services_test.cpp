// The kit's requests through the program's own HTTP function, against real local servers.
#include <gtest/gtest.h>

#include <chrono>

#include "crypto/crypto.hpp"
#include "desktop_kit/notice.hpp"
#include "desktop_kit/telemetry.hpp"
#include "desktop_kit/test_support.hpp"
#include "desktop_kit/update_check.hpp"
#include "dravenholt/version.hpp"
#include "kit.hpp"
#include "net/fake_server.hpp"
#include "testsupport/testsupport.hpp"

namespace kit {
namespace {

using namespace std::chrono_literals;
using net::testing::FakeServer;
using net::testing::Reply;

// Members are built in the order written, and the constructor body runs after them, so init()
// already finds the environment and the home folder in place. They go in reverse order: the
// runtime ends before the server it talks to, and the first variables are restored last.
struct KitServices : ::testing::Test {
  KitServices() { desktop_kit::app::init(identity()); }
  // Both spellings are set because HTTP clients differ in which one they read.
  testsupport::ScopedEnv lower{"no_proxy", "127.0.0.1,localhost"};
  testsupport::ScopedEnv upper{"NO_PROXY", "127.0.0.1,localhost"};
  testsupport::ScopedEnv on{"DISABLE_UPDATE_CHECK", std::nullopt};
  testsupport::IsolatedHome home;
  FakeServer server;
  // Must stand below `server`, whose address it needs.
  testsupport::ScopedEnv origin{"QUELLORY_DOWNLOAD_ORIGIN", server.url()};
  rt::Runtime runtime;
};

TEST_F(KitServices, UpdateCheckAsksTheManifestAsTheUpdater) {
  // Without an explicit address the manifest is looked up under the origin, which is why the
  // request arrives at the path registered below.
  testsupport::ScopedEnv no_url("QUELLORY_UPDATE_URL", std::nullopt);
  server.on("GET", "/downloads/dravenholt/latest/latest.json",
            Reply{.body = R"({"version": ")" + desktop_kit::test_support::newer_version() +
                          R"(", "platforms": {"linux": {"tarball": {"url": "https://d/x.tgz"}}}})",
                  .content_type = "application/json"});
  auto info = rt::block_on(runtime, desktop_kit::update_check::check());
  ASSERT_TRUE(info);
  // The manifest's link comes back with "?src=updater" added to it.
  EXPECT_EQ(info->url, "https://d/x.tgz?src=updater");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("User-Agent"), "dravenholt/" DRV_VERSION " (updater)");
}

TEST_F(KitServices, AStalledManifestIsCutAfterFiveSeconds) {
  testsupport::ScopedEnv url("QUELLORY_UPDATE_URL", server.url("/stalled.json"));
  // The reply starts and then stalls before its end, so the check has to give up by its own
  // time-out and not on a refused connection.
  server.on("GET", "/stalled.json",
            Reply{.body = R"({"version": ")" + desktop_kit::test_support::newer_version() + R"("})", .stall_after = 5});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(rt::block_on(runtime, desktop_kit::update_check::check()));
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound leaves 100 ms for timer inaccuracy below five seconds; the upper one allows
  // for a slow machine and still proves that the wait ends.
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 15s);
}

// The 404 for the program's own notice is not the end of the search: a second request goes to the
// general one, where "{app}" is replaced by the program's name.
TEST_F(KitServices, NoticeFallsBackFromAMissingOneToTheGeneralNotice) {
  server.on("GET", "/downloads/dravenholt/notice.json", Reply{.status = 404, .body = "not here"});
  server.on("GET", "/downloads/notice.json",
            Reply{.body = R"({"id": "g1", "text": "{app} 0.2 is coming"})", .content_type = "application/json"});
  auto notice = rt::block_on(runtime, desktop_kit::notice::fetch());
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->text, "Dravenholt 0.2 is coming");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/downloads/notice.json");
  EXPECT_EQ(requests[1].header("User-Agent"), "dravenholt/" DRV_VERSION " (notice)");
}

TEST_F(KitServices, FlushToSendsOneBatchInTheQueryAndForgetsIt) {
  namespace tm = desktop_kit::telemetry;
  testsupport::TempDir folder;
  tm::State state;
  state.install_id = "inst-9";
  // flush_to is given a folder and no id, so the install id expected in the payload has to come
  // from the state saved here.
  tm::save_state(folder.path(), state);
  const tm::Line line{.n = "launch", .t = 1000, .l = "", .av = DRV_VERSION, .p = {}};
  server.on("GET", "/t", Reply{.body = "ok"});
  server.on("GET", "/down", Reply{.status = 503});

  // The two endpoints differ in having a query already: "/t" must give "b=..." and "/t?k=1" must
  // give "k=1&b=...".
  for (const std::string& endpoint : {server.url("/t"), server.url("/t?k=1")}) {
    // Written anew in each round, because a successful flush removes the file.
    testsupport::write_file(folder / "events.jsonl", tm::line_json(line) + "\n");
    ASSERT_TRUE(rt::block_on(runtime, tm::flush_to(folder.path(), endpoint, 1000))) << endpoint;
    EXPECT_FALSE(std::filesystem::exists(folder / "events.jsonl"));
    // The server keeps the requests of earlier rounds, so this round's is the last.
    const auto sent = server.requests().back();
    EXPECT_EQ(sent.header("User-Agent"), "dravenholt/" DRV_VERSION " (telemetry)");
    const std::string prefix = endpoint.ends_with("?k=1") ? "k=1&b=" : "b=";
    ASSERT_TRUE(sent.query.starts_with(prefix)) << sent.query;
    auto payload = crypto::base64url_decode(sent.query.substr(prefix.size()));
    ASSERT_TRUE(payload);
    // flush_to was given 1000 as the time; 1000 seconds after the epoch are 16 minutes and 40
    // seconds, hence 00:16:40Z.
    EXPECT_EQ(*payload, tm::payload({.events = {line}, .install_id = "inst-9"}, "1970-01-01T00:16:40Z"));
  }

  // A failed send keeps the events for later.
  testsupport::write_file(folder / "events.jsonl", tm::line_json(line) + "\n");
  EXPECT_FALSE(rt::block_on(runtime, tm::flush_to(folder.path(), server.url("/down"), 1000)));
  EXPECT_EQ(testsupport::read_file(folder / "events.jsonl"), tm::line_json(line) + "\n");
}

}  // namespace
}  // namespace kit
