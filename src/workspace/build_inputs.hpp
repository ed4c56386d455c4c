#pragma once
// What one build needs, gathered from the project state and the global settings
// when the build starts, and the check that tells the user what is still missing.
//
//   auto inputs = workspace::jobs::BuildInputs::of(dir, state, settings);
//   if (auto why = inputs.problem("build_apk.sh")) return fail(*why);
//
// A plain value; `problem` may run the Keychain tool (the upload key check).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "project.hpp"
#include "settings.hpp"

namespace workspace::jobs {

struct BuildInputs {
  std::filesystem::path dir;
  std::string app_name;
  std::string project_slug;
  std::string ios_bundle_id;
  std::string android_bundle_id;
  std::string signing_identity;  // settings `apple_identity`
  std::string provisioning_profile;
  std::string version;        // trimmed
  std::string keystore_path;  // settings `android_keystore_path`
  std::string key_alias;      // `workspace::key_alias(state)`
  std::string logo_dest;
  std::optional<std::string> logo_path;
  std::uint32_t build_number = 0;  // state `ios_build_number`
  std::uint32_t version_code = 0;  // state `android_version_code`

  static BuildInputs of(const std::filesystem::path& dir, const project::ProjectState& state,
                        const settings::Settings& settings);

  // The first reason the script cannot run yet, naming the step that fixes it; none when it may run.
  std::optional<std::string> problem(std::string_view script) const;
};

}  // namespace workspace::jobs
