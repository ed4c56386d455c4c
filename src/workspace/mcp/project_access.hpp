#pragma once
// One project as the tools reach it, named by the absolute path of its folder and
// valid for one tool call. Nothing is cached: every read loads the state file
// afresh and every change saves it at once, so the window and the tool server
// share the file (the last writer wins).
//
//   auto project = Project::from(arguments);
//   if (!project) return fail(project.error());
//   auto answer = project->change([&](project::ProjectState& s) -> Result<nlohmann::json> { ...; return nullptr; });
//
// Blocking file work on the caller's thread.
#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>

#include "base/paths.hpp"
#include "base/result.hpp"
#include "project.hpp"
#include "workspace/jobs.hpp"

namespace workspace::mcp {

class Project {
 public:
  // An edit of the state: its own answer (null for none) or a refusal.
  using Edit = std::function<Result<nlohmann::json>(project::ProjectState&)>;

  // Checks the "project" argument: an absolute path of an existing folder that
  // is a recent project or holds a state file.
  static Result<Project> from(const nlohmann::json& arguments);

  const std::filesystem::path& folder() const { return folder_; }

  // The state read afresh and seeded from the project's files; a seeding that
  // changed anything is saved at once.
  project::ProjectState state() const;
  // The full project description.
  nlohmann::json describe() const;
  // Reads the state, runs `f` and saves what it left, unless it refused. A failed
  // save is the answer too, so the assistant never hears of an edit that was lost.
  Result<nlohmann::json> change(const Edit& f) const;

 private:
  explicit Project(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

// True when the two paths name the same components (a trailing or doubled
// separator makes no difference).
using paths::same_path;

// A new, empty in-memory job log; pass it as the job's `Log` and read its lines afterwards.
jobs::Log::Shared lines();

}  // namespace workspace::mcp
