/*
 * Checks that an identity can be stored once and that HTTP calls go through the function stored
 * with it. The cell's own tests use local cells, while those of the process-wide `APP` run their
 * whole body in a child process and pass the outcome back as its exit code. In the HTTP tests a
 * small coroutine takes the place of the network: it counts or records requests, or makes up an
 * answer from the URL. The order inside those bodies matters, since whatever is expected of the
 * empty cell must come before `init`.
 */
#include "desktop_kit/app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "desktop_kit/http.hpp"
#include "dravenholt/version.hpp"

namespace desktop_kit::app {
namespace {

using namespace std::chrono_literals;

rt::Task<std::optional<http::Response>> no_answer(http::Request) { co_return std::nullopt; }

// Only id and version differ between these records, so the tests tell by them which record was
// kept. Both must view text that outlives the cell, as the literals here do.
App identity(std::string_view id, std::string_view version = "1.0.0") {
  return App{.id = id, .name = "Name", .version = version, .stats_folder = "stats", .http = no_answer};
}

TEST(AppOnceCell, KeepsTheFirstRecord) {
  OnceCell cell;
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_TRUE(cell.set(identity("first", DRV_VERSION)));
  EXPECT_FALSE(cell.set(identity("second", "9.9.9")));
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_EQ(cell.get()->id, "first");
  EXPECT_EQ(cell.get()->version, DRV_VERSION);
}

TEST(AppOnceCell, OneOfManyConcurrentSettersWins) {
  static constexpr std::string_view ids[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  // One round may happen to run the threads one after another, so the race is repeated, with an
  // empty cell each time.
  for (int round = 0; round < 20; ++round) {
    OnceCell cell;
    std::atomic<int> winners = 0;
    std::atomic<bool> go = false;
    // Each thread writes only its own slot and the slots are read after the joins, so the vector
    // needs no lock.
    std::vector<std::string_view> seen(std::size(ids));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::size(ids); ++i)
      threads.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        if (cell.set(identity(ids[i]))) ++winners;
        seen[i] = cell.get()->id;  // set or not, the record is there once set returns
      });
    // The threads spin until this point, which makes their calls to set overlap instead of
    // following the order in which they were started.
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners, 1);
    // Losers must have seen the winner's record too, not null or their own.
    for (auto id : seen) EXPECT_EQ(id, cell.get()->id);
  }
}

// The process-wide cell can be set only once, so each test that needs it empty runs
// in a fresh copy of this program.
// Ends the child with its failed assertions on stderr, where the parent shows them.
[[noreturn]] void exit_with_failures() {
  const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result->total_part_count(); ++i) {
    const auto& part = result->GetTestPartResult(i);
    if (part.failed()) std::fprintf(stderr, "%s:%d: %s\n", part.file_name(), part.line_number(), part.summary());
  }
  // The exit code is all the parent checks: 0 passes and 1 fails its EXPECT_EXIT. Leaving here is
  // also needed because a death test fails when its statement returns.
  std::exit(result->Failed() ? 1 : 0);
}

