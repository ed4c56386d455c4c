/*
 * Checks the navigation rules, the page document, the recording host and the awaitable wrappers,
 * all without a window. The recording host is tested on its own first and then serves as the host
 * behind the wrappers, with answers queued before the calls.
 */
#include "webview/host.hpp"

#include <gtest/gtest.h>

#include "webview/async.hpp"
#include "webview/recording_host.hpp"

namespace webview {
namespace {

TEST(ClassifyNavigation, KeepsThePageAndSendsTheWebToTheBrowser) {
  struct Case {
    const char* uri;
    Navigation expected;
  };
  // Covers the prefix and case rules: an address that merely begins like the page's own is
  // blocked, and so is an empty one.
  for (auto c : {
           Case{"app://app/", Navigation::allow},
           {"app://app", Navigation::allow},
           {"APP://app/#section", Navigation::allow},
           {"app://app/index.html?x=1", Navigation::allow},
           {"app://app/localimg/%2Ftmp%2Fa.png", Navigation::block},  // would replace the interface
           {"app://application/", Navigation::block},
           {"https://example.com/page", Navigation::open_in_browser},
           {"HTTP://example.com", Navigation::open_in_browser},
           {"mailto:someone@example.com", Navigation::open_in_browser},
           {"file:///etc/passwd", Navigation::block},
           {"javascript:alert(1)", Navigation::block},
           {"about:blank", Navigation::block},
           {"", Navigation::block},
       })
    EXPECT_EQ(classify_navigation(c.uri, "app"), c.expected) << c.uri;
}

TEST(PageDocument, HoldsTheHeadVerbatimAndTheMountingElement) {
  const std::string head = R"(<meta name="viewport" content="width=device-width"><style>b{}</style>)";
  const std::string page = page_document(head);
  EXPECT_NE(page.find("<head>" + head + "</head>"), std::string::npos) << page;
  EXPECT_NE(page.find(R"(<body><div id="app"></div></body>)"), std::string::npos) << page;
  // rfind from position 0 can only match at the very start, so this is a starts-with test.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
}

TEST(RecordingHost, RoutesRequestsByTheirFirstSegment) {
  RecordingHost host;
  std::vector<std::string> seen;
  host.register_asset_handler("localimg", [&](AssetRequest r, Respond respond) {
    seen.push_back(r.path);
    respond(AssetResponse{200, {}, "bytes"});
  });
  // The handler responds inside the call, so the answer can be read at once.
  EXPECT_EQ(host.request("/localimg/%2Fa.png?v=2")->value().status, 200);
  EXPECT_EQ(host.request("/other/x")->value().status, 404);
  host.unregister_asset_handler("localimg");
  EXPECT_EQ(host.request("/localimg/%2Fa.png")->value().status, 404);
  // One entry, without its query: the requests for another name and after unregistering never
  // reached the handler.
  EXPECT_EQ(seen, std::vector<std::string>{"/localimg/%2Fa.png"});
}

TEST(RecordingHost, AnswersDialogsFromItsQueuesAndCancelsWhenEmpty) {
  RecordingHost host;
  // One answer for two calls, so the second call finds the queue empty and counts as cancelled.
  host.folder_answers.push_back(fs::path("/tmp/p"));
  std::vector<std::optional<fs::path>> got;
  host.choose_folder("Pick", [&](auto p) { got.push_back(p); });
  host.choose_folder("Pick again", [&](auto p) { got.push_back(p); });
  EXPECT_EQ(got, (std::vector<std::optional<fs::path>>{fs::path("/tmp/p"), std::nullopt}));
  ASSERT_EQ(host.dialogs.size(), 2u);
  EXPECT_EQ(host.dialogs[1].title, "Pick again");
}

TEST(AsyncHost, AwaitsAnswersThatArriveInsideTheCall) {
  // The recording host answers before its method returns; the task must resume later, once.
  rt::Runtime runtime;
  RecordingHost host;
  host.folder_answers.push_back(fs::path("/tmp/p"));
  host.open_answers.push_back({"/a.p8", "/b.p8"});
  host.clipboard_works = false;
  EXPECT_EQ(rt::block_on(runtime, choose_folder(host, "Pick")), fs::path("/tmp/p"));
  // The call before took the only queued folder.
  EXPECT_EQ(rt::block_on(runtime, choose_folder(host, "Pick")), std::nullopt);
  EXPECT_EQ(rt::block_on(runtime, open_files(host, "Keys", {"Keys", {"*.p8"}}, true)),
            (std::vector<fs::path>{"/a.p8", "/b.p8"}));
  // No save answer was queued, so this one is cancelled.
  EXPECT_EQ(rt::block_on(runtime, save_file(host, "Save", "backup.enc")), std::nullopt);
  EXPECT_FALSE(rt::block_on(runtime, write_clipboard(host, "text")));
  // Two folder dialogs, one open and one save; the clipboard write is not a dialog. That puts the
  // open dialog at index 2 and the save at 3.
  ASSERT_EQ(host.dialogs.size(), 4u);
  EXPECT_EQ(host.dialogs[2].filter.patterns, std::vector<std::string>{"*.p8"});
  EXPECT_EQ(host.dialogs[3].suggested_name, "backup.enc");
}

}  // namespace
}  // namespace webview
