#include "workspace/keys_dir.hpp"

#include <string>

#include "base/paths.hpp"
#include "text/text.hpp"

namespace workspace {

std::filesystem::path keys_dir(const settings::Settings& settings) {
  std::string dir(text::trim(settings.keys_dir));
  if (dir.empty()) return paths::home().value_or(std::filesystem::path()) / "keys";
  return dir.starts_with("~/") ? paths::expand_home(dir) : std::filesystem::path(dir);
}

}  // namespace workspace
