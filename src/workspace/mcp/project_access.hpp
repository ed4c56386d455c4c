#pragma once
// One project as the tools reach it, named by the absolute path of its folder and
// valid for one tool call. Nothing outlives the call: every read loads the state
// file afresh and every change saves it at once, writing only the fields the call
// changed onto the file as it is then, so the window and other tool servers share the
// file without undoing each other's edits. A state file that cannot be read is an
// error, never a new project's defaults. Within the call, the global settings and
// the project's `.env` variables are read once, when first needed.
//
//   auto project = Project::from(arguments);
//   if (!project) return fail(project.error());
//   auto answer = project->change([&](project::ProjectState& s) -> Result<nlohmann::json> { ...; return nullptr; });
//
// Blocking file work on the caller's thread.
#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/paths.hpp"
#include "base/result.hpp"
#include "project.hpp"
#include "settings.hpp"
#include "workspace/env.hpp"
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
  // The global settings as this call read them.
  const settings::Settings& settings() const { return reads_->settings; }
  // The project's variables (its `.env` files, then the process environment).
  const EnvLookup& env() const;

  // The state read afresh and seeded from the project's files; a seeding that
  // changed anything is saved at once. Fails, naming the file and the reason, when
  // the state file is there but cannot be read.
  Result<project::ProjectState> state() const;
  // The full project description.
  Result<nlohmann::json> describe() const;
  // Reads the state, runs `f` and saves what it left, unless it refused. A failed
  // save is the answer too, so the assistant never hears of an edit that was lost.
  Result<nlohmann::json> change(const Edit& f) const;

 private:
  // What the call has read once; shared by the copies of a `Project`.
  struct Reads {
    settings::Settings settings;
    std::optional<EnvLookup> env;
  };

  // The state as `state()` gives it, and the record it was made from as the file held
  // it then (or as the seeding saved it): what a save compares the state with.
  struct Read {
    project::ProjectState state;
    project::ProjectState base;
  };
  Result<Read> read() const;

  Project(std::filesystem::path folder, std::shared_ptr<Reads> reads)
      : folder_(std::move(folder)), reads_(std::move(reads)) {}
  std::filesystem::path folder_;
  std::shared_ptr<Reads> reads_;
};

// True when the two paths name the same components (a trailing or doubled
// separator makes no difference).
using paths::same_path;

// A new, empty in-memory job log; pass it as the job's `Log` and read its lines afterwards.
jobs::Log::Shared lines();

}  // namespace workspace::mcp
