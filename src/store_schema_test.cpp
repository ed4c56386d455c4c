// The request checker of the store tests must itself catch what it is there for.
#include <gtest/gtest.h>

#include "store_schema_test_support.hpp"

namespace {

// A request in the form a fake server records. A non-empty body is labelled JSON, so cases about
// the body's shape don't bring up the missing header as well.
net::testing::Recorded request(std::string method, std::string path, std::string body = "", std::string query = "") {
  net::testing::Recorded r{.method = std::move(method), .path = std::move(path), .query = std::move(query)};
  r.body = std::move(body);
  if (!r.body.empty()) r.headers.push_back({"Content-Type", "application/json"});
  return r;
}

// A substring is enough, and further problems in the list don't matter: `uploadTyp=media` is
// reported as unknown and also as leaving out uploadType.
bool mentions(const std::vector<std::string>& problems, std::string_view what) {
  for (const auto& p : problems)
    if (p.contains(what)) return true;
  return false;
}

}  // namespace

TEST(StoreSchema, AscCatchesWrongShapes) {
  const auto& api = store_schema::AscApi::get();
  // The accepted request that replace() damages in one spot at a time; checking it whole first
  // shows that a case's problem comes from its damage.
  const std::string good =
      R"({"data":{"type":"appStoreVersions","attributes":{"platform":"IOS","versionString":"1.0"},)"
      R"("relationships":{"app":{"data":{"type":"apps","id":"1"}}}}})";
  EXPECT_TRUE(api.check(request("POST", "/v1/appStoreVersions", good)).empty())
      << store_schema::joined(api.check(request("POST", "/v1/appStoreVersions", good)));
  struct Case {
    const char* name;
    net::testing::Recorded r;
    const char* problem;
  };
  auto replace = [&](std::string from, std::string to) {
    std::string s = good;
    // Only the first occurrence changes, and `from` has to occur in good: otherwise find gives
    // npos and std::string::replace throws std::out_of_range.
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // The first case turns IOS into ANDROID, the second drops the quotes so that 1.0 arrives as a
  // number. `"app"` in place of `"apps"` is still a string and fails on the allowed values alone.
  const Case cases[] = {
      {"enum", request("POST", "/v1/appStoreVersions", replace("\"IOS\"", "\"ANDROID\"")), "is not one of"},
      {"type", request("POST", "/v1/appStoreVersions", replace("\"1.0\"", "1.0")), "expected string"},
      {"required", request("POST", "/v1/appStoreVersions", replace(R"("platform":"IOS",)", "")),
       "missing required member platform"},
      {"unknown member", request("POST", "/v1/appStoreVersions", replace("versionString", "version")), "not described"},
      {"reference", request("POST", "/v1/appStoreVersions", replace("\"apps\"", "\"app\"")), "is not one of"},
      {"no such path", request("GET", "/v1/nothing"), "no such operation"},
      {"no such method", request("DELETE", "/v1/apps"), "no such operation"},
      {"body where none is taken", request("GET", "/v1/apps", "{}"), "takes no body"},
      {"not json", request("POST", "/v1/appStoreVersions", "{"), "not JSON"},
  };
  for (const auto& c : cases) EXPECT_TRUE(mentions(api.check(c.r), c.problem)) << c.name;
}

TEST(StoreSchema, AscCatchesQueriesTheServiceRefuses) {
  const auto& api = store_schema::AscApi::get();
  const std::string versions = "/v1/apps/A1/appStoreVersions";
  // Forms that must pass: a limit at its maximum, comma-separated lists, percent-encoded brackets,
  // and a cursor, which the checker skips without looking it up.
  for (const auto& [path, query] : std::vector<std::pair<std::string, std::string>>{
           {versions, "limit=200"},
           {versions, "fields[appStoreVersions]=versionString,appStoreState&limit=5"},
           {versions, "filter%5Bplatform%5D=IOS,MAC_OS"},
           {versions, "limit=200&cursor=Mg"},
           {"/v1/apps", "filter[bundleId]=com.x&fields[apps]=bundleId"},
       }) {
    auto problems = api.check(request("GET", path, "", query));
    EXPECT_TRUE(problems.empty()) << query << "\n" << store_schema::joined(problems);
  }
  struct Case {
    const char* query;
    const char* problem;
  };
  // Naming Case in the first entry fixes the element type for the bare braces after it. 201 is one
  // above the limit accepted earlier.
  for (const auto& c : {
           Case{"sort=-createdDate&limit=20", "unknown query parameter sort"},
           {"limit=201", "above the maximum 200"},
           {"limit=many", "expected integer"},
           {"limit=5&limit=6", "given twice"},
           {"fields[appStoreVersions]=versionString,bogus", "is not one of"},
           {"filter[platform]=ANDROID", "is not one of"},
       }) {
    EXPECT_TRUE(mentions(api.check(request("GET", versions, "", c.query)), c.problem)) << c.query;
  }
}

TEST(StoreSchema, PlayCatchesWrongShapes) {
  const auto& api = store_schema::PlayApi::get();
  const std::string base = "/androidpublisher/v3/applications/com.x/edits";
  auto listing = request("PUT", base + "/E1/listings/en-US", R"({"title":"T","fullDescription":"D"})");
  EXPECT_TRUE(api.check(listing).empty()) << store_schema::joined(api.check(listing));
  // The id proves that the intended method was matched, which an empty problem list alone doesn't.
  EXPECT_EQ(api.method_id(listing), "androidpublisher.edits.listings.update");
  // An upload matches the method's second path, the one under /upload, and its body is plain
  // bytes: `PK..` isn't JSON, yet must pass although request() labels it so.
  auto upload = request("POST", "/upload" + base + "/E1/bundles", "PK..", "uploadType=media");
  EXPECT_TRUE(api.check(upload).empty()) << store_schema::joined(api.check(upload));
  EXPECT_EQ(api.method_id(upload), "androidpublisher.edits.bundles.upload");
  struct Case {
    const char* name;
    net::testing::Recorded r;
    const char* problem;
  };
  // The status drafty lies behind a reference and inside an array, so that case needs the
  // validator to follow both.
  const Case cases[] = {
      {"unknown member", request("PUT", base + "/E1/listings/en-US", R"({"fullDescriptionX":"D"})"), "not described"},
      {"type", request("PUT", base + "/E1/listings/en-US", R"({"title":1})"), "expected string"},
      {"read-only", request("POST", base, R"({"id":"x"})"), "read-only"},
      {"enum inside a reference", request("PUT", base + "/E1/tracks/internal", R"({"releases":[{"status":"drafty"}]})"),
       "is not one of"},
      {"unknown path", request("GET", "/androidpublisher/v2/applications/com.x"), "no such method"},
      {"unknown query", request("POST", "/upload" + base + "/E1/bundles", "PK", "uploadTyp=media"),
       "unknown query parameter"},
      {"body where none is taken", request("POST", base + "/E1:commit", R"({"a":1})"), "takes no body"},
  };
  for (const auto& c : cases) EXPECT_TRUE(mentions(api.check(c.r), c.problem)) << c.name;
}
