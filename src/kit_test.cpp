/*
 * Runs the kit's HTTP function against a local scripted server and checks both the answers it
 * gives and the requests that reach the server. get() builds a plain GET and fetch() blocks until
 * one request is done; NoProxy is created first in these tests, since it has to be in force before
 * a request goes out. Failures of different kinds must all end as an empty result, while an error
 * status must not. The test that sets the process-wide identity runs in a child process.
 */
#include "kit.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "dravenholt/version.hpp"
#include "net/fake_server.hpp"
#include "testsupport/testsupport.hpp"

namespace kit {
namespace {

using desktop_kit::http::Method;
using desktop_kit::http::Request;
using desktop_kit::http::Response;
using net::testing::FakeServer;
using net::testing::Reply;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Keeps a proxy configured on the machine away from the requests to 127.0.0.1.
struct NoProxy {
  testsupport::ScopedEnv lower{"no_proxy", "127.0.0.1,localhost"};
  testsupport::ScopedEnv upper{"NO_PROXY", "127.0.0.1,localhost"};
};

// A runtime is made for each call and ends with it, so no work is carried over from one request to
// the next.
std::optional<Response> fetch(Request request) {
  rt::Runtime runtime;
  return rt::block_on(runtime, http(std::move(request)));
}

// The five seconds keep a test from hanging should the server not answer.
Request get(std::string url) {
  return Request{.url = std::move(url), .user_agent = "dravenholt/" DRV_VERSION " (notice)", .timeout = 5s};
}

TEST(KitHttp, GivesAResponseForEveryStatusWithTheBodyAsText) {
  NoProxy no_proxy;
  FakeServer server;
  server.on("GET", "/missing", Reply{.status = 404, .body = "<h1>Not Found</h1>", .content_type = "text/html"});
  // A status without a body must still give a response, with empty text, and not none.
  server.on("GET", "/empty", Reply{.status = 204, .content_type = ""});
  // The label iso-8859-1 is read as windows-1252, as web browsers do: byte 0xE9 gives U+00E9 and
  // byte 0x80 gives the euro sign, U+20AC.
  server.on("GET", "/latin", Reply{.body = "caf\xE9 \x80", .content_type = "text/plain; charset=iso-8859-1"});
  // The first two bytes, FF FE, are the byte-order mark of little-endian UTF-16 and win over the
  // utf-8 label, so "h\0" and "\xE9\0" become two characters. The s suffix keeps the zero bytes,
  // at which a plain literal would be cut.
  server.on("GET", "/utf16",
            Reply{.body = "\xFF\xFE"
                          "h\0\xE9\0"s,
                  .content_type = "application/json; charset=utf-8"});
  // The byte 0xFF cannot occur in UTF-8; it is replaced by U+FFFD and the rest of the text is
  // kept.
  server.on("GET", "/bad-utf8", Reply{.body = "ok\xFF", .content_type = "application/json"});

  struct Case {
    const char* path;
    std::uint16_t status;
    const char* body;
  };
  for (auto c : {Case{"/missing", 404, "<h1>Not Found</h1>"},
                 {"/empty", 204, ""},
                 {"/latin", 200, "caf\u00e9 \u20ac"},
                 {"/utf16", 200, "h\u00e9"},
                 {"/bad-utf8", 200, "ok\uFFFD"}})
    EXPECT_EQ(fetch(get(server.url(c.path))), (Response{.body = c.body, .status = c.status})) << c.path;
}

TEST(KitHttp, SendsUserAgentHeadersAndAJsonTypeOnlyWithABody) {
  NoProxy no_proxy;
  FakeServer server;
  server.on("POST", "/events", Reply{.status = 202});
  server.on("GET", "/latest.json", Reply{.body = "{}"});

  auto posted = fetch(Request{.url = server.url("/events"),
                              .user_agent = "dravenholt/" DRV_VERSION " (telemetry)",
                              .headers = {{"X-Kit", "a"}, {"Accept", "application/json"}},
                              .body = R"({"e":1})",
                              .timeout = 5s,
                              .method = Method::Post});
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 202);
  ASSERT_TRUE(fetch(get(server.url("/latest.json"))));

  // A POST without a body, as the statistics ping may send, carries no type either.
  server.on("POST", "/ping", Reply{.status = 204});
  ASSERT_TRUE(fetch(Request{.url = server.url("/ping"),
                            .user_agent = "dravenholt/" DRV_VERSION " (telemetry)",
                            .timeout = 5s,
                            .method = Method::Post}));

