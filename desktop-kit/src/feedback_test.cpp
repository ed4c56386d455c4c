/*
 * Compares complete contact addresses with and without an identity. Each check runs in the child
 * process of a death test, which turns the comparison into its exit code: 0 for a match, 1
 * otherwise.
 */
#include "desktop_kit/feedback.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "desktop_kit/app.hpp"
#include "dravenholt/version.hpp"

namespace desktop_kit::feedback {
namespace {

// The identity cell is set once per process: these run in a fresh copy of the test
// program, which prints what it saw.
TEST(ContactUrl, CarriesTheNameWithEncodedBlanksAndTheVersion) {
  // This style starts the test program anew instead of continuing from a plain fork, so the child
  // inherits no identity set earlier in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        app::init(app::App{
            .id = "dravenholt", .name = "Dravenholt Studio", .version = DRV_VERSION, .stats_folder = "m", .http = {}});
        const std::string url = contact_url();
        const std::string want = "https://quellory.com/en/contact?service=tools&app=Dravenholt%20Studio&v=" DRV_VERSION;
        std::fprintf(stderr, "%s\n", url.c_str());
        std::exit(url == want ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ContactUrl, IsShortWithoutAnIdentityAndKeepsAnAmpersandInTheName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The bare address must be read before `init`, as the identity cannot be taken back afterwards.
  // The child's output has to match "bare named"; a half that fails prints in capitals, which
  // shows which one it was.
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
