#include "warn.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testsupport/testsupport.hpp"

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

// A project file the checks read is empty when it is missing, without a word, and
// when it is there but cannot be read, with a warning naming it and why.
TEST(Warn, TextOrEmptyNamesAFileThatIsThereButCannotBeRead) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "Cargo.toml", "[package]\n");
  testsupport::write_file(dir / "binary.toml", "\xff");
  ASSERT_EQ(::mkfifo((dir / "Dioxus.toml").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* text;
    std::string said;
  } cases[] = {
      {"Cargo.toml", "[package]\n", ""},
      {"absent.toml", "", ""},
      {"Dioxus.toml", "", "is a FIFO"},
      {"binary.toml", "", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(warn::text_or_empty(dir / c.name), c.text) << c.name;
    const auto said = testing::internal::GetCapturedStderr();
    if (c.said.empty())
      EXPECT_EQ(said, "") << c.name;
    else
      EXPECT_EQ(said, "[Dravenholt] ⚠️  " + warn::quoted(dir / c.name) + " could not be read: " + c.said + "\n");
  }
}

}  // namespace
