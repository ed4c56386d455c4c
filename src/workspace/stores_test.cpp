/*
 * Checks the store requests and the readers of their answers. Readers are called directly with
 * literal input, mostly from tables whose failing row is named by the text after `<<`; requests
 * run against a local fake server whose routes the test fills with canned answers. `rt::block_on`
 * drives a coroutine to its end, so its result can be compared at once, and some tests then look
 * at what the server recorded to pin the path, query or body that was sent. Registering a route
 * again changes the answer for later calls, so the order of `on` and the request matters in those
 * tests.
 */
#include "workspace/stores.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "net/fake_server.hpp"
#include "store_schema_test_support.hpp"
#include "testsupport/testsupport.hpp"

namespace {

using net::testing::FakeServer;
using net::testing::Reply;
using workspace::stores::api_error;

// Sends a request that has nothing but a URL, on a runtime of its own. It serves the case where no
// server answers, so the error comes from the HTTP client and not from a status.
Result<json::Value> send(const std::string& url) {
  rt::Runtime runtime;
  return rt::block_on(runtime, workspace::stores::send_json({.url = url}));
}

}  // namespace

TEST(StatusText, NamesRegisteredCodesAndMarksOthers) {
  // The first element alone spells out its type: a braced list takes no part in deduction, so the
  // later rows are converted to the pair type found here. 299 and 999 are the codes without a
  // registered name.
  for (auto [status, text] : {std::pair{404, "404 Not Found"},
                              {400, "400 Bad Request"},
                              {409, "409 Conflict"},
                              {422, "422 Unprocessable Content"},
                              {429, "429 Too Many Requests"},
                              {502, "502 Bad Gateway"},
                              {299, "299 <unknown status code>"},
                              {999, "999 <unknown status code>"}})
    EXPECT_EQ(workspace::stores::status_text(status), text);
}

TEST(ApiError, WordsTheStoresOwnReasonOnOneLine) {
  struct Case {
    // A field left out or of the wrong type must behave alike: `{}` and a numeric title both end
    // as "Error: ", the title's fallback and an empty detail.
    int status;
    const char* body;  // JSON text
    const char* line;
  };
  // Bodies are raw strings, so `\n` and `\t` reach the JSON parser as escapes and become real
  // control characters there, which the line must fold into blanks. The first row has two errors
  // and shows the first alone. An empty "errors" list, or an "error" whose message is not text,
  // falls back to the compact JSON of the whole answer.
  for (auto c : {
           Case{409, R"({"errors":[{"title":"Conflict here","detail":"It exists"},{"title":"second"}]})",
                "HTTP 409 Conflict · Conflict here: It exists"},
           {409, R"({"errors":[{}]})", "HTTP 409 Conflict · Error: "},
           {409, R"({"errors":[{"title":7,"detail":null}]})", "HTTP 409 Conflict · Error: "},
           {400, R"({"errors":[]})", R"(HTTP 400 Bad Request · {"errors":[]})"},
           {403, R"({"error":{"code":403,"message":"The caller does not have permission"}})",
            "HTTP 403 Forbidden · The caller does not have permission"},
           {403, R"({"error":{"message":5}})", R"(HTTP 403 Forbidden · {"error":{"message":5}})"},
           // A body that is not JSON (a JSON string here): no markup, at most a page's title.
           {502, R"("<html>oops</html>")", "HTTP 502 Bad Gateway"},
           {502, R"("<!DOCTYPE html><html><head><TITLE>Oops &amp; down\n</TITLE></head><body><p>x</body></html>")",
            "HTTP 502 Bad Gateway · Oops & down"},
           {502, R"("<html><title><b>bold</b></title></html>")", "HTTP 502 Bad Gateway"},
           {503, R"("upstream connect error\nor disconnect")",
            "HTTP 503 Service Unavailable · upstream connect error or disconnect"},
           {503, R"("a < b, 3 > 2")", "HTTP 503 Service Unavailable · a < b, 3 > 2"},
           {409, R"({"errors":[{"title":"Two\nlines","detail":"and\ta tab"}]})",
            "HTTP 409 Conflict · Two lines: and a tab"},
           {500, "null", "HTTP 500 Internal Server Error · null"},
           {418, "[1,2]", "HTTP 418 <unknown status code> · [1,2]"},
       })
    EXPECT_EQ(api_error(c.status, json::Value::parse(c.body)), c.line) << c.body;

  // An answer in no store's form is shown by its start, never whole.
  const std::string text = std::string(5000, 'x');
  // Plain text is cut after 200 characters and a page title after 120; the "…" is added to the cut
  // text, not counted in it.
  EXPECT_EQ(api_error(502, json::Value(text)), "HTTP 502 Bad Gateway · " + text.substr(0, 200) + "…");
  // The `<title>` is found without an `<html>` around it.
  EXPECT_EQ(api_error(502, json::Value("<title>" + text + "</title>")),
            "HTTP 502 Bad Gateway · " + text.substr(0, 120) + "…");
  // Its compact JSON runs to thousands of bytes, so the fallback for unknown forms has to cut it
  // too.
  json::Value big = json::Value::object();
  for (int i = 0; i < 500; ++i) big["key" + std::to_string(i)] = i;
  // A bound, not an exact text. A 200-byte cut would give 24 bytes of "HTTP 400 Bad Request · ",
  // 200 of JSON and 3 for the UTF-8 "…", 227 in total.
  EXPECT_LT(api_error(400, big).size(), 260u);
}

