/*
 * Runs the Play client against a local HTTP server and compares what it sent and returned with
 * exact values. The fixture points the client's addresses at that server; a test registers
 * replies, runs a coroutine to its end with `run`, then inspects the recorded requests. The
 * recorded list grows through a test, so later counts include the earlier calls. A new reply for a
 * path takes the place of the one before, so each expectation must follow its own registration.
 * Notes are collected in a vector where the job's log matters.
 */
#include "google_play.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <sstream>

#include "crypto/crypto.hpp"
#include "net/fake_server.hpp"
#include "store_keys_test_support.hpp"
#include "store_schema_test_support.hpp"
#include "testsupport/testsupport.hpp"

// Covers all ten table rows, of which four change, then four codes outside the table that must
// come back untouched.
TEST(PlayLocale, MapsFourStoreCodesAndKeepsTheRest) {
  struct Case {
    const char* store;
    const char* play;
  };
  // The first entry is spelled `Case{…}` so that the list's type can be deduced; the bare braces
  // after it take that type.
  for (auto c : {Case{"ar-SA", "ar"},
                 {"zh-Hans", "zh-CN"},
                 {"hi", "hi-IN"},
                 {"tr", "tr-TR"},
                 {"en-US", "en-US"},
                 {"fr-FR", "fr-FR"},
                 {"id", "id"},
                 {"ms", "ms"},
                 {"sq", "sq"},
                 {"ur", "ur"},
                 // not store codes: unchanged, and the match is case-sensitive
                 {"de-DE", "de-DE"},
                 {"AR-SA", "AR-SA"},
                 {"zh-hans", "zh-hans"},
                 {"", ""}})
    EXPECT_EQ(google_play::play_locale(c.store), c.play) << c.store;
}

TEST(PlayLocale, KnowsExactlyTheTenStoreLanguages) {
  for (const auto& row : google_play::PLAY_LOCALES) EXPECT_TRUE(google_play::is_store_language(row.store));
  // Near misses: wrong case, a language outside the table, path-like text, and "ar", which is
  // Play's code for "ar-SA" and not itself a store code.
  for (auto code : {"", "en-us", "de-DE", "../x", "en-US/..", "ar"}) EXPECT_FALSE(google_play::is_store_language(code));
}

// ---- The API client ---------------------------------------------------------

namespace {

using net::testing::Recorded;
using net::testing::Reply;

Reply json_answer(int status, std::string body) {
  return {.status = status, .body = std::move(body), .content_type = "application/json"};
}

// The form pairs of an application/x-www-form-urlencoded body.
std::map<std::string, std::string> form_pairs(const std::string& body) {
  // The map sorts by name, so the order of the pairs is lost; a test that cares about order must
  // look at the raw body.
  std::map<std::string, std::string> out;
  std::stringstream in(body);
  for (std::string pair; std::getline(in, pair, '&');) {
    // Without a '=' `find` gives npos and `eq + 1` wraps to 0, so the whole pair becomes both name
    // and value.
    auto eq = pair.find('=');
    std::string value = pair.substr(eq + 1);
    // Must come before the percent-decoding, or a real plus would turn into a space too: "a%2Bb+c"
    // becomes "a%2Bb c", then "a+b c".
    std::ranges::replace(value, '+', ' ');
    out[pair.substr(0, eq)] = crypto::percent_decode(value);
  }
  return out;
}

// Google's front end's answer when the service behind it is down, as it sends it.
constexpr const char* kErrorPage = R"(<!DOCTYPE html>
<html lang=en>
  <meta charset=utf-8>
  <title>Error 502 (Server Error)!!1</title>
  <style>*{margin:0;padding:0}</style>
  <p><b>502.</b> <ins>That’s an error.</ins>
  <p>The server encountered a temporary error and could not complete your request.<p>Please try again in 30 seconds.)";

// Every API request (the token exchange aside) is checked against Google's
// discovery description as it arrives (`PlayServer`).
struct PlayClient : ::testing::Test {
  // Declared first because the addresses below are built from `server.url` while the fixture is
  // constructed, and `api` then copies `endpoints`. Changing the order of these members would read
  // them before they exist.
  store_schema::PlayServer server;
  rt::Runtime runtime;
  google_play::Endpoints endpoints{.api_base = server.url("/androidpublisher/v3/applications"),
                                   .upload_base = server.url("/upload/androidpublisher/v3/applications"),
                                   .token_url = server.url("/token")};
  google_play::Api api{.token = "ya29.tok", .endpoints = endpoints};

