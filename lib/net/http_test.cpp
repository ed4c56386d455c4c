#include "net/http.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <zlib.h>

#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include "net/fake_server.hpp"
#include "testsupport/testsupport.hpp"

namespace net {
namespace {

using testing::FakeServer;
using testing::Recorded;
using testing::Reply;
using namespace std::chrono_literals;

// Keeps a proxy configured on the machine away from the requests to 127.0.0.1.
struct NoProxy {
  testsupport::ScopedEnv lower{"no_proxy", "127.0.0.1,localhost"};
  testsupport::ScopedEnv upper{"NO_PROXY", "127.0.0.1,localhost"};
};

TEST(Send, EveryMethodReachesTheServerWithItsBody) {
  NoProxy no_proxy;
  FakeServer server;
  for (auto method : {"GET", "POST", "PUT", "PATCH", "DELETE"})
    server.on(method, "/item", [](const Recorded& r) { return Reply{.status = 200, .body = r.method + ":" + r.body}; });

  struct Case {
    Method method;
    std::optional<std::string> body;
    const char* answer;
  };
  for (const auto& c : {Case{Method::Get, std::nullopt, "GET:"},
                        {Method::Post, std::nullopt, "POST:"},
                        {Method::Post, R"({"a":1})", R"(POST:{"a":1})"},
                        {Method::Put, "put body", "PUT:put body"},
                        {Method::Patch, "patch", "PATCH:patch"},
                        {Method::Delete, std::nullopt, "DELETE:"}}) {
    auto answer = send({.method = c.method, .url = server.url("/item"), .body = c.body});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, c.answer) << method_name(c.method);
  }
  // A body-less POST still says how long its (empty) body is.
  EXPECT_EQ(server.requests().at(1).header("Content-Length"), "0");
}

TEST(Send, CarriesBinaryBodiesAndHeadersAndReadsTheAnswersHeaders) {
  NoProxy no_proxy;
  FakeServer server;
  server.on("POST", "/upload", [](const Recorded& r) {
    return Reply{.status = 201, .body = std::to_string(r.body.size()), .headers = {{"X-Upload-Id", "u-7"}}};
  });
  std::string png("\x89PNG\r\n\x1a\n\0\0\0", 11);
  png += std::string(3 << 20, '\xff');  // large enough that a 100-continue wait would show
  auto answer = send({.method = Method::Post,
                      .url = server.url("/upload"),
                      .headers = {{"Content-Type", "image/png"}, {"Accept", "application/json"}},
                      .body = png});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, std::to_string(png.size()));
  EXPECT_EQ(answer->header("x-upload-id"), "u-7");
  EXPECT_EQ(answer->header("Missing"), std::nullopt);

  Recorded got = server.requests().at(0);
  EXPECT_EQ(got.body, png);
  EXPECT_EQ(got.header("Content-Type"), "image/png");
  EXPECT_EQ(got.header("Accept"), "application/json");
  EXPECT_EQ(got.header("Expect"), std::nullopt);
}

TEST(Send, ABodyWithoutAContentTypeIsSentWithoutOne) {
  NoProxy no_proxy;
  FakeServer server;
  server.on("PUT", "/x", Reply{});
  ASSERT_TRUE(send({.method = Method::Put, .url = server.url("/x"), .body = "raw"}));
  EXPECT_EQ(server.requests().at(0).header("Content-Type"), std::nullopt);
}

TEST(Send, EveryStatusIsAResponse) {
  NoProxy no_proxy;
  FakeServer server;
  server.on("GET", "/missing", Reply{.status = 404, .body = "<h1>Not here</h1>", .content_type = "text/html"});
  server.on("GET", "/empty", Reply{.status = 204, .content_type = ""});
  server.on("GET", "/broken", Reply{.status = 502, .body = "bad gateway"});

  auto missing = send({.url = server.url("/missing")});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "<h1>Not here</h1>");
  auto empty = send({.url = server.url("/empty")});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 204);
  EXPECT_EQ(empty->body, "");
  auto broken = send({.url = server.url("/broken")});
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 502);
}

