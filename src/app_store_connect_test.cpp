#include "app_store_connect.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "net/fake_server.hpp"
#include "store_keys_test_support.hpp"
#include "store_schema_test_support.hpp"
#include "testsupport/testsupport.hpp"

namespace {

using net::testing::FakeServer;
using net::testing::Reply;

Reply json_reply(int status, std::string body) {
  return {.status = status, .body = std::move(body), .content_type = "application/json"};
}

// Every request the server saw is one App Store Connect describes, with a valid body
// (the screenshot parts go to the addresses a reservation hands out, not to the API).
void expect_valid_requests(const FakeServer& server) {
  for (const auto& r : server.requests()) {
    if (!r.path.starts_with("/v1/")) continue;
    auto problems = store_schema::AscApi::get().check(r);
    EXPECT_TRUE(problems.empty()) << store_schema::joined(problems);
  }
}

struct AscClient : ::testing::Test {
  FakeServer server;
  rt::Runtime runtime;
  app_store_connect::Api api{.token = "tok-123", .base = server.url("/v1")};

  template <class T>
  T run(rt::Task<T> task) {
    return rt::block_on(runtime, std::move(task));
  }
};

}  // namespace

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
  EXPECT_TRUE(store_keys::signature_verifies(dir.path(), *token, key));
  // Another key's public half must not accept it.
  auto other = store_keys::make_key(dir.path(), store_keys::Kind::Ec, "other");
  EXPECT_FALSE(store_keys::signature_verifies(dir.path(), *token, other));
}

TEST(AscMintJwt, UsesTheClockAndRefusesKeysThatAreNotP256Ec) {
  testsupport::TempDir dir;
  auto ec = store_keys::make_key(dir.path(), store_keys::Kind::Ec);
  auto before = static_cast<std::uint64_t>(std::time(nullptr));
  auto token = app_store_connect::asc_mint_jwt("K", "I", ec.private_pem);
  ASSERT_TRUE(token);
  auto claims = nlohmann::json::parse(store_keys::split_token(*token).claims);
  EXPECT_GE(claims["iat"].get<std::uint64_t>(), before);
  EXPECT_LE(claims["iat"].get<std::uint64_t>(), before + 5);
  EXPECT_EQ(claims["exp"].get<std::uint64_t>(), claims["iat"].get<std::uint64_t>() + 1200);

  auto rsa = store_keys::make_key(dir.path(), store_keys::Kind::Rsa, "rsa");
  for (const std::string& pem : {std::string("not a key"), std::string(""), rsa.private_pem}) {
    auto bad = app_store_connect::asc_mint_jwt("K", "I", pem);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Invalid .p8 key: ")) << bad.error();
  }
}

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
  for (const auto& c : cases) {
    server.on("GET", "/v1/apps", c.reply);
    EXPECT_EQ(run(app_store_connect::asc_find_app(api, "com.x.app")), c.expected) << c.name;
  }
  auto r = server.requests().at(0);
  EXPECT_EQ(r.query, "filter[bundleId]=com.x.app&fields[apps]=bundleId");
  EXPECT_EQ(r.header("Authorization"), "Bearer tok-123");
  EXPECT_FALSE(r.header("Content-Type"));
  expect_valid_requests(server);

  server.on("GET", "/v1/apps", Reply{.status = 502, .body = "<html>bad gateway</html>"});
  auto html = run(app_store_connect::asc_find_app(api, "com.x.app"));
  ASSERT_FALSE(html);
  EXPECT_TRUE(html.error().starts_with("error decoding response body")) << html.error();
}

TEST_F(AscClient, FindAppPercentEncodesTheBundleId) {
  server.on("GET", "/v1/apps", json_reply(200, R"({"data":[]})"));
  (void)run(app_store_connect::asc_find_app(api, "a&filter[x]=y b/é"));
  EXPECT_EQ(server.requests().at(0).query, "filter[bundleId]=a%26filter%5Bx%5D%3Dy%20b%2F%C3%A9&fields[apps]=bundleId");
}

namespace {

// One listed version; `created` may be empty (no date).
std::string version_json(const std::string& id, const std::string& state, const std::string& created = "") {
  std::string attributes = R"("appStoreState":")" + state + R"(")";
  if (!created.empty()) attributes += R"(,"createdDate":")" + created + R"(")";
  return R"({"type":"appStoreVersions","id":")" + id + R"(","attributes":{)" + attributes + "}}";
}

std::string list_json(const std::vector<std::string>& versions, const std::string& next = "") {
  std::string out = R"({"data":[)";
  for (std::size_t i = 0; i < versions.size(); ++i) out += (i ? "," : "") + versions[i];
  out += "]";
  if (!next.empty()) out += R"(,"links":{"self":"x","next":")" + next + R"("})";
  return out + "}";
}

}  // namespace

