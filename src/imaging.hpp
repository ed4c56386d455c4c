#pragma once
// The program's own image work: the store screenshot sizes and their export
// into the project's `fastlane` tree, caption colours, the window icon and the
// logo mark. Heavy image libraries stay behind this header (src/imaging/).
//
//   auto written = imaging::resize_to_targets(png, 1, "en-US", "en-US", targets);
//   auto icon = imaging::make_icon();  // 64 × 64 RGBA for the window host
//
// Threading: every function may run on any thread; resize_to_targets is blocking
// work for the async runtime's blocking pool.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "webview/host.hpp"

namespace project {
struct ExportTargets;
}

namespace imaging {

namespace fs = std::filesystem;

// An 8-bit colour with alpha.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// "#RRGGBB" (any number of leading "#", either letter case, pairs after the
// third ignored) to an opaque colour; none for odd lengths, non-hex bytes or
// fewer than three pairs.
std::optional<Rgba> parse_hex_color(std::string_view text);

enum class Platform : std::uint8_t { Desktop, Ios, Android };

// One store screenshot size. `index` is its position in the platform's switch list.
struct StoreSize {
  Platform platform;
  std::size_t index;
  std::string_view id;
  std::string_view label;
  std::uint32_t width;
  std::uint32_t height;
};

// Every store size, in the order the export writes them within a platform.
// Google Play takes a phone screenshot whose long side is at most twice its
// short side: the phone size is the tallest shape it takes (2:1, as today's
// phones), which cuts the least off a composed phone screen (1290 × 2796,
// 2.17:1), so its caption and the bottom of its screenshot stay whole (9:16
// would cut the title); as 24-bit PNG it stays under Play's 8 MB even when
// nothing compresses (7 MB of pixels).
inline constexpr std::array<StoreSize, 9> STORE_SIZES{{
    {Platform::Desktop, 0, "desktop_mac", "macOS (1280\u00d7800)", 1280, 800},
    {Platform::Desktop, 1, "desktop_win", "Windows (1280\u00d7720)", 1280, 720},
    {Platform::Desktop, 2, "desktop_wide", "Widescreen (1920\u00d71080)", 1920, 1080},
    {Platform::Ios, 0, "ios_iphone_69", "iPhone 6.9\" Display", 1320, 2868},
    {Platform::Ios, 1, "ios_iphone_67", "iPhone 6.7\" Display", 1290, 2796},
    {Platform::Ios, 2, "ios_iphone_65", "iPhone 6.5\" Display", 1242, 2688},
    {Platform::Ios, 3, "ios_ipad_129", "iPad Pro (12.9-inch)", 2048, 2732},
    {Platform::Android, 0, "android_phone", "Android Phone", 1080, 2160},
    {Platform::Android, 1, "android_feature", "Android Feature", 1024, 500},
}};

// One written screenshot: its label for `output_paths` and its full path.
using Output = std::pair<std::string, fs::path>;

// Cuts one composed screen (encoded image bytes) to every store size switched
// on in `targets` and writes the files of screen `index` (from 1) for the store
// language `locale`, whose Play folder is `play`. Returns the written files in
// order, or the first failure; files written before a failure stay on disk.
// Only store languages are accepted, since both codes become folder names.
// Every file is an 8-bit RGB PNG with transparent pixels flattened onto white,
// as the stores want them: Google Play takes no alpha channel, the App Store
// RGB.
Result<std::vector<Output>> resize_to_targets(std::string_view png, std::uint64_t index, std::string_view locale,
                                              std::string_view play, const project::ExportTargets& targets);

// Before a language's first screen: removes its Play phone-screenshot folder
// (when Android sizes are exported) and its desktop folder (when desktop sizes
// are). Errors are ignored; only store languages are touched, and nothing
// outside the export folders is removed. iOS files and the feature graphic are
// replaced by name instead.
void clear_locale_outputs(const project::ExportTargets& targets, std::string_view locale, std::string_view play);

// The window icon, drawn in code: 64 × 64 RGBA, a gradient disc with two
// white rounded cards.
webview::Icon make_icon();

// The program's logo mark as a "data:image/png;base64,…" address, built once.
const std::string& logo_mark_src();

}  // namespace imaging
