/*
 * Checks three things: how the recent-folder list is reordered, how a "/localimg/" request is
 * answered, and how the root component behaves when driven through its page. The first two are
 * called directly with tables of cases. The component tests render App in a harness while a
 * recording host is installed as the window's host, then set host fields, click and advance time,
 * and read back the evaluated scripts, the elements and the saved settings. Host fields and saved
 * settings that matter to the first render are set before the harness is built.
 */
#include "app.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "settings.hpp"
#include "testsupport/testsupport.hpp"
#include "ui/component.hpp"
#include "ui/testing.hpp"
#include "webview/recording_host.hpp"
#include "window.hpp"

namespace app {
namespace {

using testsupport::TempDir;

// The bytes an answer sends: its body, or its file's content.
std::string body_of(const webview::AssetResponse& r) {
  // An answer without a file carries its bytes in the body. Otherwise pread reads from offset 0
  // whatever the descriptor's position, and a failed read becomes an empty string, so the caller's
  // comparison fails instead of using a bad length.
  if (!r.file) return r.body;
  std::string out(r.file->size(), '\0');
  const ssize_t n = ::pread(r.file->fd(), out.data(), out.size(), 0);
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

// "/localimg/" and the file's path with its slashes encoded.
std::string local_path(const fs::path& file) {
  std::string out = "/localimg/";
  // Only slashes are encoded: "/t/a+b.png" becomes "/localimg/%2Ft%2Fa+b.png". A file name holding
  // "%" or "?" would go through raw, so the names used with this helper avoid them.
  for (char c : file.string()) out += c == '/' ? std::string("%2F") : std::string(1, c);
  return out;
}

TEST(WithRecent, MovesTheFolderToTheFrontAndKeepsEight) {
  using Paths = std::vector<fs::path>;
  struct Case {
    const char* name;
    Paths before;
    fs::path opened;
    Paths after;
  };
  // The first entry spells out Case so that the list's type can be deduced; the rest can then be
  // plain braces. Path equality already ignores a doubled slash but tells "/p/b/" from "/p/b", so
  // the expected lists must be written without the trailing slash.
  for (const auto& c : {
           Case{"empty", {}, "/p/a", {"/p/a"}},
           {"third moves to the front", {"/p/a", "/p/b", "/p/c", "/p/d"}, "/p/c", {"/p/c", "/p/a", "/p/b", "/p/d"}},
           {"trailing slash is the same folder", {"/p/a", "/p/b/"}, "/p/b", {"/p/b", "/p/a"}},
           {"doubled slash is the same folder", {"/p//a"}, "/p/a", {"/p/a"}},
           {"ninth drops the oldest",
            {"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8"},
            "/9",
            {"/9", "/1", "/2", "/3", "/4", "/5", "/6", "/7"}},
           {"a longer list is cut to eight",
            {"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8", "/9", "/10"},
            "/0",
            {"/0", "/1", "/2", "/3", "/4", "/5", "/6", "/7"}},
       })
    EXPECT_EQ(with_recent(c.before, c.opened), c.after) << c.name;
}

TEST(LocalImage, ServesRegularFilesWithTheirTypeAndAnswers404Otherwise) {
  TempDir dir;
  for (const char* name : {"shot.jpeg", "shot.jpg", "SHOT.JPG", "Shot.Png", "shot.webp", "shot.png", "noext", "a+b.png",
                           "settings.json", "id_rsa", "shot.png.txt"})
    testsupport::write_file(dir / name, std::string("bytes of ") + name);
  // A directory with an image's name shows that the extension alone is not enough for a 200.
  fs::create_directories(dir / "folder.png");
  // This link is served because its target is an image too; the next two have image names but
  // targets that are refused.
  fs::create_symlink(dir / "shot.png", dir / "linked.png");
  fs::create_symlink(dir / "settings.json", dir / "settings.png");  // an image name leading to something else
  fs::create_symlink(dir / "id_rsa", dir / "key.jpg");
  // Opening a pipe for reading normally blocks until a writer appears, and none does here, so the
  // 404 must come without such a wait.
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  const std::string base = "/localimg/" + dir.path().string();  // slashes left unencoded on purpose below
  auto encoded = [&](const std::string& name) { return local_path(dir.path() / name); };
  struct Case {
    std::string path;
    int status;
    const char* type;
  };
  for (const auto& c : {
           Case{encoded("shot.jpeg"), 200, "image/jpeg"},
           {encoded("shot.jpg"), 200, "image/jpeg"},
           {encoded("SHOT.JPG"), 200, "image/png"},  // served in any case; the type test is case-sensitive
           {encoded("Shot.Png"), 200, "image/png"},
           {encoded("shot.webp"), 200, "image/webp"},
           {encoded("linked.png"), 200, "image/png"},
           {encoded("a+b.png"), 200, "image/png"},  // a plus sign stays a plus sign
           {encoded("noext"), 404, nullptr},
           {encoded("settings.json"), 404, nullptr},
           {encoded("id_rsa"), 404, nullptr},
           {encoded("shot.png.txt"), 404, nullptr},
           {encoded("settings.png"), 404, nullptr},
           {encoded("key.jpg"), 404, nullptr},
           {encoded("pipe.png"), 404, nullptr},
           {encoded("shot.png") + "?v=3", 200, "image/png"},
           {base + "/shot.png", 200, "image/png"},
           {encoded("missing.png"), 404, nullptr},
           {encoded("folder.png"), 404, nullptr},
           {"/localimg/", 404, nullptr},
           {"/localimg", 404, nullptr},
           {"/localimg/%FF%FE", 404, nullptr},
           {"/other/" + dir.path().string() + "/shot.png", 404, nullptr},
           {"/localimg/%2Fdev%2Fnull", 404, nullptr},  // not a regular file
       }) {
    auto r = local_image(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    // Refused cases have a null type, so they must leave the loop before a header string is built
    // from it.
    if (c.status != 200) {
      EXPECT_TRUE(r.headers.empty() && r.body.empty() && !r.file) << c.path;
      continue;
    }
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // No other origin may read it, and a regenerated screen under the same name is read afresh.
    EXPECT_EQ(r.headers, (Headers{{"Content-Type", c.type}, {"Cache-Control", "no-store"}})) << c.path;
    // Searching backwards from position 0 tests for a prefix. The whole text is not compared
    // because linked.png yields the bytes written under the name shot.png.
    EXPECT_EQ(body_of(r).rfind("bytes of ", 0), 0u) << c.path;
  }
}

TEST(LocalImage, SendsAFileFromDiskAsItIsReadAndRefusesOnePastAnImagesSize) {
  TempDir dir;
  auto sparse = [&](const char* name, off_t size) {
    // Truncating upwards gives the file its full apparent size without writing that much data.
    testsupport::write_file(dir / name, "\x89PNG");
    EXPECT_EQ(::truncate((dir / name).c_str(), size), 0);
  };
  sparse("large.png", off_t{200} << 20);
  // The shift is done in off_t because 3 << 30 is 3221225472, more than a 32-bit int can hold.
  sparse("huge.png", off_t{3} << 30);
  // The bound is 64 MiB, under a third of the 200 MiB file, so an answer holding the content in
  // its body would not fit; it has to carry the open file instead.
  auto run = testsupport::run_bounded(std::size_t{64} << 20, [&] {
    auto large = local_image(local_path(dir / "large.png"));
    auto huge = local_image(local_path(dir / "huge.png"));
    return large.status == 200 && large.file && large.file->size() == (std::uint64_t{200} << 20) &&
           huge.status == 404 && !huge.file;
  });
  EXPECT_TRUE(run.passed) << run.ended;
  std::cout << "local images of 200 MB and 3 GB: " << run.memory() << "\n";
}

// The root component rendered headless, with a recording host standing in for the window.
class AppTest : public ::testing::Test {
 protected:
  AppTest() { window::set_host(&host); }
  // The host is withdrawn in the destructor's body, which runs before the members are destroyed,
  // so the window is not left pointing at a dead object.
  ~AppTest() override { window::set_host(nullptr); }

  testsupport::IsolatedHome home;
  webview::RecordingHost host;
};

TEST_F(AppTest, BodyClassFollowsTheSystemAppearanceOnFirstRender) {
  for (bool light : {true, false}) {
    // Set before the harness is built, since the first render has to pick it up. Dark is expressed
    // as an empty class name.
    host.light = light;
    ui::testing::Harness h(ui::component<App>());
    h.settle();
    EXPECT_EQ(h.last_eval("document.body.className").script,
              light ? "document.body.className = 'light';" : "document.body.className = '';");
    EXPECT_TRUE(h.exists("header.kit-header"));
    EXPECT_TRUE(h.exists(".picker-screen"));
  }
}

TEST_F(AppTest, SettingsButtonTogglesTheDialogAndTheScrollLock) {
  ui::testing::Harness h(ui::component<App>());
  h.settle();
  EXPECT_EQ(h.last_eval("overflow").script, "document.body.style.overflow = '';");
  h.click("button[title=Settings]");
  EXPECT_TRUE(h.exists(".settings-popup"));
  EXPECT_EQ(h.last_eval("overflow").script, "document.body.style.overflow = 'hidden';");
  h.click("button[title=Settings]");
  EXPECT_FALSE(h.exists(".settings-popup"));
  EXPECT_EQ(h.last_eval("overflow").script, "document.body.style.overflow = '';");

  // The connection dialog is independent of it and does not lock scrolling.
  h.click("button[title=Settings]");
  h.click("button:text(MCP)");
  EXPECT_EQ(h.count("[role=dialog]"), 2u);
  // With two dialogs open, the label picks out the one to close. The remaining dialog leaves the
  // overflow style empty, which shows that the lock depends on the settings dialog alone.
  h.click(".settings-popup[aria-label=Settings] .modal-close");
  EXPECT_EQ(h.count("[role=dialog]"), 1u);
  EXPECT_EQ(h.last_eval("overflow").script, "document.body.style.overflow = '';");
}

TEST_F(AppTest, ChoosingAThemeByHandStopsFollowingTheSystem) {
  host.light = true;
  ui::testing::Harness h(ui::component<App>());
  h.settle();
  h.click("button[title=Settings]");
  h.click(".kit-set-seg button:text(Light)");  // already shown: changes nothing
  EXPECT_EQ(h.last_eval("className").script, "document.body.className = 'light';");
  // Dark is chosen because it disagrees with the light system, so any later return to following
  // would show up as 'light'.
  h.click(".kit-set-seg button:text(Dark)");
  EXPECT_EQ(h.last_eval("className").script, "document.body.className = '';");
  host.light = true;
  // The same wait is long enough for a system change to be noticed in the next test, so an
  // unchanged class here means the choice held.
  h.advance(std::chrono::milliseconds(2300));
  EXPECT_EQ(h.last_eval("className").script, "document.body.className = '';");
}

TEST_F(AppTest, FollowsTheSystemAppearanceUntilChosen) {
  host.light = true;
  ui::testing::Harness h(ui::component<App>());
  h.settle();
  // Changed after the first render, so the new value can only be seen by looking at the host again
  // as time advances.
  host.light = false;
  h.advance(std::chrono::milliseconds(2300));
  EXPECT_EQ(h.last_eval("className").script, "document.body.className = '';");
}

TEST_F(AppTest, OpeningARecentProjectMovesItToTheFrontAndSavesIt) {
  auto s = settings::Settings::defaults();
  s.recent_projects = {"/p/a", "/p/b", "/p/c"};
  // Saved before the component exists, so that its first render lists these three folders.
  settings::save_settings(s);
  ui::testing::Harness h(ui::component<App>());
  h.settle();
  // A fatal check, because index 2 below needs three items.
  ASSERT_EQ(h.count(".picker-recent-item"), 3u);
  h.click(h.find_all(".picker-recent-item")[2]);
  EXPECT_TRUE(h.exists(".ws"));
  EXPECT_EQ(h.find(".ws-proj-name").text(), "c");
  // Loaded again from storage, which proves the new order was saved and not just shown.
  EXPECT_EQ(settings::load_settings().recent_projects, (std::vector<fs::path>{"/p/c", "/p/a", "/p/b"}));

  h.click(".btn-back");
  EXPECT_TRUE(h.exists(".picker-screen"));
  EXPECT_EQ(h.find_all(".picker-recent-name")[0].text(), "c");
}

TEST_F(AppTest, OpenExistingOpensTheChosenFolder) {
  // The answer to the folder dialog is queued before the click that asks for it.
  host.folder_answers.push_back(fs::path("/p/new"));
  ui::testing::Harness h(ui::component<App>());
  h.settle();
  h.click(".picker-open-btn");
  h.settle();
  ASSERT_EQ(host.dialogs.size(), 1u);
  EXPECT_EQ(host.dialogs[0].title, "Open existing project folder");
  EXPECT_EQ(h.find(".ws-proj-name").text(), "new");
}

TEST_F(AppTest, ServesLocalImagesWhileShown) {
  TempDir dir;
  testsupport::write_file(dir / "a.png", "png");
  const std::string path = local_path(dir / "a.png");
  {
    ui::testing::Harness h(ui::component<App>());
    h.settle();
    // The answer may arrive later, so the result is a pointer to an optional that is waited on
    // before it is read.
    auto answer = host.request(path);
    h.wait_until([&] { return answer->has_value(); });
    EXPECT_EQ((*answer)->status, 200);
    EXPECT_EQ(body_of(**answer), "png");
  }
  // The harness has gone out of scope by now, and the component's handler must have gone with it.
  EXPECT_FALSE(host.has_asset_handler("localimg"));
}

}  // namespace
}  // namespace app
