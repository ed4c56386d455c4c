/*
 * Answers a variable from the map of file values first, and asks the process environment only for
 * names the map lacks.
 */
#include "workspace/env.hpp"

#include <cstdlib>

#include "text/text.hpp"

namespace workspace {

std::optional<std::string> EnvLookup::get(std::string_view name) const {
  if (auto it = vars_.find(name); it != vars_.end()) {
    if (it->second.empty()) return std::nullopt;
    return it->second;
  }
  // getenv needs a terminating NUL, which a string_view does not promise.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value || !*value || !text::valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

EnvLookup env_lookup(const std::filesystem::path& project_folder) {
  return EnvLookup(settings::load_env({project_folder / ".env", project_folder / "fastlane" / ".env"}));
}

}  // namespace workspace
