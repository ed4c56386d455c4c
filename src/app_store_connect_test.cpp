/*
 * Runs the App Store Connect client against a local HTTP server that gives canned answers and
 * records what it receives. A test installs a reply for a method and path, runs one client
 * coroutine to its end, then compares the result and usually the recorded requests. Installing a
 * reply for the same method and path again replaces the earlier one, which is how one test walks
 * through several situations. The recording grows for the whole test, so later checks use running
 * totals or a count taken beforehand. The token tests need no server: they sign with keys made in
 * a temporary directory and take the token apart again.
 */
#include "app_store_connect.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include "crypto/crypto.hpp"
#include "net/fake_server.hpp"
#include "store_keys_test_support.hpp"
#include "store_schema_test_support.hpp"
#include "testsupport/testsupport.hpp"

namespace {

using net::testing::Reply;

// A reply marked as JSON. Tests that need another content type, or no body at all, build a `Reply`
// directly.
Reply json_reply(int status, std::string body) {
  return {.status = status, .body = std::move(body), .content_type = "application/json"};
}

// Every API request is checked against App Store Connect's description as it
// arrives (`AscServer`): one it does not allow fails the test.
struct AscClient : ::testing::Test {
  // Members are initialized in the order they are declared, and `api` asks `server` for its
  // address, so `server` has to stay above `api`.
  store_schema::AscServer server;
  rt::Runtime runtime;
  // The base ends in "/v1", so recorded paths start with "/v1" too. No `tokens` is set here, so
  // the fixed token goes out as it is; the renewal test adds a source of its own.
  app_store_connect::Api api{.token = "tok-123", .base = server.url("/v1")};

  // Drives one client coroutine to its end on the fixture's runtime and gives its result, so the
  // tests read as plain sequential code. Client functions take `api` by value: a change to the
  // fixture's `api` reaches only the calls made after it.
  template <class T>
  T run(rt::Task<T> task) {
    return rt::block_on(runtime, std::move(task));
  }
};

}  // namespace

// A fixed time makes the claims predictable: issued at 1700000000, with a lifetime of 1200
// seconds, the token expires at 1700001200. Header and claims are compared as text, not as parsed
// JSON, so a change in the order of their fields fails as well.
TEST(AscMintJwt, SignsHeaderAndClaimsInOrderWithTheP8Key) {
  testsupport::TempDir dir;
  auto key = store_keys::make_key(dir.path(), store_keys::Kind::Ec);
  auto token = app_store_connect::asc_mint_jwt_at("ABC123DEF4", "69a6de7e-aaaa-47e3-e053-5b8c7c11a4d1", key.private_pem,
                                                  1700000000);
  ASSERT_TRUE(token) << token.error();
  auto parts = store_keys::split_token(*token);
  EXPECT_EQ(parts.header, R"({"typ":"JWT","alg":"ES256","kid":"ABC123DEF4"})");
  EXPECT_EQ(
      parts.claims,
      R"({"iss":"69a6de7e-aaaa-47e3-e053-5b8c7c11a4d1","iat":1700000000,"exp":1700001200,"aud":"appstoreconnect-v1"})");
  // An ECDSA signature can differ from run to run for the same input, so it is verified with the
  // key's public half instead of being compared with a stored text.
  EXPECT_TRUE(store_keys::signature_verifies(dir.path(), *token, key));
  // Another key's public half must not accept it.
  auto other = store_keys::make_key(dir.path(), store_keys::Kind::Ec, "other");
  EXPECT_FALSE(store_keys::signature_verifies(dir.path(), *token, other));
}

// The variant that reads the clock itself can only be checked within bounds. The expiry is still
// exact, because it has to be the token's own issue time plus 1200.
TEST(AscMintJwt, UsesTheClockAndRefusesKeysThatAreNotP256Ec) {
  testsupport::TempDir dir;
  auto ec = store_keys::make_key(dir.path(), store_keys::Kind::Ec);
  // Taken before the token is made, so the issue time cannot be lower; the five seconds allowed
  // above it leave room for a slow machine.
  auto before = static_cast<std::uint64_t>(std::time(nullptr));
  auto token = app_store_connect::asc_mint_jwt("K", "I", ec.private_pem);
  ASSERT_TRUE(token);
  auto claims = nlohmann::json::parse(store_keys::split_token(*token).claims);
  EXPECT_GE(claims["iat"].get<std::uint64_t>(), before);
  EXPECT_LE(claims["iat"].get<std::uint64_t>(), before + 5);
  EXPECT_EQ(claims["exp"].get<std::uint64_t>(), claims["iat"].get<std::uint64_t>() + 1200);

  auto rsa = store_keys::make_key(dir.path(), store_keys::Kind::Rsa, "rsa");
  // Three ways to be no usable key: text that is not PEM, nothing at all, and a well-formed PEM of
  // the wrong kind (RSA). Only the start of the message is checked, which is the part the client
  // promises.
  for (const std::string& pem : {std::string("not a key"), std::string(""), rsa.private_pem}) {
    auto bad = app_store_connect::asc_mint_jwt("K", "I", pem);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Invalid .p8 key: ")) << bad.error();
  }
}

