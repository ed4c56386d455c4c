#include "desktop_kit/feedback.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "desktop_kit/app.hpp"
#include "desktop_kit/test_support.hpp"
#include "dravenholt/version.hpp"

namespace desktop_kit::feedback {
namespace {

TEST(ContactUrl, CarriesTheNameWithEncodedBlanksAndTheVersion) {
  test_support::use_identity();
  EXPECT_EQ(contact_url(), "https://quellory.com/en/contact?service=tools&app=Dravenholt&v=" DRV_VERSION);
}

// The identity cell is set once per process: these run in a fresh copy of the test program.
TEST(ContactUrl, IsShortWithoutAnIdentityAndKeepsAnAmpersandInTheName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool bare = contact_url() == "https://quellory.com/en/contact?service=tools";
        app::init(
            app::App{.id = "x", .name = "Salt & Pepper Pro", .version = "2.0.1", .stats_folder = "x", .http = {}});
        const bool named =
            contact_url() == "https://quellory.com/en/contact?service=tools&app=Salt%20&%20Pepper%20Pro&v=2.0.1";
        std::fprintf(stderr, "%s %s\n", bare ? "bare" : "BARE?", named ? "named" : "NAMED?");
        std::exit(bare && named ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "bare named");
}

}  // namespace
}  // namespace desktop_kit::feedback
