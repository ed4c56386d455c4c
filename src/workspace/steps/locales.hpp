#pragma once
// The store languages the program offers: the one table of their codes and English
// names, shared by the step screens and the tool server. Plain data, no UI code.
//
//   for (const auto& l : workspace::steps::LOCALES) offer(l.code, l.name);
//   workspace::steps::locale_name("zh-Hans");   // "Chinese (Simplified)"
//   workspace::steps::locale_name("de-DE");     // "de-DE": not in the table, returned as it is
//
// The codes are what the project state keeps (`locales` and the keys of the per-language
// maps); "en-US" is a project's default language. Google Play's own codes for them live
// with the Play client (google_play::PLAY_LOCALES). Safe from any thread.
#include <array>
#include <string>
#include <string_view>

namespace workspace::steps {

struct Locale {
  std::string_view code;
  std::string_view name;
};

inline constexpr std::array<Locale, 10> LOCALES{{
    {"ar-SA", "Arabic"},
    {"en-US", "English"},
    {"fr-FR", "French"},
    {"hi", "Hindi"},
    {"id", "Indonesian"},
    {"ms", "Malay"},
    {"sq", "Albanian"},
    {"tr", "Turkish"},
    {"ur", "Urdu"},
    {"zh-Hans", "Chinese (Simplified)"},
}};

// The English name of a code of the table, compared exactly (no trimming, no case
// folding); any other code, the empty one included, comes back unchanged.
std::string locale_name(std::string_view code);

}  // namespace workspace::steps
