/*
 * Turns the state of the machine and the project into a list of pass or fail rows. `run` gathers
 * the shared facts first (installed Rust targets, the dx version, the locked Dioxus version), then
 * passes them to one helper per section, and each helper appends its rows in display order.
 * Failures of a tool or a file become empty values on the way, so a broken setup ends as a failing
 * row or a default. For a project that isn't a Dioxus project, the rows that concern only Dioxus
 * are built all the same and removed at the end by name.
 */
#include "workspace/doctor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "settings_env.hpp"
#include "text/file.hpp"
#include "text/text.hpp"
#include "warn.hpp"
#include "workspace/android_build.hpp"
#include "workspace/artifacts.hpp"
#include "workspace/consistency.hpp"
#include "workspace/host.hpp"
#include "workspace/java.hpp"
#include "workspace/paths.hpp"
#include "workspace/signing.hpp"

namespace workspace::doctor {

namespace {

constexpr std::string_view kInstallDx = "install it with: cargo install dioxus-cli --locked";
// Searched in this order, the app module before the top-level script; the first file that can be
// read decides.
constexpr const char* kGradleFiles[] = {"app/build.gradle.kts", "app/build.gradle", "build.gradle.kts", "build.gradle"};
const fs::path kXcodeApp = "/Applications/Xcode.app";

// The separator goes in only once there is text, so empty parts at the start leave no stray
// separator.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

// The error-code form doesn't throw: a path that can't be looked at counts as no folder.
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::optional<std::string> run_output(std::string program, std::vector<std::string> args) {
  proc::Command cmd{.program = std::move(program), .args = std::move(args)};
  return output(cmd);
}

// The first two kinds return early, so the `std::get` further down can only meet a Dioxus.
// Versions are compared as plain text: 0.7.1 and 0.7.10 differ. With no locked version there is
// nothing to compare and the row passes. The fix carries the version of dx, so it is the project
// that moves, not the tool.
DoctorItem tools_item(const DxFound& dx, const std::optional<std::string>& locked) {
  if (std::holds_alternative<DxFound::Missing>(dx.kind))
    return {"Tools", "Dioxus CLI (dx)", false, fmt::format("dx not found — {}", kInstallDx), std::nullopt};
  if (const auto* other = std::get_if<DxFound::Other>(&dx.kind))
    return {"Tools", "Dioxus CLI (dx)", false,
            fmt::format("the dx found is {}'s, not the Dioxus CLI — {}", other->word, kInstallDx), std::nullopt};
  const auto& version = std::get<DxFound::Dioxus>(dx.kind).version;
  if (!locked) return {"Tools", "dx matches the project", true, fmt::format("dx {}", version), std::nullopt};
  if (*locked == version)
    return {"Tools", "dx matches the project", true, fmt::format("dx {} · dioxus {}", version, *locked), std::nullopt};
  return {
      "Tools", "dx matches the project", false,
      fmt::format("dx is {}, the project uses dioxus {} — dx refuses to bundle a different version", version, *locked),
      Fix{Fix::UseDioxus{version}}};
}

// The JAVA_HOME a build of the project would see, and where it is set: the
// project's variables first (where a path may begin with "~/").
struct JavaHome {
  // May be empty or name a folder that doesn't exist; `unusable` sorts that out.
  std::string home;
  const char* label;  // "JAVA_HOME in .env", or "JAVA_HOME" for the program's own
};

// A JAVA_HOME in the project's files hides the program's own even when its value is useless, so
// that the row speaks of the same setting as the label. Only the project's value has "~/"
// expanded. A value of the program's that isn't UTF-8 counts as not set, since it goes into the
// text shown to the user.
std::optional<JavaHome> project_java_home(const fs::path& folder) {
  auto vars = settings::load_env({folder / ".env", folder / "fastlane" / ".env"});
  if (auto it = vars.find("JAVA_HOME"); it != vars.end())
    return JavaHome{signing::expand_home(it->second).string(), "JAVA_HOME in .env"};
  const char* env = std::getenv("JAVA_HOME");
  if (env != nullptr && text::valid_utf8(env)) return JavaHome{env, "JAVA_HOME"};
  return std::nullopt;
}

// A JAVA_HOME that names no Java: the build passes it over without a note of its own
// (one too old for Gradle gets one), so the row says it.
std::optional<std::string> unusable(const std::optional<JavaHome>& given) {
  // An empty value is treated like none and gets no remark.
  if (!given || given->home.empty()) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(given->home, ec)) return fmt::format("{} is {}, which doesn't exist", given->label, given->home);
  // A folder that exists but is no Java home gets its own wording, so the user can tell a wrong
  // folder from a mistyped path.
  if (!fs::is_regular_file(fs::path(given->home) / "bin" / "java", ec))
    return fmt::format("{} is {}, which holds no bin/java", given->label, given->home);
  return std::nullopt;
}

// Lets `java::for_project` pick a Java, then checks that pick against the project's Gradle
// version. The row fails when there is no pick or when the pick doesn't fit; a bad JAVA_HOME alone
// doesn't fail it and is only mentioned. Notes, if there are any, take the place of the usual
// "works with Gradle" text.
DoctorItem java_item(const fs::path& folder) {
  const auto [gradle, found] = java::project_gradle(folder);
  const auto [major, minor] = gradle;
  const auto java_home = project_java_home(folder);
  auto [jdk, notes] = java::for_project(folder, java_home ? std::optional(java_home->home) : std::nullopt);
  const auto passed_over = unusable(java_home);
  // Suggests 21 when this Gradle can run on it, else 17: a highest Java of 19 gives 17, one of 24
  // gives 21.
  const std::uint32_t suggested = java::max_java(major, minor) >= 21 ? 21 : 17;
  std::optional<std::string> problem;
  if (!jdk) {
    problem = fmt::format("No Java found — install Java {} in the Java card below (Android Studio also ships one)",
                          suggested);
  } else if (auto why = java::incompatibility(*jdk, major, minor)) {
    problem = fmt::format("{}, and no installed Java fits — install Java {} in the Java card below", *why, suggested);
  }
  // From here on `jdk` holds a value, because a missing one has set `problem`; the code below
  // reads it without asking again.
  if (problem) {
    if (passed_over) *problem += " · " + *passed_over;
    return {"Android", "Java", false, *problem, std::nullopt};
  }
  std::optional<Fix> fix;
  // The row can pass and still offer a fix: the user's preferred Java doesn't fit this Gradle, but
  // another one was picked. The empty home switches back to automatic choice, and `major` is that
  // of the Java now in use.
  if (auto preferred = java::chosen(); preferred && java::incompatibility(*preferred, major, minor))
    fix = Fix{Fix::UseJava{"", jdk->major}};
  if (passed_over)  // after the note on a preferred Java, in the order the build tries them
    notes.push_back(fmt::format("{}; building with Java {} ({}) instead", *passed_over, jdk->version, jdk->source));
  auto detail = notes.empty()
                    ? fmt::format("Java {} · {} · works with Gradle {}.{}", jdk->version, jdk->source, major, minor)
                    : join(notes, " · ");
  return {"Android", "Java", true, std::move(detail), std::move(fix)};
}

// Accepts the level itself and its point releases. For 36 that is "android-36" and "android-36.1";
// the dot in the prefix keeps "android-360" out.
bool platform_installed(const std::vector<std::string>& platforms, std::uint32_t level) {
  const auto exact = fmt::format("android-{}", level);
  const auto point = exact + ".";
  return std::ranges::any_of(platforms, [&](const std::string& p) { return p == exact || p.starts_with(point); });
}

// Looks at folders only and starts no SDK tool. Rows are pushed in the order they are shown.
void android_items(std::vector<DoctorItem>& items, const fs::path& folder, bool dioxus,
                   const std::vector<std::string>& installed) {
  const auto toml = warn::text_or_empty(folder / "Dioxus.toml");
  const auto issues = consistency::dioxus_toml_issues(toml);
  // The target level comes from where the build takes it: Dioxus.toml for a Dioxus project, the
  // Gradle files for others.
  const auto target = dioxus ? internal::dioxus_target_sdk(toml) : gradle_target_sdk(folder);
  const auto sdk = android_build::sdk_home();
  // With no SDK folder these three lists are empty, so the NDK, platform and build tools rows fail
  // along with the SDK row.
  const auto ndk = dir_entries(sdk / "ndk");
  const auto platforms = dir_entries(sdk / "platforms");
  const auto build_tools = dir_entries(sdk / "build-tools");
  const Fix studio{Fix::OpenAndroidStudio{}};

  items.push_back(issues.empty()
                      ? DoctorItem{"Android", "Dioxus.toml", true, "[android] settings fine for dx 0.7", {}}
                      : DoctorItem{"Android", "Dioxus.toml", false, join(issues, " · "), Fix{Fix::FixDioxusToml{}}});
  items.push_back(is_folder(sdk)
                      ? DoctorItem{"Android", "Android SDK", true, sdk.string(), {}}
                      : DoctorItem{"Android", "Android SDK", false,
                                   fmt::format("Not found at {} — install Android Studio", sdk.string()), studio});
  items.push_back(!ndk.empty() ? DoctorItem{"Android", "NDK", true, join(ndk, ", "), {}}
                               : DoctorItem{"Android", "NDK", false,
                                            "Missing — SDK Manager → SDK Tools → NDK (Side by side)", studio});
  items.push_back(
      platform_installed(platforms, target)
          ? DoctorItem{"Android", "Target platform", true, fmt::format("Android API {} installed", target), {}}
          : DoctorItem{"Android", "Target platform", false,
                       fmt::format("API {} missing — SDK Manager → SDK Platforms", target), studio});
  items.push_back(!build_tools.empty()
                      ? DoctorItem{"Android", "Build tools", true, join(build_tools, ", "), {}}
                      : DoctorItem{"Android", "Build tools", false, "Missing — SDK Manager → SDK Tools", studio});
  items.push_back(java_item(folder));

  // The views point into the constant target list, so they stay valid inside the fix after this
  // function returns. Only the list for display is copied into strings, because `join` takes
  // those.
  std::vector<std::string_view> missing;
  for (auto t : kAndroidTargets)
    if (std::ranges::find(installed, t) == installed.end()) missing.push_back(t);
  if (missing.empty()) {
    items.push_back({"Android", "Rust Android targets", true, "Installed", {}});
  } else {
    std::vector<std::string> names(missing.begin(), missing.end());
    items.push_back({"Android", "Rust Android targets", false, fmt::format("Missing: {}", join(names, ", ")),
                     Fix{Fix::Install{missing}}});
  }
}

// A failing `security` call is read as an empty list, so a selected identity is then reported as
// not valid.
DoctorItem identity_item(std::string_view identity) {
  const Fix accounts{Fix::GoTo{Step::Accounts}};
  const auto found = run_output("security", {"find-identity", "-v", "-p", "codesigning"}).value_or("");
  const auto trimmed = text::trim(identity);
  if (trimmed.empty()) return {"iOS", "Signing identity", false, "None selected", accounts};
  // `security` prints each identity's name in quotes. Searching with the quotes keeps a name that
  // is only part of a longer one from matching.
  if (contains(found, fmt::format("\"{}\"", trimmed)))
    return {"iOS", "Signing identity", true, std::string(identity), std::nullopt};
  return {"iOS", "Signing identity", false, fmt::format("\"{}\" isn't a valid identity in the keychain", identity),
          accounts};
}

void ios_items(std::vector<DoctorItem>& items, std::string_view identity, const std::vector<std::string>& installed) {
  // Returns before any Apple tool is started; the last value, false, keeps this row from being
  // counted as something to fix.
  if (!host::apple_tools()) {
    items.push_back({"iOS", "Xcode", false, std::string(host::kIosBuildsNeedMac), std::nullopt, false});
    return;
  }
  auto sdk = run_output("xcrun", {"--sdk", "iphoneos", "--show-sdk-version"});
  auto selected = run_output("xcode-select", {"-p"});
  // Both outputs may be absent; `xcode_item` derives the advice from which of them are.
  items.push_back(internal::xcode_item(sdk, selected, kXcodeApp));
  if (std::ranges::find(installed, kIosTarget) != installed.end())
    items.push_back({"iOS", "Rust iOS target", true, "Installed", {}});
  else
    items.push_back(
        {"iOS", "Rust iOS target", false, fmt::format("Missing: {}", kIosTarget), Fix{Fix::Install{{kIosTarget}}}});
  items.push_back(identity_item(identity));
}

// Compares the names as shown, so a row renamed above has to be renamed here too, or it would stay
// in the list for projects without Dioxus. Both names that `tools_item` can give are listed, which
// removes the Tools section whole.
bool dioxus_only(std::string_view name) {
  return name == "Dioxus CLI (dx)" || name == "dx matches the project" || name == "Dioxus.toml" ||
         name == "Rust Android targets" || name == "Rust iOS target";
}

}  // namespace

