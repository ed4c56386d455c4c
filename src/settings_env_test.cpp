/*
 * Pins the `.env` rules at three levels: text in memory, single files that yield nothing, and the
 * merge of several files with the fallback. The merge test depends on the process's working
 * folder, so it moves there through a guard that moves back at the end of the scope, even after a
 * failed assertion.
 */
#include "settings_env.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testsupport/testsupport.hpp"

namespace {

// Runs the test in another working folder, restoring the old one afterwards.
class ScopedCwd {
 public:
  // The initialiser of old_ runs before the body, so it holds the folder from before the change.
  explicit ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

}  // namespace

TEST(ParseDotenv, ReadsEachDefinitionByTheLineRules) {
  auto vars = settings::parse_dotenv_text(
      "# a comment\n"
      "\n"
      "  PLAIN = value  \r\n"
      "export EXPORTED=yes\n"
      "exportNOT=kept\n"
      "QUOTED=\"a path/with space\"\n"
      "ESCAPED=\"say \\\"hi\\\"\"\n"
      "SINGLE='single'\n"
      "MIXED=\"'both'\"x\n"
      "HASH=value # note\n"
      "EMPTY=\n"
      "LONE=\"\n"
      "no equals sign\n"
      "DUP=first\n"
      "DUP=second\n"
      "EQ=a=b");
  // MIXED starts with a double quote but ends in x, so it isn't unescaped: stripping double quotes
  // leaves `'both'"x`, then stripping single ones leaves `both'"x`.
  settings::EnvMap want{{"PLAIN", "value"},
                        {"EXPORTED", "yes"},
                        {"exportNOT", "kept"},
                        {"QUOTED", "a path/with space"},
                        {"ESCAPED", "say \"hi\""},
                        {"SINGLE", "single"},
                        {"MIXED", "both'\"x"},
                        {"HASH", "value # note"},
                        {"EMPTY", ""},
                        {"LONE", ""},
                        {"DUP", "second"},
                        {"EQ", "a=b"}};
  EXPECT_EQ(vars, want);
}

TEST(ParseDotenv, UnreadableOrInvalidFilesGiveNothing) {
  testsupport::TempDir dir;
  EXPECT_TRUE(settings::parse_dotenv(dir / "missing").empty());
  // The 0xFF byte is never valid in UTF-8 and costs the whole file, the sound A=1 line included.
  testsupport::write_file(dir / "bad", "A=1\nB=\xFF\n");
  EXPECT_TRUE(settings::parse_dotenv(dir / "bad").empty());
  std::filesystem::create_directory(dir / "folder");
  EXPECT_TRUE(settings::parse_dotenv(dir / "folder").empty());
}

TEST(LoadEnv, LaterFilesWinAndTheWorkingFolderFileIsLowest) {
  testsupport::TempDir cwd, project;
  testsupport::write_file(cwd / ".env", "SHARED=cwd\nONLY_CWD=1\n");
  testsupport::write_file(project / ".env", "SHARED=project\nBOTH=env\n");
  testsupport::write_file(project / "fastlane/.env", "BOTH=fastlane\n");
  // Declared after the temporary folders, so it is destroyed first and the process has left cwd
  // before that folder's object goes.
  ScopedCwd in(cwd.path());
  EXPECT_EQ(settings::fallback_env_file(), cwd / ".env");
  auto vars = settings::load_env({project / ".env", project / "fastlane/.env"});
  EXPECT_EQ(vars["SHARED"], "project");
  EXPECT_EQ(vars["BOTH"], "fastlane");
  EXPECT_EQ(vars["ONLY_CWD"], "1");
}
