/*
 * Tests notices from the parser up to a complete fetch. The first two tests call `parse` and
 * `for_app` directly with tables of cases; the other two go through the dismissed file in an
 * isolated home and through a scripted web that records requests. The environment and the home are
 * replaced before the code under test runs, because both influence what it reads and writes.
 */
#include "desktop_kit/notice.hpp"

#include <gtest/gtest.h>

#include "desktop_kit/test_support.hpp"
#include "dravenholt/version.hpp"
#include "testsupport/testsupport.hpp"

namespace desktop_kit::notice {
namespace {

TEST(NoticeParse, NeedsIdAndTextOnceAndTakesNullAsAbsent) {
  struct Case {
    const char* body;
    // A non-empty text must match the error exactly. An empty one asks only that parsing fails,
    // which leaves the wording of type and syntax errors free to change.
    const char* error;  // nullptr: reads
  };
  // Only the first entry is spelled `Case`, which is enough for the braces after it to be read as
  // the same type.
  for (auto c : {Case{R"({"text": "hi", "id": "n1"})", nullptr},
                 {R"({"id": "n1", "text": "hi", "url": null, "link_text": null, "apps": null, "extra": [1]})", nullptr},
                 {R"({"id": "n1"})", "missing field `text`"},
                 {R"({"text": "hi"})", "missing field `id`"},
                 {R"({"id": "n1", "id": "n2", "text": "hi"})", "duplicate field `id`"},
                 {R"({"id": "n1", "text": "hi", "apps": "dravenholt"})", ""},
                 {R"({"id": 1, "text": "hi"})", ""},
                 {R"({"id": "n1", "text": "hi"} {"id": "n2", "text": "x"})", ""},
                 {R"(not json)", ""},
                 {R"(null)", ""}}) {
    auto n = parse(c.body);
    if (!c.error) {
      EXPECT_TRUE(n) << c.body;
      continue;
    }
    ASSERT_FALSE(n) << c.body;
    // Looks at the first character, so the empty text skips the comparison of messages.
    if (*c.error) {
      EXPECT_EQ(n.error(), c.error) << c.body;
    }
  }
  auto full = parse(R"({"id": "n1", "text": "t", "url": "https://u", "link_text": "Read", "apps": ["a", "b"]})");
  ASSERT_TRUE(full);
  // Compares every member at once through the defaulted `==`.
  EXPECT_EQ(*full, (Notice{"n1", "t", "https://u", "Read", std::vector<std::string>{"a", "b"}}));
}

TEST(NoticeForApp, KeepsNoticesMeantForThisAppAndNotDismissed) {
  using Apps = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    Apps apps;
    std::vector<std::string> dismissed;
    bool shown;
  };
  for (const auto& c : {Case{"for every app", std::nullopt, {}, true},
                        {"listed", Apps{{"other", "dravenholt"}}, {}, true},
                        {"empty list matches no app", Apps{std::vector<std::string>{}}, {}, false},
                        {"other apps only", Apps{{"other"}}, {}, false},
                        {"ids compare exactly", Apps{{"Dravenholt"}}, {}, false},
                        {"dismissed", std::nullopt, {"n0", "n1"}, false}}) {
    // The text repeats "{app}" to show that each occurrence is replaced, and "{ap}" to show that a
    // near miss is left alone.
    Notice n{"n1", "{app} {app}! {ap}", "https://x/{app}", "Get {app}", c.apps};
    auto kept = for_app(n, "dravenholt", "Dravenholt", c.dismissed);
    // Stops at a wrong verdict, so `kept` is never read while empty.
    ASSERT_EQ(kept.has_value(), c.shown) << c.name;
    if (!kept) continue;
    // The texts a user reads are adapted; the address is not.
    EXPECT_EQ(kept->text, "Dravenholt Dravenholt! {ap}");
    EXPECT_EQ(kept->url, "https://x/{app}");
    EXPECT_EQ(kept->link_text, "Get Dravenholt");
  }
}

TEST(NoticeDismiss, CreatesTheFileCompactOnceAndOnlyGrows) {
  testsupport::IsolatedHome home;
  const auto path = home.config() / "quellory" / "dismissed-notices.json";
  // Checked before the first write: if the path lay outside the isolated home, the test would stop
  // here without touching another file.
  ASSERT_EQ(dismissed_path(), path);
  EXPECT_TRUE(dismissed_ids().empty());

  dismiss("n1");
  EXPECT_EQ(testsupport::read_file(path), R"(["n1"])");
  dismiss("n2");
  dismiss("n1");  // already there: untouched
  EXPECT_EQ(testsupport::read_file(path), R"(["n1","n2"])");
  EXPECT_EQ(dismissed_ids(), (std::vector<std::string>{"n1", "n2"}));

  // Anything but an array of texts counts as nothing dismissed and is replaced at the next dismissal.
  for (const char* bad : {R"({"n1": true})", R"(["n1", 2])", "\xFF", ""}) {
    testsupport::write_file(path, bad);
    EXPECT_TRUE(dismissed_ids().empty()) << bad;
  }
  // The last unreadable content is still in the file, so the new list starts with "n3" alone and
  // the earlier ids are gone.
  dismiss("n3");
  EXPECT_EQ(testsupport::read_file(path), R"(["n3"])");
}

TEST(NoticeFetch, TriesTheAppsNoticeThenTheGeneralOne) {
  test_support::use_identity();
  testsupport::IsolatedHome home;
  // The origin ends in a slash, while the addresses expected below have a single one before
  // "downloads".
  testsupport::ScopedEnv origin("QUELLORY_DOWNLOAD_ORIGIN", "https://dl.test/");
  // Removes the variable for this test, so a machine that has it set does not silence every fetch.
  testsupport::ScopedEnv on("DISABLE_UPDATE_CHECK", std::nullopt);
  auto& web = test_support::web();
  web.clear();
  const std::string own = "https://dl.test/downloads/dravenholt/notice.json";
  const std::string general = "https://dl.test/downloads/notice.json";
  rt::Runtime runtime;

  // Any failure of the app's notice, a body that is no notice too, leads to the general one.
  web.answer(own, {.body = R"({"id": "a"})", .status = 200});
  web.answer(general, {.body = R"({"id": "g", "text": "News for {app}"})", .status = 200});
  auto n = rt::block_on(runtime, fetch());
  ASSERT_TRUE(n);
  EXPECT_EQ(n->text, "News for Dravenholt");
  auto requests = web.requests();
  // The count shows that both addresses were tried once, and the checks after it fix their order.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].url, own);
  EXPECT_EQ(requests[1].url, general);
  EXPECT_EQ(requests[0].user_agent, "dravenholt/" DRV_VERSION " (notice)");

  // A notice answered with an error status is not read.
  web.answer(own, {.body = R"({"id": "a", "text": "own"})", .status = 500});
  // The own notice fails by its status, and the general one parses but names no app, so nothing is
  // left to show.
  web.answer(general, {.body = R"({"id": "g", "text": "x", "apps": []})", .status = 200});
  EXPECT_FALSE(rt::block_on(runtime, fetch()));

  web.answer(own, {.body = R"({"id": "a", "text": "own"})", .status = 200});
  EXPECT_EQ(rt::block_on(runtime, fetch())->id, "a");
  // The own notice is still served and parses, but its id is now in the file, so `for_app` drops
  // it.
  dismiss("a");
  EXPECT_FALSE(rt::block_on(runtime, fetch()));

  // Forgets the earlier requests, so the last check can prove that a switched-off fetch contacts
  // nobody.
  web.clear();
  testsupport::ScopedEnv off("DISABLE_UPDATE_CHECK", "");
  EXPECT_FALSE(rt::block_on(runtime, fetch()));
  EXPECT_TRUE(web.requests().empty());
}

}  // namespace
}  // namespace desktop_kit::notice