TEST(RetryAfter, TakesSecondsOrAnHttpDate) {
  using std::chrono::seconds;
  // The current time is handed to `retry_after`, so a fixed moment makes the date rows give the
  // same waits on any day.
  const auto now = std::chrono::system_clock::from_time_t(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
  struct Case {
    const char* name;
    net::Headers headers;
    std::optional<seconds> wait;
  };
  // With no Date header, 08:50:37 less the fixed 08:49:37 is 60 seconds. With one, 08:00:30 less
  // 08:00:00 is 30, where our own clock would have called that moment past. A past date means no
  // wait (0), which differs from none: "-5" and "soon" are neither seconds nor a date. The " 0 "
  // row also shows that the header's name is matched in any case and blanks around its value are
  // dropped.
  const Case cases[] = {
      {"seconds", {{"Retry-After", "120"}}, seconds(120)},
      {"no wait", {{"retry-after", " 0 "}}, seconds(0)},
      {"a date, by the answer's own clock",
       {{"Date", "Sun, 06 Nov 1994 08:00:00 GMT"}, {"Retry-After", "Sun, 06 Nov 1994 08:00:30 GMT"}},
       seconds(30)},
      {"a date, by ours when the answer has no Date", {{"Retry-After", "Sun, 06 Nov 1994 08:50:37 GMT"}}, seconds(60)},
      {"an obsolete date form", {{"Retry-After", "Sunday, 06-Nov-94 08:50:37 GMT"}}, seconds(60)},
      {"a date past", {{"Retry-After", "Sun, 06 Nov 1994 08:00:00 GMT"}}, seconds(0)},
      {"negative", {{"Retry-After", "-5"}}, std::nullopt},
      {"neither", {{"Retry-After", "soon"}}, std::nullopt},
      {"none", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The status plays no part in the expected waits; what differs between rows is the headers.
    net::Response answer{.status = 503, .headers = c.headers};
    EXPECT_EQ(workspace::stores::retry_after(answer, now), c.wait) << c.name;
  }
}

// The words come from the method and the URL alone, so nothing is sent here.
TEST(Doing, SaysWhatAStoreRequestIsDoing) {
  const std::string edits = "https://androidpublisher.googleapis.com/androidpublisher/v3/applications/com.x/edits";
  const std::string asc = "https://api.appstoreconnect.apple.com/v1";
  struct Case {
    net::Method method;
    std::string url;
    const char* doing;
  };
  using enum net::Method;
  // Ids and query strings stay out of the words, while a track or a language is named. App Store
  // Connect resources are split at their capitals, so "appStoreVersions" reads "app store
  // versions", and with an id in the path the resource is still what gets named ("L%201" does not
  // show).
  const Case cases[] = {
      {Post, edits, "opening an edit"},
      {Post, edits + "/E1:commit?changesNotSentForReview=true", "committing the edit"},
      {Delete, edits + "/E1", "discarding the edit"},
      {Get, edits + "/E1/tracks", "reading the tracks"},
      {Put, edits + "/E1/tracks/beta", "updating the beta track"},
      {Put, edits + "/E1/listings/fr-FR", "updating the fr-FR listing"},
      {Delete, edits + "/E1/listings/fr-FR/phoneScreenshots", "deleting the phoneScreenshots of fr-FR"},
      {Post, "https://oauth2.googleapis.com/token", "signing in"},
      {Get, asc + "/apps?filter[bundleId]=com.x", "reading apps"},
      {Get, asc + "/apps/A1/appStoreVersions?limit=20", "reading app store versions"},
      {Patch, asc + "/appStoreVersionLocalizations/L%201", "updating app store version localizations"},
      {Post, asc + "/appScreenshots", "sending app screenshots"},
  };
  for (const auto& c : cases) EXPECT_EQ(workspace::stores::doing({.method = c.method, .url = c.url}), c.doing) << c.url;
  net::Request upload{.method = Post, .url = edits + "/E1/bundles?uploadType=media"};
  // A body file takes precedence over the words the URL would give, and its name is shown without
  // the directories.
  upload.body_file = "build/out/app-release.aab";
  EXPECT_EQ(workspace::stores::doing(upload), "uploading app-release.aab");
}

TEST(SendJson, ReadsBodiesLenientlyTestsTheStatusAndBoundsTheNesting) {
  FakeServer server;
  server.on("DELETE", "/empty", Reply{.status = 204});
  // A body of white space counts as no body: like the 204 above it gives the null value, not an
  // error or an empty string.
  server.on("GET", "/blank", Reply{.status = 200, .body = " \n\t "});
  server.on("GET", "/json", Reply{.status = 201, .body = R"({"data":{"id":"7"}})", .content_type = "application/json"});
  // Text that is not JSON becomes a JSON string when the status is a success. With a failing
  // status the same kind of body goes into the error line, where markup is dropped, so "/html"
  // leaves just the status.
  server.on("GET", "/text", Reply{.status = 200, .body = "plain words"});
  server.on("GET", "/html", Reply{.status = 502, .body = "<html>down</html>", .content_type = "text/html"});
  server.on("GET", "/err",
            Reply{.status = 409,
                  .body = R"({"errors":[{"title":"Dup","detail":"Exists"}]})",
                  .content_type = "application/json"});
  rt::Runtime runtime;
  // Captures the runtime and the server by reference; routes registered after this point are
  // reached through it as well.
  auto get = [&](net::Method m, const char* path) {
    return rt::block_on(runtime, workspace::stores::send_json({.method = m, .url = server.url(path)}));
  };
  EXPECT_EQ(get(net::Method::Delete, "/empty"), json::Value());
  EXPECT_EQ(get(net::Method::Get, "/blank"), json::Value());
  EXPECT_EQ(get(net::Method::Get, "/json"), json::Value::parse(R"({"data":{"id":"7"}})"));
  EXPECT_EQ(get(net::Method::Get, "/text"), json::Value("plain words"));
  EXPECT_EQ(get(net::Method::Get, "/html"), fail("HTTP 502 Bad Gateway"));
  EXPECT_EQ(get(net::Method::Get, "/err"), fail("HTTP 409 Conflict · Dup: Exists"));
  // An answer nested past the reader's limit is an error, whatever its status, never a crash.
  server.on("GET", "/deep", Reply{.status = 200, .body = std::string(100000, '[') + std::string(100000, ']')});
  // The brackets are never closed, so the body is broken JSON as well as too deep. The nesting
  // error must win over both the fallback to plain text and the "HTTP 400 …" line.
  server.on("GET", "/deep-error", Reply{.status = 400, .body = std::string(100000, '[') + "1"});
  EXPECT_EQ(get(net::Method::Get, "/deep"), fail("The store's answer is nested too deeply to read"));
  EXPECT_EQ(get(net::Method::Get, "/deep-error"), fail("The store's answer is nested too deeply to read"));

  // No server: the client's own text.
  auto refused = send("http://127.0.0.1:1/x");
  // Stops the test here on an unexpected success, since the next line may read `error()` only when
  // there is one.
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
}

TEST(B64Decode, SkipsWhiteSpaceAndPaddingAndRefusesOtherCharacters) {
  using workspace::stores::b64decode;
  struct Case {
    const char* in;
    Result<std::string> out;
  };
  // Refusal fails the whole text; the bytes decoded before the bad character are not given.
  const Result<std::string> refused = fail("Invalid base64 in App Store Connect response");
  // "aGVs" holds 24 bits, "hel"; "bG8" holds 18, giving "lo" with 2 bits dropped. A lone "a" has 6
  // bits, too few for a byte, so it gives an empty text and no error. "+/+/" is 62, 63, 62, 63,
  // which packs to fb ff bf. "-" and "_" belong to the URL-safe alphabet and are refused.
  for (const auto& c : {Case{"aGVsbG8=", "hello"},
                        {"aGVs\nbG8", "hello"},
                        {"aG\r\nV s\tbG8\f", "hello"},
                        {"=a=G=V=s=b=G=8=", "hello"},
                        {"", ""},
                        {"a", ""},
                        {"+/+/", "\xfb\xff\xbf"},
                        {"a-b", refused},
                        {"a_b", refused},
                        {"aGVsbG8.", refused}})
    EXPECT_EQ(b64decode(c.in), c.out) << c.in;
}

TEST(AscLocalizationAttributes, TrimsAndLeavesOutEmptyValues) {
  // The promotional text is blanks, so it is empty after trimming and must vanish rather than be
  // sent as "". The short description has no place in these attributes.
  project::StoreText text{.description = "  A fine app \n",
                          .keywords = "a,b",
                          .promo_text = "   ",
                          .whats_new = " Fixes ",
                          .short_description = "ignored"};
  // Compared as compact text, so the order of the keys is checked along with the values.
  EXPECT_EQ(workspace::stores::compact(workspace::stores::asc_localization_attributes(text, " https://x.io ", true)),
            R"({"description":"A fine app","keywords":"a,b","supportUrl":"https://x.io","whatsNew":"Fixes"})");
  // "What's new" is filled in the text, yet left out because the flag is off.
  EXPECT_EQ(workspace::stores::compact(workspace::stores::asc_localization_attributes(text, "", false)),
            R"({"description":"A fine app","keywords":"a,b"})");
  EXPECT_EQ(workspace::stores::compact(workspace::stores::asc_localization_attributes({}, "", true)), "{}");
}

TEST(AscUpdateLocalization, PatchesTheLocalizationWithAValidDocument) {
  store_schema::AscServer server;
  server.on("PATCH", "/v1/appStoreVersionLocalizations/*", Reply{.status = 200, .body = "{}"});
  rt::Runtime runtime;
  app_store_connect::Api api{.token = "t", .base = server.url("/v1")};
  project::StoreText text{
      .description = "D", .keywords = "k", .promo_text = "P", .whats_new = "W", .short_description = ""};
  auto attrs = workspace::stores::asc_localization_attributes(text, "https://s.example", true);
  EXPECT_TRUE(rt::block_on(runtime, workspace::stores::asc_update_localization(api, "L1", attrs)));
  // An empty object is still sent.
  EXPECT_TRUE(rt::block_on(runtime, workspace::stores::asc_update_localization(api, "L 2", json::Value::object())));
  auto requests = server.requests();
  // Must hold before the two entries are indexed below.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/appStoreVersionLocalizations/L1");
  EXPECT_EQ(
      requests[0].body,
      R"({"data":{"type":"appStoreVersionLocalizations","id":"L1","attributes":{"description":"D","keywords":"k",)"
      R"("promotionalText":"P","supportUrl":"https://s.example","whatsNew":"W"}}})");
  EXPECT_EQ(requests[1].path, "/v1/appStoreVersionLocalizations/L 2");  // sent as L%202

  // A refusal gives its reason and what its errors point at.
  using workspace::stores::TextRefusal;
  // Replaces the 200 answer above. These errors carry no "source", so the expected refusal has a
  // reason and an empty pointer list.
  server.on("PATCH", "/v1/appStoreVersionLocalizations/*",
            Reply{.status = 409, .body = R"({"errors":[{"title":"T","detail":"D"}]})"});
  EXPECT_EQ(rt::block_on(runtime, workspace::stores::asc_update_localization(api, "L1", attrs)),
            std::unexpected(TextRefusal{"HTTP 409 Conflict · T: D"}));
  // The second error names a parameter instead of a pointer and adds nothing to the list; its
  // title stays out of the reason, which is built from the first error.
  server.on("PATCH", "/v1/appStoreVersionLocalizations/*",
            Reply{.status = 409,
                  .body = R"({"errors":[{"status":"409","code":"ENTITY_ERROR.ATTRIBUTE.INVALID","title":"T",)"
                          R"("detail":"D","source":{"pointer":"/data/attributes/whatsNew"}},)"
                          R"({"status":"409","code":"X","title":"U","source":{"parameter":"id"}}]})"});
  EXPECT_EQ(rt::block_on(runtime, workspace::stores::asc_update_localization(api, "L1", attrs)),
            std::unexpected(TextRefusal{"HTTP 409 Conflict · T: D", {"/data/attributes/whatsNew"}}));
}

TEST(IpaVersion, ReadsTheMainAppsInfoPlist) {
  testsupport::TempDir dir;
  // plutil is Apple's; a stand-in prints what the test put beside it for each plist text.
  auto bin = dir / "bin";
  std::filesystem::create_directories(bin);
  // The script reads the plist from standard input and answers by its marker text. Anything but
  // the main app's plist yields 9.9 (99), which no row expects, so picking the framework's plist
  // fails the test.
  testsupport::write_script(bin, "plutil",
                            R"(input=$(cat); case "$input" in
  *MAIN*) cat ")" + (dir / "main.json").string() +
                                R"(" ;;
  *) echo '{"CFBundleShortVersionString":"9.9","CFBundleVersion":"99"}' ;;
esac)");
  auto path_guard = testsupport::prepend_path(bin);
  testsupport::write_file(dir / "zip/Payload/Demo.app/Frameworks/F.framework/Info.plist", "framework");
  testsupport::write_file(dir / "zip/Payload/Demo.app/Info.plist", "MAIN");
  // The framework's Info.plist is listed first.
  ASSERT_EQ(std::system(("cd '" + (dir / "zip").string() +
                         "' && zip -q ../app.ipa Payload/Demo.app/Frameworks/F.framework/Info.plist "
                         "Payload/Demo.app/Info.plist")
                            .c_str()),
            0);
  struct Case {
    const char* json;
    std::optional<std::pair<std::string, std::uint32_t>> out;
  };
  // The build number must fit 32 bits without a sign below zero: 4294967296 is 2^32, one past the
  // largest. "+7" is read as 7, "1.2" is not a whole number, and a version given as a JSON number
  // is not taken as text.
  for (const auto& c : {Case{R"({"CFBundleShortVersionString":"1.2.0","CFBundleVersion":"42"})", {{"1.2.0", 42}}},
                        {R"({"CFBundleShortVersionString":"1.2.0","CFBundleVersion":"+7"})", {{"1.2.0", 7}}},
                        {R"({"CFBundleShortVersionString":"1.2.0","CFBundleVersion":"1.2"})", std::nullopt},
                        {R"({"CFBundleShortVersionString":"1.2.0","CFBundleVersion":"-1"})", std::nullopt},
                        {R"({"CFBundleShortVersionString":"1.2.0","CFBundleVersion":"4294967296"})", std::nullopt},
                        {R"({"CFBundleShortVersionString":1,"CFBundleVersion":"3"})", std::nullopt},
                        {R"(not json)", std::nullopt}}) {
    // The script prints this file when it runs, so a row changes the answer without the archive
    // being built again.
    testsupport::write_file(dir / "main.json", c.json);
    EXPECT_EQ(workspace::stores::ipa_version(dir / "app.ipa"), c.out) << c.json;
  }
  EXPECT_EQ(workspace::stores::ipa_version(dir / "missing.ipa"), std::nullopt);
}

TEST(AscAppVersions, GivesTheFiveNewestByCreationDateFromEveryPage) {
  store_schema::AscServer server;
  // Doubled braces are literal ones to fmt; the attributes go in as ready JSON members, so a
  // version without a date can be made too.
  auto version = [](int n, const std::string& attributes) {
    return fmt::format(R"({{"type":"appStoreVersions","id":"{}","attributes":{{{}}}}})", n, attributes);
  };
  auto dated = [&](int n, const char* string, const char* state, int day) {
    return version(
        n, fmt::format(R"("versionString":"{}","appStoreState":"{}","createdDate":"2024-03-{:02}T10:00:00Z")", string,
                       state, day));
  };
  // The list takes no order: the one being prepared comes last, on the second page.
  const std::string first = fmt::format(
      R"({{"data":[{},{},{},{}],"links":{{"self":"x","next":"{}"}}}})", dated(1, "1.0", "READY_FOR_SALE", 1),
      dated(2, "1.1", "REPLACED_WITH_NEW_VERSION", 5), version(3, R"("appStoreState":5)"),
      dated(4, "1.2", "READY_FOR_SALE", 9), server.url("/v1/apps/A1/appStoreVersions?cursor=2"));
  // No "links" here, so the reading of pages ends with this one.
  const std::string second =
      fmt::format(R"({{"data":[{},{},{}]}})", dated(5, "1.3", "DEVELOPER_REMOVED_FROM_SALE", 12),
                  dated(6, "0.9", "REMOVED_FROM_SALE", 2), dated(7, "2.0", "PREPARE_FOR_SUBMISSION", 20));
  // One route serves both pages, told apart by the cursor in the "next" link of the first.
  server.on("GET", "/v1/apps/A1/appStoreVersions", [&](const net::testing::Recorded& r) {
    return Reply{
        .status = 200, .body = r.query.contains("cursor=2") ? second : first, .content_type = "application/json"};
  });
  rt::Runtime runtime;
  app_store_connect::Api api{.token = "t", .base = server.url("/v1")};
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The days across both pages are 1, 5, none, 9, then 12, 2, 20. Sorted newest first and cut to
  // five they are 20, 12, 9, 5, 2, so "1.0" of day 1 and the undated entry drop out. Cutting
  // before the second page was read would lose "2.0".
  EXPECT_EQ(rt::block_on(runtime, workspace::stores::asc_app_versions(api, "A1")),
            (Pairs{{"2.0", "prepare for submission"},
                   {"1.3", "developer removed from sale"},
                   {"1.2", "ready for sale"},
                   {"1.1", "replaced with new version"},
                   {"0.9", "removed from sale"}}));
  EXPECT_EQ(server.requests().size(), 2u) << "every page is read";
  // No sort is asked for, which is why the creation date is among the fields.
  EXPECT_EQ(server.requests()[0].query, "fields[appStoreVersions]=versionString,appStoreState,createdDate&limit=200");

  // What is missing shows as "?"; an answer without a list shows nothing.
  server.on("GET", "/v1/apps/A1/appStoreVersions",
            Reply{.status = 200, .body = R"({"data":[{"type":"appStoreVersions","id":"3","attributes":{}}]})"});
  // A missing date does not remove a version when there is room among the five.
  EXPECT_EQ(rt::block_on(runtime, workspace::stores::asc_app_versions(api, "A1")), (Pairs{{"?", "?"}}));
  server.on("GET", "/v1/apps/A1/appStoreVersions", Reply{.status = 200, .body = R"({"meta":{}})"});
  EXPECT_EQ(rt::block_on(runtime, workspace::stores::asc_app_versions(api, "A1")), Pairs{});
  server.on("GET", "/v1/apps/A1/appStoreVersions",
            Reply{.status = 403, .body = R"({"errors":[{"title":"Forbidden","detail":"no access"}]})"});
  EXPECT_EQ(rt::block_on(runtime, workspace::stores::asc_app_versions(api, "A1")),
            fail(std::string("HTTP 403 Forbidden · Forbidden: no access")));
}

TEST(HighestVersionCode, CountsDigitStringsAndWholeNumbersOnly) {
  struct Case {
    const char* tracks;
    std::optional<std::pair<std::uint64_t, std::string>> expected;
  };
  // In the first row "+9" counts as 9 and ties with the 9 of track "b"; the earlier track keeps
  // it. "4294967296" is passed over although the result is 64 bits wide, as a code has to fit 32.
  // A track without a name still counts and gives "", while one lacking releases or codes is
  // skipped.
  const Case cases[] = {
      {R"({"tracks":[{"track":"a","releases":[{"versionCodes":["7","+9"]}]},{"track":"b","releases":[{"versionCodes":[9]}]}]})",
       std::pair<std::uint64_t, std::string>{9, "a"}},
      {R"({"tracks":[{"track":"a","releases":[{"versionCodes":["x", -3, 2.5, "4294967296", null]}]}]})", std::nullopt},
      {R"({"tracks":[{"releases":[{"versionCodes":["5"]}]}]})", std::pair<std::uint64_t, std::string>{5, ""}},
      {R"({"tracks":[{"track":"a"},{"track":"b","releases":[{}]}]})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(workspace::stores::highest_version_code(json::Value::parse(c.tracks)), c.expected) << c.tracks;
}
