/*
 * Checks the addresses and waiting times a workspace uses for its outside services: the defaults,
 * the JSON text that overrides some of them, and the value handed out for new workspaces. That
 * last value outlives a single test. The first test expects it to equal the defaults, so the test
 * that replaces it sets the defaults again before it ends.
 */
#include "workspace/services.hpp"

#include <gtest/gtest.h>

#include "app_store_connect.hpp"

namespace {

using workspace::Services;

TEST(Services, AreTheRealStoresUntilTold) {
  const Services real;
  EXPECT_EQ(real.asc_base, app_store_connect::kApiBase);
  EXPECT_EQ(real.play.api_base, google_play::kApiBase);
  EXPECT_EQ(real.play.upload_base, google_play::kUploadBase);
  EXPECT_EQ(real.play.token_url, google_play::kTokenUrl);
  EXPECT_EQ(real.asc_stall, std::chrono::seconds(60));
  EXPECT_EQ(real.play.stall, std::chrono::seconds(60));
  EXPECT_EQ(real.review_wait, std::chrono::seconds(30));
  EXPECT_EQ(real.review_checks, 60);
  EXPECT_EQ(real.fal.base, "https://fal.run");
  EXPECT_EQ(real.fal.timeout, std::chrono::minutes(5));
  EXPECT_EQ(real.fal.download_timeout, std::chrono::minutes(2));
  EXPECT_EQ(workspace::services_for_new_workspaces(), real);
}

TEST(Services, ReadFromTheControlCommandsJson) {
  // The values differ from the defaults and, among fields of one kind, from each other (/a and /u,
  // 300 and 400), so two keys read into each other's fields would show.
  auto all = workspace::services_from_json(
      R"({"asc_base":"http://127.0.0.1:1/v1","play_api_base":"http://127.0.0.1:2/a","play_upload_base":"http://127.0.0.1:2/u",
          "play_token_url":"http://127.0.0.1:2/token","review_wait_ms":5,"review_checks":3,
          "asc_stall_ms":300,"play_stall_ms":400})");
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->asc_base, "http://127.0.0.1:1/v1");
  EXPECT_EQ(all->play.api_base, "http://127.0.0.1:2/a");
  EXPECT_EQ(all->play.upload_base, "http://127.0.0.1:2/u");
  EXPECT_EQ(all->play.token_url, "http://127.0.0.1:2/token");
  EXPECT_EQ(all->review_wait, std::chrono::milliseconds(5));
  EXPECT_EQ(all->review_checks, 3);
  EXPECT_EQ(all->asc_stall, std::chrono::milliseconds(300));
  EXPECT_EQ(all->play.stall, std::chrono::milliseconds(400));

  // Comparing whole values, with one field changed in the expected one, also catches a default
  // lost while parsing.
  auto some = workspace::services_from_json(R"({"asc_base":"http://127.0.0.1:1/v1"})");
  ASSERT_TRUE(some) << some.error();
  Services expected;
  expected.asc_base = "http://127.0.0.1:1/v1";
  EXPECT_EQ(*some, expected) << "what is not named stays real";

  auto fal = workspace::services_from_json(
      R"({"fal_base":"http://127.0.0.1:3","fal_timeout_ms":1000,"fal_download_timeout_ms":500})");
  ASSERT_TRUE(fal) << fal.error();
  // Durations compare across units, so fal_timeout_ms 1000 equals seconds(1).
  EXPECT_EQ(fal->fal,
            (imaging::FalService{"http://127.0.0.1:3", std::chrono::seconds(1), std::chrono::milliseconds(500)}));

  // A typo must not leave a test talking to the real stores.
  for (const char* bad : {R"({"fal_url":"http://127.0.0.1:3"})", R"({"fal_timeout_ms":0})",
                          R"({"asc_url":"http://127.0.0.1:1/v1"})", R"({"asc_base":5})", R"({"review_checks":0})",
                          R"({"review_wait_ms":-1})", R"({"play_stall_ms":0})", R"(["asc_base"])", "not json", ""})
    EXPECT_FALSE(workspace::services_from_json(bad)) << bad;
}

TEST(Services, ForNewWorkspacesCanBeSetAndRestored) {
  Services fake;
  fake.asc_base = "http://127.0.0.1:9/v1";
  workspace::use_services_for_new_workspaces(fake);
  EXPECT_EQ(workspace::services_for_new_workspaces(), fake);
  // A failed EXPECT does not end the test, so this line still runs after a mismatch above, and
  // later tests get the defaults.
  workspace::use_services_for_new_workspaces(Services{});
  EXPECT_EQ(workspace::services_for_new_workspaces(), Services{});
}

}  // namespace
