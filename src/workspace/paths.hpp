#pragma once
// Paths inside a project folder and the test for a Dioxus project.
//
//   if (auto logo = workspace::project_path(dir, state.logo_dest)) write_logo(*logo);
//
// Pure apart from reading the file system; safe from any thread.
#include <filesystem>
#include <optional>
#include <string_view>

namespace workspace {

// Nothing for blank text; else the trimmed text with a leading "~/" expanded to
// the home folder, used as it is when absolute, else joined to `folder`.
std::optional<std::filesystem::path> project_path(const std::filesystem::path& folder, std::string_view text);

// True when `Dioxus.toml` in the folder is a file, or the folder's `Cargo.toml`
// can be read and contains "dioxus" anywhere (comments included). Never fails.
bool is_dioxus_project(const std::filesystem::path& folder);

}  // namespace workspace
