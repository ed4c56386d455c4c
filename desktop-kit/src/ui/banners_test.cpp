/*
 * Renders the `Banners` component in a test harness and checks the text, buttons and side effects
 * of its update banner and its notice. The fixture supplies the surroundings: canned web answers,
 * an `xdg-open` script that writes down the addresses it is given, and hooks with delays of a few
 * milliseconds. A test sets the hooks, renders, and waits for elements, since the checks run on
 * timers. Installing goes through a scripted function that the test moves on step by step, and the
 * exit hook records the status instead of ending the test program.
 */
#include "desktop_kit/ui/banners.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "desktop_kit/test_support.hpp"
#include "dravenholt/version.hpp"
#include "testsupport/testsupport.hpp"
#include "ui/html.hpp"
#include "ui/testing.hpp"

namespace desktop_kit::ui::banners {
namespace {

using namespace std::chrono_literals;
using self_update::Stage;

constexpr const char* kManifestUrl = "https://updates.test/latest.json";

// Lists a Linux package and a macOS image under one version. `version` goes into the JSON
// unescaped, so it has to be free of quotes and backslashes.
std::string manifest(const std::string& version) {
  return R"({"version": ")" + version +
         R"(", "platforms": {"linux": {"deb": {"url": "https://d.test/x.deb"}}, "macos": {"dmg": {"url": "https://d.test/x.dmg"}}}})";
}

// An installation the test steps through: each stage waits for the test's go.
class ScriptedInstall {
 public:
  // Plays the queued steps in order until one marks the end, whose error text decides the result.
  // `progress` runs with `m_` still locked, so a callback that called `report` or `finish` here
  // would try to lock the same mutex again.
  Result<void> operator()(const update_check::UpdateInfo&, const self_update::Progress& progress) {
    std::unique_lock lock(m_);
    for (;;) {
      // The wait gives the mutex up, which lets `push` in; the predicate covers wake-ups without a
      // step and steps queued before the install began.
      cv_.wait(lock, [&] { return !steps_.empty(); });
      auto step = steps_.front();
      steps_.erase(steps_.begin());
      // An empty error means success, so `finish("")` ends the install well and a text makes it
      // fail.
      if (step.end) return step.error.empty() ? Result<void>{} : fail(step.error);
      progress(step.stage);
    }
  }
  void report(Stage s) { push({s, false, ""}); }
  void finish(std::string error) { push({{}, true, std::move(error)}); }

 private:
  struct Step {
    Stage stage;
    bool end;
    std::string error;
  };
  void push(Step s) {
    std::lock_guard lock(m_);
    steps_.push_back(std::move(s));
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Step> steps_;
};

class BannersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::use_identity();
    test_support::web().clear();
    // Appends one line per call, so `opened` gives the addresses in order with a newline after
    // each. `path_` puts `bin_` at the front of the PATH, which makes this script the `xdg-open`
    // that is found.
    testsupport::write_script(bin_.path(), "xdg-open", "echo \"$1\" >> '" + (bin_ / "opened").string() + "'");
  }
  // The hooks hold lambdas that capture this fixture, so they are replaced before its members are
  // destroyed.
  void TearDown() override { testing::set_hooks({}); }

  // Shrinks the waits to milliseconds so that a test sees several checks within a short `advance`.
  // `can_install` decides which button an offer gets: true gives "Install & restart", false gives
  // "Download".
  testing::Hooks quick(bool can_install) {
    testing::Hooks hooks;
    hooks.update_delay = 1ms;
    hooks.update_poll = 5ms;
    hooks.update_every = 0ms;  // every look is a new check
    hooks.notice_delay = 1ms;
    hooks.stage_poll = 2ms;
    hooks.installable = [can_install](const update_check::UpdateInfo&) { return can_install; };
    hooks.install = [this](const update_check::UpdateInfo& info, const self_update::Progress& progress) {
      return install_(info, progress);
    };
    hooks.exit = [this](int code) { exits_.push_back(code); };
    return hooks;
  }
  void offer(const std::string& version) {
    test_support::web().answer(kManifestUrl, {.body = manifest(version), .status = 200});
  }
  std::unique_ptr<::ui::testing::Harness> render(BannersProps props) {
    return std::make_unique<::ui::testing::Harness>(::ui::component<Banners>(std::move(props)));
  }
  // Empty until the script has run; it writes from a process of its own, so the tests poll this
  // before they compare.
  std::string opened() const { return testsupport::read_file(bin_ / "opened"); }

  testsupport::IsolatedHome home_;
  // Declared before `path_`, whose initializer needs this folder's path; members are destroyed in
  // reverse, so `path_` also goes before the folder does.
  testsupport::TempDir bin_;
  testsupport::ScopedEnv path_ = testsupport::prepend_path(bin_.path());
  testsupport::ScopedEnv on_{"DISABLE_UPDATE_CHECK", std::nullopt};
  testsupport::ScopedEnv url_{"QUELLORY_UPDATE_URL", kManifestUrl};
  testsupport::ScopedEnv origin_{"QUELLORY_DOWNLOAD_ORIGIN", "https://dl.test"};
  // The versions on offer: newer than the running one, whatever the build gives.
  const std::string next_ = test_support::newer_version(), after_next_ = test_support::newer_version(2);
  ScriptedInstall install_;
  std::vector<int> exits_;
};