  template <class T>
  T run(rt::Task<T> task) {
    return rt::block_on(runtime, std::move(task));
  }

  // Every API request carries the access token.
  void expect_bearer() {
    // Looks at everything recorded so far and passes on an empty list, so call it after the
    // requests have been made. The token exchange is left out because it carries no bearer header.
    for (const auto& r : server.requests()) {
      if (r.path != "/token") {
        EXPECT_EQ(r.header("Authorization"), "Bearer ya29.tok") << r.path;
      }
    }
  }
};

}  // namespace

// Takes the posted form apart layer by layer: the form pairs, the token's header and claims, and
// last the signature over them.
TEST_F(PlayClient, ExchangesAnRs256AssertionForTheAccessToken) {
  testsupport::TempDir dir;
  auto key = store_keys::make_key(dir.path(), store_keys::Kind::Rsa);
  server.on("POST", "/token", json_answer(200, R"({"access_token":"ya29.new","expires_in":3599})"));
  // Taken before the call, so the assertion's "iat" may equal it or be later, but not earlier.
  auto before = static_cast<std::uint64_t>(std::time(nullptr));
  EXPECT_EQ(run(google_play::google_play_access_token(endpoints, "bot@p.iam.gserviceaccount.com", key.private_pem)),
            "ya29.new");

  auto r = server.requests().at(0);
  EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(r.header("Authorization"));
  // Checked on the raw body, because `form_pairs` does not keep the order.
  EXPECT_TRUE(r.body.starts_with("grant_type=")) << "grant_type comes first";
  auto form = form_pairs(r.body);
  EXPECT_EQ(form.size(), 2u);
  EXPECT_EQ(form["grant_type"], "urn:ietf:params:oauth:grant-type:jwt-bearer");
  auto parts = store_keys::split_token(form["assertion"]);
  EXPECT_EQ(parts.header, R"({"typ":"JWT","alg":"RS256"})");
  // `ordered_json` keeps the keys as they were written; the plain `json` type would sort them and
  // make the order check below meaningless.
  auto claims = nlohmann::ordered_json::parse(parts.claims);
  std::vector<std::string> order;
  for (const auto& [k, v] : claims.items()) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"iss", "scope", "aud", "iat", "exp"}));
  EXPECT_EQ(claims["iss"], "bot@p.iam.gserviceaccount.com");
  EXPECT_EQ(claims["scope"], "https://www.googleapis.com/auth/androidpublisher");
  EXPECT_EQ(claims["aud"], endpoints.token_url);
  EXPECT_GE(claims["iat"].get<std::uint64_t>(), before);
  EXPECT_EQ(claims["exp"].get<std::uint64_t>(), claims["iat"].get<std::uint64_t>() + 3600);
  // Verified over the token as received, so a change to the header or claims after signing would
  // fail here.
  EXPECT_TRUE(store_keys::signature_verifies(dir.path(), form["assertion"], key));
}

