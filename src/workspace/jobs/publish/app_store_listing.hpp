#pragma once
// The App Store listing job: for the App Store version being prepared, the app
// name (on the app info's localizations), every store language's text (adding the
// languages App Store Connect lacks) and the exported iOS screenshots, which
// replace those of each display type that has files.
//
//   workspace::jobs::publish::publish_app_store(ws);   // the Submit step's "Upload listing"
//
// Reports through `Ws::publish_phase` and `Ws::publish_log`; a run that ends with
// warnings (a language App Store Connect did not add, What's New it did not take,
// a name it refused, old screenshots it kept or could not list) names them in its
// final phase, and one that fails part-way says what it had already changed.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace workspace::ws {
struct Ws;
}

namespace workspace::jobs::publish {

// One iOS store size of the screenshot export and App Store Connect's display type for it.
struct AscDisplayType {
  std::string_view label;  // as the export names its files and entries
  std::string_view type;   // `screenshotDisplayType`
};

// The display types the App Store listing fills, in the order it handles them,
// larger sizes first. App Store Connect takes the 6.9" iPhone screenshots in the
// 6.7" set: when a language has both, the set gets the larger ones.
inline constexpr std::array<AscDisplayType, 4> ASC_DISPLAY_TYPES{{
    {"iPhone 6.9\" Display", "APP_IPHONE_67"},
    {"iPhone 6.7\" Display", "APP_IPHONE_67"},
    {"iPhone 6.5\" Display", "APP_IPHONE_65"},
    {"iPad Pro (12.9-inch)", "APP_IPAD_PRO_3GEN_129"},
}};

// Sends the app name, every store language's text and the exported iOS screenshots
// to the App Store version being prepared (`Ws::publish_phase`, `Ws::publish_log`).
void publish_app_store(const ws::Ws& ws);

// The screenshot files of one display type for one store language: the exported
// files whose label holds both `label` and `locale` and that still exist, in their
// order; when there is none, the PNG files of `fallback_dir`/`locale` whose names
// begin with `label`, sorted by path.
std::vector<std::filesystem::path> row_screenshots(
    const std::vector<std::pair<std::string, std::filesystem::path>>& output_paths,
    const std::filesystem::path& fallback_dir, std::string_view label, std::string_view locale);

}  // namespace workspace::jobs::publish
