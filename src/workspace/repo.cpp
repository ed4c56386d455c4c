#include "workspace/repo.hpp"

#include <fmt/format.h>

#include <vector>

#include "proc/proc.hpp"
#include "text/text.hpp"
#include "workspace/host.hpp"

namespace workspace::repo {
namespace {

// A query that printed nothing gives nothing.
std::optional<std::string> nonempty(std::optional<std::string> out) {
  if (out && out->empty()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> git(const std::filesystem::path& folder, std::initializer_list<std::string_view> arguments) {
  proc::Command command{.program = "git", .args = {"-C", folder.string()}};
  for (auto a : arguments) command.args.emplace_back(a);
  auto out = proc::run(command);
  if (!out || out->exit_code != 0) return std::nullopt;
  return std::string(text::trim(text::lossy(out->out)));
}

RepoState repo_state(const std::filesystem::path& folder) {
  RepoState state;
  if (git(folder, {"rev-parse", "--is-inside-work-tree"}) != "true") return state;
  state.is_repo = true;
  state.remote = nonempty(git(folder, {"remote", "get-url", "origin"}));
  if (!state.remote)
    if (auto remotes = nonempty(git(folder, {"remote"}))) {
      auto first = text::lines(*remotes).front();
      if (!first.empty()) state.remote = std::string(first);
    }
  if (auto count = git(folder, {"rev-list", "--count", "@{u}..HEAD"}))
    if (auto n = text::parse_u32(*count)) {
      state.has_upstream = true;
      state.unpushed = *n;
    }
  if (auto status = nonempty(git(folder, {"status", "--porcelain"})))
    state.uncommitted = static_cast<std::uint32_t>(text::lines(*status).size());
  state.last_commit = git(folder, {"log", "-1", "--format=%cs"}).value_or("");
  return state;
}

std::string RepoState::summary() const {
  if (!is_repo) return "Not a git repository \u2014 nothing backs this code up";
  if (!remote) return fmt::format("No remote \u2014 the code exists only on this {}", host::computer());
  std::string push;
  if (!has_upstream)
    push = "the branch has no upstream \u2014 it has never been pushed";
  else if (unpushed != 0)
    push = fmt::format("{} commit(s) not pushed", unpushed);
  else
    push = "everything committed is pushed";
  std::string out = fmt::format("{} \u00b7 {}", *remote, push);
  if (uncommitted != 0) out += fmt::format(" \u00b7 {} uncommitted file(s)", uncommitted);
  if (!last_commit.empty()) out += fmt::format(" \u00b7 last commit {}", last_commit);
  return out;
}

}  // namespace workspace::repo