TEST(Send, RefusesBadUrlsHeadersAndSchemesBeforeSending) {
  struct Case {
    const char* url;
    Headers headers;
    const char* message_part;
  };
  for (const auto& c : {Case{"ftp://127.0.0.1/file", {}, "only http and https"},
                        {"ftp://user:pw-secret@127.0.0.1/file?sig=q-secret", {}, "in \"ftp://127.0.0.1/file\""},
                        {"http://user:pw-secret@", {}, "invalid URL \"http://\""},
                        {"file:///etc/passwd", {}, "only http and https"},
                        {"gopher://127.0.0.1:70/", {}, "unsupported URL scheme \"gopher\""},
                        {"not a url", {}, "invalid URL"},
                        {"http://127.0.0.1:9/", {{"X-Bad", "a\r\nInjected: yes"}}, "invalid HTTP header \"X-Bad\""},
                        {"http://127.0.0.1:9/", {{"Bad Name", "v"}}, "invalid HTTP header"}}) {
    auto answer = send({.url = c.url, .headers = c.headers});
    ASSERT_FALSE(answer) << c.url;
    EXPECT_NE(answer.error().find(c.message_part), std::string::npos) << answer.error();
    EXPECT_EQ(answer.error().find("secret"), std::string::npos) << answer.error();
  }
}