// An id is accepted only when it is a JSON string: the number 12 reads as no app found. With two
// apps listed the first one, "1234", is taken. An error without title and detail still gives the
// fixed text "App Store Connect error: " with nothing after it.
TEST_F(AscClient, FindAppReadsTheFirstAppOrTheFirstError) {
  struct Case {
    const char* name;
    Reply reply;
    Result<std::string> expected;
  };
  const Case cases[] = {
      {"found", json_reply(200, R"({"data":[{"type":"apps","id":"1234"},{"id":"9"}]})"), "1234"},
      {"no app", json_reply(200, R"({"data":[]})"),
       fail("App with bundle ID 'com.x.app' not found in App Store Connect")},
      {"id not a string", json_reply(200, R"({"data":[{"id":12}]})"),
       fail("App with bundle ID 'com.x.app' not found in App Store Connect")},
      {"expired token: Apple's own words, not the HTTP form",
       json_reply(401, R"({"errors":[{"status":"401","title":"Authentication credentials are missing or invalid.",
                         "detail":"Provide a properly configured and signed bearer token."}]})"),
       fail("Authentication credentials are missing or invalid.: Provide a properly configured and signed bearer "
            "token.")},
      {"error without title or detail", json_reply(403, R"({"errors":[{"code":"X"}]})"),
       fail("App Store Connect error: ")},
  };
  // Each round replaces the reply of the same path, so the cases do not depend on one another.
  for (const auto& c : cases) {
    server.on("GET", "/v1/apps", c.reply);
    EXPECT_EQ(run(app_store_connect::asc_find_app(api, "com.x.app")), c.expected) << c.name;
  }
  // The cases all send the same request, so looking at the first is enough. The brackets belong to
  // the parameter names and stay as they are; only values are percent-encoded.
  auto r = server.requests().at(0);
  EXPECT_EQ(r.query, "filter[bundleId]=com.x.app&fields[apps]=bundleId");
  EXPECT_EQ(r.header("Authorization"), "Bearer tok-123");
  // This request has no body, so it must not claim a content type.
  EXPECT_FALSE(r.header("Content-Type"));

  // A front end's error page is named by its status and title, never by its markup.
  server.on("GET", "/v1/apps",
            Reply{.status = 502,
                  .body = "<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>",
                  .content_type = "text/html"});
  // The first half is the HTTP status line and the second is the page's title, which here happens
  // to repeat it.
  EXPECT_EQ(run(app_store_connect::asc_find_app(api, "com.x.app")), fail("HTTP 502 Bad Gateway · 502 Bad Gateway"));
}

// The bundle id holds characters that would change the query's meaning: a bare "&" would end the
// value and start a second filter. Encoded, "&" becomes %26, the brackets %5B and %5D, the space
// %20, and "é" its two UTF-8 bytes, %C3%A9.
TEST_F(AscClient, FindAppPercentEncodesTheBundleId) {
  server.on("GET", "/v1/apps", json_reply(200, R"({"data":[]})"));
  (void)run(app_store_connect::asc_find_app(api, "a&filter[x]=y b/é"));
  EXPECT_EQ(server.requests().at(0).query, "filter[bundleId]=a%26filter%5Bx%5D%3Dy%20b%2F%C3%A9&fields[apps]=bundleId");
}

namespace {

// One listed version; `created` may be empty (no date).
std::string version_json(const std::string& id, const std::string& state, const std::string& created = "") {
  // The arguments are pasted into the JSON without escaping, so they must not hold quotes or
  // backslashes.
  std::string attributes = R"("appStoreState":")" + state + R"(")";
  // Without a date the field is left out altogether instead of being sent empty.
  if (!created.empty()) attributes += R"(,"createdDate":")" + created + R"(")";
  return R"({"type":"appStoreVersions","id":")" + id + R"(","attributes":{)" + attributes + "}}";
}

// A list answer made of ready resource texts. A `next` address makes it one page of several;
// without one there is no "links" member, which marks the last page.
std::string list_json(const std::vector<std::string>& versions, const std::string& next = "") {
  std::string out = R"({"data":[)";
  for (std::size_t i = 0; i < versions.size(); ++i) out += (i ? "," : "") + versions[i];
  out += "]";
  if (!next.empty()) out += R"(,"links":{"self":"x","next":")" + next + R"("})";
  return out + "}";
}

}  // namespace

// The choice has two steps: the versions are cut to the 20 newest by date, then the newest in
// progress among those wins over a newer one already on sale. The table covers each step, its ties
// and answers that give no usable version.
TEST_F(AscClient, FetchAnyVersionPrefersAnInProgressVersionAmongThe20Newest) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> expected;
  };
  auto v = [](const char* id, const char* state, const char* created = "") { return version_json(id, state, created); };
  // The one in progress is from 2020 and the other twenty are from 1 to 20 January 2021, so it
  // ranks 21st and falls outside the cut. The answer is then the newest on sale, "v20". If the cut
  // were made after the search, "oldest" would win.
  std::vector<std::string> many;  // 21 versions, listed oldest first; only the oldest is in progress
  many.push_back(v("oldest", "PREPARE_FOR_SUBMISSION", "2020-01-01T00:00:00Z"));
  for (int i = 1; i <= 20; ++i)
    many.push_back(version_json("v" + std::to_string(i), "READY_FOR_SALE", fmt::format("2021-01-{:02}T00:00:00Z", i)));
  // In the case of dates compared as times, 10:00 at +02:00 is 08:00 UTC and so earlier than 09:30
  // UTC, although its text sorts later. In the error case the body holds errors under status 200,
  // and it still counts as an app without versions.
  const Case cases[] = {
      {"older in progress wins",
       list_json({v("new", "READY_FOR_SALE", "2024-05-01T10:00:00-07:00"),
                  v("old", "PREPARE_FOR_SUBMISSION", "2024-01-01T10:00:00-08:00")}),
       "old"},
      {"listed oldest first: the newest by date",
       list_json({v("a", "READY_FOR_SALE", "2023-02-01T08:00:00.000-08:00"),
                  v("b", "READY_FOR_SALE", "2024-02-01T08:00:00.000-08:00")}),
       "b"},
      {"dates compared as times, not as text",
       list_json({v("east", "READY_FOR_SALE", "2024-03-10T10:00:00+02:00"),
                  v("utc", "READY_FOR_SALE", "2024-03-10T09:30:00Z")}),
       "utc"},
      {"the newest of two in progress",
       list_json({v("a", "REJECTED", "2024-01-01T00:00:00Z"), v("b", "IN_REVIEW", "2024-06-01T00:00:00Z")}), "b"},
      {"undated versions count as the oldest",
       list_json({v("undated", "READY_FOR_SALE"), v("dated", "READY_FOR_SALE", "2022-01-01T00:00:00Z")}), "dated"},
      {"two on sale without dates: the first listed", list_json({v("a", "READY_FOR_SALE"), v("b", "READY_FOR_SALE")}),
       "a"},
      {"only the 20 newest count", list_json(many), "v20"},
      {"every in-progress state counts", list_json({v("a", "READY_FOR_SALE"), v("b", "INVALID_BINARY")}), "b"},
      {"no versions", R"({"data":[]})", std::nullopt},
      {"error answer reads as none", R"({"errors":[{"title":"Forbidden"}]})", std::nullopt},
      {"first without a string id", R"({"data":[{"id":5}]})", std::nullopt},
  };
  for (const auto& c : cases) {
    // The app id holds a space, which the client sends as %20. The reply is installed under both
    // the encoded and the decoded path, so the test does not depend on which form the server
    // matches.
    server.on("GET", "/v1/apps/app%201/appStoreVersions", json_reply(200, c.body));
    server.on("GET", "/v1/apps/app 1/appStoreVersions", json_reply(200, c.body));
    auto got = run(app_store_connect::asc_fetch_any_version(api, "app 1"));
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.name;
  }
}