TEST_F(AscClient, FetchAnyVersionPrefersAnInProgressVersionAmongThe20Newest) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> expected;
  };
  auto v = [](const char* id, const char* state, const char* created = "") { return version_json(id, state, created); };
  std::vector<std::string> many;  // 21 versions, listed oldest first; only the oldest is in progress
  many.push_back(v("oldest", "PREPARE_FOR_SUBMISSION", "2020-01-01T00:00:00Z"));
  for (int i = 1; i <= 20; ++i)
    many.push_back(version_json("v" + std::to_string(i), "READY_FOR_SALE", fmt::format("2021-01-{:02}T00:00:00Z", i)));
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
    server.on("GET", "/v1/apps/app%201/appStoreVersions", json_reply(200, c.body));
    server.on("GET", "/v1/apps/app 1/appStoreVersions", json_reply(200, c.body));
    auto got = run(app_store_connect::asc_fetch_any_version(api, "app 1"));
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.name;
  }
  // The service refuses what its description does not take, "sort" here among it.
  expect_valid_requests(server);
}

TEST_F(AscClient, FetchAnyVersionReadsEveryPage) {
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
  expect_valid_requests(server);

  // A next page elsewhere than the API would receive the token: it is not followed.
  server.on("GET", "/v1/apps/A2/appStoreVersions",
            json_reply(200, list_json({version_json("only", "READY_FOR_SALE")}, "https://elsewhere.example/v1/x")));
  auto only = run(app_store_connect::asc_fetch_any_version(api, "A2"));
  ASSERT_TRUE(only) << only.error();
  EXPECT_EQ(*only, "only");
  EXPECT_EQ(server.requests().size(), 3u);
}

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
  expect_valid_requests(server);
}

TEST_F(AscClient, FindOrCreateVersionLooksAgainOnlyAfterADuplicateOrInvalidRefusal) {
  const char* refusal = R"({"errors":[{"code":"ENTITY_ERROR.ATTRIBUTE.INVALID.DUPLICATE","title":"dup"}]})";
  server.on("POST", "/v1/appStoreVersions", json_reply(409, refusal));

  // The second look finds the version the refusal spoke of.
  int looks = 0;
  server.on("GET", "/v1/apps/A1/appStoreVersions", [&](const net::testing::Recorded&) {
    return json_reply(
        200, ++looks == 1 ? R"({"data":[]})" : R"({"data":[{"id":"V2","attributes":{"versionString":"1.0"}}]})");
  });
  EXPECT_EQ(run(app_store_connect::asc_find_or_create_version(api, "A1", "1.0")), "V2");

  // Still nothing after the second look: the refusal is shown.
  server.on("GET", "/v1/apps/A1/appStoreVersions", json_reply(200, R"({"data":[]})"));
  auto none = run(app_store_connect::asc_find_or_create_version(api, "A1", "1.0"));
  EXPECT_EQ(none, fail(std::string("Failed to find or create version: ") +
                       R"({"errors":[{"code":"ENTITY_ERROR.ATTRIBUTE.INVALID.DUPLICATE","title":"dup"}]})"));

  // Another refusal: no second look.
  auto before = server.requests().size();
  server.on("POST", "/v1/appStoreVersions", json_reply(403, R"({"errors":[{"code":"FORBIDDEN_ERROR"}]})"));
  auto other = run(app_store_connect::asc_find_or_create_version(api, "A1", "1.0"));
  EXPECT_EQ(other, fail(std::string(R"(Failed to find or create version: {"errors":[{"code":"FORBIDDEN_ERROR"}]})")));
  EXPECT_EQ(server.requests().size(), before + 2);
  expect_valid_requests(server);
}

TEST_F(AscClient, FindOrCreateVersionNeverUpdatesAVersionOnSaleUnderAnotherString) {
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
  const char* refusal = R"({"errors":[{"code":"ENTITY_ERROR.ATTRIBUTE.INVALID.DUPLICATE"}]})";
  server.on("POST", "/v1/appStoreVersions", json_reply(409, refusal));
  server.on("GET", "/v1/apps/A1/appStoreVersions", json_reply(200, listed("V10", "READY_FOR_SALE", "1.0")));
  EXPECT_EQ(run(app_store_connect::asc_find_or_create_version(api, "A1", "0.9")),
            fail(std::string("Failed to find or create version: ") + refusal));
  expect_valid_requests(server);
}

