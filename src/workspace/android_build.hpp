#pragma once
// The in-app Android build: `run` builds a signed release bundle or a debug APK of
// a Dioxus project without a shell script. Beside it, the text edits that turn the
// Gradle project `dx` generates into the app's own (package, versions, label,
// icons, upload-key signing), and the small services that find and drive the
// Android SDK tools (SDK folder, newest NDK and build-tools, `dx`, prepared
// commands, debug signing).
//
//   auto built = co_await workspace::android_build::run(dir, std::move(job), log);   // "…/myapp_release.aab"
//   auto text = patch_gradle(gradle, dx_default_package(slug), "com.acme.app", 12, "1.2.0");
//   text = inject_signing(text, keystore, "upload");
//
// `run` is a job body on the main executor: it streams dx and Gradle into the log
// and hands its file work and captured tool runs to the blocking pool. The rest is
// synchronous and stateless, so any thread may call it: the text edits are pure and
// never fail, the file operations return the operating system's error text, and the
// tool runs block the caller.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "proc/proc.hpp"
#include "rt/rt.hpp"
#include "workspace/jobs.hpp"

namespace workspace::android_build {

namespace fs = std::filesystem;

// The inputs of one in-app Android build, filled by the build job.
struct Job {
  std::string name;                  // display name, the manifest label
  std::string slug;                  // names dx's output folder and the copied results
  std::string package;               // the application id the build must carry
  std::string version;               // version name, trimmed
  std::optional<fs::path> keystore;  // upload keystore, "~/" already expanded
  std::string key_alias;
  std::vector<std::pair<std::string, std::string>> env;  // the build environment block
  std::uint32_t version_code = 0;
  bool debug = false;  // debug APK instead of the release bundle
};

// Builds the release bundle (copied to "{slug}_release.aab" in `project`) or the
// debug APK ("{slug}-debug.apk"): checks the NDK, `dx` against the project's locked
// dioxus and, for a release, the upload key; regenerates the Gradle project with
// `dx`, patches it, runs the Gradle wrapper, then verifies the bundle's signature or
// debug-signs the APK and shows the result. Gives the copied file, or the failure
// text of the first step that failed (nothing already written is undone).
rt::Task<Result<fs::path>> run(fs::path project, Job job, jobs::Log log);

// --- Text edits of the generated project -------------------------------------

// Rewrites every assignment `key = <digits>` (numeric) or `key = "<text>"`
// (quoted) to `key = value`, never inside a longer identifier. A quoted value is
// escaped so it is a valid string in both Kotlin scripts and TOML. An assignment
// of another form (an unquoted expression, a quoted number) stays as it is.
std::string replace_assignments(std::string_view text, std::string_view key, std::string_view value, bool quoted);

// The module build file with the dx package replaced by `package` everywhere and
// versionCode / versionName set.
std::string patch_gradle(std::string_view text, std::string_view dx_package, std::string_view package,
                         std::uint32_t version_code, std::string_view version_name);

// Dioxus.toml with `version_code` and `version_name` set where the keys are present.
std::string set_dioxus_versions(std::string_view text, std::uint32_t version_code, std::string_view version_name);

// A Kotlin string literal, quotes included, that reads back as `text`.
std::string kotlin_string(std::string_view text);

// Adds a "release" signing configuration before every `buildTypes {` line and
// points every `getByName("release") {` block at it. The passwords stay out of the
// file: Gradle reads them from ANDROID_KEYSTORE_PASSWORD / ANDROID_KEY_PASSWORD.
// A text that already mentions signingConfigs comes back unchanged.
std::string inject_signing(std::string_view text, const fs::path& keystore, std::string_view alias);

// Every Kotlin source and AndroidManifest.xml under `sources`: the dx package
// replaced by `package`; in manifests the string-resource label replaced by the
// app name (escaped for an XML attribute) when it is not empty.
Result<void> fix_sources(const fs::path& sources, std::string_view dx_package, std::string_view package,
                         std::string_view app_name);

// Replaces the generated launcher icons under `res` with the project's own
// "manual_assets/android_icons/mipmap-*" folders. Gives the log message when it
// did, nothing when either folder is missing.
Result<std::optional<std::string>> use_project_icons(const fs::path& project, const fs::path& res);

// Appends every file under `folder` (depth first, listing order) for which `pred`
// holds. Linked folders are followed, but a folder is never entered twice, so a
// link cycle ends. Unreadable folders are skipped.
void files_named(const fs::path& folder, const std::function<bool(const fs::path&)>& pred, std::vector<fs::path>& out);

// Copies `source` into `target` (created with its parents), merging into existing
// folders and replacing files of the same name. Linked folders are followed but
// never re-entered, so a link cycle (or a target inside the source) ends.
Result<void> copy_dir(const fs::path& source, const fs::path& target);

// --- Android SDK tools --------------------------------------------------------

// The SDK's published debug-keystore password; it protects no user key. It reaches
// the tools only through the environment variable below, never as an argument.
inline constexpr std::string_view debug_keystore_password = "android";
inline constexpr std::string_view debug_keystore_password_env = "DRAVENHOLT_KSP";

// Where Android Studio puts the SDK, relative to the home folder.
#ifdef __APPLE__
inline constexpr std::string_view kDefaultSdk = "Library/Android/sdk";
#else
inline constexpr std::string_view kDefaultSdk = "Android/Sdk";
#endif

// ANDROID_HOME, else ANDROID_SDK_ROOT (each when not empty), else the default SDK
// folder in the home folder.
fs::path sdk_home();

// The subfolder of `folder` whose name starts with a digit and has the greatest
// version key (the one listed last among equal keys); nothing when there is none.
std::optional<fs::path> newest_version_dir(const fs::path& folder);

// The numbers of a version folder name split at ".", "-" and "_"; a part that is
// not a plain number counts as 0: "36.0.0-rc1" gives {36, 0, 0, 0}.
std::vector<std::uint64_t> version_key(std::string_view name);

// $CARGO_HOME/bin/dx (or ~/.cargo/bin/dx) when that file exists, else "dx".
std::string dx_command();

// The package dx writes into a fresh project: "com.example." and the name with
// its first character upper-cased.
std::string dx_default_package(std::string_view name);

// A command for `program` run in `cwd` with CI=1, the job's environment block,
// and the SDK and NDK variables (which always win).
proc::Command command(std::string program, const fs::path& cwd, const Job& job, const fs::path& sdk,
                      const fs::path& ndk);

// Shows a built file to the user: Finder's "reveal" on macOS, the file's folder in
// the file manager (xdg-open) elsewhere. Neither waited for nor checked.
void reveal(const fs::path& path);

// Writes a zipaligned copy of `apk`, signed with the SDK's debug key, to `dest`.
// False (and nothing logged) when the build-tools, the debug keystore or a tool run
// is missing or fails; the caller then uses the APK as it is.
bool sign_debug_apk(const fs::path& apk, const fs::path& sdk, const fs::path& dest, const jobs::Log& log);

}  // namespace workspace::android_build
