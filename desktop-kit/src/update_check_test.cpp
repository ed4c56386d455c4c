/*
 * Tests the update check from the inside out: version comparison, then the offer made from a
 * manifest text, then the whole check against a fake web that records requests. The first two are
 * tables of cases run through pure functions, with each case's name or versions printed on
 * failure. The last test sets environment variables for limited scopes and counts requests, which
 * shows that a refused check never reaches the network.
 */
#include "desktop_kit/update_check.hpp"

#include <gtest/gtest.h>

#include <string>

#include "desktop_kit/test_support.hpp"
#include "dravenholt/version.hpp"
#include "testsupport/testsupport.hpp"

namespace desktop_kit::update_check {
namespace {

constexpr std::string_view kPage = "https://quellory.com/en/apps/dravenholt";

// Pastes its arguments into the JSON unescaped, so `platforms` must itself be JSON text. The tag
// is the version with a "v" in front: "0.1.69" gives "v0.1.69".
std::string manifest(std::string_view version, std::string_view platforms) {
  return R"({"version": ")" + std::string(version) + R"(", "tag": "v)" + std::string(version) + R"(", "platforms": )" +
         std::string(platforms) + "}";
}

TEST(IsNewer, ComparesMajorMinorPatchTriples) {
  struct Case {
    const char* candidate;
    const char* running;
    bool newer;
  };
  // The first element names its type so that the list's element type can be deduced; the bare
  // braces after it then become Case values as well.
  for (auto c : {Case{"0.1.69", "0.1.68", true},
                 {"0.1.68", "0.1.68", false},
                 {"0.1.67", "0.1.68", false},
                 {"0.2.0-beta.1", "0.1.68", true},  // the patch ends at "-"
                 {"v0.1.69", "0.1.68", true},
                 {"vv0.1.69", "0.1.68", true},
                 {"V0.1.69", "0.1.68", false},  // only lower-case v is skipped
                 {"0.1.68+2", "0.1.68", false},
                 {"1.0", "0.1.68", false},  // two pieces: no triple
                 {"0.1.69", "0.1", false},
                 {"+1.0.0", "0.1.68", true},   // a sign on the first pieces reads
                 {"1.0.+1", "0.1.68", false},  // but not on the patch
                 {"0.10.0", "0.9.99", true},
                 {"4294967295.0.0", "0.1.68", true},
                 {"4294967296.0.0", "0.1.68", false},  // beyond 32 bits
                 {"1.0.0.7", "0.1.68", true},          // pieces after the third are ignored
                 {"1.a.0", "0.1.68", false},
                 {"", "0.1.68", false}})
    EXPECT_EQ(is_newer(c.candidate, c.running), c.newer) << c.candidate << " vs " << c.running;
}

// Each case offers 0.1.69 over 0.1.68, so an update is always found and only the address and
// checksum vary.
TEST(NewerThan, ChoosesThePackageThenTheArchitectureThenTheOnlyArtifact) {
  struct Case {
    const char* name;
    const char* os;
    const char* arch;
    std::string platforms;
    std::string url;  // empty: the page
    const char* sha;
  };
  const std::string page(kPage);
  // Several cases pin the order of the steps in choose. In "x64 found inside a key", no key
  // contains "x86_64" or "amd64", so the third alias decides. In "exact x86_64 before amd64 inside
  // a key", "b-amd64" sorts first in the map, yet the exact key wins. A repeated artifact name is
  // allowed and its last value counts, unlike a repeated "url" inside an artifact, which the next
  // test refuses.
  const Case cases[] = {
      {"dmg first", "macos", "aarch64",
       R"({"macos": {"aarch64": {"url": "https://d/a"}, "dmg": {"url": "https://d/App.dmg", "sha256": "ab"}}})",
       "https://d/App.dmg?src=updater", "ab"},
      {"arm64 substring before the x86 zip", "macos", "aarch64",
       R"({"macos": {"app-arm64.zip": {"url": "https://d/A"}, "app-x86_64.zip": {"url": "https://d/B"}}})",
       "https://d/A?src=updater", ""},
      {"single entry", "macos", "aarch64", R"({"macos": {"universal": {"url": "https://d/U"}}})",
       "https://d/U?src=updater", ""},
      {"two unmatched keys fall back to the page", "macos", "aarch64",
       R"({"macos": {"one": {"url": "https://d/1"}, "two": {"url": "https://d/2"}}})", page, ""},
      {"empty url falls back", "macos", "aarch64", R"({"macos": {"dmg": {"url": "", "sha256": "ab"}}})", page, ""},
      {"appimage before deb on linux", "linux", "x86_64",
       R"({"linux": {"deb": {"url": "https://d/x.deb"}, "appimage": {"url": "https://d/x.AppImage", "sha256": "cd"}}})",
       "https://d/x.AppImage?src=updater", "cd"},
      {"amd64 is an x86_64 alias", "linux", "x86_64",
       R"({"linux": {"amd64": {"url": "https://d/amd"}, "arm64": {"url": "https://d/arm"}}})",
       "https://d/amd?src=updater", ""},
      {"x64 found inside a key", "linux", "x86_64",
       R"({"linux": {"app-arm64.tgz": {"url": "https://d/arm"}, "app-x64.tgz": {"url": "https://d/x64"}}})",
       "https://d/x64?src=updater", ""},
      {"exact x86_64 before amd64 inside a key", "linux", "x86_64",
       R"({"linux": {"b-amd64": {"url": "https://d/b"}, "x86_64": {"url": "https://d/x"}}})", "https://d/x?src=updater",
       ""},
      {"another architecture: exact key only", "linux", "riscv64",
       R"({"linux": {"riscv64": {"url": "https://d/r"}, "x86_64": {"url": "https://d/x"}}})", "https://d/r?src=updater",
       ""},
      {"unknown os goes to the page", "beos", "x86_64", R"({"linux": {"deb": {"url": "https://d/x.deb"}}})", page, ""},
      {"a query gets & and a fragment stays last", "linux", "x86_64",
       R"({"linux": {"deb": {"url": "https://d/x.deb?x=1#top"}}})", "https://d/x.deb?x=1&src=updater#top", ""},
      {"plain http is offered as the page", "linux", "x86_64",
       R"({"linux": {"deb": {"url": "http://d/x.deb", "sha256": "ab"}}})", page, ""},
      {"later value of a repeated key wins", "linux", "x86_64",
       R"({"linux": {"deb": {"url": "https://d/1"}, "deb": {"url": "https://d/2"}}})", "https://d/2?src=updater", ""},
      {"no macos map", "macos", "aarch64", R"({})", page, ""},
  };
  for (const auto& c : cases) {
    auto info = newer_than(manifest("0.1.69", c.platforms), "0.1.68", c.os, c.arch, kPage);
    // This is an ASSERT because the next line dereferences the offer.
    ASSERT_TRUE(info) << c.name;
    // The whole offer is compared, so a checksum left over from an artifact that was passed over
    // would fail here: in "plain http is offered as the page", "ab" must not appear.
    EXPECT_EQ(*info, (UpdateInfo{"0.1.69", "v0.1.69", c.url, c.sha})) << c.name;
  }
}

TEST(NewerThan, AnInvalidOrNotNewerManifestOffersNothing) {
  struct Case {
    const char* name;
    std::string text;
  };
  // All cases run as Linux on x86_64, so "no url under windows" shows that a fault under another
  // system spoils the whole manifest. The version over 64 bytes has 7 + 60 = 67 characters and
  // reads as the newer triple 0.1.69, so its length alone refuses it. Except for "same version"
  // and "older", the cases whose version can be read carry a newer one, so the fault named in the
  // case is what stops the offer.
  const Case cases[] = {
      {"same version", manifest("0.1.68", "{}")},
      {"older", manifest("0.1.1", "{}")},
      {"not JSON", "<html>502</html>"},
      {"version missing", R"({"platforms": {}})"},
      {"version twice", R"({"version": "0.1.69", "version": "0.1.70"})"},
      {"version a number", R"({"version": 1})"},
      {"tag null", R"({"version": "0.1.69", "tag": null})"},
      {"platforms an array", R"({"version": "0.1.69", "platforms": []})"},
      {"trailing text", R"({"version": "0.1.69"} x)"},
      {"second value", R"({"version": "0.1.69"} {})"},
      {"no url under windows", manifest("0.1.69", R"({"windows": {"msi": {"sha256": "ab"}}})")},
      {"sha256 a number", manifest("0.1.69", R"({"linux": {"deb": {"url": "https://d", "sha256": 1}}})")},
      {"url twice", manifest("0.1.69", R"({"linux": {"deb": {"url": "https://a", "url": "https://b"}}})")},
      {"a version with a slash", manifest("0.1.69/../x", "{}")},
      {"a version with a blank", manifest("0.1.69 beta", "{}")},
      {"a version over 64 bytes", manifest("0.1.69-" + std::string(60, 'a'), "{}")},
  };
  for (const auto& c : cases) EXPECT_FALSE(newer_than(c.text, "0.1.68", "linux", "x86_64", kPage)) << c.name;

  // Unknown keys are skipped at every level, repeated or not.
  EXPECT_TRUE(newer_than(R"({"extra": 1, "extra": [], "version": "0.1.69",
                             "platforms": {"haiku": 1, "linux": {"deb": {"url": "https://d", "size": 3}}}})",
                         "0.1.68", "linux", "x86_64", kPage));
  // A newer version without platforms offers the page; a running version with no triple never updates.
  EXPECT_EQ(newer_than(R"({"version": "0.2.0"})", "0.1.68", "linux", "x86_64", kPage)->url, kPage);
  // The running version "0.1" has two pieces and so no triple; even 9.9.9 is not newer than that.
  EXPECT_FALSE(newer_than(manifest("9.9.9", "{}"), "0.1", "linux", "x86_64", kPage));
}

TEST(UpdateCheck, IsSwitchedOffByAnyValueAndAsksOnlyAllowedAddresses) {
  // Without an identity check returns before it looks at any address, and the later expectations
  // could not be met.
  test_support::use_identity();
  auto& web = test_support::web();
  // Clears the fake web so that the request counts below belong to this test alone.
  web.clear();
  // The version must be newer than the identity's own, or newer_than would offer nothing. The 404
  // is deliberate: the body alone decides.
  web.answer("https://updates.test/latest.json",
             {.body = manifest(test_support::newer_version(), R"({"linux": {"deb": {"url": "https://d/x.deb"}}})"),
              .status = 404});
  testsupport::ScopedEnv url("QUELLORY_UPDATE_URL", "https://updates.test/latest.json");
  rt::Runtime runtime;
  {
    // The variable is set but has no text, which shows that its presence is enough. The scope ends
    // with the block, so the later checks are not switched off by it.
    testsupport::ScopedEnv off("DISABLE_UPDATE_CHECK", "");
    EXPECT_FALSE(rt::block_on(runtime, check()));
    EXPECT_TRUE(web.requests().empty());
  }
  // Keeps the variable unset for the rest of the test, even if the surrounding environment defines
  // it.
  testsupport::ScopedEnv on("DISABLE_UPDATE_CHECK", std::nullopt);
  // The status is not looked at: a body that is a manifest is one.
  auto info = rt::block_on(runtime, check());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->url, "https://d/x.deb?src=updater");
  ASSERT_EQ(web.requests().size(), 1u);
  // The user agent joins the identity's id and version with the "updater" label that check passes
  // to http::get.
  EXPECT_EQ(web.requests()[0].user_agent, "dravenholt/" DRV_VERSION " (updater)");
  EXPECT_EQ(web.requests()[0].timeout, std::chrono::seconds(5));

  // Each address replaces the allowed one for one turn of the loop. All are refused before a
  // request is made and none falls back to the default address, so the count after the loop is
  // still the 1 from the successful check.
  for (const char* refused :
       {"", "http://updates.test/latest.json", "ftp://127.0.0.1/latest.json", "http://user@127.0.0.1/latest.json"}) {
    testsupport::ScopedEnv bad("QUELLORY_UPDATE_URL", refused);
    EXPECT_FALSE(rt::block_on(runtime, check())) << refused;
  }
  EXPECT_EQ(web.requests().size(), 1u);
}

}  // namespace
}  // namespace desktop_kit::update_check