TEST_F(AscClient, ScreenshotSetIsReusedByItsExactTypeElseCreated) {
  server.on("GET", "/v1/appStoreVersionLocalizations/L1/appScreenshotSets",
            json_reply(200, R"({"data":[{"id":"S0","attributes":{"screenshotDisplayType":"app_iphone_67"}},
                                        {"id":"S1","attributes":{"screenshotDisplayType":"APP_IPHONE_67"}}]})"));
  server.on("POST", "/v1/appScreenshotSets", json_reply(201, R"({"data":{"type":"appScreenshotSets","id":"S9"}})"));
  EXPECT_EQ(run(app_store_connect::asc_get_or_create_screenshot_set(api, "L1", "APP_IPHONE_67")), "S1");
  EXPECT_EQ(server.requests().size(), 1u) << "found: no POST";
  EXPECT_EQ(server.requests()[0].query, "fields[appScreenshotSets]=screenshotDisplayType&limit=40");

  // An error answer lists nothing: the set is made.
  server.on("GET", "/v1/appStoreVersionLocalizations/L2/appScreenshotSets",
            json_reply(404, R"({"errors":[{"title":"Not found"}]})"));
  EXPECT_EQ(run(app_store_connect::asc_get_or_create_screenshot_set(api, "L2", "APP_IPAD_PRO_3GEN_129")), "S9");
  auto made = nlohmann::json::parse(server.requests().back().body);
  EXPECT_EQ(made["data"]["attributes"]["screenshotDisplayType"], "APP_IPAD_PRO_3GEN_129");
  EXPECT_EQ(made["data"]["relationships"]["appStoreVersionLocalization"]["data"]["id"], "L2");

  server.on("POST", "/v1/appScreenshotSets", json_reply(409, R"({"errors":[{"code":"X"}]})"));
  EXPECT_EQ(run(app_store_connect::asc_get_or_create_screenshot_set(api, "L2", "APP_IPHONE_65")),
            fail(std::string(R"(Failed to create screenshot set: {"errors":[{"code":"X"}]})")));
  expect_valid_requests(server);
}

TEST_F(AscClient, DeletingASetsScreenshotsTakesTheFirst50AndIgnoresRefusals) {
  // A set of 51: the listing gives as many as it was asked for.
  server.on("GET", "/v1/appScreenshotSets/S1/appScreenshots", [](const net::testing::Recorded& r) {
    const int limit = r.query.contains("limit=50") ? 50 : 51;
    std::string listed = R"({"data":[)";
    for (int i = 1; i <= limit; ++i)
      listed += (i > 1 ? "," : "") + fmt::format(R"({{"type":"appScreenshots","id":"P{}"}})", i);
    return json_reply(200, listed + "]}");
  });
  server.on("DELETE", "/v1/appScreenshots/*", Reply{.status = 204});
  server.on("DELETE", "/v1/appScreenshots/P2", Reply{.status = 500});
  EXPECT_TRUE(run(app_store_connect::asc_delete_all_screenshots_in_set(api, "S1")));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 51u) << "one listing, 50 deletions";
  EXPECT_EQ(requests[0].query, "fields[appScreenshots]=fileName&limit=50");
  EXPECT_EQ(requests[1].path, "/v1/appScreenshots/P1");
  EXPECT_EQ(requests[50].path, "/v1/appScreenshots/P50");
  expect_valid_requests(server);

  server.on("GET", "/v1/appScreenshotSets/S2/appScreenshots", json_reply(200, R"({"data":[]})"));
  EXPECT_TRUE(run(app_store_connect::asc_delete_all_screenshots_in_set(api, "S2")));
  EXPECT_EQ(server.requests().size(), 52u) << "an empty set: no DELETE";

  server.on("GET", "/v1/appScreenshotSets/S3/appScreenshots", Reply{.status = 502, .body = "<html>"});
  auto broken = run(app_store_connect::asc_delete_all_screenshots_in_set(api, "S3"));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("error decoding response body")) << broken.error();
}

