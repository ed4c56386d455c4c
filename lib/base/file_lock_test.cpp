/*
 * Checks that a folder's lock shuts out a second taker in the same process, in another process and
 * among threads. Each test locks a temporary folder of its own through `file_lock::take`; the
 * flock(1) tool plays the other process, so the lock is also seen from outside this program. The
 * last test puts the lock to its real use, around a read, a change and an atomic write.
 */
#include "base/file_lock.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "testsupport/testsupport.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// util-linux's flock(1) holding the lock of `path` in a process of its own while `command` runs.
pid_t hold_in_another_process(const fs::path& path, const std::string& command) {
  const std::string p = path.string();
  const char* argv[] = {"flock", "--exclusive", p.c_str(), "sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawnp(&pid, "flock", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  return pid;
}

int exit_code(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and gives -1, so it can't pass for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FileLock, ExcludesOtherTakersUntilReleasedAndFailsAfterItsTimeout) {
  testsupport::TempDir dir;
  {
    auto held = file_lock::take(dir.path(), 1s);
    ASSERT_TRUE(held) << held.error();
    const auto start = Clock::now();
    // Conflicts even within one process, because each `take` opens the folder anew and flock
    // belongs to the open file.
    auto second = file_lock::take(dir.path(), 150ms);
    EXPECT_GE(Clock::now() - start, 150ms) << "it waited its timeout out";
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), dir.path().string() + " is locked by another program (waited 150 ms)");
    EXPECT_NE(::system(("flock --nonblock '" + dir.path().string() + "' true").c_str()), 0)
        << "another process finds it taken";
  }
  // A zero timeout still gets one try, since `take` looks at the deadline only after a failed
  // attempt.
  EXPECT_TRUE(file_lock::take(dir.path(), 0ms)) << "free once the holder goes";
  EXPECT_EQ(::system(("flock --nonblock '" + dir.path().string() + "' true").c_str()), 0);

  auto missing = file_lock::take(dir / "gone", 1s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(FileLock, WaitsForAHolderInAnotherProcess) {
  testsupport::TempDir dir;
  const fs::path started = dir / "started";
  // The shell starts only once flock has the lock, so the marker file proves it is held; 0.6 s
  // then outlasts the 50 ms try below.
  const pid_t holder = hold_in_another_process(dir.path(), "touch '" + started.string() + "'; sleep 0.6");
  while (!fs::exists(started)) std::this_thread::sleep_for(5ms);
  auto refused = file_lock::take(dir.path(), 50ms);
  EXPECT_FALSE(refused) << "held by the other process";
  auto taken = file_lock::take(dir.path(), 10s);
  EXPECT_TRUE(taken) << taken.error();
  EXPECT_EQ(exit_code(holder), 0) << "taken once the holder was done";
}

// Read, add one, write whole: each taker of the lock sees the last one's count.
TEST(FileLock, NoIncrementIsLostBetweenTakers) {
  testsupport::TempDir dir;
  const fs::path counter = dir / "count";
  testsupport::write_file(counter, "0");
  constexpr int kTakers = 4, kEach = 50;
  std::vector<std::thread> takers;
  for (int t = 0; t < kTakers; ++t)
    takers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        // Released at the end of each pass, after the rename, so the takers interleave.
        auto lock = file_lock::take(dir.path(), 10s);
        ASSERT_TRUE(lock) << lock.error();
        const int n = std::stoi(*files::read(counter));
        ASSERT_TRUE(files::write_atomic(counter, std::to_string(n + 1)));
      }
    });
  for (auto& t : takers) t.join();
  EXPECT_EQ(testsupport::read_file(counter), std::to_string(kTakers * kEach));
}

}  // namespace
