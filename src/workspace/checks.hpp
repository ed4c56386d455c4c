#pragma once
// What the program learns from files other tools wrote, and the small version
// and time rules shared across the program.
//
//   auto name = workspace::checks::toml_in(warn::text_or_empty(dir / "Cargo.toml"), "package", "name");
//   if (workspace::checks::valid_version(v)) state.version = workspace::checks::bump_version(v, 2);
//
// The readers match lines or markers by one fixed rule each and understand
// nothing else of the format; none keeps state, so all are safe from any
// thread. "Nothing" and an empty text are different results where noted.
// Lines end at "\n" (a "\r" before it dropped); "trimmed" means Unicode white
// space removed from both ends; all key comparisons are exact.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace workspace::checks {

// ---- Readers of file text -------------------------------------------------

// `Dioxus.toml`, no sections or comments: the first line whose text before its
// first "=" is the key gives the rest, trimmed, without its double quotes. May be empty.
std::optional<std::string> toml_value(std::string_view text, std::string_view key);

// The key's value inside "[section]" (the header line exactly that, after
// trimming): cut at the first "#", trimmed, without double quotes; the first
// matching line decides, and an empty value gives nothing.
std::optional<std::string> toml_in(std::string_view text, std::string_view section, std::string_view key);

// Property-list XML: the first <string> or <date> after "<key>{key}</key>",
// trimmed; may be empty.
std::optional<std::string> plist_value(std::string_view text, std::string_view key);
// Whether "<key>{key}</key>" is followed (after white space) by "<true/>".
bool plist_true(std::string_view text, std::string_view key);

// Xcode `project.pbxproj`: the first line "{key} = value;" decides; nothing
// when its value is empty or a build-setting reference ("$(").
std::optional<std::string> pbx_value(std::string_view text, std::string_view key);

// Shell scripts: the first line "{name}=value" whose value (cut at " #",
// trimmed, without double then single quotes) is not empty and holds no "$" or "{".
std::optional<std::string> shell_var(std::string_view text, std::string_view name);

// fastlane `Appfile`: `key("id")` or `key 'id'`; the first such line with a
// quote decides, and an empty id gives nothing.
std::optional<std::string> appfile_value(std::string_view text, std::string_view key);

// Gradle scripts: the Kotlin form "key = value" first (`verify::gradle_value`),
// else the Groovy form "key value" (double quotes removed, single quotes kept).
std::optional<std::string> gradle_setting(std::string_view text, std::string_view key);

// ---- Readers of the project folder (text of one file, "" when none) --------

// `project.pbxproj` of the first "*.xcodeproj" entry of the folder, in listing
// order, that can be read as UTF-8 text. Subfolders are not searched.
std::string xcode_project(const std::filesystem::path& folder);

// The first readable of "app/build.gradle.kts", "app/build.gradle",
// "build.gradle.kts", "build.gradle".
std::string project_gradle_file(const std::filesystem::path& folder);

// ---- Version rules and time -------------------------------------------------

// One to three "."-separated parts of one to nine ASCII digits each; not trimmed.
bool valid_version(std::string_view text);

// Raises part 0 (major), 1 (minor) or 2 (patch) by one and zeroes the later
// parts, always giving three numbers: ("1.2", 1) -> "1.3.0", ("", 2) -> "0.0.1".
// Parts that are not numbers count as 0; a part at the largest 64-bit value
// stays there. Any other `part` only normalises the version to three numbers.
std::string bump_version(std::string_view version, int part);

// The current UTC time as "YYYY-MM-DD HH:MM"; the date alone is its first ten characters.
std::string utc_now();
// The same text for a number of seconds since 1970-01-01 00:00 UTC (negative counts as 0).
std::string utc_text(std::int64_t seconds);

}  // namespace workspace::checks
