#pragma once
// The tools that read and change one project: its description, the five edits
// the window's App, Version, Languages, Screenshots and Store text steps make,
// and the screenshot and build runs. Each takes the call's arguments value and
// gives its answer or the error text for the assistant; a refused edit saves nothing.
//
//   auto answer = workspace::mcp::edits::set_version(json{{"project", dir}, {"bump", "minor"}});
//
// The edits are blocking file work on the server's thread; `generate` and `run`
// hand their heavy work to the blocking pool and child processes.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "project.hpp"
#include "rt/rt.hpp"
#include "settings.hpp"
#include "workspace/env.hpp"

namespace workspace::mcp::edits {

using nlohmann::json;

// The full project description (every store text with its text).
json describe(const std::filesystem::path& folder, const project::ProjectState& state,
              const settings::Settings& settings);
// The same with the project's variables as already read (`env_lookup` of the folder).
json describe(const std::filesystem::path& folder, const project::ProjectState& state,
              const settings::Settings& settings, const EnvLookup& env);
// The description with the store texts of every language but `language` cut to
// their counts and limits.
json brief(json description, const std::optional<std::string>& language);

// "Desktop", "iOS", "Android" or "iOS + Android".
std::string_view platform_label(project::PlatformType p);

Result<json> get_project(const json& arguments);
Result<json> set_app(const json& arguments);
Result<json> set_version(const json& arguments);
Result<json> set_languages(const json& arguments);
Result<json> set_screens(const json& arguments);
Result<json> set_store_text(const json& arguments);

// "generate_screenshots": the simple-style store screenshots of every language.
rt::Task<Result<json>> generate(json arguments);
// "build": one of the project's three builds.
rt::Task<Result<json>> run(json arguments);

}  // namespace workspace::mcp::edits
