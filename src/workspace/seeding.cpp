/*
 * Fills gaps in a project's state by reading the project folder's files and taking, for an empty
 * field, the first usable value of a ranked list. Identity seeding gathers the texts into one
 * Sources value, ranks the candidates with first_usable and writes them through fill, which leaves
 * set fields alone. Release seeding reads its files field by field and turns a last used number
 * into the next one. Identity should run first, because the release step compares a default
 * provisioning profile with the iOS bundle id.
 */
#include "workspace/seeding.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "settings_env.hpp"
#include "text/text.hpp"
#include "warn.hpp"
#include "workspace/artifacts.hpp"
#include "workspace/checks.hpp"
#include "workspace/profiles.hpp"
#include "workspace/verify.hpp"

namespace workspace::checks {
namespace fs = std::filesystem;

namespace {

using Candidate = std::optional<std::string>;

bool blank(std::string_view s) { return text::trim(s).empty(); }

// The first candidate that is present and not blank, as its reader gave it.
Candidate first_usable(std::initializer_list<Candidate> candidates) {
  // The list order is the ranking. The caller has evaluated the whole list before this loop
  // starts, and a blank entry such as `identifier = ""` lets the next source speak.
  for (const auto& c : candidates)
    if (c && !blank(*c)) return c;
  return std::nullopt;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Names of the direct entries, in whatever order the file system gives them. A missing folder
// yields an empty list, and an error part way keeps the names gathered so far.
std::vector<std::string> entry_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(text::lossy(it->path().filename().string()));
  return names;
}

// The folder under "target/dx" where `dx` puts this project's builds: the
// package name, unless earlier builds left exactly one output folder under
// another name.
Candidate dx_output_name(const fs::path& dx, const Candidate& package) {
  // A folder counts as a build only when it holds a `release` folder, so a debug-only output never
  // competes for the name.
  std::vector<std::string> built;
  for (const auto& name : entry_names(dx))
    if (is_dir(dx / name / "release")) built.push_back(name);
  bool package_built = package && std::ranges::find(built, *package) != built.end();
  if (package && (built.empty() || package_built)) return package;
  // Package `app_one` with just `other_name` built gives `other_name`. Two foreign builds leave
  // the choice open, so the package name is used, or nothing when there is none.
  if (built.size() == 1) return built.front();
  return package;
}

// The app name from an Android strings resource: the element text after `name="app_name"`.
Candidate strings_app_name(std::string_view xml) {
  // A plain text search, not an XML parse: `<string name="app_name"> Res Name </string>` gives
  // `Res Name`. The text runs to the next `<`, and entities stay as written.
  auto attr = xml.find("name=\"app_name\"");
  if (attr == std::string_view::npos) return std::nullopt;
  auto open = xml.find('>', attr);
  if (open == std::string_view::npos) return std::nullopt;
  auto close = xml.find('<', open);
  if (close == std::string_view::npos) return std::nullopt;
  auto name = text::trim(xml.substr(open + 1, close - open - 1));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

Candidate env_value(const settings::EnvMap& env, std::string_view key) {
  auto it = env.find(key);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

// The number after `n`, staying at the largest value instead of wrapping to 0.
std::uint32_t successor(std::uint32_t n) { return n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1; }

// Turns the last used number into the next: `12` gives 13, and an absent or unparsable text gives
// 1. The result is never 0, which in the state means an empty field.
std::uint32_t next_number(const Candidate& found) {
  auto n = found ? text::parse_u32(*found) : std::nullopt;
  return n ? successor(*n) : 1;
}

// What identity seeding reads, gathered once so that candidates and platform detection see the
// same texts. The map behind `env` must outlive this value.
struct Sources {
  std::string dioxus, cargo, ios_script, android_script, appfile, xcode, gradle, dx_gradle, strings;
  const settings::EnvMap& env;
  std::vector<std::string> names;
  fs::path dx;  // where dx leaves the project's builds
  Candidate dx_name;

  // Members are initialised in declaration order, whatever the order written here, so `cargo` and
  // `dx` have to stay declared before `dx_name`, which is computed from them.
  Sources(const fs::path& folder, const settings::EnvMap& vars)
      : dioxus(warn::text_or_empty(folder / "Dioxus.toml")),
        cargo(warn::text_or_empty(folder / "Cargo.toml")),
        ios_script(warn::text_or_empty(folder / "build_ios_distribution.sh")),
        android_script(warn::text_or_empty(folder / "build_android_release.sh")),
        appfile(warn::text_or_empty(folder / "fastlane" / "Appfile")),
        xcode(xcode_project(folder)),
        gradle(project_gradle_file(folder)),
        strings(warn::text_or_empty(folder / "app/src/main/res/values/strings.xml")),
        env(vars),
        names(entry_names(folder)),
        dx(artifacts::dx_output(folder)),
        dx_name(dx_output_name(dx, toml_in(cargo, "package", "name"))) {
    // Done in the body because `dx_gradle` is declared ahead of `dx_name`, which its path needs.
    if (dx_name) dx_gradle = warn::text_or_empty(dx / *dx_name / "release/android/app/app/build.gradle.kts");
  }
};

bool any_name(const std::vector<std::string>& names, auto pred) { return std::ranges::any_of(names, pred); }

// One trace is enough. File names are compared with case, and only those directly in the project
// folder are looked at.
bool ios_detected(const Sources& s) {
  return (s.dx_name && is_dir(s.dx / *s.dx_name / "release" / "ios")) ||
         any_name(s.names, [](std::string_view n) { return n.ends_with(".ipa"); }) || !s.ios_script.empty() ||
         !s.xcode.empty() || any_name(s.names, [](std::string_view n) { return n.ends_with(".xcworkspace"); }) ||
         any_name(s.names, [](std::string_view n) { return n == "Entitlements.plist"; });
}

bool android_detected(const Sources& s) {
  return (s.dx_name && is_dir(s.dx / *s.dx_name / "release" / "android")) ||
         any_name(s.names, [](std::string_view n) { return n.ends_with(".aab") || n.ends_with(".apk"); }) ||
         !s.android_script.empty() || !s.gradle.empty();
}

// The version the package declares in its Cargo.toml, or, when it takes the
// version from its workspace (`version.workspace = true`, or `version = { workspace
// = true }`), the workspace's `[workspace.package]` version.
Candidate cargo_version(const fs::path& folder) {
  const auto cargo = warn::text_or_empty(folder / "Cargo.toml");
  auto own = toml_in(cargo, "package", "version");
  // The dotted form is looked up as a key of its own, while the inline table arrives as the text
  // of `version`, hence the test for `{` and `workspace`.
  const bool inherited = toml_in(cargo, "package", "version.workspace") == "true" ||
                         (own && own->starts_with('{') && own->find("workspace") != std::string::npos);
  if (!inherited) return own;
  const auto root = warn::text_or_empty(artifacts::cargo_root(folder) / "Cargo.toml");
  return toml_in(root, "workspace.package", "version");
}

bool fill(std::string& field, const Candidate& found) {
  if (!blank(field) || !found) return false;
  field = *found;
  return true;
}

}  // namespace

bool seed_identity(project::ProjectState& state, const fs::path& folder) {
  std::optional<settings::EnvMap> env;
  return seed_identity(state, folder, [&]() -> const settings::EnvMap& {
    // Loaded at the first request and kept, so a call with nothing to fill never touches the
    // `.env` files. The reference handed out points into `env`, which outlives the inner call.
    if (!env) env = settings::load_env({folder / ".env", folder / "fastlane" / ".env"});
    return *env;
  });
}

bool seed_identity(project::ProjectState& state, const fs::path& folder,
                   const std::function<const settings::EnvMap&()>& env) {
  // Only empty fields are filled: with none left, no file needs reading.
  if (!blank(state.app_name) && !blank(state.project_slug) && !blank(state.ios_bundle_id) &&
      !blank(state.android_bundle_id))
    return false;
  // Taken before the fills below, which would otherwise make a fresh project look like a named
  // one.
  bool fresh = blank(state.app_name) && blank(state.project_slug) && blank(state.ios_bundle_id) &&
               blank(state.android_bundle_id);
  Sources s(folder, env());
  auto dioxus_bundle_id =
      first_usable({toml_in(s.dioxus, "bundle", "identifier"), toml_in(s.dioxus, "mobile", "bundle_identifier")});

  auto app_name = first_usable({shell_var(s.ios_script, "DISPLAY_NAME"), toml_in(s.dioxus, "mobile", "title"),
                                toml_in(s.dioxus, "bundle", "name"), shell_var(s.ios_script, "APP_NAME"),
                                toml_in(s.dioxus, "application", "name"),
                                pbx_value(s.xcode, "INFOPLIST_KEY_CFBundleDisplayName"), strings_app_name(s.strings)});
  auto slug = first_usable({s.dx_name});
  auto ios_id = first_usable({shell_var(s.ios_script, "BUNDLE_ID"), appfile_value(s.appfile, "app_identifier"),
                              env_value(s.env, "APP_IDENTIFIER"), dioxus_bundle_id,
                              pbx_value(s.xcode, "PRODUCT_BUNDLE_IDENTIFIER")});
  auto android_id =
      first_usable({verify::gradle_value(s.dx_gradle, "applicationId"), env_value(s.env, "ANDROID_PACKAGE_NAME"),
                    appfile_value(s.appfile, "package_name"), shell_var(s.android_script, "NEW_PACKAGE"),
                    toml_in(s.dioxus, "android", "package"), dioxus_bundle_id,
                    gradle_setting(s.gradle, "applicationId"), gradle_setting(s.gradle, "namespace")});
  // Only the first version the project declares counts; an invalid one is not
  // replaced by a later, valid one.
  auto version = first_usable({shell_var(s.ios_script, "VERSION"), toml_in(s.dioxus, "mobile.ios", "version"),
                               toml_in(s.dioxus, "android", "version_name"), shell_var(s.android_script, "V_NAME"),
                               pbx_value(s.xcode, "MARKETING_VERSION"), gradle_setting(s.gradle, "versionName")});
  if (version && !valid_version(*version)) version.reset();

  bool changed = fill(state.app_name, app_name);
  // `|=` evaluates its right side regardless, where `||` would stop after the first filled field.
  changed |= fill(state.project_slug, slug);
  changed |= fill(state.ios_bundle_id, ios_id);
  changed |= fill(state.android_bundle_id, android_id);

  // A project that already had some identity keeps its platform and version, and so does a fresh
  // one for which no name or id was found.
  if (fresh && changed) {
    bool ios = ios_detected(s), android = android_detected(s);
    if (ios != android) state.platform_type = ios ? project::PlatformType::Ios : project::PlatformType::Android;
    if (version && *version != state.version) state.version = *version;
  }
  return changed;
}

bool seed_release_fields(project::ProjectState& state, const fs::path& folder, const settings::Settings& settings) {
  // Tested with empty(), not blank(), so a profile text of one space counts as set.
  const bool profile_to_seed = state.provisioning_profile.empty() && !settings.provisioning_profile.empty();
  // Only empty fields are filled: with none left, no file needs reading.
  if (!blank(state.version) && state.ios_build_number != 0 && state.android_version_code != 0 && !profile_to_seed)
    return false;
  bool changed = false;
  auto dioxus = warn::text_or_empty(folder / "Dioxus.toml");

  if (blank(state.version)) {
    // The project's own version first: a default below it would ship a first upload
    // lower than what the store may already have.
    auto declared = toml_value(dioxus, "version_name");
    // Unlike in seed_identity, an invalid version leads on to the next source: `3.1-rc` here is
    // passed over for Cargo's `3.0.0`.
    if (!declared || !valid_version(*declared)) declared = cargo_version(folder);
    state.version = declared && valid_version(*declared) ? *declared : settings.ios_short_version;
    if (!valid_version(state.version)) state.version = "1.0.0";
    changed = true;
  }

  if (state.ios_build_number == 0) {
    // The file holds the last number used: `41` gives 42 without opening the Xcode project. A text
    // like `abc` falls through to Xcode, where 7 gives 8.
    auto last = text::parse_u32(text::trim(warn::text_or_empty(folder / "build_number.txt")));
    state.ios_build_number =
        last ? successor(*last) : next_number(pbx_value(xcode_project(folder), "CURRENT_PROJECT_VERSION"));
    changed = true;
  }

  if (state.android_version_code == 0) {
    auto code = toml_value(dioxus, "version_code");
    // Gradle is asked when the key is absent, not when its value is unparsable: `version_code =
    // "x"` ends as 1.
    if (!code) code = gradle_setting(project_gradle_file(folder), "versionCode");
    state.android_version_code = next_number(code);
    changed = true;
  }

  if (profile_to_seed) {
    // A profile that can't be read or doesn't cover the bundle id leaves the field empty, so a
    // later call can try again.
    auto profile = read_profile(settings.provisioning_profile);
    if (profile && bundle_id_matches(profile->bundle_id, state.ios_bundle_id)) {
      state.provisioning_profile = settings.provisioning_profile;
      changed = true;
    }
  }
  return changed;
}

}  // namespace workspace::checks
