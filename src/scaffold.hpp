#pragma once
// Files the program writes into a project: the minimal Dioxus app of a new
// project (`Cargo.toml`, `Dioxus.toml`, `src/main.rs`, `.gitignore`, and for
// iOS `Entitlements.plist` and `build_number.txt`).
//
//   if (auto r = scaffold::scaffold_new_project(parent / slug, name, slug, bundle_id, platform); !r)
//     form_error.set(r.error());
//
// Blocking file work on the caller's thread.
#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "project.hpp"

namespace scaffold {

// Writes a new Dioxus app into `folder`, creating it (and "src", "assets").
// Refuses a folder that already holds anything, so no user file is replaced.
// The texts are escaped for each file's format, so any name gives valid files.
// Errors: "{folder} already exists and is not empty", "Cannot create src/: {}",
// "Cannot create assets/: {}", "Cannot write Cargo.toml: {}",
// "Cannot write Dioxus.toml: {}", "Cannot write src/main.rs: {}". Failures to
// write `.gitignore`, `Entitlements.plist` or `build_number.txt` are ignored.
Result<void> scaffold_new_project(const std::filesystem::path& folder, std::string_view app_name, std::string_view slug,
                                  std::string_view bundle_id, project::PlatformType platform);

}  // namespace scaffold
