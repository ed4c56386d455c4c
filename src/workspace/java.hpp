#pragma once
// The Java runtimes installed on this computer, the user's preferred one, and
// the choice of a Java for a build, for the signing tools and for a rebuild
// after a Java failure, with notes that say why a Java was passed over.
//
//   auto [jdk, notes] = workspace::java::for_project(dir, env_java_home);
//   if (jdk) cmd.env.emplace_back("JAVA_HOME", jdk->home.string());
//
// Threading: the installed list and the preferred home are process-wide, each
// behind its own read-write lock. Scans and probes start `java -version`
// children and block, so callers run them on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "workspace/java_compat.hpp"

namespace workspace::java {

// A chosen runtime (or none) and the notes about runtimes passed over, in order.
using Pick = std::pair<std::optional<Jdk>, std::vector<std::string>>;

// The version text and major version of the first `version "` line of
// `java -version` output.
std::optional<std::pair<std::string, std::uint32_t>> parse_java_version(std::string_view text);

// The runtime at `home` when its bin folder holds `java` and `keytool` and
// `java -version` prints a readable version.
std::optional<Jdk> probe(const fs::path& home, std::string_view label);

// Every entry of `folder` (listing order), joined with `suffix` when not empty.
std::vector<fs::path> homes_in(const fs::path& folder, const fs::path& suffix);

// The cached list of installed runtimes, scanning first when there is none.
std::vector<Jdk> installed();
// The cached list as it is, without scanning: nothing before the first scan and
// after `refresh`. Cheap, so the window's thread may call it.
std::optional<std::vector<Jdk>> cached();
// Forgets the cached list so the next `installed()` scans again.
void refresh();

// Stores the trimmed home as the preferred one; blank text clears the preference.
void set_preferred(std::string_view home);
// The preferred runtime, when a preference is set and it is a runtime.
std::optional<Jdk> chosen();
// The runtime for keytool and jarsigner.
std::optional<Jdk> selected();

// The best runtime of `list` for that Gradle version.
std::optional<Jdk> recommend(const std::vector<Jdk>& list, std::uint32_t gradle_major, std::uint32_t gradle_minor);

// The Java for a build: the preferred, then the JAVA_HOME runtime when it fits,
// else the recommendation, else the newest installed.
Pick pick_for_build(const std::optional<Jdk>& preferred, const std::optional<Jdk>& java_home,
                    const std::vector<Jdk>& list, std::uint32_t gradle_major, std::uint32_t gradle_minor);

// The Java for the project's Android build; `java_home` is the JAVA_HOME the
// build will see, if any.
Pick for_project(const fs::path& project_dir, const std::optional<std::string>& java_home);

// A runtime for a rebuild after the build log showed `issue`.
std::optional<Jdk> remedy(const std::vector<Jdk>& list, const BuildJavaIssue& issue, std::uint32_t gradle_major,
                          std::uint32_t gradle_minor);

namespace internal {

// The places a scan looks at. `defaults()` gives this computer's; tests point
// them into temporary folders.
struct Places {
  std::optional<std::string> java_home_env;   // the process's JAVA_HOME
  std::optional<fs::path> home;               // the user's home folder
  std::vector<fs::path> android_studio_apps;  // folders holding "Android Studio.app"
  std::optional<fs::path> java_home_tool;     // macOS: /usr/libexec/java_home
  std::optional<fs::path> system_jvm_dir;     // Linux: the system's runtimes (/usr/lib/jvm)
  std::vector<fs::path> system_vm_dirs;       // /Library/Java/JavaVirtualMachines
  std::vector<fs::path> homebrew_opt_dirs;    // /opt/homebrew/opt, /usr/local/opt

  static Places defaults();
};

// Probes every candidate of `places` and gives the sorted, de-duplicated list.
std::vector<Jdk> scan(const Places& places);

// For tests: makes `installed` scan `places` instead of this computer's (nothing: back
// to `Places::defaults()`), and forgets the cached list.
void use_places(std::optional<Places> places);

}  // namespace internal

}  // namespace workspace::java