TEST_F(BannersTest, WithNothingOnOfferTheStripIsEmptyBetweenItsStyleAndTheChildren) {
  testing::set_hooks(quick(false));
  auto h = render(BannersProps{
      .record_usage = false, .on_update_found = {}, .on_update_clicked = {}, .children = ::ui::html::p("child")});
  // Well past the 1 ms delays, so an empty strip means that nothing was found and not that nothing
  // has been looked for yet.
  h->advance(50ms);
  auto top = h->root().elements();
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].tag(), "style");
  EXPECT_NE(top[0].text().find(".kit-banners{position:fixed;top:var(--kit-header-h,44px)"), std::string::npos);
  EXPECT_TRUE(top[1].has_class("kit-banners"));
  EXPECT_TRUE(top[1].elements().empty());
  EXPECT_EQ(top[2].text(), "child");
  // The check and the notices were asked for.
  bool asked_manifest = false, asked_notice = false;
  for (const auto& r : test_support::web().requests()) {
    asked_manifest = asked_manifest || r.url == kManifestUrl;
    asked_notice = asked_notice || r.url == "https://dl.test/downloads/notice.json";
  }
  EXPECT_TRUE(asked_manifest);
  EXPECT_TRUE(asked_notice);
}

TEST_F(BannersTest, OffersADownloadHidesItAndOffersOnlyANewerVersionAgain) {
  testing::set_hooks(quick(false));
  offer(next_);
  std::vector<std::string> found, clicked;
  auto h = render(BannersProps{.record_usage = true,
                               .on_update_found = [&](std::string v) { found.push_back(v); },
                               .on_update_clicked = [&](std::string v) { clicked.push_back(v); },
                               .children = std::nullopt});
  auto banner = h->wait_for(".kit-banner");
  EXPECT_EQ(banner.attr("role"), "status");
  EXPECT_EQ(h->find(".kit-banner-text").text(), "Dravenholt " + next_ + " is available (you have " DRV_VERSION ").");
  EXPECT_EQ(h->find(".kit-banner-text strong").text(), next_);
  EXPECT_FALSE(h->exists("button:text(Install & restart)"));
  // With a poll every 5 ms this leaves time for about six more looks, and `found` must still hold
  // one entry.
  h->advance(30ms);  // later checks of the same version change nothing
  EXPECT_EQ(found, std::vector<std::string>{next_});

  h->click("button.kit-banner-link:text(Download)");
  EXPECT_EQ(clicked, std::vector<std::string>{next_});
  h->wait_until([&] { return !opened().empty(); });
  // The manifest has the plain address; the `?src=updater` ending is added on the way to the
  // browser.
  EXPECT_EQ(opened(), "https://d.test/x.deb?src=updater\n");

  auto close = h->find("button.kit-banner-close");
  EXPECT_EQ(close.attr("title"), "Hide until the next launch");
  EXPECT_EQ(close.attr("aria-label"), "Hide the update notice");
  h->click(close);
  // The web still offers `next_`, so the checks in this time find it again and must leave the
  // hidden banner hidden.
  h->advance(40ms);
  EXPECT_FALSE(h->exists(".kit-banner"));

  offer(after_next_);
  h->wait_for(".kit-banner");
  EXPECT_EQ(h->find(".kit-banner-text strong").text(), after_next_);
  EXPECT_EQ(found, (std::vector<std::string>{next_, after_next_}));
}