std::optional<std::string> output(const proc::Command& command) {
  auto ran = proc::run(command);
  if (!ran || ran->exit_code != 0) return std::nullopt;
  return text::lossy(ran->out) + text::lossy(ran->err);
}

// Splits by Unicode white space and judges by the first two words: "dioxus 0.7.1 (abc)" gives
// Dioxus 0.7.1 and "foo 2.0" gives Other "foo". No text and blank text both mean Missing. A lone
// "dioxus" has no version to compare, so it falls to Other.
DxFound dx_from(const std::optional<std::string>& text) {
  std::vector<std::string> words;
  if (text) {
    std::string word;
    for (char32_t c : text::decode(*text)) {
      if (text::is_space(c)) {
        if (!word.empty()) words.push_back(std::move(word));
        // A moved-from string has no promised content, so it is cleared before the next word.
        word.clear();
      } else {
        text::append(word, c);
      }
    }
    if (!word.empty()) words.push_back(std::move(word));
  }
  if (words.empty()) return {DxFound::Missing{}};
  if (words[0] == "dioxus" && words.size() > 1) return {DxFound::Dioxus{words[1]}};
  return {DxFound::Other{words[0]}};
}

// Names come in listing order, unsorted. If reading breaks off midway, those read so far are
// returned.
std::vector<std::string> dir_entries(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    auto name = text::lossy(it->path().filename().string());
    if (!name.starts_with('.')) out.push_back(std::move(name));
  }
  return out;
}