// Goes from refusals Google explains to answers that hold no explanation, then to keys that fail
// before anything is sent.
TEST_F(PlayClient, TokenFailuresKeepGooglesWords) {
  testsupport::TempDir dir;
  auto rsa = store_keys::make_key(dir.path(), store_keys::Kind::Rsa);
  auto ec = store_keys::make_key(dir.path(), store_keys::Kind::Ec, "ec");
  server.on("POST", "/token", json_answer(400, R"({"error":"invalid_grant","error_description":"Invalid JWT"})"));
  EXPECT_EQ(run(google_play::google_play_access_token(endpoints, "a@b", rsa.private_pem)),
            fail("No access_token in response: invalid_grant: Invalid JWT"));
  // Neither "error" nor "error_description" is present, so the text falls back to the status and
  // the start of the body.
  server.on("POST", "/token", json_answer(400, R"({"unexpected":true})"));
  EXPECT_EQ(run(google_play::google_play_access_token(endpoints, "a@b", rsa.private_pem)),
            fail(R"(No access_token in response: HTTP 400 Bad Request · {"unexpected":true})"));
  // An answer nested past the reader's limit is an error, never a crash.
  server.on("POST", "/token", json_answer(200, std::string(100000, '[') + std::string(100000, ']')));
  EXPECT_EQ(run(google_play::google_play_access_token(endpoints, "a@b", rsa.private_pem)),
            fail("The store's answer is nested too deeply to read"));
  // A front end's error page: its status and title, and the page itself in the job's log.
  std::vector<std::string> notes;
  // Captures `notes` by reference, which holds because `run` returns only after the coroutine has
  // finished.
  auto note = [&notes](std::string line) { notes.push_back(std::move(line)); };
  server.on("POST", "/token", Reply{.status = 502, .body = kErrorPage, .content_type = "text/html"});
  EXPECT_EQ(run(google_play::google_play_access_token(endpoints, "a@b", rsa.private_pem, note)),
            fail("HTTP 502 Bad Gateway · Error 502 (Server Error)!!1"));
  // One note and not four: the three calls before this one were given no `note`.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].starts_with("   ↳ Google Play answered 502 Bad Gateway: <!DOCTYPE html>")) << notes[0];
  // The calls above already reached the server, so the check at the end compares with this count
  // and not with zero.
  auto requests_before = server.requests().size();
  // The two keys fail at different steps: "garbage" does not load, while the EC key is well formed
  // but cannot sign RS256. Both messages share the prefix checked below.
  for (const std::string& pem : {std::string("garbage"), ec.private_pem}) {
    auto bad = run(google_play::google_play_access_token(endpoints, "a@b", pem));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Invalid private key: ")) << bad.error();
  }
  EXPECT_EQ(server.requests().size(), requests_before) << "nothing is sent without a usable key";
}

// Each case pairs one reply with the whole expected result, so a change to a single word of the
// user's text shows up here.
TEST_F(PlayClient, CreateEditReadsTheIdOrExplainsTheRefusal) {
  const std::string base = "/androidpublisher/v3/applications/com.x.app/edits";
  struct Case {
    const char* name;
    Reply reply;
    Result<std::string> expected;
  };
  // In the switched-off case the first detail has no metadata, so the search must go on to the
  // second. The two 404 cases differ only in their message, which shows that the status alone does
  // not bring up the advice to create the app.
  const Case cases[] = {
      {"created", json_answer(200, R"({"id":"E1","expiryTimeSeconds":"1"})"), "E1"},
      {"no id", json_answer(200, R"({"expiryTimeSeconds":"1"})"),
       fail(R"(No edit id in response: {"expiryTimeSeconds":"1"})")},
      {"API switched off", json_answer(403, R"({"error":{"code":403,"message":"API disabled","details":[{"@type":"x"},
                        {"metadata":{"activationUrl":"https://console.example/apis/enable"}}]}})"),
       fail("Google Play Android Developer API is disabled.\nEnable it here, wait ~1 min, then "
            "retry:\nhttps://console.example/apis/enable")},
      {"app not in the console",
       json_answer(404, R"({"error":{"code":404,"message":"Package not found: com.x.app."}})"),
       fail("Package not found: com.x.app.\n\nThe app must exist in Google Play Console before the API can manage "
            "it.\nGo to https://play.google.com/console and create the app, then upload\nat least one APK/AAB "
            "manually (even as a draft internal release).\nAfter that, this upload will work.")},
      {"other 404", json_answer(404, R"({"error":{"message":"Nope"}})"), fail("HTTP 404 Not Found: Nope")},
      {"no message", json_answer(500, R"({"error":{}})"), fail("HTTP 500 Internal Server Error: unknown error")},
  };
  for (const auto& c : cases) {
    server.on("POST", base, c.reply);
    EXPECT_EQ(run(google_play::google_play_create_edit(api, "com.x.app")), c.expected) << c.name;
  }
  // The cases all send the same request and differ only in the reply, so looking at the first is
  // enough.
  auto r = server.requests().at(0);
  EXPECT_EQ(r.body, "{}");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  expect_bearer();
}