TEST_F(BannersTest, InstallShowsEachStageWithoutButtonsThenTheFailure) {
  testing::set_hooks(quick(true));
  offer(next_);
  auto h = render(
      BannersProps{.record_usage = false, .on_update_found = {}, .on_update_clicked = {}, .children = std::nullopt});
  auto install = h->wait_for("button.kit-banner-link");
  EXPECT_EQ(install.text(), "Install & restart");
  EXPECT_EQ(install.attr("title"),
            "Download " + next_ + ", check it, install it in place of this version and restart Dravenholt");

  struct Row {
    std::function<void()> step;
    std::string text;
  };
  h->click(install);
  EXPECT_EQ(h->find(".kit-banner-text").text(), "Downloading Dravenholt " + next_ + "\u2026 0.0 MB");
  // 12,345,678 bytes read as 12.3 MB: a megabyte is a million bytes here (12.345678), shown with
  // one decimal.
  for (const auto& row : std::vector<Row>{
           {[&] { install_.report(Stage::downloading(12'345'678)); },
            "Downloading Dravenholt " + next_ + "\u2026 12.3 MB"},
           {[&] { install_.report(Stage::checking()); }, "Checking the download of Dravenholt " + next_ + "\u2026"},
           {[&] { install_.report(Stage::installing()); },
            "Installing Dravenholt " + next_ + ": it restarts in a moment."}}) {
    row.step();
    // The stage gets from the install to the page by polling, every 2 ms here, so the text follows
    // a moment after `report`.
    h->wait_until([&] { return h->find(".kit-banner-text").text() == row.text; });
    // Without buttons the user can neither start a second install nor hide the banner while one
    // runs.
    EXPECT_FALSE(h->exists(".kit-banner button")) << row.text;
  }
  install_.finish("the download failed");
  h->wait_for("button.kit-banner-close");
  EXPECT_EQ(h->find(".kit-banner-text").text(), "Couldn't install Dravenholt " + next_ + ": the download failed.");
  EXPECT_TRUE(exits_.empty());

  // Trying again clears the failure; a success ends the program with status 0.
  h->click("button:text(Install & restart)");
  EXPECT_EQ(h->find(".kit-banner-text").text(), "Downloading Dravenholt " + next_ + "\u2026 0.0 MB");
  install_.finish("");
  h->wait_until([&] { return !exits_.empty(); });
  EXPECT_EQ(exits_, std::vector<int>{0});
}

TEST_F(BannersTest, AnEarlierFailedInstallShowsOnceAVersionIsOnOffer) {
  testing::set_hooks(quick(true));
  testsupport::write_file(home_.config() / "quellory/updates/dravenholt.txt", next_ + "\n");
  auto h = render(
      BannersProps{.record_usage = false, .on_update_found = {}, .on_update_clicked = {}, .children = std::nullopt});
  h->advance(30ms);
  // The failure is read and its file removed at once, yet nothing shows until a version is on
  // offer. From then on the component itself has to remember it.
  EXPECT_FALSE(h->exists(".kit-banner"));
  EXPECT_FALSE(std::filesystem::exists(home_.config() / "quellory/updates/dravenholt.txt"));
  offer(next_);
  h->wait_for(".kit-banner");
  EXPECT_EQ(h->find(".kit-banner-text").text(),
            "Couldn't install Dravenholt " + next_ + ": the update didn't finish after the app quit.");
  EXPECT_TRUE(h->exists("button:text(Install & restart)"));
}

TEST_F(BannersTest, TheNoticeOpensItsLinkAndIsDismissedForGood) {
  testing::set_hooks(quick(false));
  test_support::web().answer(
      "https://dl.test/downloads/dravenholt/notice.json",
      {.body = R"({"id": "n1", "text": "{app} has news", "url": "https://quellory.com/news"})", .status = 200});
  auto h = render(
      BannersProps{.record_usage = false, .on_update_found = {}, .on_update_clicked = {}, .children = std::nullopt});
  auto banner = h->wait_for(".kit-banner.kit-notice");
  EXPECT_EQ(banner.attr("role"), "status");
  EXPECT_EQ(h->find(".kit-notice .kit-banner-text").text(), "Dravenholt has news");
  h->click(".kit-notice button.kit-banner-link:text(Open)");
  h->wait_until([&] { return !opened().empty(); });
  EXPECT_EQ(opened(), "https://quellory.com/news\n");
  EXPECT_TRUE(h->exists(".kit-notice"));

  auto close = h->find(".kit-notice button.kit-banner-close");
  EXPECT_EQ(close.attr("title"), "Don't show this message again");
  EXPECT_EQ(close.attr("aria-label"), "Dismiss the message");
  h->click(close);
  EXPECT_FALSE(h->exists(".kit-notice"));
  // The id is kept in a JSON list in the config folder, which is what makes the dismissal outlast
  // this run.
  EXPECT_EQ(testsupport::read_file(home_.config() / "quellory/dismissed-notices.json"), R"(["n1"])");
}

TEST_F(BannersTest, ANoticeWithoutAddressHasOnlyItsText) {
  testing::set_hooks(quick(false));
  test_support::web().answer("https://dl.test/downloads/notice.json",
                             {.body = R"({"id": "n2", "text": "Hello", "link_text": "Read"})", .status = 200});
  auto h = render(
      BannersProps{.record_usage = false, .on_update_found = {}, .on_update_clicked = {}, .children = std::nullopt});
  h->wait_for(".kit-notice");
  // The text and the close button. `link_text` is given, but without a `url` there is nothing to
  // open, so no link button appears.
  EXPECT_EQ(h->find(".kit-notice").elements().size(), 2u);
  EXPECT_FALSE(h->exists(".kit-notice .kit-banner-link"));
}

}  // namespace
}  // namespace desktop_kit::ui::banners