TEST(Send, ANetworkFailureIsAnErrorText) {
  NoProxy no_proxy;
  int closed_port = FakeServer().port();  // listened once, now nobody does
  auto answer = send({.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/", .timeout = 5s});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("error sending request to http://127.0.0.1:")) << answer.error();
}

TEST(Send, TheTimeOutBoundsTheBodyToo) {
  NoProxy no_proxy;
  FakeServer server;
  server.on("GET", "/stall", Reply{.body = std::string(1000, 'x'), .stall_after = 500});
  server.on("GET", "/cut", Reply{.body = std::string(1000, 'x'), .stall_after = 0});
  auto start = std::chrono::steady_clock::now();
  auto answer = send({.url = server.url("/stall"), .timeout = 300ms});
  ASSERT_FALSE(answer) << "a truncated body came back as a response";
  EXPECT_NE(answer.error().find("timed out"), std::string::npos) << answer.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(send({.url = server.url("/cut"), .timeout = 200ms}));
}

// A file of `size` bytes that no buffer between two sockets holds whole.
std::filesystem::path big_file(const testsupport::TempDir& dir, const std::string& name, std::size_t size) {
  testsupport::write_file(dir.path() / name, std::string(size, 'b'));
  return dir.path() / name;
}

// An answer that stops coming, and an upload no longer taken, end after the stall
// time; an exchange whose bytes keep moving is never cut, however long it takes.
TEST(Send, AStallEndsTheExchangeButSlowProgressDoesNot) {
  NoProxy no_proxy;
  testsupport::TempDir dir;
  const auto upload = big_file(dir, "upload.bin", std::size_t{6} << 20);
  FakeServer server;
  server.on("GET", "/silent", Reply{.body = std::string(1000, 'x'), .stall_after = 10});
  // Takes an upload 256 KB at a time, 100 ms apart (2.4 s in all), then answers.
  testing::SocketServer slow(
      [](testing::SocketServer::Connection& c) {
        const auto length = std::stoul(c.head().header("Content-Length").value_or("0"));
        for (std::size_t got = 0; got < length; got += 256 << 10) {
          if (c.read(std::min<std::size_t>(256 << 10, length - got)).empty()) return;
          std::this_thread::sleep_for(100ms);
        }
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\ntook");
      },
      4096);
  // Takes the request's head, then nothing.
  testing::SocketServer deaf(
      [](testing::SocketServer::Connection& c) {
        c.head();
        c.hold();
      },
      4096);

  Request silent{.url = server.url("/silent"), .timeout = 20s, .stall = 1s};
  auto answer = send(silent);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().ends_with(": nothing sent or received for 1 s")) << answer.error();
  silent.stall_error = "the fake stopped answering";
  EXPECT_EQ(send(silent), fail("the fake stopped answering"));

  Request slow_upload{.method = Method::Post, .url = slow.url("/up"), .timeout = 60s, .stall = 1s};
  slow_upload.body_file = upload;
  auto took = send(slow_upload);
  ASSERT_TRUE(took) << took.error();
  EXPECT_EQ(took->body, "took");

  Request unread_upload = slow_upload;
  unread_upload.url = deaf.url("/up");
  unread_upload.stall_error = "the upload is no longer taken";
  EXPECT_EQ(send(unread_upload), fail("the upload is no longer taken"));
}

// A connection cut while a file goes out says so, with how far it got.
TEST(Send, AnUploadCutOffPartWaySaysHowFarItGot) {
  NoProxy no_proxy;
  testsupport::TempDir dir;
  testing::SocketServer cutting(
      [](testing::SocketServer::Connection& c) {
        c.head();
        c.read(std::size_t{1} << 20);
        c.reset();
      },
      4096);
  Request request{.method = Method::Post, .url = cutting.url("/bundles"), .timeout = 60s};
  request.body_file = big_file(dir, "app-release.aab", std::size_t{12} << 20);
  auto cut = send(request);
  ASSERT_FALSE(cut);
  const std::regex said(R"(The upload of app-release\.aab was cut off after (\d+(\.\d)?) MB: .+)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(cut.error(), m, said)) << cut.error();
  EXPECT_GE(std::stod(m[1]), 1.0);
  EXPECT_LT(std::stod(m[1]), 12.0);

  // Nothing sent at all is no cut-off: the client's own words.
  request.url = "http://127.0.0.1:" + std::to_string(FakeServer().port()) + "/bundles";
  auto refused = send(request);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("error sending request to http://127.0.0.1:")) << refused.error();
}

TEST(HttpDate, ReadsEveryFormHttpAllowsAndNothingElse) {
  const auto expected = std::chrono::system_clock::from_time_t(784111777);
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994", " Sun, 06 Nov 1994 08:49:37 GMT "})
    EXPECT_EQ(http_date(text), expected) << text;
  for (const char* text : {"", "120", "  ", "soon"}) EXPECT_EQ(http_date(text), std::nullopt) << text;
}

// `size` zero bytes, gzip-compressed: a small body that inflates to a huge one.
std::string gzip_of_zeros(std::size_t size) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  for (std::size_t left = size; left > 0 || z.avail_in == 0;) {
    const std::size_t n = std::min(left, zeros.size());
    left -= n;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(n);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      rc = deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
    if (rc == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  return out;
}

TEST(Send, StopsReadingAtTheCallersLimitCountingInflatedBytes) {
  NoProxy no_proxy;
  FakeServer server;
  const std::size_t limit = 1 << 20;
  server.on("GET", "/announced", Reply{.body = std::string(limit + 1, 'x')});
  server.on("GET", "/endless", Reply{.body = std::string(64 << 10, 'x'), .endless = true});
  server.on("GET", "/bomb",
            Reply{.body = gzip_of_zeros(std::size_t{512} << 20),
                  .content_type = "application/octet-stream",
                  .headers = {{"Content-Encoding", "gzip"}}});
  server.on("GET", "/fits", Reply{.body = std::string(limit, 'x')});

  for (auto path : {"/announced", "/endless", "/bomb"}) {
    std::string error;
    auto run = testsupport::run_bounded(std::size_t{128} << 20, [&] {
      auto answer = send({.url = server.url(path), .timeout = 20s, .max_body = limit});
      return !answer && answer.error().ends_with(": the answer is larger than the 1 MB allowed");
    });
    EXPECT_TRUE(run.passed) << path << ": " << run.ended;
    std::cout << "answer " << path << " with a 1 MB limit: " << run.memory() << "\n";
  }
  auto fits = send({.url = server.url("/fits"), .max_body = limit});
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(fits->body.size(), limit);
}

TEST(Send, ACallerThatStatesNoLimitGetsTheDefault) {
  NoProxy no_proxy;
  FakeServer server;
  server.on("GET", "/endless", Reply{.body = std::string(64 << 10, 'x'), .endless = true});
  auto run = testsupport::run_bounded(std::size_t{256} << 20, [&] {
    auto answer = send({.url = server.url("/endless"), .timeout = 20s});
    return !answer && answer.error().ends_with("the answer is larger than the 16 MB allowed");
  });
  EXPECT_TRUE(run.passed) << run.ended;
  std::cout << "endless answer, default limit: " << run.memory() << "\n";
}

TEST(Send, ConnectsOnlyToAddressesTheCallerAllows) {
  NoProxy no_proxy;
  FakeServer server;
  server.on("GET", "/", Reply{.body = "reached"});
  server.on("GET", "/away",
            Reply{.status = 302, .headers = {{"Location", "http://127.0.0.2:" + std::to_string(server.port()) + "/"}}});
  std::vector<std::string> offered;
  auto only_first = [&](std::string_view address) {
    offered.emplace_back(address);
    return address == "127.0.0.1";
  };
  Request allowed{.url = server.url("/"), .timeout = 5s, .may_connect = only_first};
  auto answer = send(allowed);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "reached");
  EXPECT_EQ(offered, std::vector<std::string>{"127.0.0.1"});

  const auto received = server.requests().size();
  for (auto url : {"http://127.0.0.2:" + std::to_string(server.port()) + "/", server.url("/away")}) {
    Request refused{.url = url, .timeout = 5s, .may_connect = only_first};
    auto failed = send(refused);
    ASSERT_FALSE(failed) << url;
    EXPECT_TRUE(failed.error().ends_with(": 127.0.0.2 is not an address this request may reach")) << failed.error();
  }
  EXPECT_EQ(server.requests().size(), received + 1) << "only the redirect itself was asked for";
}

TEST(Send, FollowsRedirectsAndReportsTheFinalAnswer) {
  NoProxy no_proxy;
  FakeServer server;
  server.on("GET", "/old", Reply{.status = 302, .headers = {{"Location", "/new"}, {"X-Hop", "1"}}});
  server.on("GET", "/new", Reply{.body = "moved here", .headers = {{"X-Final", "yes"}}});
  auto answer = send({.url = server.url("/old")});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "moved here");
  EXPECT_EQ(answer->header("X-Final"), "yes");
  EXPECT_EQ(answer->header("X-Hop"), std::nullopt);
}