// The newest version is on the second page, so a client that stopped after the first would answer
// "old". The reply is chosen by the cursor in the query: the first request has none and gets the
// link onwards.
TEST_F(AscClient, FetchAnyVersionReadsEveryPage) {
  // The link starts with `api.base`, which is what allows the client to follow it with the token.
  const std::string next = api.base + "/apps/A1/appStoreVersions?cursor=Mg&limit=200";
  server.on("GET", "/v1/apps/A1/appStoreVersions", [&](const net::testing::Recorded& r) {
    if (r.query.find("cursor=Mg") != std::string::npos)
      return json_reply(200, list_json({version_json("newest", "READY_FOR_SALE", "2025-01-01T00:00:00Z")}));
    return json_reply(200, list_json({version_json("old", "READY_FOR_SALE", "2020-01-01T00:00:00Z")}, next));
  });
  auto newest = run(app_store_connect::asc_fetch_any_version(api, "A1"));
  ASSERT_TRUE(newest) << newest.error();
  EXPECT_EQ(*newest, "newest");
  EXPECT_EQ(server.requests().size(), 2u);

  // A next page elsewhere than the API would receive the token: it is not followed.
  server.on("GET", "/v1/apps/A2/appStoreVersions",
            json_reply(200, list_json({version_json("only", "READY_FOR_SALE")}, "https://elsewhere.example/v1/x")));
  auto only = run(app_store_connect::asc_fetch_any_version(api, "A2"));
  ASSERT_TRUE(only) << only.error();
  EXPECT_EQ(*only, "only");
  // Two requests from the first app plus one here: the foreign link led to no further request at
  // this server, and the version of the first page is still used.
  EXPECT_EQ(server.requests().size(), 3u);
}

// Each call lists the versions and then creates one, so the two calls give four requests, with the
// creations at positions 1 and 3. An empty version string is sent as "1.0".
TEST_F(AscClient, FindOrCreateVersionCreatesAnIosVersionWhenNoneIsListed) {
  server.on("GET", "/v1/apps/A1/appStoreVersions", json_reply(200, R"({"data":[]})"));
  server.on("POST", "/v1/appStoreVersions", json_reply(201, R"({"data":{"type":"appStoreVersions","id":"V9"}})"));
  EXPECT_EQ(run(app_store_connect::asc_find_or_create_version(api, "A1", "")), "V9");
  EXPECT_EQ(run(app_store_connect::asc_find_or_create_version(api, "A1", "2.3.1")), "V9");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  auto first = nlohmann::json::parse(requests[1].body);
  EXPECT_EQ(first["data"]["attributes"]["versionString"], "1.0");
  EXPECT_EQ(first["data"]["attributes"]["platform"], "IOS");
  EXPECT_EQ(first["data"]["relationships"]["app"]["data"]["id"], "A1");
  EXPECT_EQ(nlohmann::json::parse(requests[3].body)["data"]["attributes"]["versionString"], "2.3.1");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
}

// A refusal as duplicate or invalid can mean that the version exists although the first listing
// did not show it, so it earns a second listing. A refusal for another reason would not be changed
// by looking again.
TEST_F(AscClient, FindOrCreateVersionLooksAgainOnlyAfterADuplicateOrInvalidRefusal) {
  const char* refusal = R"({"errors":[{"code":"ENTITY_ERROR.ATTRIBUTE.INVALID.DUPLICATE","title":"dup"}]})";
  server.on("POST", "/v1/appStoreVersions", json_reply(409, refusal));

  // The second look finds the version the refusal spoke of.
  int looks = 0;
  // The counter is captured by reference, and the first listing is empty while later ones hold V2.
  // V2 has no state, so it is accepted for its version string "1.0" alone and not for being in
  // progress.
  server.on("GET", "/v1/apps/A1/appStoreVersions", [&](const net::testing::Recorded&) {
    return json_reply(
        200, ++looks == 1 ? R"({"data":[]})" : R"({"data":[{"id":"V2","attributes":{"versionString":"1.0"}}]})");
  });
  EXPECT_EQ(run(app_store_connect::asc_find_or_create_version(api, "A1", "1.0")), "V2");

  // Still nothing after the second look: the refusal is shown.
  server.on("GET", "/v1/apps/A1/appStoreVersions", json_reply(200, R"({"data":[]})"));
  auto none = run(app_store_connect::asc_find_or_create_version(api, "A1", "1.0"));
  // The reason is built from the status, the error's title and its detail; with no detail the text
  // ends after the colon.
  EXPECT_EQ(none, fail(std::string("Failed to find or create version: HTTP 409 Conflict · dup: ")));

  // Another refusal: no second look.
  auto before = server.requests().size();
  server.on("POST", "/v1/appStoreVersions", json_reply(403, R"({"errors":[{"code":"FORBIDDEN_ERROR"}]})"));
  auto other = run(app_store_connect::asc_find_or_create_version(api, "A1", "1.0"));
  EXPECT_EQ(other, fail(std::string("Failed to find or create version: HTTP 403 Forbidden · Error: ")));
  // One listing and one creation. A second look would have made it three.
  EXPECT_EQ(server.requests().size(), before + 2);
}

