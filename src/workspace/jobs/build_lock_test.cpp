/*
 * Checks that a held build lock turns away a second taker for every spelling of one project's
 * path, leaves another project free and ends with its holder. It all runs in one process, which
 * works because flock ties a lock to each separate open of the file.
 */
#include "workspace/jobs/build_lock.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testsupport/testsupport.hpp"

namespace {

namespace fs = std::filesystem;
namespace lock = workspace::jobs::build_lock;

// The refusal names the holder, not the caller turned away; holder and caller share one process id
// here.
std::string refusal(std::string_view script, std::string_view who, pid_t pid) {
  return "A build of this project is already running (" + std::string(script) + ", started by " + std::string(who) +
         ", process " + std::to_string(pid) + ").";
}

TEST(BuildLock, OneBuildPerProjectHoweverItsFolderIsWritten) {
  testsupport::IsolatedHome home;
  testsupport::TempDir dir;
  fs::create_directories(dir / "app");
  fs::create_directory_symlink(dir / "app", dir / "linked");
  {
    auto held = lock::acquire(dir / "app", lock::kWindow, "build_apk.sh");
    ASSERT_TRUE(held) << held.error();
    for (const fs::path& same : {dir / "app", dir / "app/", dir / "linked", dir / "app/../app"})
      EXPECT_EQ(lock::acquire(same, lock::kToolServer, "build_android_release.sh"),
                fail(refusal("build_apk.sh", lock::kWindow, ::getpid())))
          << same;
    fs::create_directories(dir / "other");
    // This lock is a temporary, released when the statement ends.
    EXPECT_TRUE(lock::acquire(dir / "other", lock::kToolServer, "build_apk.sh")) << "another project builds at once";

    auto moved = std::move(*held);  // the lock goes where the build goes
  }
  auto again = lock::acquire(dir / "app", lock::kToolServer, "build_android_release.sh");
  ASSERT_TRUE(again) << "released with its holder";
  EXPECT_TRUE(fs::is_empty(dir / "app")) << "nothing in the project";
}

}  // namespace
