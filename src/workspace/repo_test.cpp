/*
 * Builds real repositories in temporary folders with the `git` command and checks the state read
 * from each and the sentence made of it. The first test takes one folder through its life, so each
 * step relies on the commits and remotes left by the steps before it. The others check how a git
 * command's result is returned, and the summary of states built by hand.
 */
#include "workspace/repo.hpp"

#include <gtest/gtest.h>

#include "testsupport/testsupport.hpp"
#include "workspace/host_test_support.hpp"
#include "workspace/ws_test_support.hpp"

namespace workspace::repo {
namespace {

namespace fs = std::filesystem;
using workspace::testing::git;

TEST(RepoState, WhatGitKnowsOfTheFolderAndItsRemote) {
  testsupport::IsolatedHome home;
  testsupport::TempDir dir;
  const fs::path app = dir / "app";
  fs::create_directories(app);
  EXPECT_EQ(repo_state(app), RepoState{});
  EXPECT_EQ(repo_state(app).summary(), "Not a git repository \u2014 nothing backs this code up");
  EXPECT_EQ(repo_state(dir / "missing"), RepoState{});

  git(app, {"init", "-q", "-b", "main"});
  testsupport::write_file(app / "a.rs", "a");
  testsupport::write_file(app / "b.rs", "b");
  // Both files are untracked, yet they count as the 2 uncommitted ones. The date stays empty
  // because there is no commit.
  EXPECT_EQ(repo_state(app), (RepoState{"", std::nullopt, false, 0, 2, true})) << "no commit yet";
  {
    // The block ends this override before the next one is made, so the two never overlap.
    host::test_support::AppleTools linux(false);
    EXPECT_EQ(repo_state(app).summary(), "No remote \u2014 the code exists only on this computer");
  }
  host::test_support::AppleTools mac(true);
  EXPECT_EQ(repo_state(app).summary(), "No remote \u2014 the code exists only on this Mac");

  git(app, {"add", "a.rs"});
  git(app, {"commit", "-qm", "first"});
  git(app, {"remote", "add", "upstream", "https://example.com/up.git"});
  testsupport::write_file(app / "a.rs", "changed");
  // The 2 are the changed a.rs and the untracked b.rs. With no remote called origin, the remote's
  // name is reported and not its URL.
  EXPECT_EQ(repo_state(app), (RepoState{"2026-01-15", "upstream", false, 0, 2, true})) << "the first remote's name";
  EXPECT_EQ(repo_state(app).summary(),
            "upstream \u00b7 the branch has no upstream \u2014 it has never been pushed \u00b7 2 uncommitted file(s) "
            "\u00b7 last commit 2026-01-15");

  const fs::path bare = dir / "bare.git";
  fs::create_directories(bare);
  git(bare, {"init", "-q", "--bare", "-b", "main"});
  git(app, {"remote", "add", "origin", bare.string()});
  // `-u` gives main an upstream. That turns the third field true and lets the later plain push
  // find its target.
  git(app, {"push", "-q", "-u", "origin", "main"});
  git(app, {"add", "-A"});
  git(app, {"commit", "-qm", "second"});
  EXPECT_EQ(repo_state(app), (RepoState{"2026-01-15", bare.string(), true, 1, 0, true})) << "origin's URL wins";
  EXPECT_EQ(repo_state(app).summary(), bare.string() + " \u00b7 1 commit(s) not pushed \u00b7 last commit 2026-01-15");
  git(app, {"push", "-q"});
  EXPECT_EQ(repo_state(app).summary(),
            bare.string() + " \u00b7 everything committed is pushed \u00b7 last commit 2026-01-15");
}

TEST(RepoGit, TrimmedOutputOrNothing) {
  testsupport::TempDir dir;
  git(dir.path(), {"init", "-q"});
  EXPECT_EQ(git(dir.path(), {"rev-parse", "--is-inside-work-tree"}), "true\n");
  // The unqualified `git` above is the test helper, which keeps the line feed; the qualified one
  // trims it.
  EXPECT_EQ(repo::git(dir.path(), {"rev-parse", "--is-inside-work-tree"}), "true");
  EXPECT_EQ(repo::git(dir.path(), {"no-such-command"}), std::nullopt);
  EXPECT_EQ(repo::git(dir / "missing", {"status"}), std::nullopt);
}

TEST(RepoSummary, EachPart) {
  struct Case {
    RepoState state;
    std::string summary;
  };
  // The first entry names `Case` so the element type can be deduced for the others. An empty date
  // or a zero count drops its part of the sentence.
  for (const auto& c : {
           Case{{"", "origin", true, 0, 0, true}, "origin \u00b7 everything committed is pushed"},
           {{"", "origin", true, 3, 1, true}, "origin \u00b7 3 commit(s) not pushed \u00b7 1 uncommitted file(s)"},
           {{"2026-02-01", "git@host:me/app.git", false, 0, 0, true},
            "git@host:me/app.git \u00b7 the branch has no upstream \u2014 it has never been pushed \u00b7 last commit "
            "2026-02-01"},
       })
    EXPECT_EQ(c.state.summary(), c.summary);
}

}  // namespace
}  // namespace workspace::repo
