#pragma once
// Seeding: fills the empty identity and release fields of a project's state
// from what the project's own files already declare (`Dioxus.toml`,
// `Cargo.toml`, build scripts, an Xcode project, a fastlane `Appfile`, Gradle
// scripts, the `.env` files, earlier `dx` output).
//
//   auto state = project::load_project_state(dir);
//   bool changed = workspace::checks::seed_identity(state, dir);
//   changed |= workspace::checks::seed_release_fields(state, dir, settings);
//   if (changed) project::save_project_state(dir, state);
//
// Only empty (blank, or 0) fields are filled, except that a project with no
// identity at all may also take its platform and version. Nothing is written;
// every call reads the files afresh, and none when there is nothing left to fill.
// Runs on the caller's thread.
#include <filesystem>
#include <functional>

#include "project.hpp"
#include "settings.hpp"
#include "settings_env.hpp"

namespace workspace::checks {

// Fills `app_name`, `project_slug`, `ios_bundle_id` and `android_bundle_id`;
// true when one of them was set.
bool seed_identity(project::ProjectState& state, const std::filesystem::path& folder);
// The same with the project's `.env` variables as already read (`load_env` of its
// ".env" and "fastlane/.env"), or read here when they are asked for.
bool seed_identity(project::ProjectState& state, const std::filesystem::path& folder,
                   const std::function<const settings::EnvMap&()>& env);

// Fills `version`, `ios_build_number`, `android_version_code` and
// `provisioning_profile`; true when the version was empty or another was set.
bool seed_release_fields(project::ProjectState& state, const std::filesystem::path& folder,
                         const settings::Settings& settings);

}  // namespace workspace::checks