TEST_F(PlayClient, CommitAndDeleteNameTheEditAndEncodeEveryValue) {
  // The `*` lets one reply serve whatever edit path the client builds; the recorded paths are then
  // compared exactly.
  server.on("POST", "/androidpublisher/v3/applications/*", Reply{.status = 200, .body = "{}"});
  server.on("DELETE", "/androidpublisher/v3/applications/*", Reply{.status = 204});
  auto committed = run(google_play::google_play_commit_edit(api, "com.x.app", "E 1"));
  ASSERT_TRUE(committed);
  EXPECT_FALSE(committed->waits_in_console);
  run(google_play::google_play_delete_edit(api, "com.x.app", "E1"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The server records the path decoded: the space in "E 1" travels percent-encoded and is a space
  // again here.
  EXPECT_EQ(requests[0].path, "/androidpublisher/v3/applications/com.x.app/edits/E 1:commit");
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[1].method, "DELETE");
  EXPECT_EQ(requests[1].path, "/androidpublisher/v3/applications/com.x.app/edits/E1");
  EXPECT_TRUE(requests[1].body.empty());
  // Names the API method that the recorded verb and path amount to, which a comparison of strings
  // alone would not show.
  EXPECT_EQ(store_schema::PlayApi::get().method_id(requests[0]), "androidpublisher.edits.commit");
  EXPECT_EQ(store_schema::PlayApi::get().method_id(requests[1]), "androidpublisher.edits.delete");
  expect_bearer();
  // A slash in a value stays inside its segment.
  EXPECT_EQ(google_play::edit_path("a/b", "../e"), "/a%2Fb/edits/..%2Fe");

  // A body that is not JSON has no message to quote, so the failure is made from the text of the
  // body itself.
  server.on("POST", "/androidpublisher/v3/applications/*", Reply{.status = 400, .body = "raw refusal"});
  EXPECT_EQ(run(google_play::google_play_commit_edit(api, "com.x.app", "E1")),
            fail("HTTP 400 Bad Request: raw refusal"));
  // In the raw string `\n` is two characters, a JSON escape. Decoding makes it a line break, which
  // the client must join into one line with a space.
  server.on("POST", "/androidpublisher/v3/applications/*",
            json_answer(400, R"({"error":{"code":400,"message":"Edit has expired.\nOpen a new one."}})"));
  EXPECT_EQ(run(google_play::google_play_commit_edit(api, "com.x.app", "E1")),
            fail("HTTP 400 Bad Request: Edit has expired. Open a new one."))
      << "Google's message, on one line";
  // Deleting ignores every outcome, also no server at all.
  google_play::Api gone{.token = "t", .endpoints = {.api_base = "http://127.0.0.1:1/x"}};
  run(google_play::google_play_delete_edit(gone, "p", "e"));
}

TEST_F(PlayClient, ListingImagesAreDeletedByTypeAndUploadedAsPng) {
  testsupport::TempDir dir;
  // The first byte is outside ASCII, so the comparison further down also shows that the body
  // arrives byte for byte.
  testsupport::write_file(dir / "01.png", "\x89PNG bytes");
  const std::string images = "/androidpublisher/v3/applications/com.x.app/edits/E1/listings/zh-CN/phoneScreenshots";
  server.on("DELETE", images, Reply{.status = 404, .body = "none there"});
  // The upload address is the same path behind "/upload", as in the fixture's two bases.
  server.on("POST", "/upload" + images, json_answer(200, R"({"image":{"id":"i1"}})"));
  EXPECT_TRUE(run(google_play::google_play_delete_images(api, "com.x.app", "E1", "zh-CN", "phoneScreenshots")))
      << "nothing to delete counts as done";
  EXPECT_TRUE(
      run(google_play::google_play_upload_image(api, "com.x.app", "E1", "zh-CN", "phoneScreenshots", dir / "01.png")));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(store_schema::PlayApi::get().method_id(requests[0]), "androidpublisher.edits.images.deleteall");
  EXPECT_EQ(store_schema::PlayApi::get().method_id(requests[1]), "androidpublisher.edits.images.upload");
  EXPECT_EQ(requests[1].query, "uploadType=media");
  EXPECT_EQ(requests[1].header("Content-Type"), "image/png");
  EXPECT_EQ(requests[1].body, "\x89PNG bytes");
  expect_bearer();

  // A 403 must fail where the 404 above counted as done, so only that one status is forgiven.
  server.on("DELETE", images, Reply{.status = 403, .body = "forbidden"});
  server.on("POST", "/upload" + images, Reply{.status = 400, .body = "Image too small"});
  EXPECT_EQ(run(google_play::google_play_delete_images(api, "com.x.app", "E1", "zh-CN", "phoneScreenshots")),
            fail("HTTP 403 Forbidden: forbidden"));
  EXPECT_EQ(
      run(google_play::google_play_upload_image(api, "com.x.app", "E1", "zh-CN", "phoneScreenshots", dir / "01.png")),
      fail("HTTP 400 Bad Request: Image too small"));
  auto unreadable =
      run(google_play::google_play_upload_image(api, "com.x.app", "E1", "zh-CN", "phoneScreenshots", dir / "gone.png"));
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("Read " + (dir / "gone.png").string() + ": ")) << unreadable.error();
  // Two calls that succeeded and two that were refused make four; the fifth stopped at reading the
  // file.
  EXPECT_EQ(server.requests().size(), 4u) << "an unreadable file sends nothing";
}