// Once a file could be read, the search ends with it, even if it names no targetSdk: the files
// after it are not opened.
std::uint32_t gradle_target_sdk(const fs::path& folder) {
  for (const char* rel : kGradleFiles) {
    auto file = text::read_utf8(folder / rel);
    if (!file) continue;
    for (auto line : text::lines(*file)) {
      // The prefix also takes the older spelling targetSdkVersion; a commented-out line begins
      // with "//" and is skipped.
      if (!text::trim_start(line).starts_with("targetSdk")) continue;
      // Cuts out the first run of digits: "targetSdk = 35 // was 34" gives "35". A search without
      // a match gives npos, which `substr` would answer with an exception, so `min` turns it into
      // the line's end and an empty text.
      auto digits = line.substr(std::min(line.find_first_of("0123456789"), line.size()));
      digits = digits.substr(0, std::min(digits.find_first_not_of("0123456789"), digits.size()));
      return text::parse_u32(digits).value_or(kDefaultTargetSdk);
    }
    return kDefaultTargetSdk;
  }
  return kDefaultTargetSdk;
}

// Gives the first target_sdk in the table whose value parses as a number; one that doesn't is
// passed over and the search goes on. Any other table header, [android.x] too, ends the table.
std::uint32_t internal::dioxus_target_sdk(std::string_view toml) {
  bool in_android = false;
  for (auto line : text::lines(toml)) {
    const auto t = text::trim(line);
    if (t == "[android]") {
      in_android = true;
      continue;
    }
    if (t.starts_with('[')) {
      in_android = false;
      continue;
    }
    if (!in_android) continue;
    auto eq = line.find('=');
    // The whole text before "=" must be the key, so "# target_sdk = 30" and target_sdk_version
    // don't match.
    if (eq == std::string_view::npos || text::trim(line.substr(0, eq)) != "target_sdk") continue;
    if (auto level = text::parse_u32(text::trim(line.substr(eq + 1)))) return *level;
  }
  return kDefaultTargetSdk;
}

