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

// Every request the server saw is one App Store Connect describes, with a valid body.
void expect_valid_requests(const FakeServer& server) {
  for (const auto& r : server.requests()) {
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
    return json_reply(200, ++looks == 1 ? R"({"data":[]})"
                                        : R"({"data":[{"id":"V2","attributes":{"versionString":"1.0"}}]})");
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
