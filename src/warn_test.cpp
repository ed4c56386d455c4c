#include "warn.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Warn, QuotesPathsAsADebugFormPrintsThem) {
  struct Case {
    std::string path, quoted;
  };
  for (const auto& c :
       {Case{"/p/dravenholt.json", R"("/p/dravenholt.json")"}, Case{"/p/say \"hi\"\\", R"("/p/say \"hi\"\\")"},
        Case{"/p/a\nb\tc", R"("/p/a\nb\tc")"}, Case{"/p/\x01", R"("/p/\u{1}")"},
        Case{"/p/Übersicht ✓", R"("/p/Übersicht ✓")"}, Case{"/p/\xff\xc3", R"("/p/\xff\xc3")"}})
    EXPECT_EQ(warn::quoted(c.path), c.quoted) << c.path;
}

TEST(Warn, PrintsOneLineWithThePrefix) {
  testing::internal::CaptureStderr();
  warn::print("Something odd");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Dravenholt] ⚠️  Something odd\n");
}

}  // namespace