// A version is reused only when it is in progress or already carries the wanted string. Otherwise
// an update would be written into a version that customers can already get.
TEST_F(AscClient, FindOrCreateVersionNeverUpdatesAVersionOnSaleUnderAnotherString) {
  // The format string doubles the braces that belong to the JSON; the single pairs are the places
  // for id, state and version string.
  auto listed = [](const char* id, const char* state, const char* string) {
    return fmt::format(R"({{"data":[{{"type":"appStoreVersions","id":"{}","attributes":{{"appStoreState":"{}",)"
                       R"("versionString":"{}","createdDate":"2024-01-01T00:00:00Z"}}}}]}})",
                       id, state, string);
  };
  struct Case {
    const char* name;
    std::string versions;
    const char* wanted;
    Result<std::string> expected;
    std::optional<std::string> created;  // the version string of the POST, when one is sent
  };
  // In the last case the empty wish stands for "1.0", which the version on sale already carries,
  // so it is found and nothing is created.
  const Case cases[] = {
      {"on sale 1.0, wanted 1.1: a new 1.1", listed("V10", "READY_FOR_SALE", "1.0"), "1.1", "NEW", "1.1"},
      {"on sale 1.1, wanted 1.1: that one", listed("V11", "READY_FOR_SALE", "1.1"), "1.1", "V11", std::nullopt},
      {"in progress under another string: used", listed("V20", "PREPARE_FOR_SUBMISSION", "2.0"), "2.1", "V20",
       std::nullopt},
      {"on sale 1.0, wanted empty: a new 1.0 is not needed", listed("V10", "READY_FOR_SALE", "1.0"), "", "V10",
       std::nullopt},
  };
  server.on("POST", "/v1/appStoreVersions", json_reply(201, R"({"data":{"type":"appStoreVersions","id":"NEW"}})"));
  for (const auto& c : cases) {
    server.on("GET", "/v1/apps/A1/appStoreVersions", json_reply(200, c.versions));
    // The recording holds the requests of earlier cases too, so only those from here on are
    // searched for a creation. `created` stays empty when there was none, which separates "reused"
    // from "created with the wrong string".
    const auto before = server.requests().size();
    EXPECT_EQ(run(app_store_connect::asc_find_or_create_version(api, "A1", c.wanted)), c.expected) << c.name;
    auto requests = server.requests();
    std::optional<std::string> created;
    for (auto i = before; i < requests.size(); ++i)
      if (requests[i].method == "POST")
        created = nlohmann::json::parse(requests[i].body)["data"]["attributes"]["versionString"];
    EXPECT_EQ(created, c.created) << c.name;
  }

  // Refused as a duplicate, and the second look still shows only the version on
  // sale under another string: the refusal is shown, nothing is written into it.
  const char* refusal = R"({"errors":[{"code":"ENTITY_ERROR.ATTRIBUTE.INVALID.DUPLICATE","title":"Conflict",)"
                        R"("detail":"A version 0.9 exists"}]})";
  server.on("POST", "/v1/appStoreVersions", json_reply(409, refusal));
  server.on("GET", "/v1/apps/A1/appStoreVersions", json_reply(200, listed("V10", "READY_FOR_SALE", "1.0")));
  // The wanted 0.9 is neither listed nor in progress, so the second look must not settle for V10.
  // The service's own reason reaches the caller instead.
  EXPECT_EQ(run(app_store_connect::asc_find_or_create_version(api, "A1", "0.9")),
            fail(std::string("Failed to find or create version: HTTP 409 Conflict · Conflict: A version 0.9 exists")));
}

// The set that differs only in letter case is listed first, so a comparison that ignored case
// would give "S0" instead of "S1".
TEST_F(AscClient, ScreenshotSetIsReusedByItsExactTypeElseCreated) {
  server.on("GET", "/v1/appStoreVersionLocalizations/L1/appScreenshotSets",
            json_reply(200, R"({"data":[{"id":"S0","attributes":{"screenshotDisplayType":"app_iphone_67"}},
                                        {"id":"S1","attributes":{"screenshotDisplayType":"APP_IPHONE_67"}}]})"));
  server.on("POST", "/v1/appScreenshotSets", json_reply(201, R"({"data":{"type":"appScreenshotSets","id":"S9"}})"));
  EXPECT_EQ(run(app_store_connect::asc_get_or_create_screenshot_set(api, "L1", "APP_IPHONE_67")), "S1");
  EXPECT_EQ(server.requests().size(), 1u) << "found: no POST";
  EXPECT_EQ(server.requests()[0].query, "fields[appScreenshotSets]=screenshotDisplayType&limit=40");

  // A refused listing is the error: no set is made beside one the store may hold.
  server.on("GET", "/v1/appStoreVersionLocalizations/L2/appScreenshotSets",
            json_reply(500, R"({"errors":[{"title":"Unexpected"}]})"));
  EXPECT_EQ(run(app_store_connect::asc_get_or_create_screenshot_set(api, "L2", "APP_IPAD_PRO_3GEN_129")),
            fail(std::string("HTTP 500 Internal Server Error · Unexpected: ")));
  // The last request is still the listing, so nothing was created after it was refused.
  EXPECT_EQ(server.requests().back().method, "GET");

  server.on("GET", "/v1/appStoreVersionLocalizations/L2/appScreenshotSets", json_reply(200, R"({"data":[]})"));
  EXPECT_EQ(run(app_store_connect::asc_get_or_create_screenshot_set(api, "L2", "APP_IPAD_PRO_3GEN_129")), "S9");
  auto made = nlohmann::json::parse(server.requests().back().body);
  EXPECT_EQ(made["data"]["attributes"]["screenshotDisplayType"], "APP_IPAD_PRO_3GEN_129");
  EXPECT_EQ(made["data"]["relationships"]["appStoreVersionLocalization"]["data"]["id"], "L2");

  // The listing of L2 is still the empty one installed above, so this call gets as far as the
  // creation and meets the refusal there.
  server.on("POST", "/v1/appScreenshotSets", json_reply(409, R"({"errors":[{"code":"X","title":"Invalid"}]})"));
  EXPECT_EQ(run(app_store_connect::asc_get_or_create_screenshot_set(api, "L2", "APP_IPHONE_65")),
            fail(std::string("Failed to create screenshot set: HTTP 409 Conflict · Invalid: ")));
}