TEST_F(AscClient, UploadSendsTheReservedPartsThenCommits) {
  testsupport::TempDir dir;
  const std::string bytes = "0123456789abcdefghij";  // 20 bytes
  testsupport::write_file(dir / "shot.png", bytes);
  testsupport::write_file(dir / "caf\xE9.png", bytes);  // a name that is not UTF-8
  auto op = [&](const std::string& part, std::optional<int> offset, std::optional<int> length, std::string headers) {
    std::string out = R"({"method":"PUT","url":")" + server.url("/up/" + part) + R"(")";
    if (offset) out += fmt::format(R"(,"offset":{})", *offset);
    if (length) out += fmt::format(R"(,"length":{})", *length);
    return out + R"(,"requestHeaders":)" + headers + "}";
  };
  auto reserve = [&](const std::string& ops) {
    server.on("POST", "/v1/appScreenshots",
              json_reply(201, R"({"data":{"type":"appScreenshots","id":"P1","attributes":{"uploadOperations":[)" + ops +
                                  "]}}}"));
  };
  server.on("PUT", "/up/*", Reply{.status = 200});
  server.on("PATCH", "/v1/appScreenshots/P1", json_reply(200, R"({"data":{"type":"appScreenshots","id":"P1"}})"));

  // Two halves, each with only its own listed headers (incomplete ones skipped).
  reserve(op("a", 0, 10, R"([{"name":"Content-Type","value":"image/png"},{"name":"X-Only"}])") + "," +
          op("b", 10, 10, R"([{"name":"X-Part","value":"2"}])"));
  EXPECT_TRUE(run(app_store_connect::asc_upload_screenshot(api, "S1", dir / "shot.png")));
  auto r = server.requests();
  ASSERT_EQ(r.size(), 4u);
  auto reserved = nlohmann::json::parse(r[0].body);
  EXPECT_EQ(reserved["data"]["attributes"], (nlohmann::json{{"fileSize", 20}, {"fileName", "shot.png"}}));
  EXPECT_EQ(r[1].path, "/up/a");
  EXPECT_EQ(r[1].body, "0123456789");
  EXPECT_EQ(r[1].header("Content-Type"), "image/png");
  EXPECT_FALSE(r[1].header("X-Only"));
  EXPECT_FALSE(r[1].header("Authorization")) << "the token stays with the API";
  EXPECT_EQ(r[2].body, "abcdefghij");
  EXPECT_EQ(r[2].header("X-Part"), "2");
  EXPECT_FALSE(r[2].header("Content-Type"));
  EXPECT_EQ(nlohmann::json::parse(r[3].body)["data"]["attributes"], (nlohmann::json{{"uploaded", true}}));
  expect_valid_requests(server);

  // No offset and no length: the whole file at once; a name that is not UTF-8 is sent as "screenshot.png".
  reserve(op("w", std::nullopt, std::nullopt, "[]"));
  EXPECT_TRUE(run(app_store_connect::asc_upload_screenshot(api, "S1", dir / "caf\xE9.png")));
  r = server.requests();
  EXPECT_EQ(nlohmann::json::parse(r[4].body)["data"]["attributes"]["fileName"], "screenshot.png");
  EXPECT_EQ(r[5].body, bytes);

  struct Case {
    const char* name;
    std::string reservation;  // the uploadOperations, or a whole answer when it starts with "{"
    Result<void> expected;
    int puts;  // part uploads sent
  };
  const Case cases[] = {
      {"a part beyond the file", op("a", 0, 10, "[]") + "," + op("b", 15, 10, "[]"),
       fail("Chunk out of range: offset=15 length=10 file_size=20"), 1},
      {"a length that is no whole number counts as the file's size", op("a", 1, -1, "[]"),
       fail("Chunk out of range: offset=1 length=20 file_size=20"), 0},
      {"no url", R"({"method":"PUT","length":20})", fail("Upload operation missing url"), 0},
      {"a refused part: no commit", op("refused", 0, 20, "[]"), fail("Upload PUT returned HTTP 403 Forbidden"), 1},
  };
  server.on("PUT", "/up/refused", Reply{.status = 403});
  for (const auto& c : cases) {
    reserve(c.reservation);
    const auto before = server.requests().size();
    EXPECT_EQ(run(app_store_connect::asc_upload_screenshot(api, "S1", dir / "shot.png")), c.expected) << c.name;
    auto after = server.requests();
    EXPECT_EQ(std::count_if(after.begin() + before, after.end(), [](auto& x) { return x.method == "PUT"; }), c.puts)
        << c.name;
    EXPECT_EQ(std::count_if(after.begin() + before, after.end(), [](auto& x) { return x.method == "PATCH"; }), 0)
        << c.name;
  }

  server.on("POST", "/v1/appScreenshots", json_reply(201, R"({"data":{"type":"appScreenshots","attributes":{}}})"));
  EXPECT_EQ(
      run(app_store_connect::asc_upload_screenshot(api, "S1", dir / "shot.png")),
      fail(std::string(R"(No screenshot ID in reserve response: {"data":{"type":"appScreenshots","attributes":{}}})")));
  server.on("POST", "/v1/appScreenshots", json_reply(201, R"({"data":{"id":"P1","attributes":{}}})"));
  EXPECT_EQ(run(app_store_connect::asc_upload_screenshot(api, "S1", dir / "shot.png")),
            fail("No uploadOperations in reserve response"));
  reserve(op("a", 0, 20, "[]"));
  server.on("PATCH", "/v1/appScreenshots/P1", Reply{.status = 409, .body = "checksum mismatch"});
  EXPECT_EQ(run(app_store_connect::asc_upload_screenshot(api, "S1", dir / "shot.png")),
            fail("Commit failed: checksum mismatch"));
  auto missing = run(app_store_connect::asc_upload_screenshot(api, "S1", dir / "gone.png"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Read file: ")) << missing.error();
}