  // Requests are listed in the order sent: 0 is the POST with a body, 1 the GET, 2 the POST
  // without one.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[2].body, "");
  EXPECT_EQ(requests[2].header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, R"({"e":1})");
  EXPECT_EQ(requests[0].header("User-Agent"), "dravenholt/" DRV_VERSION " (telemetry)");
  EXPECT_EQ(requests[0].header("X-Kit"), "a");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].header("User-Agent"), "dravenholt/" DRV_VERSION " (notice)");
  EXPECT_EQ(requests[1].header("Content-Type"), std::nullopt);
}

TEST(KitHttp, AFailedExchangeOrACutBodyGivesNone) {
  NoProxy no_proxy;
  FakeServer server;
  // The status and half of the 2000 bytes arrive before the stall, so this shows that the time-out
  // covers the body too and that a partial body is not handed out.
  server.on("GET", "/stall", Reply{.body = std::string(2000, 'x'), .stall_after = 1000});
  Request stalled = get(server.url("/stall"));
  stalled.timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch(stalled), std::nullopt);
  // Far above the 300 ms asked for, to allow for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // The temporary server is gone at the end of this statement, which leaves a port number where
  // nothing should be listening.
  int closed_port = FakeServer().port();
  EXPECT_EQ(fetch(get("http://127.0.0.1:" + std::to_string(closed_port) + "/")), std::nullopt);
  EXPECT_EQ(fetch(get("ftp://127.0.0.1/file")), std::nullopt);
  Request bad_header = get(server.url("/stall"));
  // On the wire the line break inside the value would start a second header, "b: c"; no response
  // may come of such a request.
  bad_header.headers = {{"X-Bad", "a\r\nb: c"}};
  EXPECT_EQ(fetch(bad_header), std::nullopt);
}

TEST(KitHttp, AnAnswerPastTheKitsLimitGivesNone) {
  NoProxy no_proxy;
  FakeServer server;
  // This body has no end, so a reader that collected it whole before looking at its size would not
  // finish.
  server.on("GET", "/endless", Reply{.body = std::string(64 << 10, '{'), .endless = true});
  // One byte over the limit here and exactly the limit in the next reply: together they fix that
  // the limit itself is still allowed.
  server.on("GET", "/big", Reply{.body = std::string(desktop_kit::http::kMaxBody + 1, ' ')});
  server.on("GET", "/fits", Reply{.body = std::string(desktop_kit::http::kMaxBody, ' ')});
  for (auto path : {"/endless", "/big"}) {
    // The bound is 256 << 20 = 268435456 bytes, so that a body gathered without limit shows up as
    // a failed run.
    auto run =
        testsupport::run_bounded(std::size_t{256} << 20, [&] { return fetch(get(server.url(path))) == std::nullopt; });
    EXPECT_TRUE(run.passed) << path << ": " << run.ended;
    std::cout << "kit request for " << path << ": " << run.memory() << "\n";
  }
  auto fits = fetch(get(server.url("/fits")));
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->body.size(), desktop_kit::http::kMaxBody);
}

// The identity can be set once per process, so this runs in a fresh copy of the program.
TEST(KitHttp, CarriesTheKitsRequestsOnceTheIdentityIsSet) {
  // In this style the child starts the test program again from the beginning, not as a fork of the
  // current state, so an identity set by an earlier test is not there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The parent sees the child's exit code and not its expectations, so the results are gathered in
  // one flag and a mismatch is printed before exiting. get_ok is stricter than http(): for the 404
  // it must give none.
  EXPECT_EXIT(
      {
        NoProxy no_proxy;
        FakeServer server;
        server.on("GET", "/notice.json", Reply{.body = R"({"id":"n1"})", .content_type = "application/json"});
        server.on("GET", "/gone", Reply{.status = 404, .body = "gone"});
        desktop_kit::app::init(identity());
        rt::Runtime runtime;
        auto notice = rt::block_on(runtime, desktop_kit::http::get_ok(server.url("/notice.json"), "notice", 5s));
        auto gone = rt::block_on(runtime, desktop_kit::http::get_ok(server.url("/gone"), "notice", 5s));
        auto agent = server.requests().at(0).header("User-Agent");
        bool ok = notice == R"({"id":"n1"})" && gone == std::nullopt && agent == "dravenholt/" DRV_VERSION " (notice)";
        if (!ok)
          std::fprintf(stderr, "notice=%s agent=%s\n", notice.value_or("none").c_str(), agent.value_or("none").c_str());
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The function is tested here for being set; what it does is covered by the tests above.
TEST(KitIdentity, IsTheProgramsOwn) {
  auto app = identity();
  EXPECT_EQ(app.id, "dravenholt");
  EXPECT_EQ(app.name, "Dravenholt");
  EXPECT_EQ(app.version, DRV_VERSION);
  EXPECT_EQ(app.stats_folder, "morrowfane");
  EXPECT_TRUE(app.http);
}

}  // namespace
}  // namespace kit
