#include "google_play.hpp"

#include <gtest/gtest.h>

TEST(PlayLocale, MapsFourStoreCodesAndKeepsTheRest) {
  struct Case {
    const char* store;
    const char* play;
  };
  for (auto c : {Case{"ar-SA", "ar"},
                 {"zh-Hans", "zh-CN"},
                 {"hi", "hi-IN"},
                 {"tr", "tr-TR"},
                 {"en-US", "en-US"},
                 {"fr-FR", "fr-FR"},
                 {"id", "id"},
                 {"ms", "ms"},
                 {"sq", "sq"},
                 {"ur", "ur"},
                 // not store codes: unchanged, and the match is case-sensitive
                 {"de-DE", "de-DE"},
                 {"AR-SA", "AR-SA"},
                 {"zh-hans", "zh-hans"},
                 {"", ""}})
    EXPECT_EQ(google_play::play_locale(c.store), c.play) << c.store;
}

TEST(PlayLocale, KnowsExactlyTheTenStoreLanguages) {
  for (const auto& row : google_play::PLAY_LOCALES) EXPECT_TRUE(google_play::is_store_language(row.store));
  for (auto code : {"", "en-us", "de-DE", "../x", "en-US/..", "ar"}) EXPECT_FALSE(google_play::is_store_language(code));
}
