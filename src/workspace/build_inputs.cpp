#include "workspace/build_inputs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/files.hpp"
#include "text/text.hpp"
#include "webview/async.hpp"
#include "window.hpp"
#include "workspace/artifacts.hpp"
#include "workspace/checks.hpp"
#include "workspace/host.hpp"
#include "workspace/ws.hpp"

namespace workspace::jobs {
namespace {

namespace fs = std::filesystem;

bool blank(std::string_view s) { return text::trim(s).empty(); }

webview::FileFilter images() { return {"Images", {"*.png", "*.jpg", "*.jpeg"}}; }

// The chosen files, or none; nothing either once the picker's project was closed.
rt::Task<std::vector<fs::path>> choose_images(std::string title, bool multiple) {
  auto dialog = webview::open_files(window::host(), std::move(title), images(), multiple);
  auto chosen = co_await std::move(dialog);
  co_await rt::throw_if_cancelled();
  co_return chosen;
}

rt::Task<void> add_sources(ws::Ws ws, std::string locale) {
  auto choose = choose_images("Choose Screenshots", true);
  const auto chosen = co_await std::move(choose);
  if (chosen.empty()) co_return;
  ws.update([&](project::ProjectState& state) {
    auto& sources = state.locale_sources[locale];
    for (const auto& path : chosen)
      if (std::ranges::find(sources, path) == sources.end()) sources.push_back(path);
    state.ensure_texts_len(locale, sources.size());
  });
}

// The logo's place in the project: "assets/{name}", copied there unless it is that
// file already; the chosen path itself when it cannot be copied. A different file of
// that name (the app's own icon, perhaps not committed yet) is never replaced: the
// copy then gets a name of its own, "assets/{stem} (2){ext}".
fs::path copy_logo(const fs::path& project, const fs::path& chosen) {
  if (!chosen.has_filename()) return chosen;
  const fs::path assets = project / "assets";
  std::error_code ec;
  fs::create_directories(assets, ec);  // a failure shows in the copy
  if (fs::equivalent(chosen, assets / chosen.filename(), ec)) return assets / chosen.filename();
  const auto destination = files::copy_destination(chosen, assets, files::kMaxImageFileBytes);
  if (!destination) return chosen;
  if (fs::exists(fs::symlink_status(*destination, ec))) return *destination;  // the same bytes already
  if (!fs::copy_file(chosen, *destination, fs::copy_options::none, ec)) return chosen;
  return *destination;
}

rt::Task<void> set_logo(ws::Ws ws) {
  auto choose = choose_images("Choose App Logo", false);
  const auto chosen = co_await std::move(choose);
  if (chosen.empty()) co_return;
  const fs::path project = ws.dir();
  auto copy = [&] { return copy_logo(project, chosen.front()); };
  const fs::path logo = co_await rt::blocking(copy);
  ws.update([&](project::ProjectState& state) { state.logo_path = logo; });
}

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

namespace {

// The checks in order; `signing` resolves the upload key, only when the release build needs it.
std::optional<std::string> first_problem(const BuildInputs& in, std::string_view script,
                                         const std::function<AndroidSigning()>& signing) {
  const bool ios = script.find("ios") != std::string_view::npos;
  // Said first: no setting on another step would make it possible here.
  if (ios && !host::apple_tools()) return std::string(host::kIosBuildsNeedMac);
  if (blank(in.app_name) || blank(in.project_slug) || (blank(in.ios_bundle_id) && blank(in.android_bundle_id)))
    return "App Name, Project Slug, and at least one Bundle ID are required. Fill them in the App step.";
  if (!checks::valid_version(in.version)) return "Set a valid version (e.g. 1.2.0) in the Version step.";
  if (ios && (blank(in.signing_identity) || blank(in.provisioning_profile)))
    return "Apple Identity and Provisioning Profile are required for iOS. Set them in the Accounts step.";
  if (script == "build_android_release.sh") {
    auto rows = signing().checks();
    if (!std::ranges::all_of(rows, &CredCheck::ok))
      return "The Android upload key isn't set up. Choose or create it in the Accounts step, under Android upload key.";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> BuildInputs::problem(std::string_view script) const {
  return first_problem(*this, script,
                       [this] { return artifacts::resolve_android_signing(dir, keystore_path, key_alias); });
}

std::optional<std::string> BuildInputs::problem(std::string_view script, const AndroidSigning& signing) const {
  return first_problem(*this, script, [&signing] { return signing; });
}

std::optional<std::string> missing_sources(const project::ProjectState& state) {
  std::vector<std::string> missing;
  for (const auto& code : state.locales)
    if (state.sources_for(code).empty()) missing.push_back(code);
  if (missing.empty()) return std::nullopt;
  return fmt::format("No images for locale(s): {}. Add images in each language tab.", fmt::join(missing, ", "));
}

void pick_sources(const ws::Ws& ws) { ws.spawn(add_sources(ws, ws.language.peek())); }

void pick_logo(const ws::Ws& ws) { ws.spawn(set_logo(ws)); }

}  // namespace workspace::jobs
