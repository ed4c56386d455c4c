/*
 * Decides which folder a tool call may work on, then reads, seeds and saves that project's state.
 * `from` is the way in; `state`, `describe` and `change` go through the private `read`, which
 * loads the file and saves what the seeding changed. `change` then runs the edit on the loaded
 * state and merges it against the base that `read` kept. Copies of a `Project` share one record of
 * settings and variables.
 */
#include "workspace/mcp/project_access.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "settings.hpp"
#include "warn.hpp"
#include "workspace/mcp/call.hpp"
#include "workspace/mcp/edits.hpp"
#include "workspace/seeding.hpp"

namespace workspace::mcp {
namespace fs = std::filesystem;

namespace {

bool is_state_file_folder(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / "dravenholt.json", ec) || fs::is_regular_file(folder / "morrowfane.json", ec);
}

}  // namespace

Result<Project> Project::from(const nlohmann::json& arguments) {
  auto given = text(arguments, "project");
  if (!given) return fail(given.error());
  fs::path folder(*given);
  if (!folder.is_absolute()) return fail("project must be an absolute path");
  std::error_code ec;
  // The system reads a path only up to a NUL, so one holding a NUL names no folder we could check.
  if (given->contains('\0') || !fs::is_directory(folder, ec)) return fail(fmt::format("{} is not a folder", *given));
  // The settings are needed at once for the recent list; the variables stay unset until the first
  // `env()`.
  auto reads = std::make_shared<Reads>(Reads{settings::load_settings(), std::nullopt});
  for (const auto& recent : reads->settings.recent_projects)
    if (same_path(recent, folder)) return Project(folder, std::move(reads));
  if (is_state_file_folder(folder)) return Project(folder, std::move(reads));
  return fail(fmt::format("{} is not a Dravenholt project: open it once in Dravenholt, or pick one from list_projects",
                          *given));
}

// The record sits behind a shared pointer, so this const method can fill it and copies of the
// `Project` see the result.
const EnvLookup& Project::env() const {
  if (!reads_->env) reads_->env = env_lookup(folder_);
  return *reads_->env;
}

Result<Project::Read> Project::read() const {
  auto loaded = project::open_project_state(folder_);
  if (loaded.problem)
    return fail(
        fmt::format("{} could not be read: {}. Nothing was changed; mend the file, or make any change in the "
                    "Dravenholt window that has this project open, which then saves its copy over it.",
                    project::project_state_path(folder_).string(), *loaded.problem));
  // Braced initialisers run left to right, so the copy is taken before the move empties
  // `loaded.state`.
  Read read{loaded.state, std::move(loaded.state)};
  bool changed =
      checks::seed_identity(read.state, folder_, [this]() -> const settings::EnvMap& { return env().vars(); });
  // The call stands left of `||` so that it runs even when the identity seeding has already
  // changed something.
  changed = checks::seed_release_fields(read.state, folder_, settings()) || changed;
  if (!changed) return read;
  // After a save, the merged record is both state and base, so a later save finds just the edit's
  // own differences. After a failure the base stays unseeded, so the seeded fields still count as
  // changes.
  if (auto saved = project::merge_project_state(folder_, read.base, read.state))
    read.state = read.base = std::move(*saved);
  else
    warn::print(saved.error());  // the edit's own save tries again, and answers its failure
  return read;
}

Result<project::ProjectState> Project::state() const {
  auto read = this->read();
  if (!read) return fail(read.error());
  return std::move(read->state);
}

Result<nlohmann::json> Project::describe() const {
  auto state = this->state();
  if (!state) return fail(state.error());
  return edits::describe(folder_, *state, settings(), env());
}

Result<nlohmann::json> Project::change(const Edit& f) const {
  auto read = this->read();
  if (!read) return fail(read.error());
  // The edit works on a copy in memory: a refusal returns before the save and drops whatever it
  // altered, but a seeding that `read` has saved stays.
  auto answer = f(read->state);
  if (!answer) return answer;
  if (auto saved = project::merge_project_state(folder_, read->base, read->state); !saved) return fail(saved.error());
  return answer;
}

jobs::Log::Shared lines() { return {}; }

}  // namespace workspace::mcp
