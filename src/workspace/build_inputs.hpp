#pragma once
// What one build needs, gathered from the project state and the global settings
// when the build starts, and the check that tells the user what is still missing;
// the check that every store language has source screenshots; and the two file
// pickers of the job module (source screenshots, app logo).
//
//   auto inputs = workspace::jobs::BuildInputs::of(dir, state, settings);
//   if (auto why = inputs.problem("build_apk.sh")) return fail(*why);
//   button(cls("btn"), on_click([ws] { workspace::jobs::pick_sources(ws); }), "Add screenshots")
//
// `BuildInputs` is a plain value; `problem` may run the Keychain tool (the upload key
// check). The pickers run on the window's thread and spawn in the project view's scope.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "project.hpp"
#include "settings.hpp"
#include "workspace/artifacts.hpp"

namespace workspace::ws {
struct Ws;
}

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
  // An iOS script off macOS: `host::kIosBuildsNeedMac`, before anything else.
  std::optional<std::string> problem(std::string_view script) const;
  // The same with the upload key already resolved (`resolve_android_signing` of these inputs).
  std::optional<std::string> problem(std::string_view script, const AndroidSigning& signing) const;
};

// "No images for locale(s): {}. Add images in each language tab." naming, in `locales`
// order, the store languages without source screenshots; none when every one has some.
std::optional<std::string> missing_sources(const project::ProjectState& state);

// Lets the user choose screenshots for the store language selected in `ws.language`
// (the native dialog, several files, "png", "jpg", "jpeg") and adds the new ones to the
// end of its sources, with an empty caption for each, through `Ws::update`. Cancelling
// changes nothing; so does an answer that arrives after the project was closed.
void pick_sources(const ws::Ws& ws);

// Lets the user choose the app logo, copies it into the project's "assets" folder
// (keeping the chosen path when the copy fails) and records it as `logo_path`. A
// different file of the same name there is kept; the copy takes a free name.
void pick_logo(const ws::Ws& ws);

}  // namespace workspace::jobs