// Deletion goes on past a refusal: P2 is refused, its file name is reported, and P3 to P50 are
// still deleted.
TEST_F(AscClient, DeletingASetsScreenshotsTakesTheFirst50AndNamesTheRefused) {
  // A set of 51: the listing gives as many as it was asked for.
  server.on("GET", "/v1/appScreenshotSets/S1/appScreenshots", [](const net::testing::Recorded& r) {
    // Had the client not asked for 50, it would get 51 screenshots and send one deletion too many,
    // which the request count below would show.
    const int limit = r.query.contains("limit=50") ? 50 : 51;
    std::string listed = R"({"data":[)";
    for (int i = 1; i <= limit; ++i)
      listed += (i > 1 ? "," : "") +
                fmt::format(R"({{"type":"appScreenshots","id":"P{}","attributes":{{"fileName":"s{}.png"}}}})", i, i);
    return json_reply(200, listed + "]}");
  });
  server.on("DELETE", "/v1/appScreenshots/*", Reply{.status = 204});
  server.on("DELETE", "/v1/appScreenshots/P2", json_reply(409, R"({"errors":[{"title":"In review"}]})"));
  EXPECT_EQ(run(app_store_connect::asc_delete_all_screenshots_in_set(api, "S1")), std::vector<std::string>{"s2.png"})
      << "a refused deletion is named, and the rest go on";
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 51u) << "one listing, 50 deletions";
  EXPECT_EQ(requests[0].query, "fields[appScreenshots]=fileName&limit=50");
  // The deletions go out one by one in the order of the listing, so P1 is the first after the
  // listing and P50 the last.
  EXPECT_EQ(requests[1].path, "/v1/appScreenshots/P1");
  EXPECT_EQ(requests[50].path, "/v1/appScreenshots/P50");

  server.on("GET", "/v1/appScreenshotSets/S2/appScreenshots", json_reply(200, R"({"data":[]})"));
  EXPECT_EQ(run(app_store_connect::asc_delete_all_screenshots_in_set(api, "S2")), std::vector<std::string>{});
  EXPECT_EQ(server.requests().size(), 52u) << "an empty set: no DELETE";

  // A listing that fails says nothing of what the set holds: an error, never an empty set.
  server.on("GET", "/v1/appScreenshotSets/S3/appScreenshots", Reply{.status = 502, .body = "<html>"});
  server.on("GET", "/v1/appScreenshotSets/S4/appScreenshots",
            json_reply(500, R"({"errors":[{"status":"500","code":"UNEXPECTED_ERROR","title":"Oops","detail":"x"}]})"));
  // The page of S3 has no title, so only the status is left as the reason; the JSON error of S4
  // adds its title and detail.
  EXPECT_EQ(run(app_store_connect::asc_delete_all_screenshots_in_set(api, "S3")), fail("HTTP 502 Bad Gateway"));
  EXPECT_EQ(run(app_store_connect::asc_delete_all_screenshots_in_set(api, "S4")),
            fail("HTTP 500 Internal Server Error · Oops: x"));
}

