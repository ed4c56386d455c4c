#pragma once
// What the computer the program runs on offers of the macOS-only half of the road.
// Apple's tools (the Keychain's `security`, Xcode's `xcrun`, `codesign`) exist only
// on macOS; on any other system the screens say so where a feature is offered and
// offer nothing that cannot work, and the jobs refuse before they ask a store.
//
//   if (!workspace::host::apple_tools()) return fail(std::string(workspace::host::kIosBuildsNeedMac));
//   label(fmt::format("Found on this {}", workspace::host::computer()))
//
// The answer is fixed by the system the program was built for; only tests of the
// macOS road change it (with stand-ins for Apple's tools on PATH). Any thread.
#include <string_view>

namespace workspace::host {

// Why an iOS build is not offered here: the doctor's iOS row, the Build step's
// reason beside its disabled button and the tool server's answer.
inline constexpr std::string_view kIosBuildsNeedMac = "iOS builds need macOS with Xcode";

// Apple's signing and build tools can be on this computer: true on macOS only.
bool apple_tools();

// How texts name this computer: "Mac" on macOS, "computer" elsewhere.
std::string_view computer();

namespace internal {
// Makes `apple_tools` answer `on` (tests of either road on any system); gives the
// previous answer.
bool set_apple_tools(bool on);
}  // namespace internal

}  // namespace workspace::host
