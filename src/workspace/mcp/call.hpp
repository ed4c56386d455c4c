#pragma once
// The program's side of every tool call: dispatch by tool name and the argument
// readers the tools share.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "rt/rt.hpp"

namespace workspace::mcp {

// Runs the tool `name` with `arguments`; a JSON value, or an error text for the assistant.
rt::Task<Result<nlohmann::json>> call(std::string name, nlohmann::json arguments);

// "list_projects": the recent projects, most recent first; a folder that is gone is marked missing.
nlohmann::json list_projects();

// A required text argument, trimmed; "{name} is required" when missing, not text or blank.
Result<std::string> text(const nlohmann::json& arguments, std::string_view name);
// The store language code `text` names (ASCII case ignored), as the table writes it.
Result<std::string> known_locale(std::string_view text);
// The English name of a store language code (exact match), else "".
std::string_view locale_name(std::string_view code);
// The last 60 lines (all of them when there are fewer).
std::vector<std::string> tail(const std::vector<std::string>& lines);

}  // namespace workspace::mcp
