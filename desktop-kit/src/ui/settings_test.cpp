/*
 * Checks the settings section in a test harness: clicks must reach the theme signals only when
 * they change the appearance, and the version row must follow the application identity. The
 * identity test runs in a child process, so its app::init doesn't reach the other tests.
 */
#include "desktop_kit/ui/settings.hpp"

#include <gtest/gtest.h>

#include "desktop_kit/app.hpp"
#include "dravenholt/version.hpp"
#include "ui/testing.hpp"

namespace desktop_kit::ui::settings {
namespace {

TEST(SettingsGeneral, OnlyTheOtherAppearanceTogglesAndMarksItChosen) {
  ::ui::Signal<bool> light(false), chosen(false);
  ::ui::testing::Harness h(::ui::component<SettingsGeneral>(SettingsGeneralProps{{light, chosen}}));
  EXPECT_TRUE(h.find(".kit-set-seg button:text(Dark)").has_class("kit-on"));

  h.click(".kit-set-seg button:text(Dark)");  // already shown
  EXPECT_FALSE(light.peek());
  EXPECT_FALSE(chosen.peek());

  // This button differs from the appearance shown, so toggle runs: both signals become true and
  // the mark moves from Dark to Light.
  h.click(".kit-set-seg button:text(Light)");
  EXPECT_TRUE(light.peek());
  EXPECT_TRUE(chosen.peek());
  EXPECT_TRUE(h.find(".kit-set-seg button:text(Light)").has_class("kit-on"));
  EXPECT_FALSE(h.find(".kit-set-seg button:text(Dark)").has_class("kit-on"));
}

TEST(SettingsGeneral, ShowsTheVersionRowOnlyWithAVersion) {
  // The identity cell is set once per process: a fresh copy of this program starts without one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The rows are read once before app::init and once after, and that order matters because the
  // first reading needs an empty version.
  EXPECT_EXIT(
      {
        auto rows = [] {
          ::ui::Signal<bool> light(true);
          ::ui::Signal<bool> chosen(false);
          ::ui::testing::Harness h(::ui::component<SettingsGeneral>(SettingsGeneralProps{{light, chosen}}));
          std::string out;
          // A row's text joins its label and buttons without blanks, hence "AppearanceDarkLight"
          // in the pattern.
          for (const auto& row : h.find_all(".kit-set-row")) out += "[" + row.text() + "]";
          return out;
        };
        const std::string unset = rows();
        app::init(app::App{
            .id = "dravenholt", .name = "Dravenholt", .version = DRV_VERSION, .stats_folder = "m", .http = {}});
        std::fprintf(stderr, "%s|%s\n", unset.c_str(), rows().c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "\\[AppearanceDarkLight\\]\\|\\[AppearanceDarkLight\\]\\[VersionDravenholt v" DRV_VERSION "\\]");
}

}  // namespace
}  // namespace desktop_kit::ui::settings
