#pragma once
// The tool doctor: is everything installed and set up that the project's
// builds need? Each check is a `DoctorItem` with a pass flag, a detail for the
// user and, where one click can repair it, a `Fix` that `apply` carries out.
//
//   for (auto& item : workspace::doctor::run(dir, project::PlatformType::IosAndroid, identity))
//     show(item.section, item.name, item.ok, item.detail, item.fix ? item.fix->label() : "");
//
// Nothing is cached or written by `run`. `run` and `apply` start child processes
// one after another and block: call them on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "proc/proc.hpp"
#include "project.hpp"
#include "workspace/workflow.hpp"

namespace workspace::doctor {

namespace fs = std::filesystem;

// A one-click repair of a failing check. Plain data.
struct Fix {
  // Adds the missing Rust compile targets.
  struct Install {
    std::vector<std::string_view> targets;
    bool operator==(const Install&) const = default;
  };
  // Locks the project to the Dioxus version of the installed dx.
  struct UseDioxus {
    std::string version;
    bool operator==(const UseDioxus&) const = default;
  };
  // Missing Android SDK parts come through Android Studio's SDK Manager.
  struct OpenAndroidStudio {
    bool operator==(const OpenAndroidStudio&) const = default;
  };
  // Rewrites the `[android]` table of Dioxus.toml for dx 0.7.
  struct FixDioxusToml {
    bool operator==(const FixDioxusToml&) const = default;
  };
  // A setting made on another workflow step; the button names it by its label ("Accounts →").
  struct GoTo {
    Step step;
    bool operator==(const GoTo&) const = default;
  };
  // Makes `home` the preferred Java; an empty home means automatic choice.
  struct UseJava {
    std::string home;
    std::uint32_t major = 0;
    bool operator==(const UseJava&) const = default;
  };
  using Kind = std::variant<Install, UseDioxus, OpenAndroidStudio, FixDioxusToml, GoTo, UseJava>;
  Kind kind;
  bool operator==(const Fix&) const = default;

  // The text of the fix's button.
  std::string label() const;
};

// One check.
struct DoctorItem {
  std::string_view section;  // "Tools", "Android" or "iOS"
  std::string_view name;
  bool ok = false;
  std::string detail;
  std::optional<Fix> fix;
  // False for a check that cannot pass on this computer whatever the user does (iOS
  // builds off macOS): shown, but not counted among the things to fix.
  bool fixable_here = true;
  bool operator==(const DoctorItem&) const = default;
};

// What `dx --version` showed.
struct DxFound {
  struct Missing {
    bool operator==(const Missing&) const = default;
  };
  // Another program answers to the name dx; its first word.
  struct Other {
    std::string word;
    bool operator==(const Other&) const = default;
  };
  struct Dioxus {
    std::string version;
    bool operator==(const Dioxus&) const = default;
  };
  std::variant<Missing, Other, Dioxus> kind;
  bool operator==(const DxFound&) const = default;
};

inline constexpr std::string_view kAndroidTargets[] = {"aarch64-linux-android", "armv7-linux-androideabi",
                                                       "x86_64-linux-android", "i686-linux-android"};
inline constexpr std::string_view kIosTarget = "aarch64-apple-ios";
inline constexpr std::uint32_t kDefaultTargetSdk = 36;

// The checks for the project, in display order. `identity` is the code-signing
// identity the app is signed with (may be empty). The locked Dioxus version comes
// from the Cargo.lock of the project's cargo workspace. Off macOS the iOS section is
// the one row `kIosBuildsNeedMac`, not fixable here, and no Apple tool is started.
std::vector<DoctorItem> run(const fs::path& folder, project::PlatformType platform, std::string_view identity);

// Standard output then standard error of a command that ended with status 0;
// nothing when it could not start or failed.
std::optional<std::string> output(const proc::Command& command);

// Classifies `dx --version` output.
DxFound dx_from(const std::optional<std::string>& text);

// The names in a folder, without those beginning with "."; empty when unreadable.
std::vector<std::string> dir_entries(const fs::path& folder);

// The targetSdk of a project that is not a Dioxus project, from its Gradle files; 36 when none.
std::uint32_t gradle_target_sdk(const fs::path& folder);

// Carries out `fix` for the project in `folder`: a short message, or the error.
// GoTo and UseJava act on the window and settings, so they succeed here with "".
Result<std::string> apply(const fs::path& folder, const Fix& fix);

namespace internal {

// Android Studio's launcher on Linux: `android-studio` (a package's) or
// `studio.sh` in a folder of `search_path` (":"-separated), else the first of
// `installs` that is a program.
std::optional<fs::path> android_studio_launcher(std::string_view search_path, const std::vector<fs::path>& installs);

// The target API level named in Dioxus.toml's [android] table; 36 when none.
std::uint32_t dioxus_target_sdk(std::string_view toml);

// The "Xcode" item from the outputs of `xcrun` and `xcode-select` and the Xcode app's path.
DoctorItem xcode_item(const std::optional<std::string>& sdk_version, const std::optional<std::string>& selected,
                      const fs::path& xcode_app);

}  // namespace internal

}  // namespace workspace::doctor
