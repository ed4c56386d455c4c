#include "workspace/build_inputs.hpp"

#include <algorithm>

#include "text/text.hpp"
#include "workspace/artifacts.hpp"
#include "workspace/checks.hpp"

namespace workspace::jobs {
namespace {

bool blank(std::string_view s) { return text::trim(s).empty(); }

}  // namespace

BuildInputs BuildInputs::of(const std::filesystem::path& dir, const project::ProjectState& state,
                            const settings::Settings& settings) {
  BuildInputs in;
  in.dir = dir;
  in.app_name = state.app_name;
  in.project_slug = state.project_slug;
  in.ios_bundle_id = state.ios_bundle_id;
  in.android_bundle_id = state.android_bundle_id;
  in.signing_identity = settings.apple_identity;
  in.provisioning_profile = state.provisioning_profile;
  in.version = std::string(text::trim(state.version));
  in.keystore_path = settings.android_keystore_path;
  in.key_alias = workspace::key_alias(state);
  in.logo_dest = state.logo_dest;
  if (state.logo_path) in.logo_path = state.logo_path->string();
  in.build_number = state.ios_build_number;
  in.version_code = state.android_version_code;
  return in;
}

std::optional<std::string> BuildInputs::problem(std::string_view script) const {
  if (blank(app_name) || blank(project_slug) || (blank(ios_bundle_id) && blank(android_bundle_id)))
    return "App Name, Project Slug, and at least one Bundle ID are required. Fill them in the App step.";
  if (!checks::valid_version(version)) return "Set a valid version (e.g. 1.2.0) in the Version step.";
  if (script.find("ios") != std::string_view::npos && (blank(signing_identity) || blank(provisioning_profile)))
    return "Apple Identity and Provisioning Profile are required for iOS. Set them in the Accounts step.";
  if (script == "build_android_release.sh") {
    auto rows = artifacts::resolve_android_signing(dir, keystore_path, key_alias).checks();
    if (!std::ranges::all_of(rows, &CredCheck::ok))
      return "The Android upload key isn't set up. Choose or create it in the Accounts step, under Android upload key.";
  }
  return std::nullopt;
}

}  // namespace workspace::jobs