TEST_F(PlayClient, ACommitThatCannotGoForReviewByItselfIsCommittedToWaitInTheConsole) {
  std::vector<std::string> notes;
  api.note = [&notes](std::string line) { notes.push_back(std::move(line)); };
  const std::string commit = "/androidpublisher/v3/applications/com.x.app/edits/E1:commit";
  // The handler answers by the query: a plain commit gets a 400 that names the parameter, and only
  // the commit carrying it succeeds.
  server.on("POST", commit, [](const Recorded& r) {
    if (r.query == "changesNotSentForReview=true") return json_answer(200, R"({"id":"E1"})");
    return json_answer(
        400, R"({"error":{"code":400,"message":"Changes cannot be sent for review automatically. )"
             R"(Please set the query parameter changesNotSentForReview to true.","status":"FAILED_PRECONDITION"}})");
  });
  auto committed = run(google_play::google_play_commit_edit(api, "com.x.app", "E1"));
  ASSERT_TRUE(committed) << committed.error();
  EXPECT_TRUE(committed->waits_in_console);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The ordinary commit has to be tried first; asking for the console wait at once would hold back
  // changes that could go for review directly.
  EXPECT_EQ(requests[0].query, "");
  EXPECT_EQ(requests[1].query, "changesNotSentForReview=true");
  // Exactly one note: the first refusal is answered with a second commit and so never reaches
  // `refused`, which would log it.
  EXPECT_EQ(notes, std::vector<std::string>{"   ℹ️  Google Play sends this app's changes for review only from Play "
                                            "Console: committing them to wait there"});

  // Any other refusal is not answered with a second commit.
  server.on("POST", commit,
            json_answer(
                400, R"({"error":{"code":400,"message":"APK specifies a version code that has already been used."}})"));
  // Also a 400, but its text does not name the parameter, so it is returned at once; the total
  // goes from two requests to three, not four.
  EXPECT_EQ(run(google_play::google_play_commit_edit(api, "com.x.app", "E1")),
            fail("HTTP 400 Bad Request: APK specifies a version code that has already been used."));
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(PlayClient, ABusyServiceIsAskedAgainAfterTheWaitItNames) {
  std::vector<std::string> notes;
  api.note = [&notes](std::string line) { notes.push_back(std::move(line)); };
  int calls = 0;
  server.on("POST", "/androidpublisher/v3/applications/com.x.app/edits", [&calls](const Recorded&) {
    // Only the first call is refused, with a named wait of 1 s; the repeat gets the edit.
    if (++calls == 1)
      return Reply{.status = 429,
                   .body = R"({"error":{"code":429,"message":"Quota exceeded"}})",
                   .content_type = "application/json",
                   .headers = {{"Retry-After", "1"}}};
    return json_answer(200, R"({"id":"E7"})");
  });
  // The caller sees only the second answer: the 429 is dealt with below `google_play_create_edit`
  // and never becomes its failure.
  EXPECT_EQ(run(google_play::google_play_create_edit(api, "com.x.app")), "E7");
  EXPECT_EQ(calls, 2);
  // The seconds come from the Retry-After header, and "1 of 3" counts the repeat about to be made.
  EXPECT_EQ(notes,
            std::vector<std::string>{"   ⏳ Google Play answered 429 Too Many Requests — asking again in 1 s (1 of 3)"});
}