// Follows one upload from reservation to delivery, then breaks it at each stage. The stages are:
// reserve (POST), send the parts (PUT), commit (PATCH), and look for the delivery state (GET). A
// failure once an id is known also has to delete the reserved screenshot.
TEST_F(AscClient, UploadSendsTheReservedPartsCommitsWithTheChecksumAndWaitsForDelivery) {
  testsupport::TempDir dir;
  // The digits and the letters split the content into two distinct halves of ten bytes, so a part
  // cut at the wrong place shows in its body.
  const std::string bytes = "0123456789abcdefghij";  // 20 bytes
  testsupport::write_file(dir / "shot.png", bytes);
  testsupport::write_file(dir / "caf\xE9.png", bytes);  // a name that is not UTF-8
  // One upload operation of a reservation. An offset or length that is not given is left out of
  // the JSON, and `headers` is a ready JSON array, so a test can pass incomplete entries.
  auto op = [&](const std::string& part, std::optional<int> offset, std::optional<int> length, std::string headers) {
    std::string out = R"({"method":"PUT","url":")" + server.url("/up/" + part) + R"(")";
    if (offset) out += fmt::format(R"(,"offset":{})", *offset);
    if (length) out += fmt::format(R"(,"length":{})", *length);
    return out + R"(,"requestHeaders":)" + headers + "}";
  };
  // Makes the next reservations succeed with id P1 and these operations, which the caller has
  // already joined with commas. It stays in force until the POST reply is replaced.
  auto reserve = [&](const std::string& ops) {
    server.on("POST", "/v1/appScreenshots",
              json_reply(201, R"({"data":{"type":"appScreenshots","id":"P1","attributes":{"uploadOperations":[)" + ops +
                                  "]}}}"));
  };
  // Makes each look at the delivery give the same state. The error entry is present whatever the
  // state, so the case that stays at "UPLOAD_COMPLETE" also shows that the state decides and not
  // the entry.
  auto delivery = [&](const std::string& state) {
    server.on(
        "GET", "/v1/appScreenshots/P1",
        json_reply(200, R"({"data":{"type":"appScreenshots","id":"P1","attributes":{"assetDeliveryState":)"
                        R"({"state":")" +
                            state +
                            R"(","errors":[{"code":"IMAGE_TOO_SMALL","description":"The image is too small."}]}}}})"));
  };
  server.on("PUT", "/up/*", Reply{.status = 200});
  server.on("PATCH", "/v1/appScreenshots/P1", json_reply(200, R"({"data":{"type":"appScreenshots","id":"P1"}})"));
  server.on("DELETE", "/v1/appScreenshots/P1", Reply{.status = 204});
  // Apple is still processing at the first look, done at the second.
  int looks = 0;
  // The counter is never reset: the first upload sees "UPLOAD_COMPLETE" and then "COMPLETE", while
  // the upload after it finds "COMPLETE" at its first look.
  server.on("GET", "/v1/appScreenshots/P1", [&](const net::testing::Recorded&) {
    return json_reply(200, fmt::format(R"({{"data":{{"type":"appScreenshots","id":"P1","attributes":)"
                                       R"({{"assetDeliveryState":{{"state":"{}"}}}}}}}})",
                                       ++looks == 1 ? "UPLOAD_COMPLETE" : "COMPLETE"));
  });
  // One millisecond between three looks. The defaults, 150 looks two seconds apart, would let the
  // case that never finishes run for about five minutes.
  const app_store_connect::DeliveryWait quick{std::chrono::milliseconds(1), 3};

  // Two halves, each with only its own listed headers (incomplete ones skipped).
  reserve(op("a", 0, 10, R"([{"name":"Content-Type","value":"image/png"},{"name":"X-Only"}])") + "," +
          op("b", 10, 10, R"([{"name":"X-Part","value":"2"}])"));
  EXPECT_TRUE(run(app_store_connect::asc_upload_screenshot(api, "S1", dir / "shot.png", quick)));
  auto r = server.requests();
  // One reservation, two parts, one commit and two looks at the delivery, in that order.
  ASSERT_EQ(r.size(), 6u);
  auto reserved = nlohmann::json::parse(r[0].body);
  EXPECT_EQ(reserved["data"]["attributes"], (nlohmann::json{{"fileSize", 20}, {"fileName", "shot.png"}}));
  EXPECT_EQ(r[1].path, "/up/a");
  EXPECT_EQ(r[1].body, "0123456789");
  EXPECT_EQ(r[1].header("Content-Type"), "image/png");
  EXPECT_FALSE(r[1].header("X-Only"));
  EXPECT_FALSE(r[1].header("Authorization")) << "the token stays with the API";
  EXPECT_EQ(r[2].body, "abcdefghij");
  EXPECT_EQ(r[2].header("X-Part"), "2");
  // The first part had a Content-Type and the second did not list one, so headers must not carry
  // over from part to part.
  EXPECT_FALSE(r[2].header("Content-Type"));
  // The checksum covers the whole file, not the last part sent. It is written out here, and the
  // next check ties that text to the test's bytes.
  EXPECT_EQ(nlohmann::json::parse(r[3].body)["data"]["attributes"],
            (nlohmann::json{{"uploaded", true}, {"sourceFileChecksum", "644be06dfc54061fd1e67f5ebbabcd58"}}));
  EXPECT_EQ(crypto::md5_hex(bytes), "644be06dfc54061fd1e67f5ebbabcd58");
  EXPECT_EQ(r[4].method + " " + r[4].path + "?" + r[4].query,
            "GET /v1/appScreenshots/P1?fields[appScreenshots]=assetDeliveryState");
  EXPECT_EQ(r[5].method, "GET") << "done only once Apple has processed it";

  // No offset and no length: the whole file at once; a name that is not UTF-8 is sent as "screenshot.png".
  reserve(op("w", std::nullopt, std::nullopt, "[]"));
  EXPECT_TRUE(run(app_store_connect::asc_upload_screenshot(api, "S1", dir / "caf\xE9.png", quick)));
  r = server.requests();
  // The six requests above come first, so the second upload's reservation is at position 6 and its
  // only part at 7.
  EXPECT_EQ(nlohmann::json::parse(r[6].body)["data"]["attributes"]["fileName"], "screenshot.png");
  EXPECT_EQ(r[7].body, bytes);

  // Every failure after the reservation deletes the reserved screenshot again.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Result<void> expected;
    // How many requests of each kind the case may send. They show where the upload stopped: no
    // commit after a failed part, and no deletion when no screenshot id was given.
    int puts, commits, deletes;
  };
  // Ranges are checked part by part just before sending. With offset 15 and length 10 the second
  // part would end at 25 of 20 bytes, but the first has already gone, hence one PUT. A length of
  // -1 is replaced by the file size, and 1 + 20 is again past the end, so there nothing is sent.
  const Case cases[] = {
      {"a part beyond the file", [&] { reserve(op("a", 0, 10, "[]") + "," + op("b", 15, 10, "[]")); },
       fail("Chunk out of range: offset=15 length=10 file_size=20"), 1, 0, 1},
      {"a length that is no whole number counts as the file's size", [&] { reserve(op("a", 1, -1, "[]")); },
       fail("Chunk out of range: offset=1 length=20 file_size=20"), 0, 0, 1},
      {"no url", [&] { reserve(R"({"method":"PUT","length":20})"); }, fail("Upload operation missing url"), 0, 0, 1},
      {"a refused part: no commit", [&] { reserve(op("refused", 0, 20, "[]")); },
       fail("Upload PUT returned HTTP 403 Forbidden"), 1, 0, 1},
      {"no operations",
       [&] { server.on("POST", "/v1/appScreenshots", json_reply(201, R"({"data":{"id":"P1","attributes":{}}})")); },
       fail("No uploadOperations in reserve response"), 0, 0, 1},
      {"the commit refused",
       [&] {
         // This reservation of one part with all 20 bytes also serves the next two cases, which
         // install none of their own. Moving the cases around would change what those two test.
         reserve(op("a", 0, 20, "[]"));
         server.on("PATCH", "/v1/appScreenshots/P1", Reply{.status = 409, .body = "checksum mismatch"});
       },
       fail("Commit failed: HTTP 409 Conflict · checksum mismatch"), 1, 1, 1},
      {"Apple could not process it",
       [&] {
         // Takes back the refused commit of the case before, so this upload gets as far as the
         // delivery. The following case relies on it as well.
         server.on("PATCH", "/v1/appScreenshots/P1",
                   json_reply(200, R"({"data":{"type":"appScreenshots","id":"P1"}})"));
         delivery("FAILED");
       },
       fail("App Store Connect could not process shot.png: The image is too small."), 1, 1, 1},
      {"still processing after every look", [&] { delivery("UPLOAD_COMPLETE"); },
       fail("App Store Connect is still processing shot.png — try again later"), 1, 1, 1},
      {"a reservation refused: its reason, nothing to delete",
       [&] {
         server.on("POST", "/v1/appScreenshots",
                   json_reply(409, R"({"errors":[{"title":"Too many","detail":"The set is full."}]})"));
       },
       fail("HTTP 409 Conflict · Too many: The set is full."), 0, 0, 0},
      {"a reservation without an id",
       [&] {
         server.on("POST", "/v1/appScreenshots",
                   json_reply(201, R"({"data":{"type":"appScreenshots","attributes":{}}})"));
       },
       fail("No screenshot ID in reserve response"), 0, 0, 0},
  };
  // Overrides the general reply for parts at this one address.
  server.on("PUT", "/up/refused", Reply{.status = 403});
  // Counts the requests of one method from position `from` on, so that each case sees only its
  // own.
  auto count = [](const std::vector<net::testing::Recorded>& rs, std::size_t from, const char* method) {
    return std::count_if(rs.begin() + from, rs.end(), [&](auto& x) { return x.method == method; });
  };
  for (const auto& c : cases) {
    // Installing replies sends nothing, so the count taken afterwards is still where this case's
    // requests begin.
    c.arrange();
    const auto before = server.requests().size();
    EXPECT_EQ(run(app_store_connect::asc_upload_screenshot(api, "S1", dir / "shot.png", quick)), c.expected) << c.name;
    auto after = server.requests();
    EXPECT_EQ(count(after, before, "PUT"), c.puts) << c.name;
    EXPECT_EQ(count(after, before, "PATCH"), c.commits) << c.name;
    EXPECT_EQ(count(after, before, "DELETE"), c.deletes) << c.name;
  }
  // The default waiting times do no harm here: the file cannot be read, so the upload ends before
  // there is a delivery to wait for.
  auto missing = run(app_store_connect::asc_upload_screenshot(api, "S1", dir / "gone.png"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Read file: ")) << missing.error();
}

// Takes one token source through its situations in turn: refused once, refused again after
// renewal, due by age, and impossible to renew. Each step builds on the token and the counter the
// step before left behind.
TEST_F(AscClient, ATokenIsRenewedWhenDueAndOnceWhenRefused) {
  int minted = 0;
  // Copies of `api` share this object through the pointer. A token renewed inside one call is
  // therefore the one the next call starts with.
  auto tokens = std::make_shared<app_store_connect::TokenSource>();
  // The coroutine reads its capture through the lambda object, which stays alive because it is
  // stored in `tokens->mint`.
  tokens->mint = [&minted]() -> rt::Task<Result<std::string>> { co_return "fresh-" + std::to_string(++minted); };
  // The source's token takes the place of `api.token`. Had "tok-123" been sent, the server would
  // have accepted it at once and the two requests expected below would be one.
  tokens->token = "first";
  std::vector<std::string> notes;
  api.tokens = tokens;
  api.note = [&notes](std::string line) { notes.push_back(std::move(line)); };

  // The service takes any token but "first", which it finds expired.
  server.on("GET", "/v1/apps", [](const net::testing::Recorded& r) {
    if (r.header("Authorization") == "Bearer first")
      return json_reply(401, R"({"errors":[{"status":"401","title":"Unauthorized","detail":"Expired"}]})");
    return json_reply(200, R"({"data":[{"type":"apps","id":"A1"}]})");
  });
  EXPECT_EQ(run(app_store_connect::asc_find_app(api, "com.x")), "A1");
  auto r = server.requests();
  ASSERT_EQ(r.size(), 2u) << "the refused request is sent once more, with a new token";
  EXPECT_EQ(r[1].header("Authorization"), "Bearer fresh-1");
  EXPECT_EQ(notes, std::vector<std::string>{"   🔑 App Store Connect did not take the token — signing a new one"});

  // A token that is refused again is not renewed in a loop: the service's words.
  server.on("GET", "/v1/apps", json_reply(401, R"({"errors":[{"title":"Unauthorized","detail":"Revoked"}]})"));
  // The call starts with "fresh-1", is refused, makes "fresh-2", is refused again and stops. That
  // is two more requests, four in all.
  EXPECT_EQ(run(app_store_connect::asc_find_app(api, "com.x")), fail("Unauthorized: Revoked"));
  EXPECT_EQ(server.requests().size(), 4u);

  // A token as old as `renew_after` is made anew before the request goes.
  tokens->renew_after = std::chrono::milliseconds(0);
  server.on("GET", "/v1/apps", json_reply(200, R"({"data":[{"type":"apps","id":"A1"}]})"));
  EXPECT_EQ(run(app_store_connect::asc_find_app(api, "com.x")), "A1");
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer fresh-" + std::to_string(minted));
  EXPECT_EQ(minted, 3);

  // A token that cannot be made anew ends the request with why.
  tokens->mint = []() -> rt::Task<Result<std::string>> {
    co_return fail("Missing APP_STORE_CONNECT_API_KEY_KEY_ID in .env");
  };
  EXPECT_EQ(run(app_store_connect::asc_find_app(api, "com.x")),
            fail("Missing APP_STORE_CONNECT_API_KEY_KEY_ID in .env"));
}

// A busy answer is repeated only when it names a wait and that wait is short enough, at most three
// times. In the other cases the caller gets the service's own words.
TEST_F(AscClient, ABusyServiceIsAskedAgainAfterTheWaitItNames) {
  std::vector<std::string> notes;
  api.note = [&notes](std::string line) { notes.push_back(std::move(line)); };
  struct Case {
    const char* name;
    std::vector<Reply> replies;  // in turn, the last repeating
    Result<std::string> expected;
    std::size_t requests;
  };
  // A named wait of zero seconds lets the client go through its waiting path without slowing the
  // test.
  const Reply busy{.status = 429,
                   .body = R"({"errors":[{"title":"Rate limit exceeded","detail":"Wait"}]})",
                   .content_type = "application/json",
                   .headers = {{"Retry-After", "0"}}};
  const Reply down{.status = 503, .body = "<html>maintenance</html>", .headers = {{"Retry-After", "0"}}};
  const Reply found = json_reply(200, R"({"data":[{"type":"apps","id":"A1"}]})");
  Reply far = busy;
  far.headers = {{"Retry-After", "3600"}};
  Reply unnamed = busy;
  unnamed.headers = {};
  // Retry-After as an HTTP date, read by the answer's own clock.
  Reply dated = busy;
  // Both dates are equal, so the wait is zero seconds.
  dated.headers = {{"Date", "Tue, 15 Nov 1994 08:12:31 GMT"}, {"Retry-After", "Tue, 15 Nov 1994 08:12:31 GMT"}};
  Reply dated_far = busy;
  // One hour lies between the two dates, so the wait is 3600 seconds and is refused like the plain
  // number. Measured by the local clock the date would be long past and the client would ask again
  // at once, which the count of one request rules out.
  dated_far.headers = {{"Date", "Tue, 15 Nov 1994 08:12:31 GMT"}, {"Retry-After", "Tue, 15 Nov 1994 09:12:31 GMT"}};
  const Case cases[] = {
      {"429, then found", {busy, found}, "A1", 2},
      {"503, then found", {down, found}, "A1", 2},
      {"a date to wait for, then found", {dated, found}, "A1", 2},
      {"a date an hour away is not waited for", {dated_far}, fail("Rate limit exceeded: Wait"), 1},
      {"busy every time: three more tries, then its words", {busy}, fail("Rate limit exceeded: Wait"), 4},
      {"a wait of an hour is not waited", {far}, fail("Rate limit exceeded: Wait"), 1},
      {"no Retry-After: not asked again", {unnamed}, fail("Rate limit exceeded: Wait"), 1},
  };
  std::vector<std::string> first_notes;
  for (const auto& c : cases) {
    notes.clear();
    // The position in the list of replies is kept behind a shared pointer, so copies of the
    // handler go on counting together. Each case starts at zero.
    auto turn = std::make_shared<std::size_t>(0);
    server.on("GET", "/v1/apps", [c, turn](const net::testing::Recorded&) {
      // Once the list is used up the last reply repeats, so a single busy reply stands for a
      // service that stays busy.
      return c.replies[std::min((*turn)++, c.replies.size() - 1)];
    });
    const auto before = server.requests().size();
    EXPECT_EQ(run(app_store_connect::asc_find_app(api, "com.x")), c.expected) << c.name;
    EXPECT_EQ(server.requests().size() - before, c.requests) << c.name;
    // One note is written for each wait, which is one fewer than the requests: four requests give
    // three notes, and a single request gives none.
    EXPECT_EQ(notes.size(), std::min<std::size_t>(c.requests - 1, 3)) << c.name;
    // Keeps the notes of the first case, whose text is checked after the loop, since `notes` is
    // emptied for each case.
    if (first_notes.empty()) first_notes = notes;
  }
  EXPECT_EQ(first_notes, std::vector<std::string>{
                             "   ⏳ App Store Connect answered 429 Too Many Requests — asking again in 0 s (1 of 3)"});
}

// A parser that calls itself for each level could run out of stack on such an answer. The brackets
// are balanced, so the depth is the only thing wrong with it.
TEST_F(AscClient, AnAnswerNestedTooDeeplyIsAnErrorNotACrash) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  server.on("GET", "/v1/apps", json_reply(200, deep));
  EXPECT_EQ(run(app_store_connect::asc_find_app(api, "com.x")),
            fail("The store's answer is nested too deeply to read"));
  // The body of a refusal is read for its reason, so the same limit has to hold there. The listing
  // is a normal empty one, so that the call gets as far as the creation.
  server.on("POST", "/v1/appScreenshotSets", json_reply(409, deep));
  server.on("GET", "/v1/appStoreVersionLocalizations/L1/appScreenshotSets", json_reply(200, R"({"data":[]})"));
  auto made = run(app_store_connect::asc_get_or_create_screenshot_set(api, "L1", "APP_IPHONE_65"));
  EXPECT_EQ(made, fail("Failed to create screenshot set: The store's answer is nested too deeply to read"));
}

