/*
 * Checks, against real temporary folders, how file contents are written, read and copied, how
 * folders are created and how paths are compared. Most tests build a small tree with files, links,
 * FIFOs and set modes, make one call, then inspect the disk as well as the result, so a leftover
 * temporary or a changed mode fails too. Failures are compared by their exact reason text. The
 * umask is shared by the whole process, so the tests that depend on it set it through a scoped
 * guard, and a replaced umask() counts calls while several threads write.
 */
#include "base/files.hpp"
#include "base/paths.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "testsupport/testsupport.hpp"

// Calls of umask() in this program while `counting_umask_calls` is set. The umask
// is the process's: the only way to read it is to set it, which changes it for a
// moment for every other thread. Defined here, this umask() takes the place of the C
// library's for the whole test program, the code under test included.
namespace {
// Both are atomic because umask() may be entered from several writer threads at once.
std::atomic<bool> counting_umask_calls{false};
std::atomic<int> umask_calls{0};
}  // namespace

// Returns the previous mask, as the C library's function does, so callers that save and restore it
// work unchanged.
extern "C" mode_t umask(mode_t mask) noexcept {
  if (counting_umask_calls) ++umask_calls;
  // The mask goes straight to the kernel: calling ::umask here would enter this same function
  // again without end.
  return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace fs = std::filesystem;
using testsupport::file_mode;
using testsupport::read_file;
using testsupport::write_file;

namespace {

// Sets the umask for one test and puts the old one back.
class ScopedUmask {
 public:
  // One call both installs the new mask and yields the old one. It goes through the umask() above,
  // so a guard made while counting is on would be counted as well.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  // A copy would put the old mask back a second time, possibly over a mask set since.
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// Leaves the mask at 0 between its two calls, so use it only when no other thread is creating
// files and counting is off.
mode_t current_umask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Lists direct entries only, hidden ones included, so temporaries show up; a subfolder appears as
// its own name without its contents.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

}  // namespace

TEST(WriteAtomic, WritesWholeFilesWithTheAskedModeAndLeavesNoTemporaries) {
  testsupport::TempDir dir;
  auto p = dir / "secret.json";
  ASSERT_TRUE(files::write_atomic(p, "one", 0600));
  EXPECT_EQ(files::read(p).value(), "one");
  EXPECT_EQ(file_mode(p), 0600u);
  ASSERT_TRUE(files::write_atomic(p, "two"));  // default mode follows the umask
  EXPECT_EQ(files::read(p).value(), "two");
  // Two writes to one name must leave one entry: the second replaced the first and no temporary
  // stayed beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(WriteAtomic, FailsCleanlyWhenTheFolderIsMissing) {
  testsupport::TempDir dir;
  auto r = files::write_atomic(dir / "no/such/file", "x");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_FALSE(files::read(dir / "absent"));
}

TEST(WriteAtomic, NewFilesFollowTheUmaskAndReplacedFilesKeepTheirMode) {
  ScopedUmask mask(027);
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    std::optional<mode_t> before;  // the file's mode before the write; none: no file
    // None means the write is given no mode; it then keeps an existing file's mode or applies the
    // umask to a new one.
    std::optional<mode_t> asked;
    mode_t after;
  };
  // With umask 027 a new file gets 0666 & ~027 = 0640, while an asked 0755 stays 0755 instead of
  // being cut to 0750. A replaced 0664 file also keeps its group write bit, which the umask would
  // remove. In the last case the owner's read bit is added: 0020 | 0400 = 0420.
  for (auto c : {Case{"new file", std::nullopt, std::nullopt, 0640},
                 {"new file with a mode", std::nullopt, 0600, 0600},
                 {"new script past the umask", std::nullopt, 0755, 0755},
                 {"private file stays private", 0600, std::nullopt, 0600},
                 {"open file stays open", 0664, std::nullopt, 0664},
                 {"executable stays executable", 0750, std::nullopt, 0750},
                 {"an asked mode wins", 0644, 0600, 0600},
                 {"read-only stays read-only", 0444, std::nullopt, 0444},
                 {"its owner can read it back", 0020, std::nullopt, 0420}}) {
    auto p = dir / c.name;
    if (c.before) {
      write_file(p, "old");
      // Setting the permissions after creation gets around the umask, which would otherwise turn
      // the 0664 of one case into 0640 before the write under test.
      fs::permissions(p, fs::perms(*c.before));
    }
    ASSERT_TRUE(files::write_atomic(p, "new", c.asked)) << c.name;
    EXPECT_EQ(read_file(p), "new") << c.name;
    EXPECT_EQ(file_mode(p), c.after) << c.name;
  }
}

// Several threads write at once, as the screenshot export does: the umask is the
// process's, so a write that set it even for a moment would change what every
// other thread (and every tool started meanwhile) creates.
TEST(WriteAtomic, ThreadsWritingAtOnceNeverChangeTheUmask) {
  ScopedUmask mask(027);
  testsupport::TempDir dir;
  // Each thread writes 60 files of its own and hits each of the 4 shared names 15 times, so one
  // shared name is replaced by up to 120 writes that may overlap.
  constexpr int kThreads = 8, kWrites = 60;
  std::vector<std::thread> threads;
  // The guard above has already called umask() with counting off; the count starts at 0 and only
  // then is counting turned on, so the test's own call stays out of it.
  umask_calls = 0;
  counting_umask_calls = true;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&dir, t] {
      for (int i = 0; i < kWrites; ++i) {
        auto sub = dir / ("t" + std::to_string(t)) / std::to_string(i);
        (void)files::create_dirs(sub);
        (void)files::write_atomic(sub / "shot.png", "x");
        (void)files::write_atomic(dir / ("shared-" + std::to_string(i % 4)), "y");
      }
    });
  // All threads must have ended before counting stops, or a late umask() call would go unnoticed.
  for (auto& t : threads) t.join();
  counting_umask_calls = false;

  EXPECT_EQ(umask_calls, 0) << "a write set the umask, if only to read it";
  // This reads the mask by setting it, two calls in all, so it has to come after counting is off.
  EXPECT_EQ(current_umask(), 027u);
  // Mismatches are summed over the whole tree: 8 thread folders, 480 subfolders, 480 screenshots
  // and 4 shared files, 972 entries when every write succeeds.
  int wrong = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    // Under umask 027 folders get 0777 & ~027 = 0750 and files 0666 & ~027 = 0640. A moment with
    // umask 0 in any thread could show here as 0777 or 0666.
    unsigned want = e.is_directory() ? 0750 : 0640;
    if (file_mode(e.path()) != want) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  // The top level holds t0 to t7 and shared-0 to shared-3, 12 names.
  EXPECT_EQ(names_in(dir.path()).size(), kThreads + 4u);  // no temporary file left
}

