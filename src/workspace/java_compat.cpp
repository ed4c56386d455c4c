/*
 * Holds a table of Gradle versions with the highest Java each can run, and uses it to judge a Java
 * and to word a build failure. A project's Gradle version comes from the wrapper properties in the
 * folders under its dx output: the first one that parses wins, and kAssumedGradle stands in when
 * none does. Log lines are matched against fixed, case-sensitive phrases, with number_after
 * pulling out the version. No state is kept between calls.
 */
#include "workspace/java_compat.hpp"

#include <fmt/format.h>
#include <array>
#include <system_error>

#include "text/file.hpp"
#include "text/text.hpp"
#include "workspace/artifacts.hpp"

namespace workspace::java {

namespace {

// A row covers its `from` version and the later ones up to the next row's `from`. Rows must stay
// in ascending order, because max_java lets the last matching row win.
struct GradleRow {
  GradleVersion from;
  std::uint32_t max_java;
};

// The first Gradle version that runs on each Java major.
constexpr std::array<GradleRow, 10> kGradleTable{{
    {{7, 3}, 17},
    {{7, 5}, 18},
    {{7, 6}, 19},
    {{8, 3}, 20},
    {{8, 5}, 21},
    {{8, 8}, 22},
    {{8, 10}, 23},
    {{8, 14}, 24},
    {{9, 1}, 25},
    {{9, 3}, 26},
}};

// The entries of a folder in listing order; nothing when it cannot be listed.
std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  return out;
}

fs::path gradle_app_dir(const fs::path& dx_entry) { return dx_entry / "release" / "android" / "app"; }

bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

std::optional<BuildJavaIssue> diagnose_line(std::string_view line) {
  // Class file major versions run 44 ahead of the Java major, so 65 gives Java 21; a number below
  // 44 gives 0 instead of wrapping round.
  if (auto n = number_after(line, "Unsupported class file major version"))
    return BuildJavaIssue{BuildJavaIssue::UnsupportedJava{*n >= 44 ? *n - 44 : 0}};
  auto configured = number_after(line, "configured to use incompatible Java");
  if (!configured) configured = number_after(line, "Unsupported Java. Your build is currently configured to use Java");
  if (configured) return BuildJavaIssue{BuildJavaIssue::UnsupportedJava{*configured}};
  std::optional<std::uint32_t> needs;
  // "requires Java 17" counts only when the same line also names the Java in use; on its own it
  // reports nothing.
  if (contains(line, "You are currently using Java")) needs = number_after(line, "requires Java");
  if (!needs) needs = number_after(line, "requires at least JVM runtime version");
  if (!needs) needs = number_after(line, "Gradle requires JVM");
  if (needs) return BuildJavaIssue{BuildJavaIssue::NeedsNewer{*needs}};
  if (contains(line, "Unable to locate a Java Runtime") ||
      contains(line, "JAVA_HOME is not set and no 'java' command") ||
      contains(line, "JAVA_HOME is set to an invalid directory"))
    return BuildJavaIssue{BuildJavaIssue::NotFound{}};
  return std::nullopt;
}

// A non-empty run of ASCII digits as a number.
std::optional<std::uint32_t> plain_number(std::string_view s) {
  if (s.empty() || s.front() == '+') return std::nullopt;
  return text::parse_u32(s);
}

}  // namespace

std::uint32_t max_java(std::uint32_t gradle_major, std::uint32_t gradle_minor) {
  // Before 7.3 no row matches and 16 stays. Otherwise each matching row overwrites the one before:
  // 8.9 matches the rows from 7.3 to 8.8 and ends at 22, since minors compare as numbers and 8.10
  // is above 8.9.
  std::uint32_t best = 16;
  for (const auto& row : kGradleTable)
    if (row.from <= GradleVersion{gradle_major, gradle_minor}) best = row.max_java;
  return best;
}