// Runs `body` in the child only, so nothing it changes reaches the parent, and expectations about
// its results belong inside it. A failed ASSERT returns from `body` alone, after which
// exit_with_failures still reports it.
template <class F>
void in_fresh_process(F body) {
  // The "threadsafe" style starts the test program again for the child instead of going on from a
  // plain fork, so the child does not inherit an `APP` that the parent has already filled.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        exit_with_failures();
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(AppInit, FirstIdentityStaysAndTextsAreEmptyBefore) {
  in_fresh_process([] {
    EXPECT_EQ(APP.get(), nullptr);
    EXPECT_EQ(id(), "");
    EXPECT_EQ(name(), "");
    EXPECT_EQ(version(), "");
    init(App{.id = "dravenholt",
             .name = "Dravenholt",
             .version = DRV_VERSION,
             .stats_folder = "morrowfane",
             .http = no_answer});
    // Ignored, because the cell is already full; the expectations below must still find the first
    // texts.
    init(App{.id = "other", .name = "Other", .version = "2.0.0", .stats_folder = "x", .http = no_answer});
    EXPECT_EQ(id(), "dravenholt");
    EXPECT_EQ(name(), "Dravenholt");
    EXPECT_EQ(version(), DRV_VERSION);
    EXPECT_EQ(APP.get()->stats_folder, "morrowfane");
  });
}

TEST(HttpSend, BeforeInitGivesNoneWithoutCallingAnything) {
  in_fresh_process([] {
    rt::Runtime runtime;
    int calls = 0;
    auto counting = [&calls](http::Request) -> rt::Task<std::optional<http::Response>> {
      ++calls;
      co_return http::Response{.body = "hi", .status = 200};
    };
    EXPECT_EQ(rt::block_on(runtime, http::send("https://example.invalid/", "notice", {{"X-A", "1"}}, "{}", 5s,
                                               http::Method::Post)),
              std::nullopt);
    EXPECT_EQ(rt::block_on(runtime, http::get_ok("https://example.invalid/", "notice", 5s)), std::nullopt);
    init(App{.id = "dravenholt", .name = "D", .version = DRV_VERSION, .stats_folder = "s", .http = counting});
    // Neither the two calls made before `init` nor `init` itself may have run the function.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(rt::block_on(runtime, http::get_ok("https://example.invalid/", "notice", 5s)), "hi");
    EXPECT_EQ(calls, 1);
  });
}

TEST(HttpSend, HandsTheWholeRequestToTheFunction) {
  in_fresh_process([] {
    rt::Runtime runtime;
    std::vector<http::Request> seen;
    init(App{.id = "dravenholt",
             .name = "Dravenholt",
             .version = DRV_VERSION,
             .stats_folder = "morrowfane",
             .http = [&seen](http::Request r) -> rt::Task<std::optional<http::Response>> {
               seen.push_back(r);
               co_return http::Response{.body = "e", .status = 503};
             }});
    std::string url = "https://downloads.example.test/latest.json";
    auto answer = rt::block_on(runtime, http::send(url, "telemetry", {{"X-First", "1"}, {"X-Second", "2"}},
                                                   R"({"a":1})", 2s, http::Method::Post));
    // A 503 comes back unchanged: `send` hands on the answer whatever its status.
    EXPECT_EQ(answer, (http::Response{.body = "e", .status = 503}));
    rt::block_on(runtime, http::get(url, "updater", 5s));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].url, url);
    // DRV_VERSION has to be a string literal, since it is joined here with the literals beside it.
    // The expected form is the id, a slash, the version, then the caller's word in brackets.
    EXPECT_EQ(seen[0].user_agent, "dravenholt/" DRV_VERSION " (telemetry)");
    EXPECT_EQ(seen[0].headers, (std::vector<http::Header>{{"X-First", "1"}, {"X-Second", "2"}}));
    EXPECT_EQ(seen[0].body, R"({"a":1})");
    EXPECT_EQ(seen[0].timeout, 2s);
    EXPECT_EQ(seen[0].method, http::Method::Post);
    EXPECT_EQ(seen[1].user_agent, "dravenholt/" DRV_VERSION " (updater)");
    EXPECT_TRUE(seen[1].headers.empty());
    // A GET carries no body at all, which is different from an empty one.
    EXPECT_EQ(seen[1].body, std::nullopt);
    EXPECT_EQ(seen[1].timeout, 5s);
    EXPECT_EQ(seen[1].method, http::Method::Get);
    EXPECT_EQ(http::user_agent("notice"), "dravenholt/" DRV_VERSION " (notice)");
  });
}

TEST(HttpGetOk, KeepsOnlySuccessBodies) {
  in_fresh_process([] {
    rt::Runtime runtime;
    // The URL names the answer: "/{status}" with body "b{status}", "/none" for a failed exchange.
    init(App{.id = "t",
             .name = "T",
             .version = "1.0.0",
             .stats_folder = "s",
             .http = [](http::Request r) -> rt::Task<std::optional<http::Response>> {
               if (r.url == "/none") co_return std::nullopt;
               // Dropping the slash leaves the number: "/404" gives status 404 and body "b404". A
               // URL without digits there would make stoi throw, so "/none" is handled first.
               int status = std::stoi(r.url.substr(1));
               co_return http::Response{.body = status == 204 ? "" : "b" + std::to_string(status),
                                        .status = static_cast<std::uint16_t>(status)};
             }});
    struct Case {
      const char* url;
      std::optional<std::string> body;
    };
    // The cases sit on both sides of each limit: 199 and 300 give none, 200 and 299 give their
    // body. 204 must give an empty text and not none, so a success without content can be told
    // from a failure.
    for (const auto& c : {Case{"/200", "b200"},
                          {"/204", ""},
                          {"/299", "b299"},
                          {"/199", std::nullopt},
                          {"/300", std::nullopt},
                          {"/404", std::nullopt},
                          {"/500", std::nullopt},
                          {"/none", std::nullopt}})
      EXPECT_EQ(rt::block_on(runtime, http::get_ok(c.url, "notice", 5s)), c.body) << c.url;
    // The same URL gave none through `get_ok`; plain `get` keeps the answer, so a caller can still
    // read the status and body of a failure.
    auto missing = rt::block_on(runtime, http::get("/404", "updater", 5s));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "b404");
  });
}

}  // namespace
}  // namespace desktop_kit::app