TEST(WriteAtomic, WritesThroughSymbolicLinksAndKeepsThem) {
  testsupport::TempDir dir;
  write_file(dir / "shared/env", "OLD=1\n");
  fs::permissions(dir / "shared/env", fs::perms(0600));
  fs::create_directories(dir / "project");
  fs::create_symlink("../shared/env", dir / "project/.env");            // relative, as dotfile managers make them
  fs::create_symlink(dir / "project/.env", dir / "project/.env.link");  // a link to a link

  // The write has to follow two links, .env.link to .env to ../shared/env. The relative step
  // counts from the folder holding the link, not from the working directory.
  ASSERT_TRUE(files::write_atomic(dir / "project/.env.link", "NEW=2\n"));
  EXPECT_TRUE(fs::is_symlink(dir / "project/.env.link"));
  EXPECT_TRUE(fs::is_symlink(dir / "project/.env"));
  EXPECT_EQ(read_file(dir / "shared/env"), "NEW=2\n");
  // The mode kept is that of the file at the end of the chain.
  EXPECT_EQ(file_mode(dir / "shared/env"), 0600u);
  // Both folders are listed because a temporary could be left beside the link or beside its
  // target.
  EXPECT_EQ(names_in(dir / "project"), (std::set<std::string>{".env", ".env.link"}));
  EXPECT_EQ(names_in(dir / "shared"), (std::set<std::string>{"env"}));

  // A link to a file that does not exist yet creates that file.
  fs::create_symlink(dir / "shared/Dioxus.toml", dir / "project/Dioxus.toml");
  ASSERT_TRUE(files::write_atomic(dir / "project/Dioxus.toml", "[application]\n"));
  EXPECT_TRUE(fs::is_symlink(dir / "project/Dioxus.toml"));
  EXPECT_EQ(read_file(dir / "shared/Dioxus.toml"), "[application]\n");

  // Each link leads to the other, so following them never reaches a file; the write must give up
  // with an error instead of going round.
  fs::create_symlink("loop-b", dir / "loop-a");
  fs::create_symlink("loop-a", dir / "loop-b");
  EXPECT_FALSE(files::write_atomic(dir / "loop-a", "x"));

  // What a link leads to is replaced only when it is a file: not a FIFO (nor a
  // device, as a link to /dev/zero in place of a settings file would make it).
  ASSERT_EQ(::mkfifo((dir / "shared/fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "shared/fifo", dir / "project/settings.json");
  fs::create_symlink(dir / "shared", dir / "project/folder.json");
  EXPECT_EQ(files::write_atomic(dir / "project/settings.json", "{}"), fail("links to a FIFO, not a file"));
  EXPECT_EQ(files::write_atomic(dir / "project/folder.json", "{}"), fail("links to a folder, not a file"));
  // symlink_status looks at the entry itself, which shows that the refused write did not replace
  // the FIFO with a file.
  EXPECT_EQ(fs::symlink_status(dir / "shared/fifo").type(), fs::file_type::fifo);
}

TEST(WriteAtomic, RemovesOnlyItsOwnTemporariesThatNoWriteHolds) {
  testsupport::TempDir dir;
  const std::vector<std::string> abandoned = {".dravenholt.json.tmp-a1B2c3", ".dravenholt.json.tmp-ZZZZZZ"};
  const std::vector<std::string> kept = {
      ".dravenholt.json.tmp-L1ve00",   // held by a write still running
      ".settings.json.tmp-a1B2c3",     // another file's
      ".dravenholt.json.tmp-a1B2c",    // not the pattern: five characters
      ".dravenholt.json.tmp-a1B2c3d",  // seven
      ".dravenholt.json.tmp-a1B2-3",   // not a letter or digit
      "dravenholt.json.tmp-a1B2c3",    // no leading dot
      "notes.txt",
  };
  for (const auto& name : abandoned) write_file(dir / name, "{\"half");
  for (const auto& name : kept) write_file(dir / name, "x");
  write_file(dir / "sub/.dravenholt.json.tmp-a1B2c3", "x");  // not beside the file
  // A flock belongs to the open file description, not to the process, so a lock held through this
  // descriptor blocks another open of the same file even within this test. That lets the test play
  // the part of a second running write.
  int live = ::open((dir / ".dravenholt.json.tmp-L1ve00").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);

  ASSERT_TRUE(files::write_atomic(dir / "dravenholt.json", "{}"));
  ::close(live);

  // Everything in the kept list must survive, next to the new file and the untouched subfolder;
  // the two abandoned temporaries must be missing.
  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert({"dravenholt.json", "sub"});
  EXPECT_EQ(names_in(dir.path()), expected);
  EXPECT_TRUE(fs::exists(dir / "sub/.dravenholt.json.tmp-a1B2c3"));

  // Once its write has ended, the next write clears it too.
  ASSERT_TRUE(files::write_atomic(dir / "dravenholt.json", "{}"));
  // L1ve00 fits the six-character pattern, so only the lock had protected it, and closing the
  // descriptor released that lock.
  EXPECT_FALSE(fs::exists(dir / ".dravenholt.json.tmp-L1ve00"));
}

TEST(WriteAtomicAll, WritesInOrderAndStopsAtTheFirstFailure) {
  // More files than are staged at once, so a failure may fall in a later group;
  // a file that cannot be resolved (a loop of links) or created (a missing folder).
  struct Case {
    const char* name;
    // Index in the batch of the one path that cannot be written; 150 is one past the last index,
    // so that case has no failure.
    std::size_t failing;  // none when past the end
  };
  for (auto c : {Case{"all written", 150}, {"folder missing, second group", 70}, {"link loop", 5}, {"first", 0}}) {
    testsupport::TempDir dir;
    fs::create_symlink(dir / "loop-a", dir / "loop-b");
    fs::create_symlink(dir / "loop-b", dir / "loop-a");
    write_file(dir / ".f3.tmp-a1B2c3", "{\"half");  // a killed write's, cleared by the batch
    std::vector<std::string> contents;
    std::vector<files::Whole> batch;
    for (std::size_t k = 0; k < 150; ++k) contents.push_back("file " + std::to_string(k));
    for (std::size_t k = 0; k < 150; ++k) {
      fs::path path = dir / ("f" + std::to_string(k));
      // Index 5 gets the link loop; 70 and 0 get a path inside a folder that does not exist.
      if (k == c.failing) path = c.failing == 5 ? dir / "loop-a" : dir / "missing" / "f";
      batch.push_back({path, contents[k]});
    }
    auto written = files::write_atomic_all(batch);
    EXPECT_EQ(written.has_value(), c.failing == 150) << c.name;
    if (!written) {
      // The error names the position in the batch, which tells the caller how many files before it
      // were written.
      EXPECT_EQ(written.error().index, c.failing) << c.name << ": " << written.error().reason;
    }
    for (std::size_t k = 0; k < 150; ++k) {
      if (k != c.failing) {
        // With failing = 70, f0 to f69 must exist and f71 to f149 must not. The failing index is
        // skipped because its path had another name.
        EXPECT_EQ(fs::exists(dir / ("f" + std::to_string(k))), k < c.failing) << c.name << " " << k;
      }
    }
    // When index 0 fails, f0 was never created and reads as empty; in the other cases it holds
    // "file 0".
    EXPECT_EQ(read_file(dir / "f0").empty(), c.failing == 0) << c.name;
    // The planted leftover of f3 must be gone in every case, even when index 0 fails and f3 itself
    // is never written. Files staged but not put in place after a failure must be cleared too.
    for (const auto& name : names_in(dir.path())) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << c.name;
  }
}

TEST(FilesRead, AFolderOrAMissingFileIsAnError) {
  testsupport::TempDir dir;
  fs::create_directories(dir / "AuthKey_K1.p8");
  EXPECT_EQ(files::read(dir / "AuthKey_K1.p8"), fail("Is a directory"));
  EXPECT_EQ(files::read(dir / "absent"), fail("No such file or directory"));
  // 200000 bytes and the 3 of "end" make 200003, so a read that stopped early would show in the
  // size.
  write_file(dir / "big", std::string(200000, 'b') + "end");
  EXPECT_EQ(files::read(dir / "big").value().size(), 200003u);
}

// What a project or home folder may hold under a file's name: each is refused at
// once with its reason, never waited on nor read whole.
TEST(FilesRead, ReadsOnlyRegularFilesAndLinksToThemWithinTheirBound) {
  testsupport::TempDir dir;
  write_file(dir / "Dioxus.toml", "[application]\nname = \"x\"\n");
  fs::create_symlink(dir / "Dioxus.toml", dir / "linked.toml");
  ASSERT_EQ(::mkfifo((dir / "fifo.toml").c_str(), 0600), 0);
  // /dev/zero never reaches an end, so it has to be refused by its type before any reading starts.
  fs::create_symlink("/dev/zero", dir / "zero.toml");
  {
    std::ofstream sparse(dir / "sparse.json");
    // Writing one byte at offset 2^30 - 1 makes a file of 1 GiB that takes almost no disk space.
    sparse.seekp((std::streamoff{1} << 30) - 1);
    sparse.put('}');
  }
  // A file of exactly the default bound is still accepted; the bound is inclusive.
  write_file(dir / "exact", std::string(files::kMaxTextBytes, 'x'));

  EXPECT_EQ(files::read(dir / "linked.toml"), "[application]\nname = \"x\"\n");
  EXPECT_EQ(files::read(dir / "fifo.toml"), fail("is a FIFO"));
  EXPECT_EQ(files::read(dir / "zero.toml"), fail("is a device"));
  EXPECT_EQ(files::read(dir / "sparse.json"), fail("is larger than 8 MB"));
  EXPECT_EQ(files::read(dir / "exact").value().size(), files::kMaxTextBytes);
  EXPECT_EQ(files::read(dir / "Dioxus.toml", 10), fail("is larger than 10 bytes"));
  // A regular file whose size says nothing of what it holds: the read stops as it passes the bound.
  EXPECT_EQ(files::read("/proc/self/maps", 100), fail("is larger than 100 bytes"));

  // The caller's stat is filled even when the read is refused, so it can learn what kind of entry
  // was there.
  struct stat opened {};
  EXPECT_EQ(files::read(dir / "fifo.toml", 100, &opened), fail("is a FIFO"));
  EXPECT_TRUE(S_ISFIFO(opened.st_mode));
}

TEST(FilesOpenRegular, GivesADescriptorOfARegularFileOnly) {
  testsupport::TempDir dir;
  write_file(dir / "app.aab", "PK");
  ASSERT_EQ(::mkfifo((dir / "fifo.aab").c_str(), 0600), 0);
  // On success the caller owns the descriptor and has to close it.
  auto fd = files::open_regular(dir / "app.aab");
  ASSERT_TRUE(fd) << fd.error();
  char buf[4];
  // The buffer has room for 4 bytes and the file holds 2, so a result of 2 shows that reading
  // starts at the first byte.
  EXPECT_EQ(::read(*fd, buf, sizeof buf), 2);
  ::close(*fd);
  EXPECT_EQ(files::open_regular(dir / "fifo.aab"), fail("is a FIFO"));
  EXPECT_EQ(files::open_regular(dir.path()), fail("Is a directory"));
}

TEST(FilesReadRegular, ReadsOnlyRegularFilesWithoutWaitingOrFollowingLinks) {
  testsupport::TempDir dir;
  write_file(dir / "outside/secret.json", "{\"private_key\": \"x\"}");
  write_file(dir / "listed/item.json", "{}");
  // One byte over the first limit used below and exactly at the second, which pins the bound as
  // inclusive.
  write_file(dir / "listed/big.json", std::string(1001, 'b'));
  fs::create_symlink(dir / "outside/secret.json", dir / "listed/link.json");
  fs::create_directories(dir / "listed/folder.json");
  ASSERT_EQ(::mkfifo((dir / "listed/fifo.json").c_str(), 0600), 0);

  EXPECT_EQ(files::read_regular(dir / "listed/item.json", 1000), "{}");
  EXPECT_EQ(files::read_regular(dir / "listed/big.json", 1000), fail("is larger than 1000 bytes"));
  EXPECT_EQ(files::read_regular(dir / "listed/big.json", 1001).value().size(), 1001u);
  // Unlike files::read, this reader refuses a link even when it leads to a regular file, so an
  // entry in a listed folder cannot bring in the contents of a file elsewhere.
  EXPECT_EQ(files::read_regular(dir / "listed/link.json", 1000), fail("a symbolic link, not a file"));
  EXPECT_EQ(files::read_regular(dir / "listed/folder.json", 1000), fail("Is a directory"));
  EXPECT_EQ(files::read_regular(dir / "listed/fifo.json", 1000), fail("is a FIFO"));  // and did not hang
  EXPECT_EQ(files::read_regular(dir / "listed/absent.json", 1000), fail("No such file or directory"));
}

TEST(WriteAtomic, ReplacesALinkItselfWhenAskedAndLeavesItsTargetAlone) {
  testsupport::TempDir dir;
  write_file(dir / "outside/settings.json", "theirs");
  fs::permissions(dir / "outside/settings.json", fs::perms(0644));
  fs::create_directories(dir / "library");
  fs::create_symlink(dir / "outside/settings.json", dir / "library/item.json");

  // Links::replace puts the new file in the place of the link's own name; by default the same call
  // would have overwritten the file outside the library.
  ASSERT_TRUE(files::write_atomic(dir / "library/item.json", "ours", std::nullopt, files::Links::replace));
  EXPECT_FALSE(fs::is_symlink(dir / "library/item.json"));
  EXPECT_EQ(read_file(dir / "library/item.json"), "ours");
  EXPECT_EQ(read_file(dir / "outside/settings.json"), "theirs");
  EXPECT_EQ(names_in(dir / "library"), (std::set<std::string>{"item.json"}));
}

TEST(CreateDirs, GivesNewFoldersTheExactMode) {
  testsupport::TempDir dir;
  ASSERT_TRUE(files::create_dirs(dir / "a/b", 0700));
  // The parent made on the way gets the asked mode as well, not just the last folder.
  EXPECT_EQ(file_mode(dir / "a"), 0700u);
  EXPECT_EQ(file_mode(dir / "a/b"), 0700u);
}

TEST(CreateDirs, NewFoldersFollowTheUmaskAndPrivateOnesAreExact) {
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    mode_t umask;
    std::optional<mode_t> asked;
    mode_t made;
  };
  // With no mode, 0777 is cut by the umask: 0777 & ~022 = 0755. An asked 0777 is cut in the same
  // way, to 0750 under 027. An asked 0700 is exact: umask 0277 alone would leave 0700 & ~0277 =
  // 0500, a folder its owner could not write in.
  for (auto c : {Case{"default", 022, std::nullopt, 0755},
                 {"default, group-friendly umask", 002, std::nullopt, 0775},
                 {"default, strict umask", 077, std::nullopt, 0700},
                 {"locale folder", 027, 0777, 0750},
                 {"key folder", 022, 0700, 0700},
                 {"key folder, odd umask", 0277, 0700, 0700}}) {
    auto top = dir / c.name;
    {
      // The inner scope ends before the modes are checked, so the unusual mask covers nothing but
      // the call under test.
      ScopedUmask mask(c.umask);
      ASSERT_TRUE(c.asked ? files::create_dirs(top / "a/b", *c.asked) : files::create_dirs(top / "a/b")) << c.name;
    }
    EXPECT_EQ(file_mode(top), c.made) << c.name;
    EXPECT_EQ(file_mode(top / "a/b"), c.made) << c.name;
  }
}

TEST(CreateDirs, LeavesWhatExistsAsItIsAndRefusesNonFolders) {
  ScopedUmask mask(022);
  testsupport::TempDir dir;
  fs::create_directories(dir / "shared");
  fs::permissions(dir / "shared", fs::perms(0755));
  // A link to a folder counts as an existing folder: the call succeeds and neither the link nor
  // the folder's mode changes.
  fs::create_directory_symlink(dir / "shared", dir / "keys");
  write_file(dir / "file", "x");
  fs::permissions(dir / "file", fs::perms(0644));
  fs::create_symlink(dir / "file", dir / "file-link");

  EXPECT_TRUE(files::create_dirs(dir / "shared", 0700));
  EXPECT_TRUE(files::create_dirs(dir / "keys", 0700));
  EXPECT_TRUE(fs::is_symlink(dir / "keys"));
  EXPECT_EQ(file_mode(dir / "shared"), 0755u);

  EXPECT_EQ(files::create_dirs(dir / "file", 0700), fail("File exists"));
  EXPECT_EQ(files::create_dirs(dir / "file-link", 0700), fail("File exists"));
  // Here a file stands where a parent folder is needed, so the reason differs from that for a file
  // at the final name.
  EXPECT_EQ(files::create_dirs(dir / "file/below", 0700), fail("Not a directory"));
  EXPECT_EQ(file_mode(dir / "file"), 0644u);
  EXPECT_TRUE(fs::is_symlink(dir / "file-link"));
}

TEST(CopyDestination, NeverNamesAnotherFile) {
  testsupport::TempDir dir;
  write_file(dir / "in/key.json", "mine");
  write_file(dir / "in/.env", "hidden");
  const fs::path to = dir / "to";
  // The call only picks a name and copies nothing, so the test itself writes each file that makes
  // a name taken.
  fs::create_directories(to);
  EXPECT_EQ(files::copy_destination(dir / "in/key.json", to), to / "key.json") << "a free name";
  write_file(to / "key.json", "mine");
  EXPECT_EQ(files::copy_destination(dir / "in/key.json", to), to / "key.json") << "the same bytes already";

  write_file(to / "key.json", "another account's");
  EXPECT_EQ(files::copy_destination(dir / "in/key.json", to), to / "key (2).json");
  write_file(to / "key (2).json", "a third");
  fs::create_directory(to / "key (3).json");
  fs::create_symlink(dir / "in/key.json", to / "key (4).json");  // a link counts as taken, even to the same bytes
  // key.json and key (2).json hold other bytes, (3) is a folder and (4) a link, so the first free
  // number is 5.
  EXPECT_EQ(files::copy_destination(dir / "in/key.json", to), to / "key (5).json");
  write_file(to / "key (5).json", "mine");
  EXPECT_EQ(files::copy_destination(dir / "in/key.json", to), to / "key (5).json") << "found again, not copied twice";

  write_file(to / ".env", "other");
  // The leading dot does not start an extension, so the whole of ".env" is the stem and the number
  // goes at the end.
  EXPECT_EQ(files::copy_destination(dir / "in/.env", to), to / ".env (2)");
  EXPECT_EQ(files::copy_destination(dir / "in/missing.json", to), fail("No such file or directory"));
  EXPECT_EQ(read_file(to / "key.json"), "another account's");
}

TEST(WriteNew, CreatesOnlyANewFileWithTheExactMode) {
  testsupport::TempDir dir;
  // Set after the temporary folder is made, so the folder keeps its owner's write bit. Under this
  // mask a plain create with 0600 would give 0600 & ~0277 = 0400.
  ScopedUmask mask(0277);
  ASSERT_TRUE(files::write_new(dir / "key.p8", "secret", 0600));
  EXPECT_EQ(read_file(dir / "key.p8"), "secret");
  EXPECT_EQ(file_mode(dir / "key.p8"), 0600u) << "the umask took no bit";

  EXPECT_EQ(files::write_new(dir / "key.p8", "other", 0600), fail("File exists"));
  EXPECT_EQ(read_file(dir / "key.p8"), "secret");
  // The link's target does not exist, so a create that followed the link would succeed and make a
  // file somewhere else.
  fs::create_symlink(dir / "elsewhere", dir / "link.p8");
  EXPECT_EQ(files::write_new(dir / "link.p8", "other", 0600), fail("File exists"));
  EXPECT_FALSE(fs::exists(dir / "elsewhere")) << "a link at the name is never followed";
  EXPECT_EQ(files::write_new(dir / "missing/key.p8", "x", 0600), fail("No such file or directory"));
}

TEST(Paths, FollowTheEnvironment) {
  testsupport::IsolatedHome home;
  EXPECT_EQ(paths::home(), home.home());
  EXPECT_EQ(paths::config_dir(), home.config());
  EXPECT_EQ(paths::expand_home("~/keys"), home.home() / "keys");
  // Only a tilde at the start stands for the home folder; one further in is an ordinary name.
  EXPECT_EQ(paths::expand_home("/abs/~/x"), std::filesystem::path("/abs/~/x"));
  // With the variable removed, the configuration folder falls back to .config under the home
  // folder.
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
    // The comparison must not depend on the order of its arguments.
    EXPECT_EQ(paths::same_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
    // Keys must be equal exactly when the paths are the same, so that looking up by key agrees
    // with comparing directly.
    EXPECT_EQ(paths::same_path_key(c.a) == paths::same_path_key(c.b), c.same) << c.a << " vs " << c.b;
  }
}
