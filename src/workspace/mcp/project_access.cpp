#include "workspace/mcp/project_access.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "settings.hpp"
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
  for (const auto& recent : settings::load_settings().recent_projects)
    if (same_path(recent, folder)) return Project(folder);
  if (is_state_file_folder(folder)) return Project(folder);
  return fail(fmt::format("{} is not a Dravenholt project: open it once in Dravenholt, or pick one from list_projects",
                          *given));
}

project::ProjectState Project::state() const {
  auto state = project::load_project_state(folder_);
  bool changed = checks::seed_identity(state, folder_);
  auto settings = settings::load_settings();
  changed = checks::seed_release_fields(state, folder_, settings) || changed;
  if (changed) project::save_project_state(folder_, state);
  return state;
}

nlohmann::json Project::describe() const {
  auto state = this->state();
  return edits::describe(folder_, state, settings::load_settings());
}

Result<nlohmann::json> Project::change(const Edit& f) const {
  auto state = this->state();
  auto answer = f(state);
  if (!answer) return answer;
  if (auto saved = project::store_project_state(folder_, state); !saved) return fail(saved.error());
  return answer;
}

jobs::Log::Shared lines() { return {}; }

}  // namespace workspace::mcp