std::optional<std::string> incompatibility(const Jdk& jdk, std::uint32_t gradle_major, std::uint32_t gradle_minor) {
  // Age is tested first, so Java 8 with Gradle 7.2 reads as too old. Below Gradle 7.3 the ceiling
  // of 16 lies under this floor of 17, so there every Java gets a reason.
  if (jdk.major < kMinAndroidJava)
    return fmt::format("Java {} is too old — Android builds need {} or newer", jdk.major, kMinAndroidJava);
  const auto highest = max_java(gradle_major, gradle_minor);
  if (jdk.major > highest)
    return fmt::format("Java {} is too new for Gradle {}.{} (up to Java {})", jdk.major, gradle_major, gradle_minor,
                       highest);
  return std::nullopt;
}

std::optional<GradleVersion> parse_gradle_wrapper(std::string_view file) {
  constexpr std::string_view key = "distributionUrl=";
  for (auto line : text::lines(file)) {
    auto t = text::trim(line);
    if (!t.starts_with(key)) continue;
    auto value = t.substr(key.size());
    // Only the file name after the last slash matters. From "gradle-8.10.2-all.zip" the cut at the
    // dash leaves "8.10.2", which gives 8 and 10; the patch part is dropped.
    if (auto slash = value.rfind('/'); slash != std::string_view::npos) value = value.substr(slash + 1);
    if (value.size() < 7 || !value.starts_with("gradle-")) return std::nullopt;
    auto version = value.substr(7);
    version = version.substr(0, version.find('-'));
    auto dot = version.find('.');
    auto major = plain_number(version.substr(0, dot));
    if (!major) return std::nullopt;
    if (dot == std::string_view::npos) return GradleVersion{*major, 0};
    auto rest = version.substr(dot + 1);
    auto minor = plain_number(rest.substr(0, rest.find('.')));
    if (!minor) return std::nullopt;
    return GradleVersion{*major, *minor};
  }
  return std::nullopt;
}

std::pair<GradleVersion, bool> project_gradle(const fs::path& project_dir) {
  for (const auto& entry : entries(artifacts::dx_output(project_dir))) {
    auto props = text::read_utf8(gradle_app_dir(entry) / "gradle" / "wrapper" / "gradle-wrapper.properties");
    if (!props) continue;
    // A wrapper that is present but can't be parsed doesn't end the search; the next dx entry is
    // tried.
    if (auto version = parse_gradle_wrapper(*props)) return {*version, true};
  }
  return {kAssumedGradle, false};
}

std::optional<fs::path> gradle_project_dir(const fs::path& project_dir) {
  for (const auto& entry : entries(artifacts::dx_output(project_dir))) {
    auto app = gradle_app_dir(entry);
    std::error_code ec;
    // symlink_status looks at the link itself, so a gradlew link whose target is missing still
    // marks the folder.
    if (fs::symlink_status(app / "gradlew", ec).type() != fs::file_type::not_found && !ec) return app;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> number_after(std::string_view text, std::string_view needle) {
  auto at = text.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = text::trim_start(text.substr(at + needle.size()));
  std::size_t n = 0;
  while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
  return plain_number(rest.substr(0, n));
}

std::optional<BuildJavaIssue> diagnose_build_line(std::string_view line) { return diagnose_line(line); }

std::string BuildJavaIssue::explain(std::uint32_t gradle_major, std::uint32_t gradle_minor) const {
  if (std::holds_alternative<NotFound>(kind)) return "The build failed because it couldn't find Java.";
  if (const auto* needs = std::get_if<NeedsNewer>(&kind))
    return fmt::format("The build failed because it needs Java {} or newer.", needs->major);
  const auto java = std::get<UnsupportedJava>(kind).major;
  const auto highest = max_java(gradle_major, gradle_minor);
  // Java 21 with Gradle 8.2 is above the ceiling of 19 and gets the "too new" wording. Java 11
  // with 8.10 is under its ceiling of 23, so the plain sentence below is used.
  if (java > highest)
    return fmt::format("The build failed because Java {} is too new for Gradle {}.{} (it runs on Java up to {}).", java,
                       gradle_major, gradle_minor, highest);
  return fmt::format("The build failed because Gradle can't run on Java {}.", java);
}

}  // namespace workspace::java