TEST(Send, AFileBodyGoesOutFromDiskByteForByte) {
  NoProxy no_proxy;
  testsupport::TempDir dir;
  std::string bytes(300 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919 + i / 251) & 0xFF);
  testsupport::write_file(dir.path() / "bundle.aab", bytes);
  FakeServer server;
  server.on("POST", "/up", Reply{.status = 201, .body = "taken"});
  // A redirect that keeps the method sends the body again: the file is read again from its start.
  server.on("POST", "/moved", Reply{.status = 307, .headers = {{"Location", "/up"}}});
  server.on("PUT", "/up", Reply{.status = 200});

  for (auto [method, path] : {std::pair{Method::Post, "/up"}, {Method::Post, "/moved"}, {Method::Put, "/up"}}) {
    Request request{
        .method = method, .url = server.url(path), .headers = {{"Content-Type", "application/octet-stream"}}};
    request.body_file = dir.path() / "bundle.aab";
    auto answer = send(request);
    ASSERT_TRUE(answer) << answer.error();
    auto seen = server.requests().back();
    EXPECT_EQ(seen.method, method_name(method));
    EXPECT_EQ(seen.path, "/up");
    EXPECT_TRUE(seen.body == bytes) << path << ": " << seen.body.size() << " bytes arrived";
    EXPECT_EQ(seen.header("Content-Type"), "application/octet-stream");
  }

  const auto sent = server.requests().size();
  for (auto missing : {dir.path() / "gone.aab", dir.path()}) {
    Request request{.method = Method::Post, .url = server.url("/up")};
    request.body_file = missing;
    auto answer = send(request);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("cannot read " + missing.string() + ": ")) << answer.error();
  }
  EXPECT_EQ(server.requests().size(), sent) << "nothing is sent without its body";
}

