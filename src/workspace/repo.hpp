#pragma once
// What git knows about a project folder: is it a work tree, where is its remote,
// is everything pushed, what is left uncommitted, when was the last commit.
//
//   auto repo = workspace::repo::repo_state(dir);
//   show(repo.summary());   // "git@host:me/app.git · everything committed is pushed"
//
// Runs `git` and blocks until it ends (six short queries for `repo_state`); the
// workspace calls it on the window's thread when its checks refresh. No shared
// state; safe from any thread.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace workspace::repo {

struct RepoState {
  std::string last_commit;            // committer date "YYYY-MM-DD"; empty without commits
  std::optional<std::string> remote;  // the URL of "origin", else the first remote's name
  bool has_upstream = false;
  std::uint32_t unpushed = 0;     // commits the upstream lacks
  std::uint32_t uncommitted = 0;  // changed or untracked files
  bool is_repo = false;           // inside a git work tree; when false every field is empty

  bool operator==(const RepoState&) const = default;

  // One line for the user: where the code is backed up, and what is not yet.
  std::string summary() const;
};

// `git -C {folder} {arguments}`: its standard output (invalid UTF-8 replaced), trimmed;
// nothing when git cannot start or ends with a failure.
std::optional<std::string> git(const std::filesystem::path& folder, std::initializer_list<std::string_view> arguments);

RepoState repo_state(const std::filesystem::path& folder);

}  // namespace workspace::repo
