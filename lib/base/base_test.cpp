#include "base/files.hpp"
#include "base/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testsupport/testsupport.hpp"

using testsupport::file_mode;

TEST(WriteAtomic, WritesWholeFilesWithTheAskedModeAndLeavesNoTemporaries) {
  testsupport::TempDir dir;
  auto p = dir / "secret.json";
  ASSERT_TRUE(files::write_atomic(p, "one", 0600));
  EXPECT_EQ(files::read(p).value(), "one");
  EXPECT_EQ(file_mode(p), 0600u);
  ASSERT_TRUE(files::write_atomic(p, "two"));  // default mode follows the umask
  EXPECT_EQ(files::read(p).value(), "two");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(WriteAtomic, FailsCleanlyWhenTheFolderIsMissing) {
  testsupport::TempDir dir;
  auto r = files::write_atomic(dir / "no/such/file", "x");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_FALSE(files::read(dir / "absent"));
}

TEST(CreateDirs, GivesNewFoldersTheExactMode) {
  testsupport::TempDir dir;
  ASSERT_TRUE(files::create_dirs(dir / "a/b", 0700));
  EXPECT_EQ(file_mode(dir / "a"), 0700u);
  EXPECT_EQ(file_mode(dir / "a/b"), 0700u);
}

TEST(Paths, FollowTheEnvironment) {
  testsupport::IsolatedHome home;
  EXPECT_EQ(paths::home(), home.home());
  EXPECT_EQ(paths::config_dir(), home.config());
  EXPECT_EQ(paths::expand_home("~/keys"), home.home() / "keys");
  EXPECT_EQ(paths::expand_home("/abs/~/x"), std::filesystem::path("/abs/~/x"));
  testsupport::ScopedEnv unset("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(paths::config_dir(), home.home() / ".config");
}

TEST(SamePath, ComparesComponentsNotText) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/a//b.mp4", "/a/b.mp4", true},
      {"/a/b/", "/a/b", true},
      {"/a/./b", "/a/b", true},
      {"./a", "a", false},
      {"/a", "a", false},
      {"/a/../b", "/b", false},
      {"/a/b", "/a/B", false},
      {"", "", true},
      {"/", "//", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths::same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(paths::same_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}
