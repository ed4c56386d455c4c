#pragma once
// Google Play's side of the store languages: the project keeps store codes
// ("ar-SA", "zh-Hans", …); Play paths, listing bodies and the Android
// screenshot folders use Play's own codes.
//
//   google_play::play_locale("zh-Hans");  // "zh-CN"
//   google_play::play_locale("fr-FR");    // "fr-FR"
#include <array>
#include <string>
#include <string_view>

namespace google_play {

struct PlayLocale {
  std::string_view store;  // the code the project stores
  std::string_view play;   // the code Google Play uses
};

// The ten store languages and their Play codes.
inline constexpr std::array<PlayLocale, 10> PLAY_LOCALES{{
    {"ar-SA", "ar"},
    {"en-US", "en-US"},
    {"fr-FR", "fr-FR"},
    {"hi", "hi-IN"},
    {"id", "id"},
    {"ms", "ms"},
    {"sq", "sq"},
    {"tr", "tr-TR"},
    {"ur", "ur"},
    {"zh-Hans", "zh-CN"},
}};

// The Play code of a store code. Exact, case-sensitive match; a code that is
// not in the table (known to Play or not) is returned unchanged.
std::string play_locale(std::string_view store_code);

// True when `code` is one of the ten store languages (exact match).
bool is_store_language(std::string_view code);

}  // namespace google_play
