#include "desktop_kit/ui/settings.hpp"

#include <gtest/gtest.h>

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

  h.click(".kit-set-seg button:text(Light)");
  EXPECT_TRUE(light.peek());
  EXPECT_TRUE(chosen.peek());
  EXPECT_TRUE(h.find(".kit-set-seg button:text(Light)").has_class("kit-on"));
  EXPECT_FALSE(h.find(".kit-set-seg button:text(Dark)").has_class("kit-on"));
}

}  // namespace
}  // namespace desktop_kit::ui::settings