TEST(Send, UsesTheProxyFromTheEnvironment) {
  FakeServer proxy;
  proxy.on("GET", "*", Reply{.body = "from proxy"});
  testsupport::ScopedEnv lower("no_proxy", std::nullopt), upper("NO_PROXY", std::nullopt);
  testsupport::ScopedEnv http_proxy("http_proxy", proxy.url());
  auto answer = send({.url = "http://updates.example.invalid/latest.json"});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "from proxy");
  EXPECT_EQ(proxy.requests().at(0).header("Host"), "updates.example.invalid");
}

TEST(Send, NeverLogsSensitiveHeaderValues) {
  NoProxy no_proxy;
  FakeServer server;
  server.on("GET", "/", Reply{});
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  auto previous = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>("capture", sink);
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(logger);
  auto url = server.url("/?sig=query-secret");
  url.insert(url.find("://") + 3, "user:pw-5@");
  auto answer = send({.url = url,
                      .headers = {{"Authorization", "Bearer tok-1"},
                                  {"X-Api-Key", "key-2"},
                                  {"Cookie", "c-3"},
                                  {"X-Visible", "shown-4"},
                                  {"X-Auth", "auth-6"}}});
  int closed_port = FakeServer().port();  // the failure is logged too
  auto refused = send({.url = "http://user:pw-7@127.0.0.1:" + std::to_string(closed_port) + "/", .timeout = 5s});
  spdlog::set_default_logger(previous);
  ASSERT_TRUE(answer);
  std::string log = out.str();
  EXPECT_NE(log.find("shown-4"), std::string::npos) << log;
  ASSERT_FALSE(refused);
  EXPECT_NE(log.find("http GET http://127.0.0.1:" + std::to_string(closed_port) + "/ failed"), std::string::npos)
      << log;
  for (auto secret : {"tok-1", "key-2", "c-3", "query-secret", "pw-5", "auth-6", "pw-7"})
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
}

TEST(IsSensitiveHeader, CoversCredentialsAndNamesThatSoundLikeThem) {
  for (auto name : {"Authorization", "proxy-authorization", "Cookie", "Set-Cookie", "X-Api-Key", "X-Auth-Token",
                    "Client-Secret", "X-Password", "X-Auth", "x-session-cookie", "WWW-Authenticate"})
    EXPECT_TRUE(is_sensitive_header(name)) << name;
  for (auto name : {"Content-Type", "User-Agent", "Accept", "X-Upload-Id"})
    EXPECT_FALSE(is_sensitive_header(name)) << name;
}

TEST(SendAsync, RunsOnThePoolAndResumesWithTheAnswer) {
  NoProxy no_proxy;
  FakeServer server;
  server.on("GET", "/a", Reply{.body = "async"});
  rt::Runtime runtime;
  auto answer = rt::block_on(runtime, send_async({.url = server.url("/a")}));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "async");
}

TEST(FormEncode, EncodesPairsInOrder) {
  EXPECT_EQ(form_encode({{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"}, {"assertion", "a.b-c_d"}}),
            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=a.b-c_d");
  EXPECT_EQ(form_encode({{"q", "a b&c=d"}, {"é", "~"}}), "q=a+b%26c%3Dd&%C3%A9=%7E");
  EXPECT_EQ(form_encode({}), "");

  struct Case {
    const char* url;
    const char* out;
  };
  for (auto c : {Case{"https://h/p", "https://h/p?uploadType=media&n=1+2"},
                 {"https://h/p?a=1", "https://h/p?a=1&uploadType=media&n=1+2"},
                 {"https://h/p?", "https://h/p?uploadType=media&n=1+2"},
                 {"https://h/p#frag", "https://h/p?uploadType=media&n=1+2#frag"}})
    EXPECT_EQ(with_query(c.url, {{"uploadType", "media"}, {"n", "1 2"}}), c.out) << c.url;
  EXPECT_EQ(with_query("https://h/p", {}), "https://h/p");
}

TEST(FakeServer, RecordsQueryAndAnswersUnknownPathsWith404) {
  NoProxy no_proxy;
  FakeServer server;
  auto answer = send({.url = server.url("/nothing?x=1&y=%20")});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(answer->body, "no handler for GET /nothing");
  auto got = server.requests().at(0);
  EXPECT_EQ(got.path, "/nothing");
  EXPECT_EQ(got.query, "x=1&y=%20");
}

}  // namespace
}  // namespace net
