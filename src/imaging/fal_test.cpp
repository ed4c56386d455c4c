/*
 * Runs the frame request and the image download against a fake HTTP server on this computer and
 * pins what goes out and what comes back. The helpers block on one coroutine each, in a runtime of
 * their own, so a test reads as plain sequential code. The request tests fix the exact bytes sent
 * and the error texts; the download tests fix which addresses may be reached, and the time and
 * size limits.
 */
#include "imaging/fal.hpp"

#include <gtest/gtest.h>

#include <iostream>

#include "net/fake_server.hpp"
#include "testsupport/testsupport.hpp"

namespace {

using namespace std::chrono_literals;
using net::testing::FakeServer;
using net::testing::Reply;

// Spelled out here rather than shared, so that a changed path in the client fails these tests.
constexpr const char* kFramePath = "/fal-ai/flux/dev";

// The size and step count are fixed here, and the expected body in the exact-request test repeats
// them.
Result<std::string> ask(const imaging::FalService& fal, const std::string& key, const std::string& prompt) {
  rt::Runtime runtime(2);
  return rt::block_on(runtime, imaging::call_fal_text_to_image(fal, key, prompt, 1290, 2796, 28));
}

// A frame served beside a service at `base` (the tests run both on 127.0.0.1).
Result<std::string> download(const std::string& url, std::chrono::milliseconds timeout = 5s,
                             std::string base = "http://127.0.0.1:1") {
  // Only the host of `base` matters to a download, as it decides which non-public address is
  // allowed. Nothing has to listen on the default's port 1.
  rt::Runtime runtime(2);
  return rt::block_on(runtime, imaging::download_image({.base = base, .download_timeout = timeout}, url));
}

TEST(FalTextToImage, SendsTheRequestExactlyAndReturnsTheFirstAddress) {
  FakeServer server;
  server.on("POST", kFramePath,
            Reply{.body = R"({"images":[{"url":"http://a/1.png","width":1},{"url":"http://a/2.png"}],"seed":4})",
                  .content_type = "application/json"});
  const imaging::FalService fal{.base = server.url()};
  auto url = ask(fal, " key:with spaces", "a \"quoted\" \u00e9 prompt");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, "http://a/1.png");

  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, kFramePath);
  EXPECT_EQ(sent[0].header("Authorization"), "Key  key:with spaces");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // Compared as text, not as parsed JSON, so member order and compactness count too.
  EXPECT_EQ(sent[0].body,
            "{\"prompt\":\"a \\\"quoted\\\" \u00e9 prompt\",\"image_size\":{\"width\":1290,\"height\":2796},"
            "\"num_inference_steps\":28,\"guidance_scale\":3.5,\"num_images\":1,\"output_format\":\"png\"}");
}

TEST(FalTextToImage, FailsWithTheServiceFaultNamed) {
  struct Case {
    const char* name;
    Reply reply;
    std::string error;  // the whole text, or its start when it ends in "…"
  };
  // The cases cover the HTTP status, the JSON syntax and then each step of the `images` check. In
  // the deeply nested one, `{"images":` takes ten columns, so column 522 is the 512th bracket: the
  // parser must stop there instead of following all 100,000.
  const std::vector<Case> cases{
      {"server error", {.status = 500, .body = "oops"}, "API returned 500 Internal Server Error: oops"},
      {"bad key",
       {.status = 401, .body = R"({"detail":"No key"})"},
       R"(API returned 401 Unauthorized: {"detail":"No key"})"},
      {"not JSON", {.body = "<html>busy</html>"}, "Failed to parse response: …"},
      {"no images", {.body = R"({"data":[]})"}, "Failed to parse response: missing field `images`"},
      {"images not a list", {.body = R"({"images":{}})"}, "Failed to parse response: `images`: expected an array"},
      {"empty images", {.body = R"({"images":[]})"}, "No images in response"},
      {"no url",
       {.body = R"({"images":[{"href":"x"}]})"},
       "Failed to parse response: `images[0]`: missing field `url`"},
      {"url not text",
       {.body = R"({"images":[{"url":5}]})"},
       "Failed to parse response: `images[0].url`: expected a string"},
      {"text after the JSON", {.body = R"({"images":[{"url":"http://a"}]} extra)"}, "Failed to parse response: …"},
      {"nested 100,000 deep",
       {.body = R"({"images":)" + std::string(100000, '[') + std::string(100000, ']') + "}"},
       "Failed to parse response: parse error at line 1, column 522: nesting too deep"},
  };
  for (const auto& c : cases) {
    // A new server for each case, since every case answers on the same path.
    FakeServer server;
    server.on("POST", kFramePath, c.reply);
    auto url = ask({.base = server.url()}, "k", "p");
    // The message is only built when the assertion fails, and then `url` does hold a value to
    // print.
    ASSERT_FALSE(url) << c.name << ": " << *url;
    // The "…" is three bytes in UTF-8, hence the 3 cut from the end before comparing the start.
    if (c.error.ends_with("…"))
      EXPECT_TRUE(url.error().starts_with(c.error.substr(0, c.error.size() - 3))) << c.name << ": " << url.error();
    else
      EXPECT_EQ(url.error(), c.error) << c.name;
  }
}

// The status text and the page's title happen to be the same words, so the expected error has them
// twice: first from the status, then from the page. The 264 KB of filler must not show up in it.
TEST(FalTextToImage, NamesAnErrorPageInOneShortLine) {
  FakeServer server;
  const std::string page = "<!DOCTYPE html><html><head><title>500 Internal Server Error</title></head><body>" +
                           std::string(264 * 1024, 'x') + "\n</body></html>";
  server.on("POST", kFramePath, Reply{.status = 500, .body = page, .content_type = "text/html"});
  auto url = ask({.base = server.url()}, "k", "p");
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), "API returned 500 Internal Server Error: 500 Internal Server Error");
}