// An SDK version settles it, wherever Xcode is installed. Without one, the app's presence and the
// selected developer folder decide which of three pieces of advice is given.
DoctorItem internal::xcode_item(const std::optional<std::string>& sdk_version,
                                const std::optional<std::string>& selected, const fs::path& xcode_app) {
  if (sdk_version) return {"iOS", "Xcode", true, fmt::format("iOS SDK {}", text::trim(*sdk_version)), std::nullopt};
  std::error_code ec;
  // Looks at the entry itself without following a link. An error in looking counts as not
  // installed.
  const bool app = fs::symlink_status(xcode_app, ec).type() != fs::file_type::not_found && !ec;
  std::string detail = "Xcode not found — install it from the App Store";
  if (app && contains(selected.value_or(""), "CommandLineTools"))
    detail =
        "Xcode is installed but not selected — run: sudo xcode-select -s /Applications/Xcode.app/Contents/Developer";
  else if (app)
    detail = "Xcode has no iOS platform — open Xcode → Settings → Components and install iOS";
  return {"iOS", "Xcode", false, std::move(detail), std::nullopt};
}

// Starts rustup and dx only for a Dioxus project. For others the installed list stays empty and dx
// stays Missing, which makes failing rows that the last step removes.
std::vector<DoctorItem> run(const fs::path& folder, project::PlatformType platform, std::string_view identity) {
  const bool dioxus = is_dioxus_project(folder);
  std::vector<std::string> installed;
  DxFound dx{DxFound::Missing{}};
  if (dioxus) {
    // If rustup fails, the list stays empty and every Rust target is reported missing. Lines are
    // matched whole, so other text in the output does no harm.
    if (auto listed = run_output("rustup", {"target", "list", "--installed"}))
      for (auto line : text::lines(*listed)) installed.emplace_back(line);
    dx = dx_from(run_output(android_build::dx_command(), {"--version"}));
  }
  std::optional<std::string> locked;
  // A lock file that can't be read leaves `locked` empty, and `tools_item` then asks only that dx
  // be there.
  if (auto lock = text::read_utf8(artifacts::cargo_root(folder) / "Cargo.lock")) locked = locked_dioxus(*lock);

  std::vector<DoctorItem> items{tools_item(dx, locked)};
  if (project::targets_android(platform)) android_items(items, folder, dioxus, installed);
  if (project::targets_ios(platform)) ios_items(items, identity, installed);
  if (!dioxus) std::erase_if(items, [](const DoctorItem& i) { return dioxus_only(i.name); });
  return items;
}

}  // namespace workspace::doctor
