/*
 * Turns a path typed by the user into one that can be used from a project folder, and recognises
 * Dioxus projects by their files.
 */
#include "workspace/paths.hpp"

#include <system_error>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "text/text.hpp"

namespace workspace {
namespace fs = std::filesystem;

std::optional<fs::path> project_path(const fs::path& folder, std::string_view text) {
  auto t = text::trim(text);
  if (t.empty()) return std::nullopt;
  fs::path p(t);
  // Only "~/" is expanded: "~x" stays an ordinary name. When no home folder is known, "~/x" stays
  // relative too and is joined to `folder`.
  if (t.starts_with("~/"))
    if (auto home = paths::home()) p = *home / t.substr(2);
  return p.is_absolute() ? p : folder / p;
}

bool is_dioxus_project(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_regular_file(folder / "Dioxus.toml", ec)) return true;
  auto cargo = files::read(folder / "Cargo.toml");
  // The search is case-sensitive, and a file that can't be read or isn't UTF-8 counts as no match.
  return cargo && text::valid_utf8(*cargo) && cargo->find("dioxus") != std::string::npos;
}

}  // namespace workspace