TEST(FalTextToImage, GivesUpOnAStalledServiceAndAMissingOne) {
  FakeServer server;
  // The answer stalls after three bytes, so the time-out has to cover a body already begun, not
  // just the wait for a first byte.
  server.on("POST", kFramePath, Reply{.body = R"({"images":[]})", .stall_after = 3});
  const auto started = std::chrono::steady_clock::now();
  auto url = ask({.base = server.url(), .timeout = 300ms}, "k", "p");
  ASSERT_FALSE(url);
  EXPECT_TRUE(url.error().starts_with("HTTP request failed: ")) << url.error();
  // A loose bound that slow machines can meet, yet far below the default five minutes, so it shows
  // that the service's own time-out was applied.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

  auto refused = ask({.base = "http://127.0.0.1:1"}, "k", "p");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("HTTP request failed: ")) << refused.error();
}

TEST(DownloadImage, ReturnsTheBodyWhateverTheStatusAndOnlyOverHttp) {
  FakeServer server;
  // The length is given because the body holds a zero byte; without it the string would end after
  // "\x89PNG".
  server.on("GET", "/frame.png", Reply{.body = std::string("\x89PNG\0frame", 10), .content_type = "image/png"});
  server.on("GET", "/gone.png", Reply{.status = 404, .body = "not here"});
  server.on("GET", "/slow.png", Reply{.body = "0123456789", .stall_after = 2});
  server.on("GET", "/short.png", Reply{.body = "0123456789", .cut_after = 4});  // ends before its announced length
  EXPECT_EQ(download(server.url("/frame.png")), std::string("\x89PNG\0frame", 10));
  EXPECT_EQ(download(server.url("/gone.png")), "not here");

  // The first two break off during the body, and a partial image must count as a failure. The
  // other two are not http addresses and must fail with the same prefix.
  for (const std::string& url : {server.url("/slow.png"), server.url("/short.png"), std::string("file:///etc/passwd"),
                                 std::string("not a url")}) {
    auto got = download(url, 300ms);
    ASSERT_FALSE(got) << url;
    EXPECT_TRUE(got.error().starts_with("Download failed: ")) << got.error();
  }
}

TEST(DownloadImage, FetchesOnlyFromPublicAddressesOrTheServicesOwnHost) {
  FakeServer server;
  server.on("GET", "/frame.png", Reply{.body = "frame"});
  const std::string port = std::to_string(server.port());
  // The service's port differs from the frame's on purpose: the host alone is compared. The next
  // line names the same host as `localhost`, which must be resolved before it can match.
  EXPECT_EQ(download(server.url("/frame.png"), 5s, "http://127.0.0.1:8080"), "frame");
  EXPECT_EQ(download(server.url("/frame.png"), 5s, "http://localhost:8080"), "frame");

  struct Case {
    const char* name;
    std::string url;
    std::string base;
  } cases[] = {
      {"another loopback address", "http://127.0.0.2:" + port + "/frame.png", "http://127.0.0.1:8080"},
      {"this computer, for a public service", server.url("/frame.png"), "https://192.0.2.10"},
      {"the local network", "http://192.168.1.20:" + port + "/frame.png", "http://127.0.0.1:8080"},
      {"the cloud's metadata service", "http://169.254.169.254/latest/meta-data", "https://192.0.2.10"},
  };
  for (const auto& c : cases) {
    auto got = download(c.url, 5s, c.base);
    ASSERT_FALSE(got) << c.name;
    // The ending shows that the address rule refused the download; a time-out or a failed
    // connection would also carry the prefix.
    EXPECT_TRUE(got.error().starts_with("Download failed: ") &&
                got.error().ends_with("not an address this request may reach"))
        << c.name << ": " << got.error();
  }
  // Only the two allowed downloads got through. The second case points at this very server, so a
  // request let past the rule would raise the count.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(DownloadImage, StopsAtSixtyFourMegabytes) {
  FakeServer server;
  // The body never ends, so only the size limit can stop the download before its 60 seconds are
  // over.
  server.on("GET", "/endless.png", Reply{.body = std::string(1 << 20, 'x'), .endless = true});
  auto run = testsupport::run_bounded(std::size_t{512} << 20, [&] {
    // The outcome is returned as a bool, which `run.passed` reports below, instead of being
    // asserted inside the bounded run. The message names the server without port or path.
    auto got = download(server.url("/endless.png"), 60s);
    return !got && got.error() ==
                       "Download failed: error sending request to http://127.0.0.1: the answer is larger than the 64 "
                       "MB allowed";
  });
  EXPECT_TRUE(run.passed) << run.ended;
  std::cout << "endless frame download: " << run.memory() << "\n";
}

}  // namespace
