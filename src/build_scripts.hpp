#pragma once
// The build scripts the program keeps in a Dioxus project's root: the iOS
// distribution build, the Android release bundle, the older Android build and the
// debug APK. They are refreshed from fixed templates before every build so that a
// change of name, version or signing reaches the next build; a script the user
// wrote (one that does not carry the program's name) is never touched.
//
//   auto written = scaffold::ensure_build_scripts(dir, "My App", "myapp", "com.acme.app", "com.acme.app",
//                                                 identity, profile, "1.2.0", 7, 12);
//   if (auto script = scaffold::build_script(dir, "build_apk.sh")) run(*script);
//
// Every value is written into the scripts as a single-quoted shell literal and
// escaped again at run time wherever a script hands it to sed, Kotlin or XML, so
// any character of a name is taken literally. Temporary files come from mktemp.
// File work only; safe from any thread (not for the same project at once).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scaffold {

// The second line of every generated script.
inline constexpr std::string_view build_script_marker =
    "# Written by Dravenholt before each build — edits here are replaced.";

// Writes the four scripts (mode 0755) where they are missing or the program's own,
// and gives the names written, in the order ios, release, older Android, APK. An
// empty list for a folder that is not a Dioxus project; a script that cannot be
// written is left out. Never fails.
std::vector<std::string> ensure_build_scripts(const std::filesystem::path& project, std::string_view app_name,
                                              std::string_view slug, std::string_view ios_bundle_id,
                                              std::string_view android_package, std::string_view signing_identity,
                                              std::string_view profile_path, std::string_view version,
                                              std::uint32_t build_number, std::uint32_t version_code);

// The project's script for a script name ("build_apk.sh" or "build_apk"): the
// ".sh", else ".cmd", else ".ps1" file of that stem; nothing when none exists.
std::optional<std::filesystem::path> build_script(const std::filesystem::path& project, std::string_view name);

// Whether a successful run of that script may count as the program's own build:
// true when there is no script, or for a shell script that carries the program's
// name (current or earlier); false for a user's script, a ".cmd" or a ".ps1".
bool script_is_ours(const std::filesystem::path& project, std::string_view name);

}  // namespace scaffold