// Follows an app name through the requests that set it: choose the app info, list its languages,
// rename one and add another. The live app info is listed first, so simply taking the first entry
// would give "LIVE".
TEST_F(AscClient, TheAppNameGoesToTheAppInfoBeingPrepared) {
  server.on("GET", "/v1/apps/A1/appInfos",
            json_reply(200, R"({"data":[{"type":"appInfos","id":"LIVE","attributes":{"state":"READY_FOR_DISTRIBUTION"}},
                                        {"type":"appInfos","id":"NEXT","attributes":{"state":"PREPARE_FOR_SUBMISSION"}}]})"));
  EXPECT_EQ(run(app_store_connect::asc_editable_app_info(api, "A1")), "NEXT");
  server.on(
      "GET", "/v1/apps/A2/appInfos",
      json_reply(200, R"({"data":[{"type":"appInfos","id":"ONLY","attributes":{"state":"READY_FOR_DISTRIBUTION"}}]})"));
  EXPECT_EQ(run(app_store_connect::asc_editable_app_info(api, "A2")), "ONLY") << "an app with one app info";
  server.on("GET", "/v1/apps/A3/appInfos", json_reply(200, R"({"data":[]})"));
  EXPECT_EQ(run(app_store_connect::asc_editable_app_info(api, "A3")), fail("No app info for the app"));

  server.on("GET", "/v1/appInfos/NEXT/appInfoLocalizations",
            json_reply(200, R"({"data":[{"type":"appInfoLocalizations","id":"N1","attributes":{"locale":"en-US"}},
                                        {"type":"appInfoLocalizations","id":5,"attributes":{"locale":"de-DE"}}]})"));
  // The German entry has a number as its id and is left out, without making the whole list an
  // error.
  EXPECT_EQ(run(app_store_connect::asc_app_info_localizations(api, "NEXT")),
            (std::map<std::string, std::string>{{"en-US", "N1"}}));
  server.on("PATCH", "/v1/appInfoLocalizations/N1",
            json_reply(200, R"({"data":{"type":"appInfoLocalizations","id":"N1"}})"));
  EXPECT_TRUE(run(app_store_connect::asc_set_localization_name(api, "N1", "Tide")));
  // The whole body is compared, so an additional attribute in the update would fail too. The order
  // of the fields does not matter in this comparison.
  EXPECT_EQ(
      nlohmann::json::parse(server.requests().back().body),
      (nlohmann::json{{"data", {{"type", "appInfoLocalizations"}, {"id", "N1"}, {"attributes", {{"name", "Tide"}}}}}}));
  server.on("POST", "/v1/appInfoLocalizations",
            json_reply(201, R"({"data":{"type":"appInfoLocalizations","id":"N2"}})"));
  EXPECT_EQ(run(app_store_connect::asc_create_app_info_localization(api, "NEXT", "fr-FR", "Marée")), "N2");
  // A new localization names its language and its app info; the update above carries neither, as
  // its id already settles both.
  EXPECT_EQ(nlohmann::json::parse(server.requests().back().body)["data"],
            (nlohmann::json{{"type", "appInfoLocalizations"},
                            {"attributes", {{"locale", "fr-FR"}, {"name", "Marée"}}},
                            {"relationships", {{"appInfo", {{"data", {{"type", "appInfos"}, {"id", "NEXT"}}}}}}}}));
  server.on("PATCH", "/v1/appInfoLocalizations/N1",
            json_reply(409, R"({"errors":[{"title":"Invalid","detail":"The name is taken.\nPick another."}]})"));
  // The detail holds a line break, which becomes a space: the reason has to stay on one line.
  EXPECT_EQ(run(app_store_connect::asc_set_localization_name(api, "N1", "Tide")),
            fail("HTTP 409 Conflict · Invalid: The name is taken. Pick another."));
}
