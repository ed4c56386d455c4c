#pragma once
// Which Java a Gradle version runs on, which Gradle a project's generated
// Android build uses, and the Java problems a failed Gradle build reports.
//
//   auto [gradle, found] = workspace::java::project_gradle(dir);
//   if (auto why = workspace::java::incompatibility(jdk, gradle.first, gradle.second)) note(*why);
//
// Everything is pure apart from reading project files; safe from any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace workspace::java {

namespace fs = std::filesystem;

// One installed Java runtime. Plain data.
struct Jdk {
  fs::path home;          // canonical when the file system allows, else as found
  std::string version{};  // as `java -version` quoted it, e.g. "21.0.2" or "1.8.0_392"
  std::string source{};   // where it was found: "JAVA_HOME", "SDKMAN", ... or "Chosen"
  std::uint32_t major = 0;
  bool operator==(const Jdk&) const = default;
};

// A Gradle version (major, minor), compared as a pair.
using GradleVersion = std::pair<std::uint32_t, std::uint32_t>;

// The version assumed for a project that has no readable Gradle wrapper yet.
inline constexpr GradleVersion kAssumedGradle{8, 10};
// The Android tool chain needs at least this Java.
inline constexpr std::uint32_t kMinAndroidJava = 17;

// A Java problem read from a failed build's log.
struct BuildJavaIssue {
  struct UnsupportedJava {
    std::uint32_t major;
    bool operator==(const UnsupportedJava&) const = default;
  };
  struct NeedsNewer {
    std::uint32_t major;
    bool operator==(const NeedsNewer&) const = default;
  };
  struct NotFound {
    bool operator==(const NotFound&) const = default;
  };
  std::variant<UnsupportedJava, NeedsNewer, NotFound> kind;
  bool operator==(const BuildJavaIssue&) const = default;

  // One sentence for the user about this issue with that Gradle version.
  std::string explain(std::uint32_t gradle_major, std::uint32_t gradle_minor) const;
};

// The highest Java major the Gradle version runs on (16 before 7.3).
std::uint32_t max_java(std::uint32_t gradle_major, std::uint32_t gradle_minor);

// Why `jdk` cannot build with that Gradle version (too old for Android, or too
// new for Gradle); nothing when it fits. Only `jdk.major` is read.
std::optional<std::string> incompatibility(const Jdk& jdk, std::uint32_t gradle_major, std::uint32_t gradle_minor);

// The Gradle version of the first "distributionUrl=" line of a
// gradle-wrapper.properties text; nothing when that line cannot be read.
std::optional<GradleVersion> parse_gradle_wrapper(std::string_view text);

// The Gradle version of the project's generated Android build under
// "target/dx" of its cargo root, with true; (8, 10) with false when none can be read.
std::pair<GradleVersion, bool> project_gradle(const fs::path& project_dir);

// The generated Gradle project folder (the one holding `gradlew`), if any.
std::optional<fs::path> gradle_project_dir(const fs::path& project_dir);

// The decimal number after the first occurrence of `needle` (white space
// skipped first; the digits stop at the first other character).
std::optional<std::uint32_t> number_after(std::string_view text, std::string_view needle);

// The Java problem one log line shows, if any.
std::optional<BuildJavaIssue> diagnose_build_line(std::string_view line);

// The first Java problem the log lines show, in log order (any range of texts).
template <class Lines>
std::optional<BuildJavaIssue> diagnose_build_log(const Lines& lines) {
  for (std::string_view line : lines)
    if (auto issue = diagnose_build_line(line)) return issue;
  return std::nullopt;
}

}  // namespace workspace::java
